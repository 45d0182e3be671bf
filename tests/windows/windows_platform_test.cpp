#include "common/text_keys.h"
#include "platform/windows/windows_platform.h"
#include "windows/windows_support.h"

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace kd::platform {
namespace {

using namespace kd::test::windows;

// What Wine cannot do is reported as not exercised, never as passed.
constexpr const char* no_reparse_points =
    "NOT EXERCISED: this system cannot make a reparse point (Wine: CreateSymbolicLinkW makes nothing and "
    "FSCTL_SET_REPARSE_POINT is not supported), so the refusal of reparse points is not tested here";

// Tells Wine from Windows by an export that Wine alone adds to ntdll. A test uses it to limit a
// skip to Wine, so that the same failure on Windows still counts as a failure.
bool under_wine()
{
    // ntdll is loaded in every Win32 process, so asking for its handle loads nothing and leaves
    // nothing to free.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// GoogleTest constructs this fixture anew for each test, so files made in one test's folder are
// not there for the next. The helpers that use EXPECT record a failure and carry on, which lets
// them return a value.
class WindowsPlatformTest : public testing::Test {
protected:
    // Bound during construction, so a platform must already be installed when the first test
    // begins.
    Platform& os = current();
    TempDir dir;

    // The game stand-in at `target` with the DLL it loads beside it, padded to `size` bytes (the loader
    // ignores bytes after the image): copies that differ in their bytes alone.
    fs::path place_game(const fs::path& target, std::size_t size)
    {
        std::string image = read_file(built(L"kd_win_game.exe"));
        EXPECT_FALSE(image.empty()) << "the game stand-in is missing: " << built(L"kd_win_game.exe").string();
        EXPECT_LE(image.size(), size);
        // Taking the larger of the two sizes means the image is never cut. An image of 50000 bytes
        // asked to be 262144 gains 212144 zero bytes, while one that is already too long stays
        // whole and fails the expectation above.
        image.resize(std::max(size, image.size()), '\0');
        write_file(target, image);
        write_file(target.parent_path() / L"win_game_dll.dll", read_file(built(L"win_game_dll.dll")));
        return target;
    }

    // A file the build put beside the test program.
    static fs::path built(const wchar_t* name)
    {
        // Room for the longest path Windows accepts, so a test program in a deep folder still
        // finds its neighbours. The returned count leaves out the terminator, which is why the
        // string is built from the count.
        wchar_t self[32768];
        DWORD n = ::GetModuleFileNameW(nullptr, self, 32768);
        return fs::path(std::wstring(self, n)).parent_path() / name;
    }

    // Answers the text after "name: " on the first line that starts with it. For the name "cwd"
    // the prefix is five characters long, so "cwd: C:\x" gives "C:\x". A missing line gives a text
    // in brackets, which makes the caller's comparison fail with a readable message.
    static std::string report_line(const fs::path& report, std::string_view name)
    {
        const std::string text = read_file(report);
        const std::string prefix = std::string(name) + ": ";
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            // A last line without a newline runs to the end of the text. The step past it then
            // puts the position beyond the size, which ends the loop.
            if (end == std::string::npos)
                end = text.size();
            // A view into the text above, so the part to be returned is copied into its own string
            // before the text goes away.
            std::string_view line(text.data() + at, end - at);
            if (line.starts_with(prefix))
                return std::string(line.substr(prefix.size()));
            at = end + 1;
        }
        return "(no " + std::string(name) + " line)";
    }

    // A path from UTF-8 text (the standard library would read a narrow string in the system's code page).
    static Path utf8_path(const std::string& text) { return Path(std::u8string(text.begin(), text.end())); }

    // Lets two paths be compared as the system resolves them, whatever spelling each began with. A
    // failure becomes bracketed text carrying the error detail, so the comparison prints the
    // reason.
    std::string final_text(const fs::path& path)
    {
        auto resolved = os.final_path(path);
        return resolved ? resolved->string() : "(no final path: " + resolved.error().detail + ")";
    }
};

// Sets an environment variable for one scope, or removes it when no value is given, and puts the
// earlier state back at the end. A started program reads the variables that stood at its start, so
// the object must still be alive at that moment.
class ScopedEnv {
public:
    ScopedEnv(const wchar_t* name, const std::optional<std::wstring>& value) : m_name(name)
    {
        wchar_t buffer[32768];
        DWORD n = ::GetEnvironmentVariableW(name, buffer, 32768);
        // A count of zero fits both an unset variable and an empty one, so the error code is asked
        // as well. The old value must be read before the new one is set.
        if (n > 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND)
            m_old = std::wstring(buffer, n);
        ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    // A null value removes the variable, which is how one that did not exist before becomes absent
    // again.
    ~ScopedEnv() { ::SetEnvironmentVariableW(m_name.c_str(), m_old ? m_old->c_str() : nullptr); }

private:
    std::wstring m_name;
    // Holds nothing when the variable was unset, which differs from holding an empty string.
    std::optional<std::wstring> m_old;
};

// Checks the kind, size, link count and times that probe reports. A name that does not exist is a
// successful answer of the absent kind, not an error.
TEST_F(WindowsPlatformTest, ProbeNamesEveryKind)
{
    write_file(dir / L"file", "12345");
    fs::create_directory(dir / L"folder");
    // The rows cover trailing separators of both sorts, and names whose parent is missing or is a
    // file. Windows reports those last two with other codes than a plainly missing name, yet all
    // of them must come out as absent.
    struct Case {
        const wchar_t* name;
        Kind kind;
    } cases[] = {
        {L"file", Kind::file},
        {L"folder", Kind::directory},
        {L"folder\\", Kind::directory},
        {L"folder//", Kind::directory},
        {L"missing", Kind::absent},
        {L"file\\below-a-file", Kind::absent},
        {L"missing\\deeper", Kind::absent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fs::path(c.name).string());
        // Joined as plain text so that the separators in the row reach probe exactly as written.
        auto info = os.probe(dir.path().native() + L"\\" + c.name);
        ASSERT_TRUE(info) << info.error().detail;
        EXPECT_EQ(info->kind, c.kind);
    }
    auto file = os.probe(dir / L"file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, 5u);
    EXPECT_EQ(file->links, 1u);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    // FILETIME keeps its 64 bits in two halves and counts units of 100 nanoseconds, so the high
    // half is shifted up by 32 bits before the two are joined.
    const std::uint64_t now_time = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    EXPECT_GT(file->write_time, 132223104000000000u); // after 2020-01-01
    // One day of slack: 86400 seconds times 10000000 units is 864000000000. It absorbs a
    // difference between the clock that stamped the file and the one read here.
    EXPECT_LE(file->write_time, now_time + 864000000000u);
    EXPECT_GT(file->creation_time, 132223104000000000u);

    // A file held without any sharing is still probed.
    auto held = os.create_new(dir / L"held");
    ASSERT_TRUE(held) << held.error().detail;
    // The handle from create_new is still open here, so an open that asked for the file's data
    // would meet a sharing violation.
    auto probed = os.probe(dir / L"held");
    ASSERT_TRUE(probed) << probed.error().detail;
    EXPECT_EQ(probed->kind, Kind::file);
}

// Fixes which key each refusal carries. Opening, pinning or listing an object of the wrong kind
// gives unsafePath; a missing name, a taken name or a removal of the wrong kind gives disk.
TEST_F(WindowsPlatformTest, OpensRefuseObjectsOfAnotherKind)
{
    write_file(dir / L"file", "x");
    fs::create_directory(dir / L"folder");
    struct Case {
        const char* name;
        const wchar_t* path;
        // Each operation returns a different result type, so the rows reduce them to their key,
        // which is the part they share.
        std::function<TextKey(const Path&)> open;
        // An empty key stands for success.
        TextKey expected;
    } cases[] = {
        {"read a file", L"file", [&](const Path& p) { return os.open_read(p).key(); }, {}},
        {"read a folder", L"folder", [&](const Path& p) { return os.open_read(p).key(); }, keys::unsafePath},
        {"read nothing", L"missing", [&](const Path& p) { return os.open_read(p).key(); }, keys::disk},
        {"lock a folder", L"folder", [&](const Path& p) { return os.open_lock_file(p).key(); }, keys::unsafePath},
        {"flush a file", L"file", [&](const Path& p) { return os.open_to_flush(p).key(); }, {}},
        {"flush a folder", L"folder", [&](const Path& p) { return os.open_to_flush(p).key(); }, keys::unsafePath},
        {"flush nothing", L"missing", [&](const Path& p) { return os.open_to_flush(p).key(); }, keys::disk},
        {"create over a file", L"file", [&](const Path& p) { return os.create_new(p).key(); }, keys::disk},
        {"create over a folder", L"folder", [&](const Path& p) { return os.create_new(p).key(); }, keys::disk},
        {"pin a folder", L"folder", [&](const Path& p) { return os.open_dir(p).key(); }, {}},
        {"pin a file", L"file", [&](const Path& p) { return os.open_dir(p).key(); }, keys::unsafePath},
        {"pin nothing", L"missing", [&](const Path& p) { return os.open_dir(p).key(); }, keys::disk},
        {"list a file", L"file", [&](const Path& p) { return os.list_dir(p).key(); }, keys::unsafePath},
        {"make a folder over a file", L"file", [&](const Path& p) { return os.create_dir(p).key(); }, keys::disk},
        {"remove a folder as a file", L"folder", [&](const Path& p) { return os.remove_file(p).key(); }, keys::disk},
        {"remove a file as a folder", L"file", [&](const Path& p) { return os.remove_empty_dir(p).key(); },
            keys::disk},
    };
    // The rows share one file and one folder. That works because the refused creations and
    // removals must leave both in place for the rows after them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.open(dir / c.path), c.expected);
    }
}

// Puts a folder link in the middle of a path and expects each listed operation to stop there, even
// though the object behind the link exists and is of the right kind.
TEST_F(WindowsPlatformTest, EveryFileOperationRefusesAReparsePointOnTheWay)
{
    fs::create_directories(dir / L"real\\inner");
    write_file(dir / L"real\\inner\\file", "x");
    write_file(dir / L"real\\file", "x");
    // Without a link there is nothing to refuse, so the test is reported as skipped with the
    // reason instead of passing on no evidence.
    if (!make_folder_link(dir / L"link", dir / L"real"))
        GTEST_SKIP() << no_reparse_points;

    // Operations with two paths need the link refused on either side, which is why rename_replace
    // has one row with the link in its source and one with it in its target.
    struct Case {
        const char* name;
        std::function<TextKey()> operation;
    } cases[] = {
        {"probe", [&] { return os.probe(dir / L"link\\file").key(); }},
        {"open_dir", [&] { return os.open_dir(dir / L"link\\inner").key(); }},
        {"create_dir", [&] { return os.create_dir(dir / L"link\\new").key(); }},
        {"open_read", [&] { return os.open_read(dir / L"link\\file").key(); }},
        {"create_new", [&] { return os.create_new(dir / L"link\\new-file").key(); }},
        {"open_lock_file", [&] { return os.open_lock_file(dir / L"link\\lock").key(); }},
        {"open_to_flush", [&] { return os.open_to_flush(dir / L"link\\file").key(); }},
        {"rename_replace from", [&] { return os.rename_replace(dir / L"link\\file", dir / L"moved").key(); }},
        {"rename_replace to", [&] { return os.rename_replace(dir / L"real\\file", dir / L"link\\moved").key(); }},
        {"rename_no_replace", [&] { return os.rename_no_replace(dir / L"link\\file", dir / L"moved").key(); }},
        {"remove_file", [&] { return os.remove_file(dir / L"link\\file").key(); }},
        {"remove_empty_dir", [&] { return os.remove_empty_dir(dir / L"link\\inner").key(); }},
        {"list_dir", [&] { return os.list_dir(dir / L"link\\inner").key(); }},
        {"flush_dir", [&] { return os.flush_dir(dir / L"link\\inner").key(); }},
        {"link_no_replace", [&] { return os.link_no_replace(dir / L"link\\file", dir / L"second").key(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.operation(), keys::unsafePath);
    }
    // Nothing moved or went through the link.
    EXPECT_TRUE(fs::exists(dir / L"real\\file"));
    // These look through the real folder, since that is where an operation that followed the link
    // would have left its mark: a removed file, a folder named new or a moved entry.
    EXPECT_TRUE(fs::exists(dir / L"real\\inner\\file"));
    EXPECT_FALSE(fs::exists(dir / L"real\\new"));
    EXPECT_FALSE(fs::exists(dir / L"moved"));

    // At the last component the link is seen as itself and never opened as what it names.
    auto info = os.probe(dir / L"link");
    ASSERT_TRUE(info);
    // Probe may describe a link that is the last component, because it reports the link itself.
    // Opening one is refused below.
    EXPECT_EQ(info->kind, Kind::link);
    EXPECT_EQ(os.open_dir(dir / L"link").key(), keys::unsafePath);
    // File links are made separately from folder links, so these checks depend on this one being
    // made.
    if (make_file_link(dir / L"file-link", dir / L"real\\file")) {
        EXPECT_EQ(os.open_read(dir / L"file-link").key(), keys::unsafePath);
        EXPECT_EQ(os.open_lock_file(dir / L"file-link").key(), keys::unsafePath);
        EXPECT_EQ(os.open_to_flush(dir / L"file-link").key(), keys::unsafePath);
        // For create_new the link is simply a name already taken, so the key is disk, as it is
        // over a plain file.
        EXPECT_EQ(os.create_new(dir / L"file-link").key(), keys::disk);
    }
}

// Covers names outside the narrow code page and paths past the classic length limit, from creation
// through rename to reading back.
TEST_F(WindowsPlatformTest, PathsAreWideAndLong)
{
    // A name beyond the system's narrow code page, given as UTF-8.
    const Path unicode = dir.path() / Path(std::u8string(u8"\u0442\u0435\u0441\u0442-\u00e9-\u4e2d"));
    auto created = os.create_new(unicode);
    ASSERT_TRUE(created) << created.error().detail;
    ASSERT_TRUE(created->write("wide"));
    created->close();
    auto names = os.list_dir(dir.path());
    ASSERT_TRUE(names) << names.error().detail;
    ASSERT_EQ(names->size(), 1u);
    // The name went in as UTF-16 and must come back from the listing as UTF-8; these bytes are the
    // same characters spelled out.
    EXPECT_EQ(names->front(), "\xd1\x82\xd0\xb5\xd1\x81\xd1\x82-\xc3\xa9-\xe4\xb8\xad");

    // A path far beyond MAX_PATH, made one level at a time.
    Path deep = dir.path();
    // Eight levels of 60 characters and a separator add 488 characters to the base folder, which
    // clears the 400 expected below. Each single name stays under the 255 that a file system
    // component may have.
    for (int level = 0; level < 8; ++level) {
        deep /= std::wstring(60, static_cast<wchar_t>(L'a' + level));
        ASSERT_TRUE(os.create_dir(deep)) << "level " << level;
    }
    ASSERT_GT(deep.native().size(), 400u);
    const Path file = deep / L"file.bin";
    auto written = os.create_new(file);
    ASSERT_TRUE(written) << written.error().detail;
    ASSERT_TRUE(written->write("long"));
    ASSERT_TRUE(written->flush());
    written->close();
    // The rename has to cope with two long paths at once, and the read below proves that the bytes
    // moved with the name.
    ASSERT_TRUE(os.rename_no_replace(file, deep / L"moved.bin"));
    auto read = os.open_read(deep / L"moved.bin");
    ASSERT_TRUE(read) << read.error().detail;
    std::byte buffer[16];
    auto n = read->read(buffer);
    ASSERT_TRUE(n);
    // The buffer has no terminator, so the string is cut to the count that was read.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), *n), "long");
}

// Kept apart from the other long path checks so that a skip here does not hide them.
TEST_F(WindowsPlatformTest, FinalPathOfALongPath)
{
    Path deep = dir.path();
    // Five levels add 305 characters, enough on their own to pass the 260 of MAX_PATH.
    for (int level = 0; level < 5; ++level) {
        deep /= std::wstring(60, static_cast<wchar_t>(L'a' + level));
        ASSERT_TRUE(os.create_dir(deep)) << "level " << level;
    }
    // The file is needed by name alone; the handle is a temporary and is gone by the next
    // statement.
    ASSERT_TRUE(os.create_new(deep / L"moved.bin"));
    auto resolved = os.final_path(deep / L"moved.bin");
    // All three conditions must hold for the skip: a failure, Wine, and code 234, which is
    // ERROR_MORE_DATA. Any other failure goes on to the assertion below.
    if (!resolved && under_wine() && resolved.error().detail.find("error 234") != std::string::npos)
        GTEST_SKIP() << "NOT EXERCISED: Wine's GetFinalPathNameByHandleW cannot answer a path longer than MAX_PATH "
                        "(it answers ERROR_MORE_DATA for any buffer), so the final path of a long path is not tested";
    ASSERT_TRUE(resolved) << resolved.error().detail;
    EXPECT_TRUE(resolved->native().starts_with(L"\\\\?\\"));
    EXPECT_TRUE(resolved->native().ends_with(L"\\moved.bin"));
}

TEST_F(WindowsPlatformTest, FinalPathsOfTwoSpellingsAgree)
{
    fs::create_directories(dir / L"Games\\L2");
    // The second spelling differs in letter case, slash direction, a doubled separator and a
    // trailing one. All of these name the same folder on a file system that ignores case.
    std::wstring other = dir.path().native() + L"/games//l2/";
    for (wchar_t& c : other)
        if (c == L'\\')
            c = L'/';
    const std::string first = final_text(dir / L"Games\\L2");
    EXPECT_TRUE(first.starts_with("\\\\?\\")) << first;
    EXPECT_EQ(final_text(other), first);
    // A final path comes from an existing object, so a missing name is an error and not a guess
    // built from the text.
    EXPECT_FALSE(os.final_path(dir / L"missing").ok());
}

// Takes each hold in this process, has another process try to break it, then releases it and
// repeats the attempt. The second half matters: without it, an attempt that could never work would
// look like a working hold.
TEST_F(WindowsPlatformTest, WhatIsHeldCannotBeChangedByAnotherProcess)
{
    // Each case keeps what it holds in one of these until the attempt is made.
    std::optional<File> file;
    std::optional<Dir> folder;
    // Takes over an opened file and says whether there was one. Storing it outside the lambda is
    // what keeps the handle open while the other process tries.
    const auto hold_file = [&](Result<File> opened) {
        file.reset();
        if (opened)
            file = std::move(*opened);
        return file.has_value();
    };
    // The folder counterpart of hold_file: the pin lasts until the optional is reset.
    const auto pin_system = [&] {
        auto pinned = os.open_dir(dir / L"system");
        folder.reset();
        if (pinned)
            folder = std::move(*pinned);
        return folder.has_value();
    };
    // Rebuilds the starting files, since a released attempt really does delete, move or overwrite
    // them.
    const auto prepare_files = [&] {
        write_file(dir / L"L2.exe", "checked");
        write_file(dir / L"other.exe", "other");
        fs::create_directories(dir / L"system");
    };
    struct Hold {
        const char* name;
        std::function<bool()> take;
        Attempt attempt;
        const wchar_t* path;
        // An empty string marks an attempt that needs a single path.
        const wchar_t* other;
    } holds[] = {
        {"write a file open for reading", [&] { return hold_file(os.open_read(dir / L"L2.exe")); },
            Attempt::write, L"L2.exe", L""},
        {"delete a file open for reading", [&] { return hold_file(os.open_read(dir / L"L2.exe")); },
            Attempt::remove, L"L2.exe", L""},
        {"rename another file over a file open for reading",
            [&] { return hold_file(os.open_read(dir / L"L2.exe")); }, Attempt::rename_over,
            L"L2.exe", L"other.exe"},
        {"rename a file open for reading away",
            [&] { return hold_file(os.open_read(dir / L"L2.exe")); }, Attempt::rename_away,
            L"L2.exe", L"gone.exe"},
        {"delete a pinned folder", pin_system, Attempt::remove_folder, L"system", L""},
        {"rename a pinned folder", pin_system, Attempt::rename_folder, L"system", L"system-moved"},
        {"open a held lock file", [&] { return hold_file(os.open_lock_file(dir / L"kd.lock")); },
            Attempt::open_exclusive, L"kd.lock", L""},
        {"write a new file while it is written",
            [&] { return hold_file(os.create_new(dir / L"new.part")); }, Attempt::write,
            L"new.part", L""},
    };
    for (const auto& h : holds) {
        SCOPED_TRACE(h.name);
        // Leftovers of the previous row would spoil the next one. A remaining system-moved would
        // block the folder rename, and a remaining new.part would make create_new fail before any
        // hold was taken.
        fs::remove_all(dir.path() / L"system-moved");
        for (const wchar_t* name : {L"L2.exe", L"other.exe", L"gone.exe", L"kd.lock", L"new.part"})
            fs::remove(dir / name);
        prepare_files();
        ASSERT_TRUE(h.take());
        const fs::path other = *h.other ? dir / h.other : fs::path();
        const unsigned long refused = attempt_in_other_process(h.attempt, dir / h.path, other);
        // Windows may answer a blocked attempt with either code, depending on the operation, so
        // both count as a refusal. Another code, such as file not found, would mean that the
        // attempt failed for an unrelated reason.
        EXPECT_TRUE(refused == ERROR_SHARING_VIOLATION || refused == ERROR_ACCESS_DENIED)
            << "the other process met error " << refused;
        // Released, the same attempt succeeds: the refusal came from the hold.
        file.reset();
        // Both are cleared whatever the row took; resetting an empty one does nothing.
        folder.reset();
        EXPECT_EQ(attempt_in_other_process(h.attempt, dir / h.path, other), 0ul);
    }
}

// Reading must be shared between readers while writing and deletion stay denied. The second open
// shows the first half, the other process the second.
TEST_F(WindowsPlatformTest, TwoReadersOfOneFileBothReadItAndStillDenyItsDeletion)
{
    write_file(dir / L"Option.ini", "[Video]");
    auto first = os.open_read(dir / L"Option.ini");
    ASSERT_TRUE(first) << first.error().detail;
    auto second = os.open_read(dir / L"Option.ini");
    ASSERT_TRUE(second) << second.error().detail;
    std::byte buffer[16];
    auto n = second->read(buffer);
    ASSERT_TRUE(n);
    // "[Video]" is seven characters, so the second reader got the whole file.
    EXPECT_EQ(*n, 7u);
    EXPECT_NE(attempt_in_other_process(Attempt::remove, dir / L"Option.ini"), 0ul);
    EXPECT_NE(attempt_in_other_process(Attempt::write, dir / L"Option.ini"), 0ul);
}

// An existing lock file must be opened without being emptied, and a missing one must be created.
TEST_F(WindowsPlatformTest, LockFileIsExclusiveAndKeepsItsContent)
{
    write_file(dir / L"kd.lock", "kept");
    {
        auto lock = os.open_lock_file(dir / L"kd.lock");
        ASSERT_TRUE(lock) << lock.error().detail;
        // Sharing is decided for each handle, not for each process, so a second open is refused
        // even from the process that holds the lock.
        EXPECT_EQ(os.open_lock_file(dir / L"kd.lock").key(), keys::disk);
    }
    // Read after the scope has closed the lock, because the exclusive handle would keep this read
    // out too.
    EXPECT_EQ(read_file(dir / L"kd.lock"), "kept");
    auto again = os.open_lock_file(dir / L"kd.lock");
    EXPECT_TRUE(again) << again.error().detail;
    // Created when absent.
    auto created = os.open_lock_file(dir / L"new.lock");
    ASSERT_TRUE(created) << created.error().detail;
    EXPECT_TRUE(fs::exists(dir / L"new.lock"));
}

// Follows the content through a chain of renames: "a" moves from a to b, replacing "b", and then
// from b to c.
TEST_F(WindowsPlatformTest, RenamesReplaceOrKeepTheTarget)
{
    write_file(dir / L"a", "a");
    write_file(dir / L"b", "b");
    // A refused rename must leave both files as they were, which the next two lines check.
    EXPECT_EQ(os.rename_no_replace(dir / L"a", dir / L"b").key(), keys::disk);
    EXPECT_EQ(read_file(dir / L"a"), "a");
    EXPECT_EQ(read_file(dir / L"b"), "b");
    ASSERT_TRUE(os.rename_replace(dir / L"a", dir / L"b"));
    EXPECT_FALSE(fs::exists(dir / L"a"));
    EXPECT_EQ(read_file(dir / L"b"), "a");
    ASSERT_TRUE(os.rename_no_replace(dir / L"b", dir / L"c"));
    EXPECT_EQ(read_file(dir / L"c"), "a");

    // A target in use (open for reading, sharing no deletion) is not replaced.
    write_file(dir / L"d", "d");
    {
        auto held = os.open_read(dir / L"c");
        ASSERT_TRUE(held);
        // The refusal has to leave the target's content alone, which is read once the handle has
        // closed.
        EXPECT_EQ(os.rename_replace(dir / L"d", dir / L"c").key(), keys::disk);
    }
    EXPECT_EQ(read_file(dir / L"c"), "a");
    // A folder moves too.
    fs::create_directory(dir / L"folder");
    ASSERT_TRUE(os.rename_no_replace(dir / L"folder", dir / L"folder2"));
    EXPECT_TRUE(fs::is_directory(dir / L"folder2"));
}

// Covers both removals, hard links and listing. The final listing doubles as a check that nothing
// else was left behind or lost.
TEST_F(WindowsPlatformTest, RemovalsListsAndLinks)
{
    write_file(dir / L"file", "x");
    fs::create_directories(dir / L"full\\inner");
    fs::create_directory(dir / L"empty");
    ASSERT_TRUE(os.remove_file(dir / L"file"));
    EXPECT_FALSE(fs::exists(dir / L"file"));
    // Removing a missing file is an error, so a caller that can accept absence must handle the key
    // itself.
    EXPECT_EQ(os.remove_file(dir / L"file").key(), keys::disk);
    EXPECT_EQ(os.remove_empty_dir(dir / L"full").key(), keys::disk);
    ASSERT_TRUE(os.remove_empty_dir(dir / L"empty"));
    EXPECT_FALSE(fs::exists(dir / L"empty"));

    write_file(dir / L"exe", "build");
    ASSERT_TRUE(os.link_no_replace(dir / L"exe", dir / L"exe.previous"));
    EXPECT_EQ(read_file(dir / L"exe.previous"), "build");
    auto info = os.probe(dir / L"exe");
    ASSERT_TRUE(info);
    // A hard link is a second name for the same file, so the count rises from one to two and both
    // names show the same bytes.
    EXPECT_EQ(info->links, 2u);
    EXPECT_EQ(os.link_no_replace(dir / L"exe", dir / L"exe.previous").key(), keys::disk);

    // An open file is removed through its own handle and goes when that closes.
    {
        auto opened = os.open_read(dir / L"exe.previous");
        ASSERT_TRUE(opened) << opened.error().detail;
        // Removal takes away the name this handle was opened by. The other name still leads to the
        // data, so exe keeps its content.
        ASSERT_TRUE(os.remove_open_file(*opened));
    }
    EXPECT_FALSE(fs::exists(dir / L"exe.previous"));
    EXPECT_EQ(read_file(dir / L"exe"), "build");

    auto names = os.list_dir(dir.path());
    ASSERT_TRUE(names) << names.error().detail;
    // The order of a listing is not relied upon, so the names are sorted before they are compared.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"exe", "full"}));
    auto empty = os.list_dir(dir / L"full\\inner");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// Takes one file through writing, flushing, seeking and reading to its end, then flushes several
// files at once.
TEST_F(WindowsPlatformTest, FilesReadWriteSeekFlushAndInfo)
{
    auto file = os.create_new(dir / L"data");
    ASSERT_TRUE(file) << file.error().detail;
    ASSERT_TRUE(file->write("hello world"));
    ASSERT_TRUE(file->flush());
    // flush_files takes native handles, so the owning file objects must stay open across the call.
    const std::intptr_t natives[] = {file->native()};
    EXPECT_TRUE(os.flush_files(natives));
    auto info = file->info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 11u);
    EXPECT_EQ(info->kind, Kind::file);
    file->close();
    EXPECT_TRUE(os.flush_dir(dir.path()));
    EXPECT_EQ(os.flush_dir(dir / L"missing").key(), keys::disk);

    auto read = os.open_read(dir / L"data");
    ASSERT_TRUE(read);
    // "hello " takes up offsets 0 to 5, so a read from offset 6 begins at "world".
    ASSERT_TRUE(read->seek(6));
    std::byte buffer[32];
    auto n = read->read(buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), *n), "world");
    auto end = read->read(buffer);
    ASSERT_TRUE(end);
    // The end of a file is a successful read of zero bytes, which is how a reading loop knows when
    // to stop.
    EXPECT_EQ(*end, 0u);

    // Files written and closed earlier are flushed together through handles opened for it; their bytes stay.
    read->close();
    write_file(dir / L"second", "second");
    {
        auto first = os.open_to_flush(dir / L"data");
        auto second = os.open_to_flush(dir / L"second");
        ASSERT_TRUE(first) << first.error().detail;
        ASSERT_TRUE(second) << second.error().detail;
        const std::intptr_t both[] = {first->native(), second->native()};
        EXPECT_TRUE(os.flush_files(both));
    }
    EXPECT_EQ(read_file(dir / L"data"), "hello world");
    EXPECT_EQ(read_file(dir / L"second"), "second");

    auto space = os.free_space(dir.path());
    ASSERT_TRUE(space) << space.error().detail;
    EXPECT_GT(*space, 0u);
    // The folder is never created, so the answer has to come from the volume it would be on.
    auto space_of_new = os.free_space(dir / L"not-yet");
    EXPECT_TRUE(space_of_new) << "the volume of a folder still to be made";
}

// The folder is made under the user's temporary folder, is found again on the next call and is
// refused when its name belongs to something else.
TEST_F(WindowsPlatformTest, TempDirIsAlwaysAPrivateFolderOfTheUser)
{
    fs::create_directory(dir / L"base");
    // Windows looks at TMP before TEMP, so both are pointed at the test's folder and neither can
    // lead to the real one.
    ScopedEnv tmp(L"TMP", (dir / L"base").native());
    ScopedEnv temp(L"TEMP", (dir / L"base").native());
    auto first = os.temp_dir();
    ASSERT_TRUE(first) << first.error().detail;
    // Compared as final paths, because the two sides may spell the same folder differently.
    EXPECT_EQ(fs::path(final_text(first->parent_path())), fs::path(final_text(dir / L"base")));
    // "S-1-" is how the text form of a Windows security identifier begins, so the name carries an
    // identifier and not a user name.
    EXPECT_TRUE(first->filename().string().starts_with("kestrova-drulk-S-1-")) << first->string();
    const DWORD attributes = ::GetFileAttributesW(first->c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
    auto second = os.temp_dir();
    ASSERT_TRUE(second);
    // The folder now exists, so this call shows that an existing one is accepted and that the name
    // is stable.
    EXPECT_EQ(*second, *first);

    // Something else at its name is never taken for it.
    ASSERT_TRUE(::RemoveDirectoryW(first->c_str()));
    write_file(*first, "not a folder");
    EXPECT_EQ(os.temp_dir().key(), keys::disk);
}

// Works on the real registry of the current user and expects plain system codes: 0 for success, 2
// when the value is missing and 3 when its key is.
TEST_F(WindowsPlatformTest, ValueStoreIsTheUsersRegistry)
{
    std::u16string key = u"Software\\Kestrova Drulk Tests\\";
    // The process id keeps two runs at the same time out of each other's keys. Its digits are
    // ASCII, so widening each character is enough.
    for (char c : std::to_string(::GetCurrentProcessId()))
        key.push_back(static_cast<char16_t>(c));
    // Deletes the key in a destructor, so an assertion that leaves the test early still cleans up
    // the registry.
    struct Deleter {
        std::wstring key;
        ~Deleter() { ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()); }
    } cleanup{std::wstring(key.begin(), key.end())};

    StoredValue value;
    EXPECT_EQ(os.get_value(key, u"Name", value), 3u);
    EXPECT_EQ(os.delete_value(key, u"Name"), 3u);
    // The length of 3 is given because a string built from the literal alone would stop at the NUL
    // and lose it. Setting the value also creates the key, which is why the next missing name
    // answers 2 instead of 3.
    EXPECT_EQ(os.set_value(key, u"Name", {ValueType::string, std::u16string(u"uk\0", 3)}), 0u);
    EXPECT_EQ(os.get_value(key, u"Other", value), 2u);
    ASSERT_EQ(os.get_value(key, u"name", value), 0u) << "names match ignoring case";
    EXPECT_EQ(value.type, ValueType::string);
    EXPECT_EQ(value.text, std::u16string(u"uk\0", 3));
    // What a reader of the registry sees: REG_SZ of six bytes.
    DWORD type = 0;
    BYTE data[64] = {};
    DWORD size = sizeof data;
    const std::wstring wide_key(key.begin(), key.end());
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, wide_key.c_str(), L"Name", RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // Three UTF-16 units, "uk" and the NUL, at two bytes each.
    EXPECT_EQ(size, 6u);
    // A string given without its NUL reads back as that string (the system may store the NUL it lacks).
    EXPECT_EQ(os.set_value(key, u"Bare", {ValueType::string, u"en"}), 0u);
    ASSERT_EQ(os.get_value(key, u"Bare", value), 0u);
    // Drops trailing NULs before comparing. For "en" with one NUL the last other character is at
    // index 1, so two characters are kept; if there were none, npos plus one wraps to zero and
    // gives an empty text.
    EXPECT_EQ(std::u16string_view(value.text).substr(0, value.text.find_last_not_of(u'\0') + 1), u"en");
    EXPECT_EQ(os.set_value(key, u"Binary", {ValueType::other, u"\x0102"}), 0u);
    ASSERT_EQ(os.get_value(key, u"Binary", value), 0u);
    EXPECT_EQ(value.type, ValueType::other);
    EXPECT_EQ(os.delete_value(key, u"Name"), 0u);
    EXPECT_EQ(os.get_value(key, u"Name", value), 2u);
    EXPECT_EQ(os.delete_value(key, u"Name"), 2u);
}

// The first claim of a name gets a listener, and later claims signal it instead of becoming
// holders themselves.
TEST_F(WindowsPlatformTest, SingleInstanceEventSignalsItsHolder)
{
    // The process id keeps this name apart from that of another test run on the same machine.
    const std::string name = "kd-test-instance-" + std::to_string(::GetCurrentProcessId());
    auto first = os.claim_instance(name);
    ASSERT_TRUE(first) << first.error().detail;
    ASSERT_EQ(first->claim, InstanceClaim::first);
    // Two starts before the wait count as one signal.
    for (int start = 0; start < 2; ++start) {
        auto later = os.claim_instance(name);
        ASSERT_TRUE(later) << later.error().detail;
        EXPECT_EQ(later->claim, InstanceClaim::signalled);
    }
    ASSERT_TRUE(os.wait_instance_signal(first->listener));
    // A timeout of zero only asks for the present state. It must be unsignalled, since the wait
    // above used up the one signal that both starts left.
    EXPECT_EQ(::WaitForSingleObject(reinterpret_cast<HANDLE>(first->listener.native()), 0),
        static_cast<DWORD>(WAIT_TIMEOUT));
    // Once the holder is gone, the next start holds the guard.
    first->listener.reset();
    // The reset before this is needed: while the listener lived, the same claim answered
    // signalled.
    auto next = os.claim_instance(name);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->claim, InstanceClaim::first);
}

TEST_F(WindowsPlatformTest, ProcessFacts)
{
    EXPECT_EQ(os.process_id(), ::GetCurrentProcessId());
    EXPECT_GT(os.processor_count(), 0u);
    auto exe = os.executable_path();
    ASSERT_TRUE(exe);
    // Tied to the name the build gives this test program, so renaming the target means changing
    // this line too.
    EXPECT_EQ(exe->filename(), fs::path(L"kd_windows_platform_test.exe"));
    auto arguments = os.command_line();
    ASSERT_FALSE(arguments.empty());
    {
        ScopedEnv set(L"KD_TEST_VALUE", std::wstring(L"\u00e9t\u00e9"));
        // The value is set as UTF-16 and must be returned as UTF-8, where each accented letter
        // takes two bytes.
        EXPECT_EQ(os.env("KD_TEST_VALUE"), std::optional<std::string>("\xc3\xa9t\xc3\xa9"));
    }
    // The scope has ended, so the variable is absent again, and absent must differ from empty.
    EXPECT_EQ(os.env("KD_TEST_VALUE"), std::nullopt);

    // The body runs on a thread with the stack asked for: a frame of 4 MiB fits in 8 MiB.
    bool ran = false;
    // The first and last bytes of the frame are written so that its whole span has to lie on the
    // stack; volatile keeps those writes in place. The body sets a local by reference, which is
    // read right after the call, so the call must not return before the body ends.
    ASSERT_TRUE(os.run_on_thread(8 << 20, [&] {
        volatile char frame[4 << 20];
        frame[0] = 1;
        frame[sizeof frame - 1] = 1;
        ran = frame[0] == 1;
    }));
    EXPECT_TRUE(ran);
}

// Starts a program from its open file instead of its path and checks the folder, the module and
// the exit code it ends with.
TEST_F(WindowsPlatformTest, StartsTheOpenProgramInItsFolderAndWaitsForIt)
{
    const fs::path system = dir / L"root\\system";
    const fs::path exe = place_game(system / L"L2.exe", 262144);
    ScopedEnv report(L"KD_WIN_GAME_REPORT", (dir / L"report.txt").native());
    ScopedEnv code(L"KD_WIN_GAME_EXIT", std::wstring(L"7"));
    auto program = os.open_read(exe);
    ASSERT_TRUE(program) << program.error().detail;
    std::uint32_t error_code = 0;
    // No checked facts are passed here, so the start has nothing to compare the open file with.
    auto started = os.start_process({.program = *program, .working_dir = system}, error_code);
    ASSERT_TRUE(started) << started.error().detail;
    EXPECT_EQ(error_code, 0u);
    EXPECT_NE(started->pid, 0u);
    auto exit = os.wait_process(*started);
    ASSERT_TRUE(exit) << exit.error().detail;
    EXPECT_EQ(*exit, 7);
    const fs::path report_file = dir / L"report.txt";
    EXPECT_EQ(final_text(utf8_path(report_line(report_file, "cwd"))), final_text(system));
    EXPECT_EQ(final_text(utf8_path(report_line(report_file, "module"))), final_text(exe));
    EXPECT_EQ(report_line(report_file, "dll_answer"), "from the game's folder");
}

// Follows the whole launch: pin the folder, open and check the file, let a rival try to swap it,
// start it, find it running, end it. The holds must be in place before the check, or the file
// could change between the check and the start.
TEST_F(WindowsPlatformTest, TheCheckedBytesRunEvenWhenAnotherProgramIsRenamedOverTheGame)
{
    const fs::path system = dir / L"root\\system";
    const fs::path exe = place_game(system / L"L2.exe", 262144);
    // A different length, 300000 against 262144, makes the rival's bytes differ, so a swap would
    // show in the comparison below.
    const fs::path other = place_game(dir / L"other.exe", 300000);
    ScopedEnv report(L"KD_WIN_GAME_REPORT", (dir / L"report.txt").native());
    ScopedEnv hold(L"KD_WIN_GAME_HOLD", std::wstring(L"1"));

    // Taken before anything is attempted, as the measure for what the file holds once the program
    // runs.
    const std::string checked_bytes = read_file(exe);
    auto pinned = os.open_dir(system);
    ASSERT_TRUE(pinned);
    auto program = os.open_read(exe);
    ASSERT_TRUE(program);
    auto checked = program->info();
    ASSERT_TRUE(checked);
    // Between the check and the start another program tries to take the game's place, or its folder's.
    EXPECT_NE(attempt_in_other_process(Attempt::rename_over, exe, other), 0ul);
    EXPECT_NE(attempt_in_other_process(Attempt::rename_away, exe, dir / L"away.exe"), 0ul);
    EXPECT_NE(attempt_in_other_process(Attempt::write, exe), 0ul);
    EXPECT_NE(attempt_in_other_process(Attempt::rename_folder, system, dir / L"root\\moved"), 0ul);

    std::uint32_t error_code = 0;
    auto started = os.start_process({.program = *program, .working_dir = system, .checked = *checked}, error_code);
    ASSERT_TRUE(started) << started.error().detail;
    // Both holds are dropped now that the process exists. The last rename in this test has to
    // succeed and would otherwise be blocked by them.
    program->close();
    pinned->handle.reset();

    // The running game is found by its image, and is watched through its handle.
    for (int tries = 0; tries < 2000 && !fs::exists(dir / L"report.txt"); ++tries)
        ::WaitForSingleObject(reinterpret_cast<HANDLE>(started->handle.native()), 5);
    // The process runs the very file that was checked, which still holds the checked bytes.
    auto users = os.processes_using(exe);
    ASSERT_TRUE(users) << users.error().detail;
    EXPECT_NE(std::find(users->begin(), users->end(), started->pid), users->end());
    EXPECT_EQ(read_file(exe), checked_bytes);
    auto other_users = os.processes_using(other);
    ASSERT_TRUE(other_users);
    EXPECT_TRUE(other_users->empty());
    auto processes = os.process_list();
    ASSERT_TRUE(processes);
    bool found = false;
    // Both the id and the image must match in the same entry, since another process could match
    // one of them alone.
    for (const auto& process : *processes)
        found = found || (process.pid == started->pid && final_text(process.image) == final_text(exe));
    EXPECT_TRUE(found) << "the game's image in the process list";
    // With no time to wait this is a plain question, and false means that the process is still
    // running.
    auto still = os.wait_process_exit(started->pid, std::chrono::milliseconds(0));
    ASSERT_TRUE(still) << still.error().detail;
    EXPECT_FALSE(*still);
    // The exit code given here is the 3 that wait_process must answer below, even though the
    // process had already ended by then.
    ASSERT_TRUE(::TerminateProcess(reinterpret_cast<HANDLE>(started->handle.native()), 3));
    auto ended = os.wait_process_exit(started->pid, std::chrono::milliseconds(60000));
    ASSERT_TRUE(ended);
    EXPECT_TRUE(*ended);
    auto exit = os.wait_process(*started);
    ASSERT_TRUE(exit);
    EXPECT_EQ(*exit, 3);

    // Only the hold stood in the way: released, the other program takes the name.
    EXPECT_EQ(attempt_in_other_process(Attempt::rename_over, exe, other), 0ul);
}

// The two files have equal bytes and equal size, so the refusal has to rest on which file it is
// and not on its content.
TEST_F(WindowsPlatformTest, AProgramThatIsNotTheCheckedFileDoesNotStart)
{
    const fs::path system = dir / L"root\\system";
    const fs::path exe = place_game(system / L"L2.exe", 262144);
    place_game(dir / L"checked.exe", 262144);
    ScopedEnv report(L"KD_WIN_GAME_REPORT", (dir / L"report.txt").native());
    // What was checked is another file (of the same bytes): the start is refused without a system code.
    auto other = os.open_read(dir / L"checked.exe");
    ASSERT_TRUE(other);
    auto checked = other->info();
    ASSERT_TRUE(checked);
    auto program = os.open_read(exe);
    ASSERT_TRUE(program);
    // Starts at 1 so that the zero expected below proves the call wrote it: the refusal came from
    // the comparison, not from a system error.
    std::uint32_t error_code = 1;
    auto started = os.start_process({.program = *program, .working_dir = system, .checked = *checked}, error_code);
    EXPECT_EQ(started.key(), keys::disk);
    EXPECT_EQ(error_code, 0u);
    EXPECT_FALSE(fs::exists(dir / L"report.txt")) << "the program ran";
}

// The file opens normally and fails at the start itself, so the key alone would not tell the
// caller why; the system's code does.
TEST_F(WindowsPlatformTest, AFailedStartCarriesTheSystemsCode)
{
    const fs::path system = dir / L"root\\system";
    write_file(system / L"L2.exe", "not a program");
    auto program = os.open_read(system / L"L2.exe");
    ASSERT_TRUE(program);
    std::uint32_t error_code = 0;
    auto started = os.start_process({.program = *program, .working_dir = system}, error_code);
    EXPECT_EQ(started.key(), keys::disk);
    EXPECT_EQ(error_code, static_cast<std::uint32_t>(ERROR_BAD_EXE_FORMAT));

    // The program is as unusable as before, so this row shows no more than that a missing working
    // folder also ends in the disk key.
    auto missing_folder = os.start_process({.program = *program, .working_dir = dir / L"missing"}, error_code);
    EXPECT_EQ(missing_folder.key(), keys::disk);
}

} // namespace
} // namespace kd::platform

// The same program serves as test runner and as the other process that makes an attempt, and its
// arguments decide which.
int wmain(int argc, wchar_t** argv)
{
    int code = 0;
    // Comes before any test setup, so a process asked for an attempt does that alone and hands the
    // result back as its exit code.
    if (kd::test::windows::run_attempt_if_asked(argc, argv, code))
        return code;
    // Static, because install is given its address and the tests use it until the process ends.
    static kd::platform::WindowsPlatform platform;
    kd::platform::install(&platform);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
