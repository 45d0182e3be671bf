#include "previous/previous_launchers.h"

#include "common/build_data.h"
#include "common/build_list.h"
#include "common/decimal.h"
#include "common/guarded.h"
#include "common/hex.h"
#include "common/same_path.h"
#include "common/sha256.h"
#include "common/shell_link.h"
#include "common/utf8.h"
#include "common/version.h"
#include "game/folder.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace kd::previous {

namespace {

struct PreviousLaunchers {
    bool started = false;                       // the removal has been started in this process
    std::vector<PreviousBuild> release_builds;  // named by verified releases; never shrinks
};

Guarded<PreviousLaunchers>& previous_launchers()
{
    static Guarded<PreviousLaunchers> state;
    return state;
}

// Set only by tests, before the threads that read it run.
std::function<bool(std::function<void()>)>& thread_start()
{
    static std::function<bool(std::function<void()>)> start;
    return start;
}

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// ".kd-" + a process id in plain decimal + ".previous".
bool is_previous_name(std::string_view name)
{
    constexpr std::string_view prefix = ".kd-";
    constexpr std::string_view suffix = ".previous";
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size())
        return false;
    std::string_view number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (number.front() == '0' || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    std::uint32_t pid = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), pid);
    return error == std::errc{} && end == number.data() + number.size();
}

// The folder and every folder above it are real folders, none of them a link.
bool real_folder_chain(const platform::Path& folder)
{
    for (platform::Path at = folder;; at = at.parent_path()) {
        auto probed = game::probe_path(at, game::Expect::folder);
        if (!probed || *probed != game::Probe::present)
            return false;
        if (at == at.parent_path())
            return true;
    }
}

// Whether the file is a known build; it has been proven by size and content once this answers true.
bool is_known_build(platform::File& file, std::span<const PreviousBuild> list)
{
    auto info = file.info();
    if (!info || info->kind != platform::Kind::file)
        return false;
    const std::uint64_t size = info->size;
    if (std::none_of(list.begin(), list.end(), [&](const PreviousBuild& build) { return build.size == size; }))
        return false;
    // Another name for the same data, or a file its owner protected, is not ours to remove.
    if (info->links != 1 || info->read_only)
        return false;

    Sha256 digest;
    std::array<std::byte, 65536> buffer;
    std::uint64_t count = 0;
    for (;;) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size + 1 - count));
        if (want == 0)
            break;
        auto got = file.read(std::span(buffer.data(), want));
        if (!got)
            return false;
        if (*got == 0)
            break;
        digest.update(std::span<const std::byte>(buffer.data(), *got));
        count += *got;
    }
    if (count != size)
        return false;
    auto sha256 = digest.finish();
    return build_in_list(PreviousBuild{size, hex_lower(sha256)}, list);
}

} // namespace

std::optional<PreviousBuild> validate_previous_build(std::string_view version, std::uint64_t size,
    std::string_view sha256)
{
    auto parsed = version_parse(version);
    if (!parsed || !(*parsed < running_version()))
        return std::nullopt;
    if (size < min_build_size || size > max_build_size)
        return std::nullopt;
    if (sha256.size() != 64 || !std::all_of(sha256.begin(), sha256.end(), is_hex_digit))
        return std::nullopt;
    PreviousBuild build{size, std::string(sha256)};
    std::transform(build.sha256.begin(), build.sha256.end(), build.sha256.begin(),
        [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
    return build;
}

std::optional<PreviousBuild> parse_previous_build_line(std::string_view line)
{
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (at < line.size() && pieces.size() < 3) {
        while (at < line.size() && is_ascii_space(line[at]))
            ++at;
        std::size_t start = at;
        while (at < line.size() && !is_ascii_space(line[at]))
            ++at;
        if (at > start)
            pieces.push_back(line.substr(start, at - start));
    }
    if (pieces.size() < 3)
        return std::nullopt;
    auto size = parse_decimal_u64(pieces[1]);
    if (!size)
        return std::nullopt;
    return validate_previous_build(pieces[0], *size, pieces[2]);
}

std::vector<PreviousBuild> builtin_previous_builds()
{
    std::vector<PreviousBuild> builds;
    std::string_view table = build_data().previous_builds_table;
    for (;;) {
        std::size_t end = table.find('\n');
        if (auto build = parse_previous_build_line(table.substr(0, end)))
            builds.push_back(std::move(*build));
        if (end == std::string_view::npos)
            return builds;
        table.remove_prefix(end + 1);
    }
}

void merge_release_builds(std::span<const ListedBuild> listed)
{
    auto held = previous_launchers().lock();
    const std::vector<PreviousBuild> table = builtin_previous_builds();
    std::vector<PreviousBuild> added;
    for (const ListedBuild& item : listed.first(std::min(listed.size(), max_release_builds))) {
        auto build = validate_previous_build(item.version, item.size, item.sha256);
        if (!build || build_in_list(*build, held->release_builds) || build_in_list(*build, table))
            continue;
        held->release_builds.push_back(*build);
        added.push_back(std::move(*build));
    }
    // Before the removal has started the builds simply wait for it; it takes them all at once.
    if (held->started)
        start_previous_launchers_thread(std::move(added));
}

void init_previous_launchers()
{
    auto held = previous_launchers().lock();
    if (held->started)
        return;
    held->started = true;
    std::vector<PreviousBuild> list = builtin_previous_builds();
    list.insert(list.end(), held->release_builds.begin(), held->release_builds.end());
    start_previous_launchers_thread(std::move(list));
}

void start_previous_launchers_thread(std::vector<PreviousBuild> list)
{
    if (list.empty() || shell::is_self_test())
        return;
    // Detached: the thread owns its list and needs nothing that ends before the process does.
    auto body = [list = std::move(list)] { previous_launchers_thread(list); };
    if (thread_start())
        (void)thread_start()(std::move(body));
    else
        (void)start_guarded_thread(std::move(body));
}

void previous_launchers_thread(const std::vector<PreviousBuild>& list)
{
    auto executable = platform::current().executable_path();
    if (!executable)
        return;
    (void)previous_builds_scan(*executable, list);
}

std::uint64_t previous_builds_scan(const platform::Path& executable, std::span<const PreviousBuild> list)
{
    if (list.empty())
        return 0;
    const platform::Path folder = executable.parent_path();
    if (folder.empty() || !real_folder_chain(folder))
        return 0;
    // Held for the whole scan, so that the folder cannot be swapped for a link while it runs.
    auto pinned = game::open_dir_handle(folder, game::Create::no);
    if (!pinned || !*pinned)
        return 0;
    auto names = platform::current().list_dir(folder);
    if (!names)
        return 0;

    std::uint64_t removed = 0;
    for (const std::string& name : *names) {
        if (!utf8_valid(name) || !is_previous_name(name))
            continue;
        const platform::Path path = folder / name;
        // The running executable stays, whatever its name.
        if (same_path(path.string(), executable.string()))
            continue;
        auto probed = game::probe_path(path, game::Expect::file);
        if (!probed || *probed != game::Probe::present)
            continue;
        auto opened = game::open_file_read(path);
        if (!opened)
            continue;
        if (is_known_build(*opened, list) && platform::current().remove_open_file(*opened))
            ++removed;
    }
    return removed;
}

std::uint64_t upgrade_smoke_check(const platform::Path& executable)
{
    if (!shell::is_self_test())
        return 0;
    const std::string folder_name = executable.parent_path().filename().string();
    if (!utf8_valid(folder_name) || !folder_name.starts_with("KD-upgrade-smoke-"))
        return 0;
    auto temp = platform::current().temp_dir();
    if (!temp || !path_within(executable.string(), temp->string()))
        return 0;
    return previous_builds_scan(executable, builtin_previous_builds());
}

void reset_previous_launchers_for_testing()
{
    auto held = previous_launchers().lock();
    *held = PreviousLaunchers{};
}

void set_thread_start_for_testing(std::function<bool(std::function<void()>)> start)
{
    thread_start() = std::move(start);
}

} // namespace kd::previous
