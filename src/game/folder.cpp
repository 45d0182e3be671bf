#include "game/folder.h"

#include "common/clock.h"
#include "common/hex.h"
#include "common/same_path.h"
#include "common/sha256.h"
#include "common/shell_link.h"
#include "common/text_keys.h"
#include "common/unicode_case.h"
#include "common/utf8.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace kd::game {

namespace {

constexpr std::size_t hash_block = 262'144;

// The rules of the system the launcher runs on: Windows roots begin with a drive and take either separator.
#if defined(_WIN32)
constexpr RootRules native_rules = RootRules::windows;
constexpr char native_separator = '\\';
#else
constexpr RootRules native_rules = RootRules::posix;
constexpr char native_separator = '/';
#endif

// Under the posix rules a backslash is an ordinary character of a name.
bool is_separator(char c, RootRules rules)
{
    return c == '/' || (rules == RootRules::windows && c == '\\');
}

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The non-empty pieces between separators.
std::vector<std::string_view> pieces_of(std::string_view text, RootRules rules)
{
    // The pieces are views into `text`, so the caller's string must outlive them.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The index runs one past the last character so that the final piece is stored too: "/a//b/"
    // gives "a" and "b", and "/" gives nothing.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || is_separator(text[i], rules)) {
            if (i > start)
                pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

// A folder path rebuilt from its pieces: no repeated or trailing separators, so its parent is lexical.
struct Split {
    Path parent;
    std::string name;
    bool has_parent = false;
};

// The root a path's pieces start from: "/" for an absolute POSIX path, the drive's root ("C:\\") for a Windows
// path that begins with a drive and a separator (its first piece is then the drive); empty otherwise.
std::string root_of(const Path& path, const std::string& text)
{
#if defined(_WIN32)
    (void)path;
    if (text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' && is_separator(text[2], native_rules))
        return text.substr(0, 2) + native_separator;
    return {};
#else
    (void)text;
    return path.is_absolute() ? "/" : "";
#endif
}

// The root's own pieces among a path's (the drive on Windows).
std::size_t root_pieces(const std::string& root)
{
    return root.size() > 1 ? 1 : 0;
}

Split split_last(const Path& path)
{
    std::string text = path_utf8(path);
    auto pieces = pieces_of(text, native_rules);
    const std::string root = root_of(path, text);
    Split split;
    if (pieces.size() <= root_pieces(root))
        return split;
    split.name = std::string(pieces.back());
    split.has_parent = true;
    std::string parent = root;
    for (std::size_t i = root_pieces(root); i + 1 < pieces.size(); ++i) {
        if (!parent.empty() && parent.back() != native_separator)
            parent += native_separator;
        parent += pieces[i];
    }
    split.parent = utf8_path(parent);
    return split;
}

// The path itself, then each ancestor up to the file-system root (the drive's root on Windows).
std::vector<Path> self_and_ancestors(const Path& path)
{
    std::string text = path_utf8(path);
    const std::string root = root_of(path, text);
    std::string prefix = root;
    std::vector<Path> paths;
    if (!root.empty())
        paths.push_back(utf8_path(root));
    auto pieces = pieces_of(text, native_rules);
    for (std::size_t i = root_pieces(root); i < pieces.size(); ++i) {
        if (!prefix.empty() && prefix.back() != native_separator)
            prefix += native_separator;
        prefix += pieces[i];
        paths.push_back(utf8_path(prefix));
    }
    std::reverse(paths.begin(), paths.end());
    return paths;
}

std::string comparison_text(const std::string& native)
{
    std::string text = lower_unicode(utf8_lossy(native));
#if defined(_WIN32)
    std::replace(text.begin(), text.end(), '/', '\\');
#endif
    return text;
}

// Whether `inner` is `outer` or lies below it, compared piece by piece.
bool lies_within(std::string_view inner, std::string_view outer)
{
    auto a = pieces_of(inner, native_rules);
    auto b = pieces_of(outer, native_rules);
    if (a.size() < b.size())
        return false;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Keeps the rest of the error, such as its detail text, and replaces only the key.
Error with_key(TextKey key, Error error)
{
    error.key = key;
    return error;
}

} // namespace

bool root_text_allowed(std::string_view text, RootRules rules)
{
    // The system ends a path at a NUL: every path built below such a root would name its leading part instead.
    if (text.find('\0') != std::string_view::npos)
        return false;
    std::string_view rest;
    if (rules == RootRules::windows) {
        // A drive letter, its colon and a root separator: no shares, device paths or extended-length forms.
        if (text.size() < 3 || !is_ascii_letter(text[0]) || text[1] != ':' || !is_separator(text[2], rules))
            return false;
        rest = text.substr(3);
    } else {
        if (text.empty() || text[0] != '/')
            return false;
        rest = text.substr(1);
    }
    // The root of the drive or file system has no parent.
    if (pieces_of(rest, rules).empty())
        return false;
    // Goes over the whole text, not just `rest`, so under the Windows rules the drive piece "C:"
    // is seen here as well; the two-byte exception for a colon lets it through, while a piece such
    // as "a:b" is refused.
    for (std::string_view piece : pieces_of(text, rules)) {
        // This refuses "." and ".." too.
        if (piece.back() == '.' || piece.back() == ' ')
            return false;
        if (piece.find(':') != std::string_view::npos && piece.size() != 2)
            return false;
    }
    return true;
}

Result<std::string> validate_root(const Path& root, Strict strict)
{
    std::string text = utf8_lossy(path_utf8(root));
    if (!root_text_allowed(text, native_rules))
        return fail(keys::unsafePath, "not an allowed game root: " + text);

    for (const Path& folder : self_and_ancestors(root)) {
        auto probed = probe_path(folder, Expect::folder);
        if (!probed)
            return std::move(probed).error();
    }

    auto canonical = canonical_path(root);
    if (!canonical)
        return canonical;

    // Without a test patch folder (no profile folder, or its form cannot be made) there is nothing to protect.
    if (auto patch = test_patch_dir()) {
        if (auto protected_form = canonical_path(*patch)) {
            const std::string& r = *canonical;
            const std::string& t = *protected_form;
            bool same = r == t;
            if (!(strict == Strict::no && same) && (lies_within(r, t) || lies_within(t, r)))
                return fail(keys::protected_, "overlaps the test patch folder: " + r);
        }
    }
    return canonical;
}

Result<std::string> canonical_path(const Path& folder)
{
    auto probed = probe_path(folder, Expect::folder);
    if (!probed)
        return std::move(probed).error();

    if (*probed == Probe::present) {
        auto final_path = platform::current().final_path(folder);
        if (!final_path)
            return with_key(keys::disk, std::move(final_path).error());
        return comparison_text(path_utf8(*final_path));
    }

    Split split = split_last(folder);
    if (!split.has_parent)
        return fail(keys::unsafePath, "no parent folder: " + folder.string());
    auto parent = platform::current().final_path(split.parent);
    if (!parent)
        return with_key(keys::disk, std::move(parent).error());
    std::string joined = path_utf8(*parent);
    if (joined.empty() || (joined.back() != '/' && joined.back() != native_separator))
        joined += native_separator;
    joined += split.name;
    return comparison_text(joined);
}

Result<Probe> probe_path(const Path& path, Expect expect)
{
    auto info = platform::current().probe(path);
    if (!info)
        return disk_or_unsafe(std::move(info).error());
    switch (info->kind) {
    case platform::Kind::absent:
        return Probe::absent;
    case platform::Kind::link:
        return fail(keys::unsafePath, "a link stands at " + path.string());
    case platform::Kind::other:
        return fail(keys::unsafePath, "neither file nor folder at " + path.string());
    case platform::Kind::directory:
        if (expect == Expect::file)
            return fail(keys::unsafePath, "a folder where a file is expected: " + path.string());
        return Probe::present;
    case platform::Kind::file:
        if (expect == Expect::folder)
            return fail(keys::unsafePath, "a file where a folder is expected: " + path.string());
        return Probe::present;
    }
    return fail(keys::disk, "unknown kind at " + path.string());
}

Result<std::optional<platform::Dir>> open_dir_handle(const Path& folder, Create create)
{
    auto probed = probe_path(folder, Expect::folder);
    if (!probed)
        return std::move(probed).error();
    auto& os = platform::current();
    if (*probed == Probe::absent) {
        if (create == Create::no)
            return std::optional<platform::Dir>{};
        if (auto made = os.create_dir(folder); !made)
            return disk_or_unsafe(std::move(made).error());
    }
    // A link put in place after the probe is refused by the open itself (unsafePath).
    auto dir = os.open_dir(folder);
    if (!dir)
        return std::move(dir).error();
    auto info = os.info(dir->handle.native());
    if (!info)
        return with_key(keys::disk, std::move(info).error());
    if (info->kind != platform::Kind::directory)
        return fail(keys::unsafePath, "not a real folder: " + folder.string());
    return std::optional<platform::Dir>(std::move(*dir));
}

Result<platform::File> open_file_read(const Path& file)
{
    auto probed = probe_path(file, Expect::file);
    if (!probed)
        return std::move(probed).error();
    // Absence is an error here, unlike in file_matches_entry, which probes first in order to
    // answer false.
    if (*probed == Probe::absent)
        return fail(keys::disk, "no file at " + file.string());
    auto opened = platform::current().open_read(file);
    if (!opened)
        return opened;
    // The probe looked at the path before the open; this confirms that the opened object is a
    // regular file.
    auto info = opened->info();
    if (!info)
        return with_key(keys::disk, std::move(info).error());
    if (info->kind != platform::Kind::file)
        return fail(keys::unsafePath, "not a regular file: " + file.string());
    return opened;
}

Result<platform::File> create_file_write(const Path& file)
{
    auto created = platform::current().create_new(file);
    if (!created)
        return with_key(keys::disk, std::move(created).error());
    return created;
}

Status write_file_atomic(const Path& target, std::string_view bytes)
{
    auto& os = platform::current();
    Path temporary = target;
    temporary.replace_extension("tmp");

    auto stale = probe_path(temporary, Expect::file);
    if (!stale)
        return std::move(stale).error();
    if (*stale == Probe::present) {
        if (auto removed = os.remove_file(temporary); !removed)
            return with_key(keys::disk, std::move(removed).error());
    }

    // From here on the temporary is ours: it goes again on every failure.
    auto discard = [&](Error error) {
        (void)os.remove_file(temporary);
        return error;
    };
    auto file = create_file_write(temporary);
    if (!file)
        return std::move(file).error();
    Status stored = file->write(bytes);
    if (stored)
        stored = file->flush();
    file->close(); // before it is removed: Windows refuses to delete an open file
    if (!stored)
        return discard(with_key(keys::disk, std::move(stored).error()));

    auto existing = probe_path(target, Expect::file);
    if (!existing)
        return discard(std::move(existing).error());
    if (auto renamed = os.rename_replace(temporary, target); !renamed)
        return discard(disk_or_unsafe(std::move(renamed).error()));
    // The markers and records written this way are only as durable as the rename: a power loss must not
    // take it back after the steps that rely on it.
    if (auto flushed = os.flush_dir(target.parent_path()); !flushed)
        return disk_or_unsafe(std::move(flushed).error());
    return {};
}

Result<bool> file_matches_entry(const Path& file, const Entry& entry, Links links)
{
    auto probed = probe_path(file, Expect::file);
    if (!probed)
        return std::move(probed).error();
    if (*probed == Probe::absent)
        return false;
    auto opened = open_file_read(file);
    if (!opened)
        return std::move(opened).error();
    auto info = opened->info();
    if (!info)
        return with_key(keys::disk, std::move(info).error());
    if (links == Links::single && info->links != 1)
        return fail(keys::unsafePath, "the file has other names too: " + file.string());
    if (info->size != entry.size)
        return false;
    auto digest = sha256_of_file(*opened);
    if (!digest)
        return std::move(digest).error();
    return *digest == entry.sha256;
}

// Starts at the file's current position and leaves it at the end; a caller that has already read
// from the handle must seek back first.
Result<std::string> sha256_of_file(platform::File& file)
{
    Sha256 hash;
    std::vector<std::byte> buffer(hash_block);
    for (;;) {
        auto n = file.read(buffer);
        if (!n)
            return with_key(keys::disk, std::move(n).error());
        if (*n == 0)
            break;
        // A read may fill only part of the buffer, so just the `n` bytes received are hashed; the
        // rest still holds older data.
        hash.update(std::span<const std::byte>(buffer.data(), *n));
    }
    auto digest = hash.finish();
    return hex_lower(digest);
}

Error disk_or_unsafe(Error error)
{
    return with_key(error.key == keys::unsafePath ? keys::unsafePath : keys::disk, std::move(error));
}

std::uint64_t unix_now()
{
    auto since_epoch = kd::clock().wall().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A negative count cast to unsigned would become an enormous time, so it is cut to 0.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::optional<Path> profile_dir()
{
    auto& os = platform::current();
    for (const char* name : {"USERPROFILE", "HOME"}) {
        auto value = os.env(name);
        if (value && !value->empty() && utf8_path(*value).is_absolute()) {
            // Paths below it are looked up without following links: the profile folder itself may be reached
            // through one, so it is named by its final path.
            if (auto resolved = os.final_path(utf8_path(*value)))
                return std::move(resolved).value();
            return utf8_path(*value);
        }
    }
    return std::nullopt;
}

std::optional<Path> desktop_dir()
{
    auto profile = profile_dir();
    if (!profile)
        return std::nullopt;
    return *profile / "Desktop";
}

std::optional<Path> test_patch_dir()
{
    auto desktop = desktop_dir();
    if (!desktop)
        return std::nullopt;
    return *desktop / "Kestrova Project" / "patch" / "path-2";
}

Path default_client_dir()
{
    auto& os = platform::current();
    if (shell::is_self_test()) {
        auto temp = os.temp_dir();
        if (!temp)
            return {};
        // The process id keeps self-tests running side by side apart: process 42 uses "KD-ui-42".
        return *temp / ("KD-ui-" + std::to_string(os.process_id()));
    }
    auto exe = os.executable_path();
    if (!exe || !exe->has_parent_path())
        return {};
    // The resolved executable path serves only for the check; what is returned is the launcher's
    // own folder, not the place a link leads to.
    Path folder = exe->parent_path();
    // Links followed: the game executable may be reached through a link.
    if (auto game = os.final_path(folder / "system" / "L2.exe")) {
        auto info = os.probe(*game);
        if (info && info->kind == platform::Kind::file)
            return folder;
    }
    return folder / "Client";
}

} // namespace kd::game
