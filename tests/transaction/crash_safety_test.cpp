#include "updater/transaction/update_client.h"

#include "common/text_keys.h"
#include "transaction/transaction_fixture.h"
#include "updater/backups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <filesystem>
#include <map>
#include <optional>
#include <set>

#if defined(_WIN32)
#include "common/same_path.h"
#include "support/kill_process.h"

#include <windows.h>
#else
#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kd::transaction {
namespace {

using platform::Fault;
using platform::Operation;
using test::Blob;
using test::make_blob;
using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

enum class Scenario {
    update,  // release 2 installed; release 3 changes two files and adds one
    install, // an absent folder gets the initial layer and release 2
};

// What the markers of the working folder hold after the failed run.
enum class Markers {
    as_before,       // nothing written yet: the earlier `installed` (if any), no `pending`
    installing,      // `installing-client` only: the fresh install was claimed, nothing else
    pending,         // `pending` of the new release; `installed` still the earlier one
    installed,       // `installed` of the new release, `pending` still there
    installed_fresh, // as installed, with `installing-client` still there too
};

struct Case {
    const char* name;
    Scenario scenario;
    Fault fault;
    TextKey key;
    Markers markers;
};

Fault fault(Operation operation, std::string path_contains, unsigned skip = 0)
{
    Fault f;
    f.operation = operation;
    f.path_contains = std::move(path_contains);
    f.skip = skip;
    return f;
}

// Each step of an apply fails in turn; the folder must stay whole and the next check and download must
// finish the work.
class CrashSafetyTest : public test::TransactionFixture {
protected:
    enum class Folder { set_up, left_as_it_is };

    // Sets the game folder up for the scenario (unless another process did) and publishes the release the
    // apply brings in.
    void prepare(Scenario scenario, Folder folder = Folder::set_up)
    {
        if (folder == Folder::set_up)
            fs::remove_all(root);
        old_files.clear();
        if (scenario == Scenario::update) {
            old_digest = publish(2, sample_files());
            old_files = published;
            if (folder == Folder::set_up) {
                place_client();
                write_file(marker(installed_marker), marker_for(2, old_digest));
            }
            std::vector<Blob> next = old_files;
            next[0] = make_blob(next[0].entry.path, 3100, 71);                // maps/Aden.unr changes
            next[2] = make_blob(next[2].entry.path, 800, 72, "patch");         // system/Interface.u changes
            next.push_back(make_blob("maps/Dion.unr", 900, 73));              // and one is added
            new_sequence = 3;
            new_digest = publish(3, next);
        } else {
            old_digest.clear();
            new_sequence = 2;
            new_digest = publish(2, sample_files());
        }
    }

    // The versions each path of the game folder may hold: the earlier and the new content.
    std::map<std::string, std::set<std::string>> allowed_contents() const
    {
        std::map<std::string, std::set<std::string>> allowed;
        for (const Blob& blob : initial)
            allowed[blob.entry.path].insert(blob.bytes);
        for (const Blob& blob : old_files)
            allowed[blob.entry.path].insert(blob.bytes);
        for (const Blob& blob : published)
            allowed[blob.entry.path].insert(blob.bytes);
        return allowed;
    }

    // Every file of the game folder (outside the working folder) is one whole version of a release
    // file; every file of the earlier install is still there, and one that was replaced has its
    // backup copy.
    void expect_folder_whole(Scenario scenario) const
    {
        const auto allowed = allowed_contents();
        if (!exists(root))
            return;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            if (it->path() == working()) {
                it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file())
                continue;
            const std::string path = fs::relative(it->path(), root).generic_string();
            auto versions = allowed.find(path);
            if (versions == allowed.end()) {
                ADD_FAILURE() << "unexpected file in the game folder: " << path;
                continue;
            }
            EXPECT_TRUE(versions->second.contains(read_file(it->path()))) << "not a whole version: " << path;
        }
        if (scenario != Scenario::update)
            return;
        for (const Blob& blob : initial)
            EXPECT_EQ(read_file(file(blob)), blob.bytes) << blob.entry.path;
        for (const Blob& blob : old_files) {
            ASSERT_TRUE(exists(file(blob))) << "lost: " << blob.entry.path;
            if (read_file(file(blob)) == blob.bytes)
                continue;
            bool backed_up = false;
            for (const fs::path& folder : backup_folders())
                backed_up = backed_up || read_file(folder / updater::flatten_path(blob.entry.path)) == blob.bytes;
            EXPECT_TRUE(backed_up) << "replaced without a backup copy: " << blob.entry.path;
        }
        // A backup copy that exists is a whole copy of the file it stands for.
        std::map<std::string, std::string> old_by_copy_name;
        for (const Blob& blob : old_files)
            old_by_copy_name[updater::flatten_path(blob.entry.path)] = blob.bytes;
        for (const fs::path& folder : backup_folders()) {
            for (const auto& item : fs::directory_iterator(folder)) {
                const std::string name = item.path().filename().string();
                if (name == updater::completed_record_name)
                    continue;
                auto bytes = old_by_copy_name.find(name);
                ASSERT_NE(bytes, old_by_copy_name.end()) << "unexpected backup copy: " << name;
                EXPECT_EQ(read_file(item.path()), bytes->second) << "backup copy not whole: " << name;
            }
        }
    }

    void expect_markers(Markers markers) const
    {
        const std::string next = marker_for(new_sequence, new_digest);
        const std::optional<std::string> before = old_digest.empty()
            ? std::nullopt
            : std::optional<std::string>(marker_for(2, old_digest));
        std::optional<std::string> installed, pending, installing;
        switch (markers) {
        case Markers::as_before:
            installed = before;
            break;
        case Markers::installing:
            installing = "v1";
            break;
        case Markers::pending:
            installed = before;
            pending = next;
            installing = old_digest.empty() ? std::optional<std::string>("v1") : std::nullopt;
            break;
        case Markers::installed:
            installed = pending = next;
            break;
        case Markers::installed_fresh:
            installed = pending = next;
            installing = "v1";
            break;
        }
        const std::pair<std::string_view, const std::optional<std::string>*> expected[] = {
            {installed_marker, &installed}, {pending_marker, &pending}, {installing_client_marker, &installing}};
        for (const auto& [name, text] : expected) {
            SCOPED_TRACE(std::string(name));
            EXPECT_EQ(exists(marker(name)), text->has_value());
            if (text->has_value() && exists(marker(name))) {
                EXPECT_EQ(marker_text_of(name), **text);
            }
        }
        // Atomic writes leave no temporary behind, even when they fail.
        if (exists(working())) {
            for (const auto& item : fs::directory_iterator(working()))
                EXPECT_NE(item.path().extension(), ".tmp") << item.path();
        }
    }

    void expect_release_in_place() const
    {
        for (const Blob& blob : initial)
            EXPECT_EQ(read_file(file(blob)), blob.bytes) << blob.entry.path;
        for (const Blob& blob : published)
            EXPECT_EQ(read_file(file(blob)), blob.bytes) << blob.entry.path;
        EXPECT_EQ(marker_text_of(installed_marker), marker_for(new_sequence, new_digest));
        EXPECT_FALSE(exists(marker(pending_marker)));
        EXPECT_FALSE(exists(marker(installing_client_marker)));
    }

#if defined(_WIN32)
    // The apply runs in a second process of this test program over the same game folder: started with the
    // folder and the name of an event to set once it is inside the copy of maps/Aden.unr, where it waits to
    // be ended (TerminateProcess, as a crash or the task manager would end it).
    static constexpr const char* killed_root_setting = "KD_CRASH_KILLED_ROOT";
    static constexpr const char* killed_event_setting = "KD_CRASH_KILLED_EVENT";

    bool run_as_the_killed_apply()
    {
        auto given_root = platform::current().env(killed_root_setting);
        auto event_name = platform::current().env(killed_event_setting);
        if (!given_root || !event_name)
            return false;
        root = utf8_path(*given_root);
        prepare(Scenario::update);
        auto plan = check();
        if (!plan) {
            ADD_FAILURE() << plan.error().key << " " << plan.error().detail;
            return true;
        }
        const std::wstring event(event_name->begin(), event_name->end());
        platform::fake().before_call(Operation::write, "maps__Aden", [event] {
            HANDLE reached = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, event.c_str());
            ::SetEvent(reached);
            ::Sleep(INFINITE);
        });
        (void)download(*plan);
        ADD_FAILURE() << "the apply never reached the backup copy";
        return true;
    }

    bool kill_an_apply_in_the_backup_copy()
    {
        const std::string event_name = "Local\\kd-crash-safety-" + std::to_string(::GetCurrentProcessId());
        const std::wstring event_wide(event_name.begin(), event_name.end());
        HANDLE reached = ::CreateEventW(nullptr, TRUE, FALSE, event_wide.c_str());
        if (!reached)
            return false;
        platform::fake().set_env(killed_root_setting, path_utf8(root));
        platform::fake().set_env(killed_event_setting, event_name);
        auto& os = platform::current();
        auto self = os.executable_path();
        auto program = self ? os.open_read(*self) : Result<platform::File>(fail(keys::disk, "no executable path"));
        std::uint32_t code = 0;
        const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        auto child = program ? os.start_process({*program, {"--gtest_filter=CrashSafetyTest." + test}, self->parent_path(), {}}, code)
                             : Result<platform::Process>(program.error());
        platform::fake().clear_env(killed_root_setting);
        platform::fake().clear_env(killed_event_setting);
        if (!child) {
            ::CloseHandle(reached);
            ADD_FAILURE() << child.error().detail;
            return false;
        }
        HANDLE waits[] = {reached, reinterpret_cast<HANDLE>(child->handle.native())};
        const bool stopped_there = ::WaitForMultipleObjects(2, waits, FALSE, 120'000) == WAIT_OBJECT_0;
        test::kill_process(child->pid);
        (void)os.wait_process(*child);
        ::CloseHandle(reached);
        // This process publishes the same releases on its own host, for the run that follows.
        prepare(Scenario::update, Folder::left_as_it_is);
        return stopped_there;
    }
#else
    bool run_as_the_killed_apply() { return false; }

    // The apply runs in a child of a fork, which tells the test over a pipe once it is inside the copy of
    // maps/Aden.unr and waits there to be killed.
    bool kill_an_apply_in_the_backup_copy()
    {
        prepare(Scenario::update);
        auto plan = check();
        if (!plan) {
            ADD_FAILURE() << plan.error().key << " " << plan.error().detail;
            return false;
        }
        int reached[2];
        if (::pipe2(reached, O_CLOEXEC) != 0)
            return false;
        const pid_t child = ::fork();
        if (child < 0)
            return false;
        if (child == 0) {
            // The child writes nothing of the copy of maps/Aden.unr: it tells the test and waits to be killed.
            platform::fake().before_call(Operation::write, "maps__Aden", [&] {
                char byte = 1;
                (void)::write(reached[1], &byte, 1);
                for (;;)
                    ::pause();
            });
            (void)download(*plan);
            ::_exit(1);
        }
        ::close(reached[1]);
        char byte = 0;
        const bool stopped_there = ::read(reached[0], &byte, 1) == 1;
        ::close(reached[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        return ::waitpid(child, &status, 0) == child && stopped_there;
    }
#endif

    std::vector<Blob> old_files;
    std::string old_digest;
    std::uint64_t new_sequence = 0;
    std::string new_digest;
};

TEST_F(CrashSafetyTest, EveryFailedApplyStepLeavesAFolderThatTheNextDownloadCompletes)
{
    using enum Operation;
    const std::string first_initial = "/" + initial.front().entry.path;
    const Case cases[] = {
        // Before the first file is replaced: nothing but the claim of a fresh install may be recorded.
        {"backup folder", Scenario::update, fault(create_dir, "backup-"), keys::disk, Markers::as_before},
        {"pending written", Scenario::update, fault(write, "pending.tmp"), keys::disk, Markers::as_before},
        {"pending flushed", Scenario::update, fault(flush, "pending.tmp"), keys::disk, Markers::as_before},
        {"pending renamed", Scenario::update, fault(rename_replace, "pending.tmp"), keys::disk, Markers::as_before},
        {"installing-client flushed", Scenario::install, fault(flush, "installing-client.tmp"), keys::disk,
            Markers::as_before},
        {"installing-client renamed", Scenario::install, fault(rename_replace, "installing-client.tmp"),
            keys::disk, Markers::as_before},
        {"pending of a fresh install", Scenario::install, fault(flush, "pending.tmp"), keys::disk,
            Markers::installing},
        // While files are replaced: `pending` stays.
        {"first backup copy created", Scenario::update, fault(create_new, "maps__Aden"), keys::disk,
            Markers::pending},
        {"first backup copy written", Scenario::update, fault(write, "maps__Aden"), keys::disk, Markers::pending},
        {"first backup copy flushed", Scenario::update, fault(flush, "maps__Aden"), keys::disk, Markers::pending},
        {"second backup copy flushed", Scenario::update, fault(flush, "system__Interface"), keys::disk,
            Markers::pending},
        {"changed file renamed", Scenario::update, fault(rename_replace, "/maps/Aden.unr"), keys::locked,
            Markers::pending},
        {"second changed file renamed", Scenario::update, fault(rename_replace, "/system/Interface.u"),
            keys::locked, Markers::pending},
        {"added file renamed", Scenario::update, fault(rename_replace, "/maps/Dion.unr"), keys::locked,
            Markers::pending},
        {"initial file moved", Scenario::install, fault(rename_no_replace, first_initial), keys::locked,
            Markers::pending},
        {"catalog file of a fresh install renamed", Scenario::install, fault(rename_replace, "/maps/Aden.unr"),
            keys::locked, Markers::pending},
        {"installed written", Scenario::update, fault(write, "installed.tmp"), keys::disk, Markers::pending},
        {"installed flushed", Scenario::update, fault(flush, "installed.tmp"), keys::disk, Markers::pending},
        {"installed renamed", Scenario::update, fault(rename_replace, "installed.tmp"), keys::disk,
            Markers::pending},
        // After the release is recorded: the removals.
        {"installing-client removed", Scenario::install, fault(remove_file, "/installing-client"), keys::disk,
            Markers::installed_fresh},
        {"pending removed", Scenario::update, fault(remove_file, "/pending"), keys::disk, Markers::installed},
        {"pending of a fresh install removed", Scenario::install, fault(remove_file, "/pending"), keys::disk,
            Markers::installed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fake().reset();
        platform::fake().set_temp_dir(temp / "tmp");
        prepare(c.scenario);

        auto plan = check();
        ASSERT_TRUE(plan) << plan.error().key << " " << plan.error().detail;
        const std::size_t injected = platform::fake().inject(c.fault);
        auto failed = download(*plan);
        EXPECT_EQ(platform::fake().failures(injected), 1u);
        EXPECT_EQ(failed.key(), c.key) << (failed ? "" : failed.error().detail);
        expect_markers(c.markers);
        expect_folder_whole(c.scenario);

        // Backup folders are named by the clock: the next apply must not meet this one's name.
        clock.advance(std::chrono::seconds(1));
        auto again = check();
        ASSERT_TRUE(again) << again.error().key << " " << again.error().detail;
        EXPECT_EQ(again->pending, exists(marker(pending_marker)));
        auto done = download(*again);
        ASSERT_TRUE(done) << done.error().key << " " << done.error().detail;
        expect_release_in_place();
        auto after = check();
        ASSERT_TRUE(after);
        EXPECT_TRUE(after->names.empty());
        EXPECT_FALSE(after->pending);
    }
}

// A real kill, not a failure the program sees: the run stops in the middle of copying a file it is about to
// replace, and nothing of the copy may then pass for a whole one.
TEST_F(CrashSafetyTest, AKillDuringABackupCopyLeavesNoTruncatedCopyUnderItsName)
{
    if (run_as_the_killed_apply())
        return;
    ASSERT_TRUE(kill_an_apply_in_the_backup_copy()) << "the apply never reached the backup copy";

    std::map<std::string, std::string> old_by_copy_name;
    for (const Blob& blob : old_files)
        old_by_copy_name[updater::flatten_path(blob.entry.path)] = blob.bytes;
    const auto folders = backup_folders();
    ASSERT_EQ(folders.size(), 1u);
    for (const auto& [name, bytes] : old_by_copy_name) {
        if (exists(folders[0] / name)) {
            EXPECT_EQ(read_file(folders[0] / name), bytes) << "a truncated copy under its name: " << name;
        }
    }
    expect_markers(Markers::pending);

    // The next run completes the release and removes what the killed one left unfinished, and then the
    // folder it left empty.
    clock.advance(std::chrono::seconds(1));
    auto again = check();
    ASSERT_TRUE(again) << again.error().key << " " << again.error().detail;
    auto done = download(*again);
    ASSERT_TRUE(done) << done.error().key << " " << done.error().detail;
    expect_release_in_place();
    expect_folder_whole(Scenario::update);
    EXPECT_FALSE(fs::exists(folders[0]));
}

// What a successful apply asks of the platform, in order: each rename or removal that a later step relies on
// is flushed to the disk, through its folder, before that step.
TEST_F(CrashSafetyTest, EveryRenameALaterStepReliesOnIsFlushedBeforeIt)
{
    using enum Operation;
    for (Scenario scenario : {Scenario::update, Scenario::install}) {
        SCOPED_TRACE(scenario == Scenario::update ? "update" : "install");
        platform::fake().reset();
        platform::fake().set_temp_dir(temp / "tmp");
        prepare(scenario);
        auto plan = check();
        ASSERT_TRUE(plan) << plan.error().key << " " << plan.error().detail;
        const std::size_t before = platform::fake().call_log().size();
        auto done = download(*plan);
        ASSERT_TRUE(done) << done.error().key << " " << done.error().detail;
        const auto all = platform::fake().call_log();
        const std::vector<platform::Call> log(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());

        constexpr std::size_t none = std::string::npos;
        auto find = [&](std::size_t from, const std::function<bool(const platform::Call&)>& matches) {
            for (std::size_t i = from; i < log.size(); ++i) {
                if (matches(log[i]))
                    return i;
            }
            return none;
        };
        auto renamed_to = [](const fs::path& target) {
            return [name = target.string()](const platform::Call& c) {
                return (c.operation == rename_replace || c.operation == rename_no_replace) && c.other == name;
            };
        };
        auto placed = [](const platform::Call& c) {
            return (c.operation == rename_replace || c.operation == rename_no_replace) && c.path.ends_with(".part");
        };
        auto backed_up = [](const platform::Call& c) {
            return c.operation == rename_no_replace
                && fs::path(c.other).parent_path().filename().string().starts_with("backup-");
        };
        auto removed = [](const fs::path& path) {
            return [name = path.string()](const platform::Call& c) { return c.operation == remove_file && c.path == name; };
        };
        // Whether the folder was flushed after step `after` and before step `until`.
        auto flushed = [&](const fs::path& folder, std::size_t after, std::size_t until) {
            if (after == none)
                return false;
            for (std::size_t i = after + 1; i < std::min(until, log.size()); ++i) {
                if (log[i].operation == flush_dir && log[i].path == folder.string())
                    return true;
            }
            return false;
        };

        const std::size_t pending_written = find(0, renamed_to(marker(pending_marker)));
        const std::size_t first_placed = find(0, placed);
        const std::size_t installed_written = find(0, renamed_to(marker(installed_marker)));
        const std::size_t pending_removed = find(0, removed(marker(pending_marker)));
        ASSERT_NE(first_placed, none);
        ASSERT_NE(installed_written, none);
        ASSERT_NE(pending_removed, none);
        EXPECT_TRUE(flushed(working(), pending_written, first_placed)) << "pending before the first file";
        if (scenario == Scenario::install) {
            const std::size_t claimed = find(0, renamed_to(marker(installing_client_marker)));
            const std::size_t unclaimed = find(0, removed(marker(installing_client_marker)));
            EXPECT_TRUE(flushed(working(), claimed, pending_written)) << "installing-client before pending";
            EXPECT_TRUE(flushed(working(), installed_written, unclaimed)) << "installed before its removal";
            EXPECT_TRUE(flushed(working(), unclaimed, pending_removed)) << "installing-client gone before pending";
        }
        std::size_t copies = 0;
        for (std::size_t i = find(0, backed_up); i != none; i = find(i + 1, backed_up), ++copies) {
            EXPECT_TRUE(flushed(fs::path(log[i].other).parent_path(), i, find(i, placed)))
                << "backup copy before its original is replaced: " << log[i].other;
        }
        EXPECT_EQ(copies, scenario == Scenario::update ? 2u : 0u);
        for (std::size_t i = first_placed; i != none; i = find(i + 1, placed)) {
            EXPECT_TRUE(flushed(fs::path(log[i].other).parent_path(), i, installed_written))
                << "placed before installed: " << log[i].other;
        }
        EXPECT_TRUE(flushed(working(), installed_written, pending_removed)) << "installed before pending goes";
        EXPECT_TRUE(flushed(working(), pending_removed, log.size())) << "the removal of pending";
    }
}

} // namespace
} // namespace kd::transaction
