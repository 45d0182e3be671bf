#include "flow/flow_state.h"

#include "common/process_flags.h"
#include "common/shell_link.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

namespace kd::flow {
namespace {

using namespace std::chrono_literals;

class FlowStateTest : public testing::Test {
protected:
    // The answers and flags are process-wide; a hook left installed would outlive the case it captured.
    void TearDown() override
    {
        shell::reset_answers();
        flags::launcher_applying = false;
        flags::launcher_required = false;
    }

    // Declared before the state, so it is constructed first and destroyed last. Its wall time
    // starts at 1704067200, the stamp the log lines below expect until a test moves it.
    test::FakeClock m_clock;
    FlowState m_state = new_flow_state();
};

TEST_F(FlowStateTest, StageSetLogsOnlyChangesButAlwaysRaisesSerial)
{
    // These three values appear in each log line as "#3" and "5/7".
    m_state.operation = 3;
    m_state.n = 5;
    m_state.total = 7;
    set_stage(m_state, stages::connect);
    set_stage(m_state, stages::connect);
    // Set before the stage changes, because the line is written inside set_stage and takes the
    // message the state holds then. The three calls give serial 3 but two lines, as the repeated
    // connect logs nothing.
    m_state.message = "network";
    set_stage(m_state, stages::error);
    EXPECT_EQ(m_state.serial, 3u);
    ASSERT_EQ(m_state.log_lines.size(), 2u);
    EXPECT_EQ(m_state.log_lines[0], "1704067200 #3 connect 5/7 ") << "no message: the line ends in a space";
    EXPECT_EQ(m_state.log_lines[1], "1704067200 #3 error 5/7 network");

    m_clock.set_wall(std::chrono::system_clock::time_point(-5s));
    log_flow_event(m_state, "pause");
    EXPECT_EQ(m_state.log_lines.back(), "0 #3 pause 5/7 network") << "a clock before 1970 logs 0";
}

TEST_F(FlowStateTest, RingKeepsTheLast96Lines)
{
    // One line more than the ring holds: the line with n = 1 drops out, so the front shows 2/0 and
    // the back 97/0.
    for (int i = 1; i <= 97; ++i) {
        m_state.n = i;
        log_flow_event(m_state, "pause");
    }
    ASSERT_EQ(m_state.log_lines.size(), 96u);
    EXPECT_EQ(m_state.log_lines.front(), "1704067200 #0 pause 2/0 ");
    EXPECT_EQ(m_state.log_lines.back(), "1704067200 #0 pause 97/0 ");
}

TEST_F(FlowStateTest, DiagnosticsReportText)
{
#ifdef _WIN32
    const std::string header = "Kestrova Drulk 1.0.3 | Windows x64\r\nUnix time #operation stage progress code\r\n";
#else
    const std::string header = "Kestrova Drulk 1.0.3 | Linux x64\r\nUnix time #operation stage progress code\r\n";
#endif
    EXPECT_EQ(build_diagnostics_report(m_state), header + "\r\n");
    set_stage(m_state, stages::connect);
    set_stage(m_state, stages::idle);
    EXPECT_EQ(build_diagnostics_report(m_state),
              header + "1704067200 #0 connect 0/0 \r\n1704067200 #0 idle 0/0 \r\n");
}

TEST_F(FlowStateTest, ProgressFractionAndCurrent)
{
    report_progress(m_state, stages::checking, 3, 0, "system/L2.exe");
    EXPECT_EQ(m_state.fraction, 3.0) << "total 0 divides by 1";
    EXPECT_EQ(m_state.current, "system/L2.exe");
    EXPECT_EQ(m_state.stage, stages::checking);
    report_progress(m_state, stages::verify, 1, 4, "x");
    EXPECT_EQ(m_state.fraction, 0.25);
    // Both reports changed the stage, and each change logged a line: progress goes through the
    // same stage logging as set_stage.
    EXPECT_EQ(m_state.log_lines.size(), 2u);
}

TEST_F(FlowStateTest, SpeedEstimateSamplesAtMostEvery300msAndSmooths)
{
    struct Step {
        const char* name;
        std::chrono::milliseconds advance;
        std::int64_t add_bytes; // negative: the counter restarts at 0 (a new operation)
        std::string_view word;
        double speed;
        bool sampled;
        bool sampled_now; // the sample was taken by this report
        double shown; // the snapshot's speed right after the step
    };
    // The speed column traced: 1000 bytes in the 0.5 s since the first sample give 2000, taken
    // whole as there is no older rate. Then 3000 bytes in 1 s give 3000, smoothed to 0.6 * 2000 +
    // 0.4 * 3000 = 2400. The report after 0.2 s is too early and must leave the old sample in
    // place, or the next rate would be measured over 0.3 s.
    const Step steps[] = {
        {"first report starts sampling", 0ms, 0, stages::download, 0, true, true, 0},
        {"0.2 s later changes nothing", 200ms, 1000, stages::download, 0, true, false, 0},
        {"0.5 s after the sample: the rate", 300ms, 0, stages::download, 2000, true, true, 2000},
        {"then smoothed 0.6 old 0.4 new", 1000ms, 3000, stages::download, 2400, true, true, 2400},
        {"counter below the sample restarts", 1000ms, -1, stages::download, 0, true, true, 0},
        {"another word drops the sample", 500ms, 100, stages::verify, 0, false, false, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        m_clock.advance(step.advance);
        if (step.add_bytes < 0)
            m_state.downloaded = 0;
        else
            m_state.downloaded += static_cast<std::uint64_t>(step.add_bytes);
        report_progress(m_state, step.word, 1, 2, "f");
        EXPECT_DOUBLE_EQ(m_state.speed, step.speed);
        EXPECT_EQ(m_state.speed_sample_at.has_value(), step.sampled);
        // An empty optional never equals a time, so this is also false once the sample has been
        // dropped.
        EXPECT_EQ(m_state.speed_sample_at == m_clock.monotonic(), step.sampled_now);
        EXPECT_DOUBLE_EQ(build_client_state(m_state)["speed"].get<double>(), step.shown);
    }
}

TEST_F(FlowStateTest, SnapshotShowsSpeedOnlyWhileTheSampleIsFresh)
{
    report_progress(m_state, stages::download, 0, 10, "f");
    m_state.downloaded = 3000;
    m_clock.advance(1s);
    // 3000 bytes over 1 s, with no earlier rate to smooth against, so the stored speed is exactly
    // 3000.
    report_progress(m_state, stages::download, 1, 10, "f");
    ASSERT_DOUBLE_EQ(m_state.speed, 3000);
    struct Case {
        std::chrono::milliseconds age;
        double shown;
    };
    // The limit is exclusive: a sample 2999 ms old still shows, one of exactly 3000 ms does not.
    const Case cases[] = {{0ms, 3000}, {2999ms, 3000}, {3000ms, 0}, {60000ms, 0}};
    auto sampled_at = m_clock.monotonic();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age.count());
        // The ages count from the sample, not from the previous case, so the clock moves only by
        // the difference: 0, 2999, 1 and then 57000 ms.
        m_clock.advance(sampled_at + c.age - m_clock.monotonic());
        EXPECT_DOUBLE_EQ(build_client_state(m_state)["speed"].get<double>(), c.shown);
    }
    EXPECT_DOUBLE_EQ(m_state.speed, 3000) << "the stored rate stays";
}

TEST_F(FlowStateTest, SnapshotOfTheInitialStateHasSortedKeys)
{
    // Compared as text, so a new key, another order or a number that changes between 0 and 0.0
    // fails here. Without a game the process id is null, not 0.
    EXPECT_EQ(build_client_state(m_state).dump(),
              R"({"busy":false,"bytes":0,"changed":0,"current":"","files":0,"fraction":0.0,"gamePid":null,)"
              R"("initial":false,"message":"","missing":0,"n":0,"names":[],"online":false,"pending":false,)"
              R"("requiredSpace":0,"root":"","serial":0,"speed":0.0,"state":"","total":0})");
}

TEST_F(FlowStateTest, SnapshotValues)
{
    // More names than the snapshot carries: the list is cut after the first 40, while the missing
    // and changed counts keep their full values.
    for (int i = 0; i < 100; ++i)
        m_state.plan.names.push_back("f" + std::to_string(i));
    m_state.plan.missing = 60;
    m_state.plan.changed = 40;
    m_state.plan.required_space = 1u << 20;
    m_state.root = "/games/l2";
    m_state.server_address = "https://u.example/updates";
    m_state.game_pid = 4242;
    m_state.stage = stages::download;
    m_state.paused = true;
    auto snapshot = build_client_state(m_state);
    ASSERT_EQ(snapshot["names"].size(), 40u);
    EXPECT_EQ(snapshot["names"][39], "f39");
    EXPECT_EQ(snapshot["missing"], 60);
    EXPECT_EQ(snapshot["changed"], 40);
    EXPECT_EQ(snapshot["requiredSpace"], 1 << 20);
    EXPECT_EQ(snapshot["gamePid"], 4242);
    EXPECT_EQ(snapshot["state"], "paused") << "paused shows over the stage";
    EXPECT_EQ(snapshot["online"], true);
    EXPECT_EQ(snapshot["root"], "/games/l2");
}

TEST_F(FlowStateTest, SnapshotTextsAreMadeValidUtf8)
{
#if defined(_WIN32)
    // Windows paths are UTF-16: their ill-formed part is a lone surrogate.
    m_state.root = std::filesystem::path(std::wstring(L"/games/") + wchar_t(0xD800) + L"l2");
#else
    m_state.root = std::filesystem::path("/games/\xFF" "l2");
#endif
    m_state.current = "sys\xC3";
    m_state.plan.names = {"ok", "bad\x80name"};
    auto snapshot = build_client_state(m_state);
    EXPECT_EQ(snapshot["root"], "/games/\xEF\xBF\xBDl2");
    EXPECT_EQ(snapshot["current"], "sys\xEF\xBF\xBD");
    EXPECT_EQ(snapshot["names"][1], "bad\xEF\xBF\xBDname");
    EXPECT_NO_THROW((void)snapshot.dump());
}

TEST_F(FlowStateTest, CanPlayNeedsEveryCondition)
{
    struct Case {
        const char* name;
        std::string_view stage;
        bool busy, maintenance, required, applying;
        bool can_play;
    };
    // The last four rows keep the ready stage and break one other condition each, so a check that
    // goes missing shows up in its own row.
    const Case cases[] = {
        {"ready", stages::ready, false, false, false, false, true},
        {"installed", stages::installed, false, false, false, false, true},
        {"idle", stages::idle, false, false, false, false, false},
        {"running", stages::running, true, false, false, false, false},
        {"busy in ready", stages::ready, true, false, false, false, false},
        {"site maintenance", stages::ready, false, true, false, false, false},
        {"launcher update required", stages::ready, false, false, true, false, false},
        {"launcher update applied", stages::ready, false, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell::install_answers({.site_maintenance_active = [&] { return c.maintenance; }});
        flags::launcher_required = c.required;
        flags::launcher_applying = c.applying;
        m_state.stage = c.stage;
        m_state.busy = c.busy;
        EXPECT_EQ(can_play(m_state), c.can_play);
    }
}

TEST_F(FlowStateTest, LockingFormsUseTheProcessState)
{
    *flow_state().lock() = new_flow_state();
    // The forms without a state argument lock the process state themselves, so the test takes its
    // own lock only after the calls.
    report_progress(stages::download, 1, 2, "a");
    add_downloaded_bytes(10);
    add_downloaded_bytes(5);
    auto held = flow_state().lock();
    EXPECT_EQ(held->downloaded, 15u);
    EXPECT_EQ(held->stage, stages::download);
    // Only the progress report raised the serial; adding bytes leaves it alone.
    EXPECT_EQ(held->serial, 1u);
}

} // namespace
} // namespace kd::flow
