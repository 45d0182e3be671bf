/*
 * Checks reading and editing of Option.ini and of the stored client language, first through
 * game_options and then through the file functions below it. A request without changes and
 * language is a read; any other is a write and is refused while the flow, the game or a launcher
 * update is active. A write leaves a backup and goes through a temporary copy, both named after
 * the fake clock's time, so the tests can name them in advance. Flow state, launcher flag, shell
 * answers and fake platform are shared by the process, so tests must set them back.
 */
#include "options/game_options.h"
#include "options/option_file.h"

#include "common/process_flags.h"
#include "common/shell_link.h"
#include "common/text_keys.h"
#include "flow/flow_state.h"
#include "game/folder.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_clock.h"
#include "support/game_root.h"
#include "support/kill_process.h"
#include "support/links.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace kd::options {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// Nanoseconds of the fake clock's wall time, as the copies of Option.ini are named.
const std::string stamp = "1704067200000000000";

// Makes the flow's root and the request's root agree and clears whatever would block a write, so
// each test adds just the one obstacle it is about.
class GameOptionsTest : public testing::Test {
protected:
    GameOptionsTest()
    {
        test::make_game_root(root);
        // The lock is held until the constructor ends and is free again when the test body calls
        // game_options.
        auto held = flow::flow_state().lock();
        held->root = root;
        held->busy = false;
        held->game_pid.reset();
    }
    // Undoes the shared state even after a failed assertion, since the next test in this process
    // would otherwise start blocked or with a stale root.
    ~GameOptionsTest() override
    {
        flags::launcher_applying = false;
        shell::reset_answers();
        auto held = flow::flow_state().lock();
        held->root.clear();
        held->busy = false;
        held->game_pid.reset();
    }

    fs::path ini() const { return root / "system/Option.ini"; }
    fs::path work() const { return root / ".kestrova-update"; }
    // The two empty members are the changes and the language; left like this, the request is a
    // pure read.
    GameOptionsRequest request() const { return {std::nullopt, std::nullopt, root.string()}; }
    // Looks into the store directly instead of through the code under test, so the text comes back
    // raw, with its terminating NUL. Any status but 0 counts as nothing stored.
    std::optional<std::u16string> stored_language() const
    {
        platform::StoredValue value;
        if (platform::current().get_value(std::u16string(language_key), u"Lang", value) != 0)
            return std::nullopt;
        return value.text;
    }

    test::FakeClock clock;
    test::TempDir dir;
    fs::path root = dir / "game";
};

TEST_F(GameOptionsTest, ReadsFieldsAndLanguage)
{
    // 0xE9 alone is not valid UTF-8; the file is read in a single-byte encoding and the answer
    // carries "café" as UTF-8. The language was never stored, so "ru" is the default.
    test::write_file(ini(), "[Video]\r\nGamePlayViewportX=1024\r\n[Audio]\r\nMusicVolume=caf\xE9\r\n");
    auto answer = game_options(request());
    ASSERT_TRUE(answer.ok()) << answer.error().key;
    EXPECT_EQ(game_options_json(*answer).dump(),
        R"({"error":null,"fields":{"GamePlayViewportX":"1024","MusicVolume":"café"},"lang":"ru"})");
    EXPECT_FALSE(fs::exists(work())) << "a read writes nothing";
}

TEST_F(GameOptionsTest, WritesChangesThroughBackupAndTemporary)
{
    // The edit must leave alone what it does not concern: the byte order mark, the CRLF line ends
    // and the trailing "; x" all have to survive.
    const std::string before = "\xEF\xBB\xBF[Video]\r\nPawnShadow=False ; x\r\n";
    test::write_file(ini(), before);
    auto req = request();
    // "TRUE" is written in the file's usual form, "True". MusicVolume has no section yet, so
    // [Audio] is appended after a blank line.
    req.changes = OptionMap{{"PawnShadow", "TRUE"}, {"MusicVolume", "0.5"}};
    auto answer = game_options(req);
    ASSERT_TRUE(answer.ok()) << answer.error().key << " " << answer.error().detail;
    EXPECT_EQ(test::read_file(ini()), "\xEF\xBB\xBF[Video]\r\nPawnShadow=True ; x\r\n\r\n[Audio]\r\nMusicVolume=0.5\r\n");
    EXPECT_EQ(test::read_file(work() / ("option-" + stamp + ".bak")), before);
    // The temporary copy was renamed onto Option.ini, so nothing remains under its name; the
    // backup stays.
    EXPECT_FALSE(fs::exists(work() / ("option-" + stamp + ".tmp")));
    EXPECT_EQ(game_options_json(*answer).dump(),
        R"({"error":null,"fields":{"MusicVolume":"0.5","PawnShadow":"True"},"lang":"ru"})");
}

TEST_F(GameOptionsTest, ChangeToTheCurrentValueWritesNothing)
{
    test::write_file(ini(), "[Audio]\nMusicVolume=1\n");
    auto req = request();
    // "1.0" and the stored "1" are the same number. Values are compared by meaning, so the file
    // keeps its own spelling and no backup is made.
    req.changes = OptionMap{{"MusicVolume", "1.0"}};
    ASSERT_TRUE(game_options(req).ok());
    EXPECT_EQ(test::read_file(ini()), "[Audio]\nMusicVolume=1\n");
    EXPECT_FALSE(fs::exists(work())) << "no backup, no working folder";
}

TEST_F(GameOptionsTest, MissingFileIsCreatedFromAnEmptyOne)
{
    // A missing file is edited as an empty text. With no line ends to follow, the new lines end in
    // LF, and the blank line that goes before an added section comes first.
    auto req = request();
    req.changes = OptionMap{{"MusicVolume", "0.5"}};
    auto answer = game_options(req);
    ASSERT_TRUE(answer.ok()) << answer.error().key << " " << answer.error().detail;
    EXPECT_EQ(test::read_file(ini()), "\n[Audio]\nMusicVolume=0.5\n");
    EXPECT_TRUE(fs::is_regular_file(work() / ("option-" + stamp + ".bak")));
    EXPECT_EQ(test::read_file(work() / ("option-" + stamp + ".bak")), "") << "the backup of a file that was not there";
    EXPECT_EQ(game_options_json(*answer).dump(), R"({"error":null,"fields":{"MusicVolume":"0.5"},"lang":"ru"})");
}

// Each refusal must come before the first write, so both the file and the absence of the working
// folder are checked.
TEST_F(GameOptionsTest, RefusedEditsLoseNothing)
{
    struct Case {
        const char* name;
        std::string bytes;
        OptionMap changes;
        TextKey key;
    };
    // Sections and keys are matched without regard to case, so [Video] and [VIDEO] count as a
    // repeat, and a repeated key blocks even an edit of another key. Keys in a request are
    // stricter: "musicvolume" is refused. The oversized text is the 8 bytes of "[Audio]\n" plus a
    // full limit of semicolons. The NUL case needs the s suffix, because a plain literal would end
    // at the NUL.
    const Case cases[] = {
        {"[Video] twice", "[Video]\nModelDetail=0\n[VIDEO]\n", {{"ModelDetail", "1"}}, keys::badIni},
        {"a key twice", "[Audio]\nMusicVolume=0\nmusicvolume=1\n", {{"SoundVolume", "1"}}, keys::badIni},
        {"a NUL byte", "[Audio]\nMusicVolume=0\n\0"s, {{"MusicVolume", "1"}}, keys::badIni},
        {"over 512 KiB", "[Audio]\n" + std::string(max_option_ini_bytes, ';'), {{"MusicVolume", "1"}}, keys::badIni},
        {"a value the rule refuses", "[Audio]\nMusicVolume=0\n", {{"MusicVolume", "2"}}, keys::badPref},
        {"a key in lower case", "[Audio]\nMusicVolume=0\n", {{"musicvolume", "1"}}, keys::badPref},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(ini(), c.bytes);
        auto req = request();
        req.changes = c.changes;
        EXPECT_EQ(game_options(req).key(), c.key);
        EXPECT_EQ(test::read_file(ini()), c.bytes);
        EXPECT_FALSE(fs::exists(work())) << "no backup, no temporary";
    }
}

// The game client rewrites Option.ini after the editor read it: when the temporary copy is created.
class ClientWritesMeanwhile : public platform::FakePlatform {
public:
    explicit ClientWritesMeanwhile(fs::path ini) : m_ini(std::move(ini)) { }
    // Creating the temporary copy falls after the editor's read and before its replace, which
    // makes it the right moment to slip in another write. Creating the backup also passes through
    // here but leaves the ini alone.
    Result<platform::File> create_new(const platform::Path& path) override
    {
        auto file = FakePlatform::create_new(path);
        if (path.extension() == ".tmp")
            test::write_file(m_ini, "[Audio]\r\nMusicVolume=0.9\r\n");
        return file;
    }

private:
    fs::path m_ini;
};

TEST_F(GameOptionsTest, ClientChangeBeforeTheReplaceWinsAndBothCopiesStay)
{
    const std::string before = "[Audio]\nMusicVolume=1\n";
    test::write_file(ini(), before);
    ClientWritesMeanwhile meanwhile(ini());
    platform::FakePlatform& usual = platform::fake();
    platform::install_fake(meanwhile);
    // Runs on every way out, also after a failed assertion. It is declared after meanwhile and so
    // destroyed before it, which keeps the installed platform from pointing at a dead object.
    struct Restore {
        platform::FakePlatform& usual;
        ~Restore() { platform::install_fake(usual); }
    } restore{usual};

    auto req = request();
    req.changes = OptionMap{{"MusicVolume", "0.25"}};
    // The file no longer holds the text that was read, so the replace is given up. The client's
    // 0.9 stays, the backup keeps the text as read and the temporary copy keeps the refused edit.
    EXPECT_EQ(game_options(req).key(), keys::changedPlan);
    EXPECT_EQ(test::read_file(ini()), "[Audio]\r\nMusicVolume=0.9\r\n");
    EXPECT_EQ(test::read_file(work() / ("option-" + stamp + ".bak")), before);
    EXPECT_EQ(test::read_file(work() / ("option-" + stamp + ".tmp")), "[Audio]\nMusicVolume=0.25\n");
}

TEST_F(GameOptionsTest, RefusesWritesWhileTheClientIsInUse)
{
    test::write_file(ini(), "[Audio]\nMusicVolume=1\n");
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // Each case sets up a single reason for refusal, so a passing case shows that this reason is
    // enough alone.
    const Case cases[] = {
        {"busy flow", [] { flow::flow_state().lock()->busy = true; }},
        {"known game process", [] { flow::flow_state().lock()->game_pid = 4242; }},
        {"launcher update applied", [] { flags::launcher_applying = true; }},
        {"self-test", [] { shell::install_answers({.is_self_test = [] { return true; }}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // The three writes are a real change, an empty map of changes and a language. The empty
        // map would alter nothing but still counts as a write and is refused.
        for (int variant = 0; variant < 3; ++variant) {
            auto req = request();
            if (variant == 0)
                req.changes = OptionMap{{"MusicVolume", "0"}};
            else if (variant == 1)
                req.changes = OptionMap{};
            else
                req.lang = "uk";
            EXPECT_EQ(game_options(req).key(), keys::alreadyRunning);
        }
        EXPECT_TRUE(game_options(request()).ok()) << "reads are still answered";
        EXPECT_EQ(test::read_file(ini()), "[Audio]\nMusicVolume=1\n");
        EXPECT_FALSE(stored_language());
        // Clears all four reasons, whichever case set them, or the next case would be refused for
        // the wrong one.
        flags::launcher_applying = false;
        shell::reset_answers();
        // This lock ends with the loop body, before the next arrange() takes it again.
        auto held = flow::flow_state().lock();
        held->busy = false;
        held->game_pid.reset();
    }
}

// game_pid is empty here, so the refusal has to come from finding the running process itself.
TEST_F(GameOptionsTest, RefusesWritesWhileTheGameRuns)
{
    platform::fake().set_env("KD_FAKE_GAME_SLEEP_MS", "60000");
    auto exe = game::open_file_read(root / "system/L2.exe");
    ASSERT_TRUE(exe);
    std::uint32_t code = 0;
    auto game = platform::current().start_process({.program = *exe, .working_dir = root / "system"}, code);
    ASSERT_TRUE(game.ok());
    auto req = request();
    req.lang = "en";
    EXPECT_EQ(game_options(req).key(), keys::alreadyRunning);
    // Killing alone is not enough: the wait that follows makes sure the process is gone before the
    // same request is tried again.
    test::kill_process(game->pid);
    (void)platform::current().wait_process(*game);
    EXPECT_TRUE(game_options(req).ok());
}

TEST_F(GameOptionsTest, RootMustBeTheFlowsRoot)
{
    for (bool write : {false, true}) {
        auto req = request();
        // The added slash names the same folder but is another text. The root must match the
        // flow's exactly, for reads as well as writes.
        req.root = root.string() + "/";
        if (write)
            req.lang = "uk";
        EXPECT_EQ(game_options(req).key(), keys::changedPlan);
    }
    EXPECT_FALSE(stored_language());
}

// A file that cannot be used is reported inside a successful answer as long as nothing has to be
// written to it; a real change turns the same problem into a failure.
TEST_F(GameOptionsTest, FileStageFailureRejectsOnlyRealChanges)
{
    test::write_file(ini(), "[Video]\nModelDetail=0\n[video]\n");
    auto read = game_options(request());
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(game_options_json(*read).dump(), R"({"error":"badIni","fields":null,"lang":"ru"})");

    auto lang_only = request();
    lang_only.lang = "en";
    // An empty map changes nothing in the file, so the bad file does not fail the request, and the
    // language is stored all the same.
    lang_only.changes = OptionMap{};
    auto written = game_options(lang_only);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(game_options_json(*written).dump(), R"({"error":"badIni","fields":null,"lang":"en"})")
        << "the language stays written and is answered back";
    EXPECT_EQ(stored_language(), u"en\0"s);

    auto change = request();
    change.changes = OptionMap{{"ModelDetail", "1"}};
    EXPECT_EQ(game_options(change).key(), keys::badIni);

    // Without L2.exe the folder no longer counts as a game, which the read and the change again
    // report in their two different ways.
    fs::remove(root / "system/L2.exe");
    auto no_game = game_options(request());
    ASSERT_TRUE(no_game.ok());
    EXPECT_EQ(no_game->error, keys::noGame);
    EXPECT_EQ(game_options(change).key(), keys::noGame);
}

TEST_F(GameOptionsTest, StoresOnlyKnownLanguages)
{
    auto req = request();
    req.lang = "de";
    EXPECT_EQ(game_options(req).key(), keys::badPref);
    EXPECT_FALSE(stored_language());

    req.lang = "uk";
    // The forced status hits one call: the first request fails with profileError and the identical
    // second one succeeds.
    platform::fake().values().force_status(platform::ValueOperation::set, 5);
    EXPECT_EQ(game_options(req).key(), keys::profileError);
    auto answer = game_options(req);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->lang, "uk");
    EXPECT_EQ(stored_language(), u"uk\0"s) << "UTF-16 with its terminating NUL";
}

// A missing key or value means the default "ru", while a stored value that cannot be used gives no
// answer at all, so the two stay distinguishable.
TEST(ClientLanguage, ReadsThroughAThirtyTwoByteBuffer)
{
    using platform::ValueType;
    struct Case {
        const char* name;
        std::optional<platform::StoredValue> stored; // none: nothing stored under the key
        const char16_t* value_name;
        std::uint32_t forced_status;                 // 0: none
        std::optional<std::string> answer;
    };
    // 32 bytes are 16 UTF-16 units. "ru" with 14 NULs fills them exactly and is read as "ru"; with
    // 15 NULs it takes 34 bytes and is refused. NULs are dropped at the end, not in the middle,
    // and the language must match in case.
    const Case cases[] = {
        {"no key", std::nullopt, u"Lang", 0, "ru"},
        {"key without the value", platform::StoredValue{ValueType::string, u"x"}, u"Other", 0, "ru"},
        {"with its NUL", platform::StoredValue{ValueType::string, u"en\0"s}, u"Lang", 0, "en"},
        {"without NUL", platform::StoredValue{ValueType::string, u"uk"}, u"Lang", 0, "uk"},
        {"trailing NULs filling the buffer", platform::StoredValue{ValueType::string, u"ru" + std::u16string(14, u'\0')}, u"Lang", 0, "ru"},
        {"longer than the buffer", platform::StoredValue{ValueType::string, u"ru" + std::u16string(15, u'\0')}, u"Lang", 0, std::nullopt},
        {"another language", platform::StoredValue{ValueType::string, u"de\0"s}, u"Lang", 0, std::nullopt},
        {"capitals", platform::StoredValue{ValueType::string, u"EN\0"s}, u"Lang", 0, std::nullopt},
        {"NUL inside", platform::StoredValue{ValueType::string, u"e\0n"s}, u"Lang", 0, std::nullopt},
        {"another type", platform::StoredValue{ValueType::other, u"uk\0"s}, u"Lang", 0, std::nullopt},
        {"store failure", std::nullopt, u"Lang", 1009, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fake().reset();
        if (c.stored) {
            ASSERT_EQ(platform::current().set_value(std::u16string(language_key), c.value_name, *c.stored), 0u);
        }
        // Forced after the value is stored, and for reading alone, so it hits the call under test.
        if (c.forced_status)
            platform::fake().values().force_status(platform::ValueOperation::get, c.forced_status);
        EXPECT_EQ(read_client_language(), c.answer);
    }
}

// Calls the file functions directly, without flow state or a game folder. ini, backup and
// temporary are built from root, so they must stay declared below it.
class OptionFileTest : public testing::Test {
protected:
    OptionFileTest() { test::write_file(root / "system/Option.ini", "old"); }

    test::FakeClock clock;
    test::TempDir dir;
    fs::path root = dir / "game";
    fs::path ini = root / "system/Option.ini";
    fs::path backup = root / ".kestrova-update" / ("option-" + stamp + ".bak");
    fs::path temporary = root / ".kestrova-update" / ("option-" + stamp + ".tmp");
};

TEST_F(OptionFileTest, ChangeBetweenReadAndReplaceKeepsBothCopies)
{
    // The game client wrote the file after the editor read "old".
    test::write_file(ini, "client");
    // The second argument is the text the caller read and the third the one to write. The backup
    // holds "old" although the file already says "client", so it is made from the caller's text
    // and not from a fresh read.
    EXPECT_EQ(write_option_ini(root, "old", "new").key(), keys::changedPlan);
    EXPECT_EQ(test::read_file(ini), "client");
    EXPECT_EQ(test::read_file(backup), "old");
    EXPECT_EQ(test::read_file(temporary), "new");
}

// The order of steps is backup, temporary copy, flush, rename. Wherever it stops, Option.ini still
// has its old text.
TEST_F(OptionFileTest, ReportsEachFailingStep)
{
    struct Case {
        const char* name;
        platform::Fault fault;
        TextKey key;
        bool backup_left;
        bool temporary_left;
    };
    // What is left tells how far the write got: nothing if the backup fails, both copies if the
    // flush or the rename fails. A failed rename answers locked, the earlier steps disk.
    const Case cases[] = {
        {"backup not created", {.operation = platform::Operation::create_new, .path_contains = ".bak"}, keys::disk, false, false},
        {"temporary not flushed", {.operation = platform::Operation::flush, .path_contains = ".tmp"}, keys::disk, true, true},
        {"target not replaced", {.operation = platform::Operation::rename_replace}, keys::locked, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fake().reset();
        // The clock stands still, so each case would use the same two names, and files left by the
        // previous one would stop new ones from being created.
        fs::remove_all(root / ".kestrova-update");
        platform::fake().inject(c.fault);
        EXPECT_EQ(write_option_ini(root, "old", "new").key(), c.key);
        EXPECT_EQ(test::read_file(ini), "old");
        EXPECT_EQ(fs::exists(backup), c.backup_left);
        EXPECT_EQ(fs::exists(temporary), c.temporary_left);
    }
    platform::fake().reset();
    fs::remove_all(root / ".kestrova-update");
    ASSERT_TRUE(write_option_ini(root, "old", "new").ok());
    EXPECT_EQ(test::read_file(ini), "new");
    EXPECT_EQ(test::read_file(backup), "old");
    EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(OptionFileTest, ReadsAtMostOneByteOverTheLimit)
{
    KD_SKIP_WITHOUT_LINKS();
    // Ten bytes over the limit come back as one byte over. That single extra byte is enough for a
    // caller to see that the file is too long, without reading all of it.
    test::write_file(ini, std::string(max_option_ini_bytes + 10, 'x'));
    auto bytes = read_option_ini(ini);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->size(), max_option_ini_bytes + 1);

    // The "?" would show up on a failure, so the empty text proves that a missing file reads
    // successfully as an empty one.
    EXPECT_EQ(read_option_ini(root / "system/missing.ini").value_or("?"), "");
    fs::create_symlink(ini, root / "system/link.ini");
    EXPECT_EQ(read_option_ini(root / "system/link.ini").key(), keys::unsafePath);
}

} // namespace
} // namespace kd::options
