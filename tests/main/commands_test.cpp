/*
 * Sends commands by name, with their arguments as JSON text, and checks the single outcome each
 * gives. The name is matched first, then the arguments are decoded in a fixed order, then the
 * command does its work; tasks hand their outcome back through the main thread's queue, which the
 * test pumps. Flow state, flags and build data are shared by the whole process, so tests set them
 * before a call and read them again afterwards. No lock on the flow state may be held while a
 * command runs.
 */
#include "main/commands.h"

#include "common/build_data.h"
#include "common/process_flags.h"
#include "flow/flow_state.h"
#include "main/command_call.h"
#include "platform/fake/fake_platform.h"
#include "site/site.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

#include <gtest/gtest.h>

#include <array>

namespace kd::app {
namespace {

using platform::DesktopCall;
using platform::fake;
using platform::fake_desktop;
using test::call_command;
using test::enter_self_test;

// The size is written out, so a 23rd name in this list would not compile.
constexpr std::array<const char*, 22> all_commands = {
    "window_action", "open_link", "finish_test", "open_client", "client_places", "download_rate",
    "inspect_tray", "autostart", "tray_status", "preferences", "layout_window", "game_options",
    "switch_mod", "client_flow", "launcher_ready", "launcher_progress", "choose_folder", "mod_catalog",
    "export_report", "launcher_apply", "launcher_check", "website",
};

TEST(Dispatch, TakesExactlyTheTwentyTwoNames)
{
    for (const char* name : all_commands) {
        SCOPED_TRACE(name);
        // One object carries arguments for all the commands, and each picks out its own. Whether
        // the values are then accepted does not matter here, only that exactly one response
        // arrives.
        auto result = call_command(name, R"({"action":"nothing","mib":0,"language":"xx","root":"","id":"","version":0,"enable":false,"href":"","compact":false,"initial":false,"close":true,"after":true})");
        EXPECT_TRUE(result.handled);
        EXPECT_EQ(result.responses, 1);
    }
    // Names must match in full: other case, spaces around them, a shorter or a longer name are all
    // turned down. A name not taken gets no response, so nothing is waited for.
    for (const char* name : {"Client_flow", "client_flow ", " client_flow", "client", "client_flowx", "", "CLIENT_FLOW"}) {
        SCOPED_TRACE(name);
        auto result = call_command(name);
        EXPECT_FALSE(result.handled);
        EXPECT_EQ(result.responses, 0);
    }
}

struct ArgumentCase {
    const char* name;
    const char* command;
    const char* arguments;
    const char* key; // the argument the error names; nullptr: decoding passes
};

TEST(Arguments, RefuseWhatTheTypeDoesNotAdmit)
{
    // The 32-bit limit is 4294967295; one more is refused. 1.0 and 1e0 equal one but are written
    // as floating-point numbers, so they are refused as well. "workers" is optional: left out or
    // null, it passes, while a wrong type still fails. With several bad arguments the command's
    // own order decides: "changes" before "lang" before "root".
    const ArgumentCase cases[] = {
        {"u32 max", "download_rate", R"({"mib":4294967295})", nullptr},
        {"u32 fraction", "download_rate", R"({"mib":1.5})", "mib"},
        {"u32 integral float", "download_rate", R"({"mib":1.0})", "mib"},
        {"u32 exponent", "download_rate", R"({"mib":1e0})", "mib"},
        {"u32 string", "download_rate", R"({"mib":"1"})", "mib"},
        {"u32 negative", "download_rate", R"({"mib":-1})", "mib"},
        {"u32 too large", "download_rate", R"({"mib":4294967296})", "mib"},
        {"u32 missing", "download_rate", R"({"rate":1})", "mib"},
        {"size absent", "download_rate", R"({"mib":1})", nullptr},
        {"size null", "download_rate", R"({"mib":1,"workers":null})", nullptr},
        {"size large", "download_rate", R"({"mib":1,"workers":18446744073709551615})", nullptr},
        {"size negative", "download_rate", R"({"mib":1,"workers":-1})", "workers"},
        {"size fraction", "download_rate", R"({"mib":1,"workers":2.0})", "workers"},
        {"switch_mod version fraction", "switch_mod", R"({"id":"a","version":1.5,"enable":true,"root":"/x"})", "version"},
        {"switch_mod version string", "switch_mod", R"({"id":"a","version":"2","enable":true,"root":"/x"})", "version"},
        {"boolean string", "preferences", R"({"language":0,"close":"true","after":true})", "close"},
        {"boolean number", "autostart", R"({"enable":1})", "enable"},
        {"text number", "open_link", R"({"href":5})", "href"},
        {"text null", "open_link", R"({"href":null})", "href"},
        {"text map of numbers", "game_options", R"({"changes":{"a":1},"root":"/x"})", "changes"},
        {"text map array", "game_options", R"({"changes":["a"],"root":"/x"})", "changes"},
        {"optional text number", "game_options", R"({"lang":5,"root":"/x"})", "lang"},
        {"first failure decides", "game_options", R"({"changes":5,"lang":5,"root":7})", "changes"},
        {"order of the table", "game_options", R"({"lang":5,"root":7})", "lang"},
        {"missing text", "client_flow", R"({"action":"read"})", "root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = call_command(c.command, c.arguments);
        ASSERT_TRUE(result.outcome);
        // Without a key the command must succeed as a whole, not merely get through decoding.
        if (!c.key) {
            EXPECT_FALSE(result.outcome->rejected) << result.outcome->text;
            continue;
        }
        ASSERT_TRUE(result.outcome->rejected);
        // The quotes are part of the search, so the argument's name cannot match inside another
        // word. The message must name the command as well.
        EXPECT_NE(result.outcome->text.find('"' + std::string(c.key) + '"'), std::string::npos) << result.outcome->text;
        EXPECT_NE(result.outcome->text.find(c.command), std::string::npos) << result.outcome->text;
    }
}

TEST(Arguments, ArgumentTextMustBeOneShallowObject)
{
    // Empty text and null both stand for no arguments, and members the command does not know are
    // ignored.
    EXPECT_TRUE(call_command("launcher_progress", "").answered("0"));
    EXPECT_TRUE(call_command("launcher_progress", "null").answered("0"));
    EXPECT_TRUE(call_command("launcher_progress", R"({"unused":[1,2]})").answered("0"));
    // In turn: not an object, text after the object, a repeated key, and an object cut short.
    for (const std::string text : {"[1]", "{\"a\":1} x", "{\"a\":1,\"a\":2}", "{"}) {
        SCOPED_TRACE(text);
        auto result = call_command("launcher_progress", text);
        ASSERT_TRUE(result.outcome);
        EXPECT_TRUE(result.outcome->rejected);
    }
    // The object itself is the first level.
    auto nested = [](int depth) { return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; };
    // The object plus 127 arrays make 128 levels, the deepest accepted; one more is refused.
    EXPECT_FALSE(call_command("launcher_progress", nested(128)).outcome->rejected);
    EXPECT_TRUE(call_command("launcher_progress", nested(129)).outcome->rejected);
}

TEST(Arguments, RefusedSwitchStartsNoOperation)
{
    // The inner block releases the lock before the command runs; the number read there is the
    // baseline.
    std::uint64_t serial = 0;
    {
        auto state = flow::flow_state().lock();
        serial = state->serial;
    }
    auto result = call_command("switch_mod", R"({"id":"a","version":1.5,"enable":true,"root":"/x"})");
    ASSERT_TRUE(result.outcome && result.outcome->rejected);
    auto state = flow::flow_state().lock();
    // An unchanged serial and a clear busy flag show that decoding failed before the flow was
    // touched.
    EXPECT_EQ(state->serial, serial);
    EXPECT_FALSE(state->busy);
}

TEST(Tasks, OutcomeArrivesOnceThroughTheMainThread)
{
    auto result = call_command("website", R"({"language":"UK"})");
    EXPECT_TRUE(result.rejected("language"));
    EXPECT_EQ(result.responses, 1);
    // The outcome ran on the thread that pumps the queue, and the single dispatch shows that it
    // was posted there.
    EXPECT_EQ(result.thread, std::this_thread::get_id());
    EXPECT_EQ(fake_desktop().count(DesktopCall::dispatch), 1u);
}

TEST(Tasks, SelfTestAnswersWithoutDialogs)
{
    enter_self_test();
    // Both dialog commands give the same answers as after a cancelled dialog, but the counts below
    // show that no dialog was opened.
    EXPECT_TRUE(call_command("choose_folder").answered("null"));
    EXPECT_TRUE(call_command("export_report").answered("false"));
    EXPECT_TRUE(call_command("launcher_apply", R"({"version":"9.0.0"})").rejected("test"));
    EXPECT_EQ(fake_desktop().count(DesktopCall::pick_folder), 0u);
    EXPECT_EQ(fake_desktop().count(DesktopCall::save_file), 0u);
    // The refusal must not leave the flag set, or later attempts would be answered with "busy".
    EXPECT_FALSE(flags::launcher_applying.load());
}

TEST(Tasks, ChooseFolderAnswersThePickOrNull)
{
    EXPECT_TRUE(call_command("choose_folder").answered("null"));
    // The byte FF is not valid UTF-8, and JSON text cannot carry it. It comes back as the
    // replacement character U+FFFD, the three bytes EF BF BD.
    fake_desktop().set_folder_answer(platform::Path("/srv/games/L\xff 2"));
    EXPECT_TRUE(call_command("choose_folder").answered("\"/srv/games/L\xEF\xBF\xBD 2\""));
}

TEST(Tasks, BlockedDialogDoesNotDelayTheSite)
{
    // The test server uses HTTPS, so its certificate authority has to be trusted before the site
    // is requested.
    test::trust_test_ca();
    test::HttpServer server(test::Tls::trusted);
    server.put("/modules/kestrova-launcher/v1/en",
        R"({"version":1,"locale":"en","server":{"state":"online"},"news":[]})");
    BuildData data = build_data();
    data.site_base = server.base_url();
    replace_build_data(data);

    fake_desktop().hold_dialogs();
    fake_desktop().set_folder_answer(platform::Path("/srv/client"));
    // The callback runs after invoke_handler has returned, so it shares ownership of the place it
    // writes to.
    auto folder = std::make_shared<std::optional<Outcome>>();
    // Goes straight to invoke_handler: call_command would wait for an outcome that cannot come
    // while the dialog is held.
    ASSERT_TRUE(invoke_handler({"choose_folder", "{}", [folder](Outcome outcome) { *folder = std::move(outcome); }}));
    // Waits until the dialog is really open; otherwise the site could answer first and the test
    // would prove nothing.
    ASSERT_TRUE(fake_desktop().wait_for_held_dialog(std::chrono::seconds(10)));

    auto site = call_command("website", R"({"language":"en"})");
    ASSERT_TRUE(site.outcome);
    EXPECT_FALSE(site.outcome->rejected) << site.outcome->text;
    EXPECT_FALSE(folder->has_value()); // still open

    fake_desktop().release_dialogs();
    // Closing the dialog is not enough: its outcome arrives only while the main thread's queue is
    // pumped.
    ASSERT_TRUE(fake_desktop().pump_until([&] { return folder->has_value(); }));
    EXPECT_EQ((*folder)->text, "\"/srv/client\"");
}

// Points the launcher's update origin at a loopback port where nothing listens, so a release check
// fails with `network` without leaving the machine.
struct ClosedUpdateHost {
    // m_saved has its initializer at its declaration, so it already holds the old data when this
    // body runs. The destructor puts that data back.
    ClosedUpdateHost()
    {
        BuildData data = m_saved;
        data.launcher_update_base = "https://127.0.0.1:1";
        replace_build_data(data);
    }
    ~ClosedUpdateHost() { replace_build_data(m_saved); }
    BuildData m_saved = build_data();
};

TEST(Tasks, LauncherApplyIsExclusive)
{
    // Sets both fields under one lock and releases it on return, before the command looks at them.
    auto set_flow = [](bool busy, std::optional<std::uint32_t> pid) {
        auto state = flow::flow_state().lock();
        state->busy = busy;
        state->game_pid = pid;
    };
    set_flow(true, std::nullopt);
    EXPECT_TRUE(call_command("launcher_apply", R"({"version":"9.0.0"})").rejected("busy"));
    // A running game blocks the update just as a running operation does, even with busy false.
    set_flow(false, 4242);
    EXPECT_TRUE(call_command("launcher_apply", R"({"version":"9.0.0"})").rejected("busy"));
    set_flow(false, std::nullopt);
    EXPECT_FALSE(flags::launcher_applying.load());

    // A second apply while the first holds the flag.
    flags::launcher_applying = true;
    EXPECT_TRUE(call_command("launcher_apply", R"({"version":"9.0.0"})").rejected("busy"));
    // The refused call must leave the flag alone, because it belongs to the apply that is still
    // under way.
    EXPECT_TRUE(flags::launcher_applying.load());
    flags::launcher_applying = false;

    // A failed update clears the flag and leaves the application running.
    ClosedUpdateHost closed;
    // A value left over from before makes the reset visible: after the failure the progress must
    // read 0, not 37.
    flags::apply_progress = 37;
    EXPECT_TRUE(call_command("launcher_apply", R"({"version":"9.0.0"})").rejected("network"));
    EXPECT_FALSE(flags::launcher_applying.load());
    EXPECT_EQ(flags::apply_progress.load(), 0u);
    EXPECT_EQ(fake_desktop().count(DesktopCall::exit_application), 0u);
}

TEST(Tasks, AFailedLauncherCheckLeavesTheRequiredFlag)
{
    // The check fails and keeps what the last one said.
    ClosedUpdateHost closed;
    // Set by hand, since a failed check has learned nothing new and must not clear it. The last
    // line takes it back for the tests that follow.
    flags::launcher_required = true;
    EXPECT_TRUE(call_command("launcher_check").rejected("network"));
    EXPECT_TRUE(flags::launcher_required.load());
    flags::launcher_required = false;
}

struct ExportCase {
    const char* name;
    const char* file;   // chosen in the dialog; nullptr cancels
    bool existing;      // a file is there already
    const char* outcome;
    bool rejected;
};

TEST(Tasks, ExportReportCreatesOnlyNewTxtFiles)
{
    test::TempDir dir;
    // Each case uses a file name of its own, so none meets a file left by another. The extension
    // must be exactly "txt" in small letters; "report.TXT" is refused although it differs only in
    // case.
    const ExportCase cases[] = {
        {"cancelled", nullptr, false, "false", false},
        {"new file", "report.txt", false, "true", false},
        {"existing file", "old.txt", true, "disk", true},
        {"capital extension", "report.TXT", false, "disk", true},
        {"no extension", "report", false, "disk", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<platform::Path> chosen;
        if (c.file)
            chosen = dir / c.file;
        if (c.existing)
            test::write_file(*chosen, "keep me");
        fake_desktop().set_save_answer(chosen);
        auto result = call_command("export_report");
        ASSERT_TRUE(result.outcome);
        EXPECT_EQ(result.outcome->rejected, c.rejected);
        EXPECT_EQ(result.outcome->text, c.outcome);
        // An existing file must keep its content, and the other refusals must not leave an empty
        // file behind.
        if (c.existing) {
            EXPECT_EQ(test::read_file(*chosen), "keep me");
        } else if (c.rejected) {
            EXPECT_FALSE(std::filesystem::exists(*chosen));
        }
    }
    // The report is built again after the export, so the two match only if the same state gives
    // the same text.
    std::string expected;
    {
        auto state = flow::flow_state().lock();
        expected = flow::build_diagnostics_report(*state);
    }
    EXPECT_EQ(test::read_file(dir / "report.txt"), expected);
    // Read after the loop, this is the dialog of the last case; what it proposes does not depend
    // on the answer.
    auto dialog = fake_desktop().last_save_dialog();
    EXPECT_EQ(dialog.filter_name, "Text");
    EXPECT_EQ(dialog.extension, "txt");
    EXPECT_EQ(dialog.proposed_name, "Kestrova-report.txt");
}

TEST(Tasks, DialogsSpeakTheInterfaceLanguage)
{
    struct Case {
        std::uint32_t language;
        std::string folder_title, select, save, cancel;
    };
    // Language 7 has no texts of its own and gets the same ones as 2.
    const Case cases[] = {
        {0, "Оберіть теку гри", "Обрати", "Зберегти", "Скасувати"},
        {1, "Choose the game folder", "Select", "Save", "Cancel"},
        {2, "Выберите папку игры", "Выбрать", "Сохранить", "Отмена"},
        {7, "Выберите папку игры", "Выбрать", "Сохранить", "Отмена"},
    };
    const std::uint32_t before = flags::ui_language.load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        flags::ui_language = c.language;
        // No answer is set, so both dialogs count as cancelled, but the fake still records the
        // texts it was given.
        EXPECT_TRUE(call_command("choose_folder").answered("null"));
        EXPECT_TRUE(call_command("export_report").answered("false"));
        auto folder = fake_desktop().last_folder_dialog().texts;
        EXPECT_EQ(folder.title, c.folder_title);
        EXPECT_EQ(folder.accept, c.select);
        EXPECT_EQ(folder.cancel, c.cancel);
        auto save = fake_desktop().last_save_dialog();
        EXPECT_EQ(save.texts.accept, c.save);
        EXPECT_EQ(save.texts.cancel, c.cancel);
        // The title and the message for an existing file need only be present; their wording is
        // not fixed here.
        EXPECT_FALSE(save.texts.title.empty());
        EXPECT_FALSE(save.exists.empty());
    }
    flags::ui_language = before;
}

TEST(Tasks, ExportReportFailingWriteLeavesNoFile)
{
    test::TempDir dir;
    fake_desktop().set_save_answer(dir / "report.txt");
    // The flush fails when the file has already been created, so the command has to remove it
    // again before it reports "disk".
    fake().inject({.operation = platform::Operation::flush, .path_contains = "report.txt"});
    EXPECT_TRUE(call_command("export_report").rejected("disk"));
    EXPECT_FALSE(std::filesystem::exists(dir / "report.txt"));
}

} // namespace
} // namespace kd::app
