/*
 * Checks how leftover launcher builds with names like .kd-5.previous are recognised and removed
 * from the folder of the running executable. A build is known by its size and SHA-256, taken from
 * a table in the build data or from a release's entries. previous_builds_scan does the removal
 * directly; init_previous_launchers and merge_release_builds start it on a thread, which
 * CapturedThreads catches so that a test can count and run it. The list of known builds lasts from
 * call to call, so those tests reset it at both ends.
 */
#include "previous/previous_launchers.h"

#include "common/sha256.h"
#include "common/shell_link.h"
#include "platform/fake/fake_platform.h"
#include "support/links.h"
#include "support/signing.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kd::previous {
namespace {

namespace fs = std::filesystem;
using platform::fake;
using test::TempDir;
using test::write_file;

// Bytes of one earlier build: distinct per seed, at least the smallest size a build may have.
std::string build_bytes(char seed, std::size_t size = 2048)
{
    std::string bytes(size, seed);
    bytes[0] = 'M';
    return bytes;
}

PreviousBuild build_of(std::string_view bytes)
{
    // A file's name and version are not part of its identity: two files with equal bytes are the
    // same build.
    return PreviousBuild{bytes.size(), sha256_hex(bytes)};
}

std::string table_line(std::string_view version, std::string_view bytes)
{
    return std::string(version) + " " + std::to_string(bytes.size()) + " " + sha256_hex(bytes);
}

// Runs removal threads on the test's thread, once the test asks, and counts them.
struct CapturedThreads {
    CapturedThreads()
    {
        // The hook captures this object, so it must not outlive it. Returning true reports the
        // thread as started, although its body only waits in the list.
        set_thread_start_for_testing([this](std::function<void()> body) {
            bodies.push_back(std::move(body));
            return true;
        });
        reset_previous_launchers_for_testing();
    }
    ~CapturedThreads()
    {
        // Drops the hook first, while the list it writes to still exists.
        set_thread_start_for_testing({});
        reset_previous_launchers_for_testing();
        shell::reset_answers();
    }
    void run_all()
    {
        // The bodies stay in the list after they ran, so a test that counts new starts clears it
        // first.
        for (auto& body : bodies)
            body();
    }
    std::vector<std::function<void()>> bodies;
};

void set_self_test(bool on)
{
    // Stays in force until reset_answers, so a test that calls this needs a CapturedThreads, whose
    // destructor does that.
    shell::install_answers({.is_self_test = [on] { return on; }});
}

TEST(PreviousBuilds, TableLinesAndReleaseEntries)
{
    const std::string digest = sha256_hex("x");
    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        std::string line;
        std::optional<PreviousBuild> expected;
    };
    // Sizes from 1024 to 100663296 (96 MiB) pass, and one byte beyond either end does not. Pieces
    // after the digest are ignored, and an uppercase digest comes out in the spelling of
    // sha256_hex, so the two compare equal. The row with a final g keeps 64 characters, so the
    // wrong digit alone rejects it.
    const Case cases[] = {
        {"older build", "1.0.2 2048 " + digest, PreviousBuild{2048, digest}},
        {"tabs, extra pieces and a plus sign", "\t0.9.12\t+1024  " + upper + " beta notes", PreviousBuild{1024, digest}},
        {"largest size", "1.0.0 100663296 " + digest, PreviousBuild{100663296, digest}},
        {"the running version", "1.0.3 2048 " + digest, std::nullopt},
        {"a newer version", "1.1.0 2048 " + digest, std::nullopt},
        {"a version that does not parse", "1.0 2048 " + digest, std::nullopt},
        {"too small", "1.0.2 1023 " + digest, std::nullopt},
        {"too large", "1.0.2 100663297 " + digest, std::nullopt},
        {"size with a sign", "1.0.2 -2048 " + digest, std::nullopt},
        {"63 digits", "1.0.2 2048 " + digest.substr(1), std::nullopt},
        {"not hexadecimal", "1.0.2 2048 " + digest.substr(1) + "g", std::nullopt},
        {"two pieces", "1.0.2 2048", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_previous_build_line(c.line), c.expected);
    }

    test::ScopedBuildData data([&] {
        BuildData changed = build_data();
        // Two good lines surround an empty and a malformed one; the bad ones are skipped and the
        // order stays.
        changed.previous_builds_table = "1.0.2 2048 " + digest + "\n\nnot a line\n1.0.1 4096 " + digest;
        return changed;
    }());
    EXPECT_EQ(builtin_previous_builds(), (std::vector<PreviousBuild>{{2048, digest}, {4096, digest}}));
}

TEST(PreviousBuilds, ScanRemovesOnlyProvenBuilds)
{
    TempDir dir;
    const std::string known = build_bytes('a');
    const std::string other_known = build_bytes('b', 4096);
    const std::string unknown_same_size = build_bytes('z');
    const std::vector<PreviousBuild> list = {build_of(known), build_of(other_known)};
    const fs::path exe = dir / "kestrova-drulk";
    write_file(exe, "running launcher");

    // The second name has the largest number a 32-bit value holds; 4294967296 among the wrong
    // names is one too many.
    const std::vector<std::string> removable = {".kd-123.previous", ".kd-4294967295.previous", ".kd-7.previous"};
    for (const auto& name : removable)
        write_file(dir / name, name == ".kd-7.previous" ? other_known : known);
    const std::vector<std::string> wrong_names = {".kd-0.previous", ".kd-0123.previous", ".kd-.previous",
        ".kd-+12.previous", ".kd-4294967296.previous", "kd-5.previous", ".kd-5.previous.bak", ".KD-5.previous"};
    // These files hold a known build, so the name alone keeps them.
    for (const auto& name : wrong_names)
        write_file(dir / name, known);
    // From here the .kd- names would fit, but each entry fails another condition: unknown digest
    // at the same size, one byte too long, a second hard link, read-only, or a directory.
    write_file(dir / ".kd-8.previous", unknown_same_size);
    write_file(dir / ".kd-9.previous", known + "x");
    write_file(dir / ".kd-10.previous", known);
    fs::create_hard_link(dir / ".kd-10.previous", dir / "second-name");
    write_file(dir / ".kd-11.previous", known);
    const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(dir / ".kd-11.previous", read_only); // on Windows: the read-only attribute
    fs::create_directory(dir / ".kd-13.previous");

    EXPECT_EQ(previous_builds_scan(exe, list), removable.size());
    for (const auto& name : removable)
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
    for (const auto& name : wrong_names)
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    for (const char* name : {".kd-8.previous", ".kd-9.previous", ".kd-10.previous", "second-name", ".kd-11.previous",
             ".kd-13.previous", "kestrova-drulk"})
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_EQ(previous_builds_scan(exe, {}), 0u);
    fs::permissions(dir / ".kd-11.previous", fs::perms::owner_write, fs::perm_options::add);
}

TEST(PreviousBuilds, ScanLeavesALinkUnderARemovableName)
{
    KD_SKIP_WITHOUT_LINKS();
    TempDir dir;
    const std::string known = build_bytes('a');
    // The target holds a known build, so if the scan followed the link, its content would pass.
    write_file(dir / "target", known);
    fs::create_symlink(dir / "target", dir / ".kd-12.previous");
    EXPECT_EQ(previous_builds_scan(dir / "kestrova-drulk", std::vector{build_of(known)}), 0u);
    EXPECT_TRUE(fs::is_symlink(dir / ".kd-12.previous"));
    EXPECT_TRUE(fs::exists(dir / "target"));
}

TEST(PreviousBuilds, ScanKeepsTheRunningExecutable)
{
    // A launcher that runs under a removable name is never removed.
    TempDir dir;
    const std::string known = build_bytes('a');
    write_file(dir / ".kd-5.previous", known);
    write_file(dir / ".kd-6.previous", known);
    // Both files hold the same known build, so the one removal shows that the executable is left
    // out by its path.
    EXPECT_EQ(previous_builds_scan(dir / ".kd-6.previous", std::vector{build_of(known)}), 1u);
    EXPECT_FALSE(fs::exists(dir / ".kd-5.previous"));
    EXPECT_TRUE(fs::exists(dir / ".kd-6.previous"));
}

TEST(PreviousBuilds, ScanRemovesNothingInAFolderBelowALink)
{
    KD_SKIP_WITHOUT_LINKS();
    TempDir dir;
    const std::string known = build_bytes('a');
    const std::vector<PreviousBuild> list = {build_of(known)};
    fs::create_directory(dir / "real");
    write_file(dir / "real" / ".kd-5.previous", known);
    write_file(dir / "real" / ".kd-6.previous", known);
    fs::create_directory_symlink(dir / "real", dir / "link");
    fs::create_directories(dir / "link-above");
    fs::create_directory_symlink(dir / "link-above", dir / "up");
    fs::create_directory(dir / "link-above" / "inner");
    write_file(dir / "link-above" / "inner" / ".kd-5.previous", known);

    // The executable's own folder is the link here; in the next call the link is one level higher,
    // with inner a real folder. Either one stops the scan.
    EXPECT_EQ(previous_builds_scan(dir / "link" / ".kd-6.previous", list), 0u);
    EXPECT_EQ(previous_builds_scan(dir / "up" / "inner" / "launcher", list), 0u);
    EXPECT_TRUE(fs::exists(dir / "link-above" / "inner" / ".kd-5.previous"));
    EXPECT_TRUE(fs::exists(dir / "real" / ".kd-5.previous"));
}

TEST(PreviousBuilds, AFileSwappedAfterItsCheckStays)
{
    TempDir dir;
    const std::string known = build_bytes('a');
    write_file(dir / ".kd-5.previous", known);
    // The injected failure stands in for the swap: the content matches a known build, but the
    // removal of the open file is refused. The scan must not count it.
    fake().inject({.operation = platform::Operation::remove_open_file, .path_contains = ".kd-5"});
    EXPECT_EQ(previous_builds_scan(dir / "launcher", std::vector{build_of(known)}), 0u);
    EXPECT_TRUE(fs::exists(dir / ".kd-5.previous"));
}

TEST(PreviousBuilds, AFileMovedIntoTheNameAfterTheOpenStays)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the open file shares no deletion, so nothing can take its name meanwhile (the Windows "
                    "platform tests try that from another process)";
#endif
    TempDir dir;
    write_file(dir / ".kd-5.previous", build_bytes('a'));
    // Keeps the file open across the rename. The name then belongs to another file, so
    // remove_open_file has to notice that and report failure.
    platform::File opened = std::move(platform::current().open_read(dir / ".kd-5.previous")).value();
    fs::rename(dir / ".kd-5.previous", dir / "moved");
    write_file(dir / ".kd-5.previous", "another file");
    EXPECT_FALSE(platform::current().remove_open_file(opened));
    EXPECT_TRUE(fs::exists(dir / ".kd-5.previous"));
}

TEST(PreviousLaunchers, ReadyStartsOneRemovalAndReleasesAddOnlyNewBuilds)
{
    TempDir dir;
    CapturedThreads threads;
    const std::string table_build = build_bytes('t');
    const std::string early = build_bytes('e');
    const std::string late = build_bytes('l');
    test::ScopedBuildData data([&] {
        BuildData changed = build_data();
        changed.previous_builds_table = table_line("1.0.1", table_build);
        return changed;
    }());
    // No file is written at this path: the removal needs the folder it names, not the executable
    // itself.
    fake().set_executable_path(dir / "launcher");
    for (auto [name, bytes] : {std::pair{".kd-1.previous", table_build}, {".kd-2.previous", early}, {".kd-3.previous", late}})
        write_file(dir / name, bytes);

    // Before the interface is ready, a release's builds only join the list.
    merge_release_builds(std::vector<ListedBuild>{{"1.0.2", early.size(), sha256_hex(early)}});
    EXPECT_TRUE(threads.bodies.empty());

    init_previous_launchers();
    init_previous_launchers();
    // The second call starts nothing, and the one body covers the table's builds and the release's
    // merged so far.
    ASSERT_EQ(threads.bodies.size(), 1u);
    threads.run_all();
    EXPECT_FALSE(fs::exists(dir / ".kd-1.previous"));
    EXPECT_FALSE(fs::exists(dir / ".kd-2.previous"));
    EXPECT_TRUE(fs::exists(dir / ".kd-3.previous"));

    // Known builds again (the table's and an earlier release's) start nothing; a new one starts a
    // removal for itself alone.
    threads.bodies.clear();
    merge_release_builds(std::vector<ListedBuild>{{"1.0.2", early.size(), sha256_hex(early)},
        {"1.0.1", table_build.size(), sha256_hex(table_build)}});
    EXPECT_TRUE(threads.bodies.empty());
    // Put back to show what the next removal leaves alone: it is for the late build, so this one
    // stays although it is on the list.
    write_file(dir / ".kd-2.previous", early);
    merge_release_builds(std::vector<ListedBuild>{{"1.0.2", late.size(), sha256_hex(late)}});
    ASSERT_EQ(threads.bodies.size(), 1u);
    threads.run_all();
    EXPECT_FALSE(fs::exists(dir / ".kd-3.previous"));
    EXPECT_TRUE(fs::exists(dir / ".kd-2.previous"));
}

TEST(PreviousLaunchers, AReleaseAddsAtMostItsFirst48ValidBuilds)
{
    TempDir dir;
    CapturedThreads threads;
    fake().set_executable_path(dir / "launcher");
    std::vector<ListedBuild> listed;
    // These two are refused, one for its version and one for its size below 1024, yet they still
    // use up two of the 48 places.
    listed.push_back({"1.0.3", 4096, sha256_hex("running version")});
    listed.push_back({"1.0.2", 1000, sha256_hex("too small")});
    // Index i lands at listed[i + 2], so listed[47] is i = 45, with size 2093, the last one taken,
    // and listed[48] is i = 46, the first one left out.
    for (int i = 0; i < 60; ++i)
        listed.push_back({"1.0.2", 2048 + static_cast<std::uint64_t>(i), sha256_hex(std::to_string(i))});
    merge_release_builds(listed);
    // Needed before the two probes below, since a merge starts a thread only once the interface is
    // ready.
    init_previous_launchers();
    ASSERT_EQ(threads.bodies.size(), 1u);

    // The 46 valid entries among the first 48 are taken: a build beyond them is still new afterwards.
    threads.bodies.clear();
    merge_release_builds(std::vector<ListedBuild>{listed[47]});
    EXPECT_TRUE(threads.bodies.empty());
    merge_release_builds(std::vector<ListedBuild>{listed[48]});
    EXPECT_EQ(threads.bodies.size(), 1u);
}

TEST(PreviousLaunchers, SelfTestStartsNoRemovalButRunsTheUpgradeCheck)
{
    TempDir temp;
    CapturedThreads threads;
    const std::string table_build = build_bytes('t');
    test::ScopedBuildData data([&] {
        BuildData changed = build_data();
        changed.previous_builds_table = table_line("1.0.1", table_build);
        return changed;
    }());
    fake().set_temp_dir(temp.path());
    const fs::path smoke = temp / "KD-upgrade-smoke-41";
    const fs::path elsewhere = temp / "KD-other";
    // The same known build lies in both folders, so the place alone decides.
    for (const fs::path& folder : {smoke, elsewhere})
        write_file(folder / ".kd-9.previous", table_build);

    EXPECT_EQ(upgrade_smoke_check(smoke / "launcher"), 0u); // outside self-test
    set_self_test(true);
    init_previous_launchers();
    EXPECT_TRUE(threads.bodies.empty());
    // The check needs self-test on, a folder below the temporary one, and a name like
    // KD-upgrade-smoke-41. This call lacks the name, the next one the place, and the last has all
    // three.
    EXPECT_EQ(upgrade_smoke_check(elsewhere / "launcher"), 0u);
    TempDir outside;
    write_file(outside / "KD-upgrade-smoke-1" / ".kd-9.previous", table_build);
    EXPECT_EQ(upgrade_smoke_check(outside / "KD-upgrade-smoke-1" / "launcher"), 0u);
    EXPECT_EQ(upgrade_smoke_check(smoke / "launcher"), 1u);
    // The file is gone though no captured body was run, so the check removes it within the call.
    EXPECT_FALSE(fs::exists(smoke / ".kd-9.previous"));
    EXPECT_TRUE(fs::exists(elsewhere / ".kd-9.previous"));
}

} // namespace
} // namespace kd::previous
