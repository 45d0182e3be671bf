// The flow with the real game module: play launches the fake game from a real game root and watches the real
// process; only the clock is injected, and the wait is wrapped to tell the test when the watch has begun.
#include "flow/flow_actions.h"

#include "common/text_keys.h"
#include "game/launch.h"
#include "platform/fake/fake_platform.h"
#include "support/descriptors.h"
#include "support/fake_clock.h"
#include "support/fifo_hold.h"
#include "support/flow_checks.h"
#include "support/game_root.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <sys/stat.h>

namespace kd::flow {
namespace {

using namespace std::chrono_literals;
using platform::fake;
using platform::Path;
using test::FifoHold;
using test::write_file;

// What the flow's threads have done so far: waits begun on a game, and threads ended. A test blocks until
// one of them reaches its count, so a launch that fails instead of starting the game cannot hang it.
class Events {
public:
    void add_wait() { add(m_waits); }
    void add_end() { add(m_ends); }
    // Blocks until `waits` waits have begun or `ends` threads have ended; answers whether the waits did.
    bool wait_for(int waits, int ends)
    {
        std::unique_lock<std::mutex> held(m_mutex);
        m_changed.wait(held, [&] { return m_waits >= waits || m_ends >= ends; });
        return m_waits >= waits;
    }

private:
    void add(int& count)
    {
        // Notified under the lock: the test may destroy the events as soon as its wait can return, which is
        // not before the lock is free; a notify after the unlock could still be running on a destroyed object.
        std::lock_guard<std::mutex> held(m_mutex);
        ++count;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waits = 0;
    int m_ends = 0;
};

template<typename F>
auto read_state(F read)
{
    auto held = flow_state().lock();
    return read(*held);
}

void reset_flow_state(const Path& root, std::string_view stage)
{
    auto held = flow_state().lock();
    *held = new_flow_state();
    held->root = root;
    held->stage = stage;
    held->serial = 1;
}

class FlowGame : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_dir / "profile");
        fake().set_env("USERPROFILE", (m_dir / "profile").string());
        test::make_game_root(m_root);
        ASSERT_EQ(::mkfifo(m_fifo.c_str(), 0600), 0);
        reset_services();
        install_services({
            .update_client = [](const std::filesystem::path&, const std::string&, const std::optional<Plan>&,
                                 Progress&, bool) -> Result<Plan> { return Plan{}; },
            .wait_game = [this](platform::Process& process) {
                m_events.add_wait();
                return platform::current().wait_process(process);
            },
            .start_thread = [this](std::function<void()> body) {
                return start_guarded_thread([this, body = std::move(body)] {
                    body();
                    m_events.add_end();
                });
            },
        });
    }
    void TearDown() override { reset_services(); }

    test::FakeClock m_clock;
    test::TempDir m_dir;
    Path m_root = m_dir / "games/L2";
    Path m_fifo = m_dir / "hold";
    Events m_events;
};

TEST_F(FlowGame, WatchedGameEndsByItsExitCodeAndRunTime)
{
    struct Case {
        const char* name;
        const char* exit_code;
        std::chrono::milliseconds runs; // on the injected clock, between the start and the end of the watch
        std::string_view stage;
        std::string_view message;
    };
    const Case cases[] = {
        {"exit 0 after 3 s", "0", 3000ms, stages::ready, ""},
        {"exit 0 after 2.9 s is only 2 whole seconds", "0", 2900ms, stages::game_error, keys::gameExit},
        {"exit 0 at once", "0", 0ms, stages::game_error, keys::gameExit},
        {"exit 3 after a minute", "3", 60000ms, stages::game_error, keys::gameExit},
    };
    int launches = 0;
    auto descriptors = test::open_descriptor_count();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_flow_state(m_root, stages::ready);
        fake().set_env("KD_FAKE_GAME_HOLD", m_fifo.string());
        fake().set_env("KD_FAKE_GAME_EXIT", std::string(c.exit_code));

        EXPECT_EQ(client_flow("play", "")["state"], "launch");
        ++launches;
        // The watch has noted its start and shows the running game before it waits.
        ASSERT_TRUE(m_events.wait_for(launches, launches)) << "the game did not start";
        auto running = client_flow("read", "");
        EXPECT_EQ(running["state"], "running");
        EXPECT_EQ(running["busy"], true);
        ASSERT_TRUE(running["gamePid"].is_number_unsigned());
        EXPECT_GT(running["gamePid"].get<std::uint32_t>(), 0u);
        EXPECT_TRUE(game_running(m_root)) << "the real process is found";
        EXPECT_EQ(client_flow("play", "")["serial"], running["serial"]) << "no second launch while it runs";

        m_clock.advance(c.runs);
        FifoHold hold(m_fifo);
        ASSERT_TRUE(hold.held());
        hold.release();
        m_events.wait_for(launches + 1, launches);

        auto ended = read_state([](FlowState& s) { return s; });
        test::expect_watch_ended(ended, c.stage, c.message);
        EXPECT_FALSE(game_running(m_root)) << "the process was waited for";
        EXPECT_EQ(test::open_descriptor_count(), descriptors) << "the watch closed the game's handle";
    }
}

TEST_F(FlowGame, FailedLaunchOfARealRootShowsItsKey)
{
    using Mutation = void (*)(const Path& root);
    struct Case {
        const char* name;
        Mutation mutate;
        std::string_view stage;
        std::string_view message;
    };
    const Case cases[] = {
        {"no nwindow.dll", [](const Path& r) { std::filesystem::remove(r / "system/nwindow.dll"); }, stages::no_game,
         keys::noGame},
        {"pending update", [](const Path& r) { write_file(r / ".kestrova-update/pending", "1 abc"); },
         stages::game_error, keys::changedPlan},
        {"L2.exe one byte long", [](const Path& r) { write_file(r / "system/L2.exe", test::fake_game_bytes(262'145)); },
         stages::game_error, keys::gameMismatch},
    };
    int launches = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Path root = m_dir / "cases" / c.name;
        test::make_game_root(root);
        c.mutate(root);
        reset_flow_state(root, stages::installed);
        EXPECT_EQ(client_flow("play", "")["state"], "launch");
        ++launches;
        m_events.wait_for(launches + 1, launches);
        test::expect_failed_launch(read_state([](FlowState& s) { return s; }), c.stage, c.message);
    }
}

TEST_F(FlowGame, OperationIsRefusedOnlyForTheRootWhoseGameRuns)
{
    Path copy = m_dir / "games/Copy";
    test::make_game_root(copy);
    fake().set_env("KD_FAKE_GAME_HOLD", m_fifo.string());
    auto game = game::game_launch(m_root);
    ASSERT_TRUE(game) << game.error().detail;
    FifoHold hold(m_fifo);
    ASSERT_TRUE(hold.held());

    struct Case {
        const char* name;
        Path root;
        std::string_view stage;
        std::string_view message;
    };
    const Case cases[] = {
        {"the root whose game runs", m_root, stages::error, keys::alreadyRunning},
        {"a copy of the same client elsewhere", copy, stages::ready, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_flow_state(c.root, stages::connect);
        client_operation_thread(FlowJob{c.root, "", "check", std::nullopt, std::nullopt, false});
        auto ended = read_state([](FlowState& s) { return s; });
        EXPECT_EQ(ended.stage, c.stage);
        EXPECT_EQ(ended.message, c.message);
    }

    hold.release();
    auto code = platform::current().wait_process(*game);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
}

} // namespace
} // namespace kd::flow
