// The built program end to end, on a virtual display inside a D-Bus session of its own (see
// tests/CMakeLists.txt): its self-test report (and its failure without a display), the hand-over of a
// second start, the close rule with and without a notification area, its window on the screen, and what
// a killed program leaves behind.
// Every launcher runs with folders of its own; whatever it starts is found again by a tag in its
// environment and ended, also when a test fails.
#include "e2e/e2e_support.h"
#include "e2e/x_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

namespace kd::e2e {
namespace {

const char* const window_title = "Kestrova Drulk";
const char* const window_instance = "kestrova-drulk";             // the main window's WM_CLASS instance
const char* const tray_instance = "com.kestrova.drulk.launcher"; // the tray icon's
const std::uint32_t background = 0x0e0c0e;

fs::path shots_folder()
{
    return fs::path(KD_BUILD_DIR) / "tests" / "e2e-shots";
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string private_temp_name()
{
    return "kestrova-drulk-" + std::to_string(::geteuid());
}

// What the private temporary folder may hold after any run: the update transaction's lock files (never
// deleted), and in self-test the report and the web view's profile.
bool allowed_temp_entry(const std::string& name, bool self_test)
{
    static const std::regex lock("kd-[0-9a-f]{64}\\.lock");
    if (std::regex_match(name, lock))
        return true;
    return self_test && (name == "KestrovaDrulk-1.0.3-test.json" || name == "kd-qa-profile080");
}

// One launcher with folders of its own. Its run is ended (the process group, then whatever else carries
// its tag) on destruction.
class Launcher {
public:
    explicit Launcher(std::shared_ptr<RunFolder> run, std::vector<std::string> arguments = {})
        : m_run(std::move(run)), m_process(command(arguments), m_run->environment())
    {
    }
    explicit Launcher(const std::string& label, std::vector<std::string> arguments = {})
        : Launcher(std::make_shared<RunFolder>(label), std::move(arguments))
    {
    }
    ~Launcher()
    {
        m_process.kill_group(SIGKILL);
        (void)m_process.wait(10s);
        end_tagged(*m_run);
    }

    Process& process() { return m_process; }
    const RunFolder& run() const { return *m_run; }
    std::shared_ptr<RunFolder> shared_run() const { return m_run; }

    // The shown main window, once it is on the screen.
    std::optional<unsigned long> wait_window(XSession& x, std::chrono::milliseconds timeout = 30s)
    {
        std::optional<unsigned long> window;
        wait_until([&] {
            window = x.find_window(m_process.pid(), window_title, window_instance);
            return (window && x.viewable(*window)) || !m_process.running();
        }, timeout, x.descriptor());
        return window && x.viewable(*window) ? window : std::nullopt;
    }

    // Until no process of the run is left (ended children reaped).
    bool wait_run_ended(std::chrono::milliseconds timeout = 10s)
    {
        return wait_until([&] {
            reap_orphans();
            return tagged_processes(*m_run).empty();
        }, timeout);
    }

private:
    static std::vector<std::string> command(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), KD_LAUNCHER);
        return arguments;
    }

    std::shared_ptr<RunFolder> m_run;
    Process m_process;
};

// An XEmbed notification area on the virtual display.
class Panel {
public:
    explicit Panel(XSession& x)
        : m_process({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                        "--height", "24", "--SetDockType", "false"},
              RunFolder("panel").environment())
    {
        m_up = m_process.started()
            && wait_until([&] { return x.tray_selection_owned(); }, 10s, x.descriptor());
    }
    bool up() const { return m_up; }

private:
    Process m_process;
    bool m_up = false;
};

int run_tool(std::vector<std::string> arguments)
{
    Process tool(std::move(arguments), RunFolder("tool").environment());
    return tool.wait(10s).value_or(-1);
}

class ShellE2e : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(x.ok()) << "no display"; }

    XSession x;
};

TEST_F(ShellE2e, SelfTestWritesAnOkReportWithTheSoftwareRendererOnSoftwareGl)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* engine;
    };
    // Xvfb's GL is drawn by the processor, where the shell gives the page its own renderer unasked.
    const std::vector<Case> cases{{{"--self-test"}, "Canvas2D"}, {{"--self-test", "--software"}, "Canvas2D"}};
    // Self-tests run side by side; each has its own temporary folder and report.
    std::vector<std::unique_ptr<Launcher>> launchers;
    for (const auto& c : cases)
        launchers.push_back(std::make_unique<Launcher>("self-test", c.arguments));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].engine);
        Launcher& launcher = *launchers[i];
        EXPECT_EQ(launcher.process().wait(60s), 0);
        const fs::path report_path = launcher.run().private_temp() / "KestrovaDrulk-1.0.3-test.json";
        const std::string text = read_text(report_path);
        const auto report = nlohmann::json::parse(text, nullptr, false);
        ASSERT_TRUE(report.is_object()) << report_path << ": " << text;
        EXPECT_EQ(report.value("ok", false), true) << text;
        EXPECT_EQ(report["model"].value("engine", ""), cases[i].engine) << text;
        EXPECT_EQ(report["firstSize"], nlohmann::json::array({1240, 748})) << text;
        // Each layout the page asked for, the compact one included, is the size the window took.
        for (const auto& size : report["sizes"])
            EXPECT_EQ(size["actual"], size["requested"]) << text;
        // Its web processes end with it; nothing but the report, the profile and lock files stays.
        EXPECT_TRUE(launcher.wait_run_ended());
        for (const auto& name : folder_names(launcher.run().private_temp()))
            EXPECT_TRUE(allowed_temp_entry(name, true)) << name;
        EXPECT_EQ(folder_names(launcher.run().temp()), std::vector<std::string>{private_temp_name()});
        // Self-tests run side by side: no single-instance guard.
        EXPECT_EQ(folder_names(launcher.run().runtime()), std::vector<std::string>{});
    }
}

TEST_F(ShellE2e, WithoutADisplayTheSelfTestSaysSoInOneLineAndFailsToStart)
{
    RunFolder run("no-display");
    std::vector<std::string> environment;
    for (const auto& entry : run.environment())
        if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY="))
            environment.push_back(entry);
    const fs::path errors = run.root() / "stderr.txt";
    Process launcher({"/bin/sh", "-c", "exec \"$0\" --self-test 2>\"$1\"", KD_LAUNCHER, errors.string()}, environment);
    EXPECT_EQ(launcher.wait(30s), 1);
    EXPECT_EQ(read_text(errors), "Kestrova Drulk: the application cannot be started: no display is available\n");
    EXPECT_EQ(read_text(run.private_temp() / "KestrovaDrulk-1.0.3-test.json"), R"({"error":"no display is available"})");
}

TEST_F(ShellE2e, WithoutANotificationAreaClosingTheWindowEndsTheProgram)
{
    Launcher launcher("close");
    const auto window = launcher.wait_window(x);
    ASSERT_TRUE(window);
    const auto shown = std::chrono::steady_clock::now();
    ASSERT_TRUE(x.request_close(*window));
    EXPECT_EQ(launcher.process().wait(10s), 0);
    std::printf("the program ended %lld ms after the close request\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - shown).count()));
    EXPECT_TRUE(launcher.wait_run_ended());
    std::printf("its web processes ended %lld ms after the close request\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - shown).count()));
}

// Waits for the tray icon of the launcher in the panel; its place on the screen.
std::optional<Box> wait_tray_icon(XSession& x, Launcher& launcher)
{
    std::optional<unsigned long> icon;
    wait_until([&] {
        icon = x.find_window(launcher.process().pid(), window_title, tray_instance);
        return icon && x.viewable(*icon);
    }, 10s, x.descriptor());
    return icon && x.viewable(*icon) ? x.geometry(*icon) : std::nullopt;
}

// Closes the main window and waits until it is off the screen while it and the program still exist.
void close_to_tray(XSession& x, Launcher& launcher, unsigned long window)
{
    ASSERT_TRUE(x.request_close(window));
    ASSERT_TRUE(wait_until([&] { return !x.viewable(window); }, 10s, x.descriptor()));
    // Still there after a round trip to the server: hidden, not destroyed.
    EXPECT_TRUE(x.geometry(window)) << "the window was destroyed";
    EXPECT_TRUE(launcher.process().running()) << "the program ended";
}

TEST_F(ShellE2e, WithANotificationAreaClosingHidesToTheTrayAndADoubleClickRestores)
{
    Panel panel(x);
    ASSERT_TRUE(panel.up()) << "trayer did not take the tray selection";
    Launcher launcher("tray");
    const auto window = launcher.wait_window(x);
    ASSERT_TRUE(window);
    const auto icon = wait_tray_icon(x, launcher);
    ASSERT_TRUE(icon) << "the tray icon never appeared in the panel";

    close_to_tray(x, launcher, *window);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(run_tool({"xdotool", "mousemove", std::to_string(icon->x + icon->width / 2),
                  std::to_string(icon->y + icon->height / 2), "click", "--repeat", "2", "--delay", "60", "1"}),
        0);
    EXPECT_TRUE(wait_until([&] { return x.viewable(*window); }, 10s, x.descriptor()))
        << "a double click on the icon did not bring the window back";
    EXPECT_TRUE(launcher.process().running());
}

TEST_F(ShellE2e, ASecondStartHandsOverAndTheHiddenWindowComesBack)
{
    Panel panel(x);
    ASSERT_TRUE(panel.up());
    Launcher first("hand-over");
    const auto window = first.wait_window(x);
    ASSERT_TRUE(window);
    ASSERT_TRUE(wait_tray_icon(x, first));
    close_to_tray(x, first, *window);
    ASSERT_FALSE(HasFatalFailure());

    const auto started = std::chrono::steady_clock::now();
    Launcher second(first.shared_run());
    EXPECT_EQ(second.process().wait(5s), 0);
    const auto handed_over = std::chrono::steady_clock::now() - started;
    EXPECT_LT(handed_over, 2s);
    std::printf("second start handed over in %lld ms\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(handed_over).count()));
    EXPECT_TRUE(wait_until([&] { return x.viewable(*window); }, 10s, x.descriptor()))
        << "the first instance's window did not come back";
    EXPECT_TRUE(first.process().running());
}

TEST_F(ShellE2e, TheMainWindowHasItsSizeAndBackgroundAndShowsThePage)
{
    Launcher launcher("window");
    const auto window = launcher.wait_window(x);
    ASSERT_TRUE(window);
    // The first frame: the window's own background, or the page's start screen, which fades into it at
    // the edges.
    // The server shows a new window black until the program first draws it.
    std::optional<Image> first;
    wait_until([&] {
        first = x.capture(*window);
        return first && first->share_of(0x000000) < 1.0;
    }, 10s, x.descriptor());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 1240);
    EXPECT_EQ(first->height, 748);
    for (auto [px, py] : {std::pair{0, 0}, {1239, 0}, {0, 747}, {1239, 747}})
        EXPECT_EQ(first->pixel(px, py), background) << px << "," << py;
    fs::create_directories(shots_folder());
    EXPECT_TRUE(first->write_png(shots_folder() / "main-window-first.png"));

    // Then the page: its start screen (dark, a thin ring and one line of text), then its main screen
    // with the figure, the menus and the buttons, bright over a tenth of the window and more.
    std::optional<Image> page;
    const bool started = wait_until([&] {
        page = x.capture(*window);
        return page && page->share_of(background) < 0.5;
    }, 30s, x.descriptor());
    EXPECT_TRUE(started) << "the page never painted the window";
    const bool main_screen = wait_until([&] {
        page = x.capture(*window);
        return page && page->share_brighter(0x66) > 0.05;
    }, 30s, x.descriptor());
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->write_png(shots_folder() / "main-window.png"));
    EXPECT_TRUE(main_screen) << "the page's main screen never showed";
    EXPECT_EQ(page->width, 1240);
    EXPECT_EQ(page->height, 748);
}

TEST_F(ShellE2e, AKilledProgramLeavesNoProcessAndOnlyWhatStartUpTakesOver)
{
    auto run = std::make_shared<RunFolder>("kill");
    const auto check_leftovers = [&] {
        for (const auto& name : folder_names(run->temp()))
            EXPECT_EQ(name, private_temp_name()) << "left in TMPDIR";
        for (const auto& name : folder_names(run->private_temp()))
            EXPECT_TRUE(allowed_temp_entry(name, false)) << "left in the temporary folder: " << name;
        const std::string guard = "com.kestrova.drulk.launcher.open";
        for (const auto& name : folder_names(run->runtime()))
            EXPECT_TRUE(name == guard || name == guard + ".lock") << "left in the runtime folder: " << name;
    };
    {
        // The program alone: its web and network processes follow it.
        Launcher launcher(run);
        ASSERT_TRUE(launcher.wait_window(x));
        std::vector<std::string> helpers;
        wait_until([&] {
            helpers.clear();
            for (pid_t child : children_of(launcher.process().pid()))
                helpers.push_back(process_name(child));
            return helpers.size() >= 2;
        }, 10s);
        EXPECT_EQ(helpers.size(), 2u);
        launcher.process().kill_process(SIGKILL);
        EXPECT_EQ(launcher.process().wait(5s), 128 + SIGKILL);
        EXPECT_TRUE(launcher.wait_run_ended()) << "processes left: " << tagged_processes(*run).size();
    }
    check_leftovers();
    {
        // The next start takes the guard over (it does not hand over to the dead one), then its whole
        // process group is killed at once.
        Launcher launcher(run);
        EXPECT_TRUE(launcher.wait_window(x)) << "the start after a killed one did not show its window";
        launcher.process().kill_group(SIGKILL);
        EXPECT_EQ(launcher.process().wait(5s), 128 + SIGKILL);
        EXPECT_TRUE(launcher.wait_run_ended());
    }
    check_leftovers();
}

} // namespace
} // namespace kd::e2e

int main(int argc, char** argv)
{
    // Whatever the launchers leave behind is reparented here, to be seen and reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
