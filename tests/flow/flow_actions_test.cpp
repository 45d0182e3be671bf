/*
 * Runs the flow's actions and background operations against fake services and checks both the
 * shared flow state and the JSON snapshot that each action answers with. An action changes the
 * state under its lock and hands a body to start_thread; the fixture either keeps that body for
 * the test to run inline or starts a real thread. The fakes record their arguments and return what
 * the test has put into m_update, m_launch or m_wait. Flow state, process flags, services and
 * shell answers are process-wide, so they are reset around each test. Threaded tests are ordered
 * by gates, counters and the fake clock's count of sleeps, not by real delays.
 */
#include "flow/flow_actions.h"

#include "common/build_data.h"
#include "common/process_flags.h"
#include "common/shell_link.h"
#include "common/text_keys.h"
#include "support/fake_clock.h"
#include "support/flow_checks.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kd::flow {
namespace {

using namespace std::chrono_literals;

// A one-way gate: wait() blocks until open().
class Gate {
public:
    void open()
    {
        // Notified under the lock: the waiter may destroy the gate as soon as it can return, and it cannot
        // return before the lock is free.
        std::lock_guard<std::mutex> held(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> held(m_mutex);
        // The predicate covers both a spurious wakeup and an open() that came before wait(), which
        // would otherwise be a lost notification.
        m_changed.wait(held, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Counts events; wait_for(n) blocks until n have happened.
class Counter {
public:
    void add()
    {
        // Notified under the lock, as the gate is: the waiter may destroy the counter once it returns.
        std::lock_guard<std::mutex> held(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    void wait_for(int count)
    {
        std::unique_lock<std::mutex> held(m_mutex);
        // The count is never reset, so a caller names the total since construction: after a first
        // operation was awaited with 1, the second needs 2.
        m_changed.wait(held, [&] { return m_count >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// The arguments of one update_client call, kept so that a test can check what the operation passed
// on.
struct UpdateCall {
    std::filesystem::path root;
    std::string server;
    // The plan handed over by a download; a check, configure or init leaves it empty.
    std::optional<Plan> confirmed;
    bool is_init = false;
};

struct ModCall {
    std::filesystem::path root;
    std::string server;
    std::string id;
    std::uint32_t version = 0;
    bool enable = false;
};

// Builds a plan whose digest and file count are fixed, so two plans differ just by the arguments.
// A name is listed only when something is missing: plan_with(3) has one name, plan_with(0) has
// none.
Plan plan_with(std::uint64_t missing, bool pending = false, bool initial = false)
{
    Plan plan;
    plan.catalog_digest = "digest";
    plan.missing = missing;
    plan.pending = pending;
    plan.initial = initial;
    plan.files = 10;
    if (missing)
        plan.names = {"system/a.dll"};
    return plan;
}

// Puts a fresh state in place and applies setup under the same lock, so another thread cannot see
// the fresh state before setup has finished. Without setup the flow is left as new_flow_state()
// makes it.
void reset_flow_state(const std::function<void(FlowState&)>& setup = {})
{
    auto held = flow_state().lock();
    *held = new_flow_state();
    if (setup)
        setup(*held);
}

// Runs read under the lock. The plain auto return type drops references, so the caller gets a copy
// that stays usable after the lock is released; returning the whole state this way gives a
// snapshot that later actions cannot alter.
template<typename F>
auto read_state(F read)
{
    auto held = flow_state().lock();
    return read(*held);
}

// Fake services. By default threads are not started but kept, so a test runs their bodies itself; the
// threaded tests start real threads instead and learn when each has ended.
class FlowActions : public testing::Test {
protected:
    void SetUp() override
    {
        reset_services();
        shell::reset_answers();
        // Process-wide: what one test leaves set would refuse every action of the next.
        flags::launcher_applying = false;
        flags::launcher_required = false;
        reset_flow_state();
        // The lambdas capture the fixture and look at its members at call time. A test can
        // therefore change m_update, m_launch or a flag after SetUp and the next call follows it.
        install_services({
            .update_client = [this](const std::filesystem::path& root, const std::string& server,
                                    const std::optional<Plan>& confirmed, Progress& progress,
                                    bool is_init) -> Result<Plan> {
                {
                    // Real threads may reach this, hence the lock. It covers just the recording:
                    // m_update runs after it is released, because in the threaded tests it blocks
                    // on a gate.
                    std::lock_guard<std::mutex> held(m_mutex);
                    m_update_calls.push_back({root, server, confirmed, is_init});
                }
                return m_update(progress);
            },
            .apply_mod_switch = [this](const std::filesystem::path& root, const std::string& server,
                                       const std::string& id, std::uint32_t version, bool enable,
                                       Progress&) -> Result<Plan> {
                // No lock here, as the tests that switch mods run the bodies on their own thread.
                m_mod_calls.push_back({root, server, id, version, enable});
                return plan_with(0);
            },
            .game_running = [this](const std::filesystem::path&) { return m_game_running; },
            .game_folder_valid = [this](const std::filesystem::path&) {
                // Counted because some outcomes must be decided without looking at the game folder
                // at all.
                ++m_folder_checks;
                return m_folder_valid;
            },
            .game_launch = [this](const std::filesystem::path&) { return m_launch(); },
            .wait_game = [this](platform::Process&) { return m_wait(); },
            .default_client_dir = [] { return std::filesystem::path("/default/root"); },
            .start_thread = [this](std::function<void()> body) {
                // Plays a system that cannot start a thread; the body is dropped without having
                // run.
                if (!m_thread_ok)
                    return false;
                if (!m_real_threads) {
                    // Keeping the body lets a test look at the state between the action's answer
                    // and the work itself.
                    m_bodies.push_back(std::move(body));
                    return true;
                }
                return start_guarded_thread([this, body = std::move(body)] {
                    body();
                    // Counted after body() has returned, so a test released by wait_for() sees the
                    // final state of the operation. A body that threw would leave the count as it
                    // was.
                    m_threads_done.add();
                });
            },
        });
    }

    void TearDown() override
    {
        flags::launcher_applying = false;
        flags::launcher_required = false;
        shell::reset_answers();
        // The installed services point at this fixture, so they have to go before it is destroyed.
        reset_services();
    }

    // Runs the bodies of the threads that actions "started", in order.
    void run_started_threads()
    {
        // The list is taken out first, so a body that started another thread would append to an
        // empty m_bodies and not to the vector being walked. The clear() is needed because a
        // moved-from vector has an unspecified content.
        auto bodies = std::move(m_bodies);
        m_bodies.clear();
        for (auto& body : bodies)
            body();
    }

    test::FakeClock m_clock;
    std::mutex m_mutex;
    std::function<Result<Plan>(Progress&)> m_update = [](Progress&) -> Result<Plan> { return plan_with(0); };
    // The 77 is the process id that comes back as gamePid when a launched game is being watched.
    std::function<Result<platform::Process>()> m_launch = []() -> Result<platform::Process> {
        return platform::Process{77, {}};
    };
    std::function<Result<int>()> m_wait = []() -> Result<int> { return 0; };
    std::vector<UpdateCall> m_update_calls;
    std::vector<ModCall> m_mod_calls;
    std::vector<std::function<void()>> m_bodies;
    bool m_game_running = false;
    bool m_folder_valid = true;
    int m_folder_checks = 0;
    bool m_thread_ok = true;
    bool m_real_threads = false;
    // Counts real threads over the whole test and is not set back between operations or cases.
    Counter m_threads_done;
};

// The empty entry is the stage of a flow that has not acted yet, the only one in which init is
// accepted.
const std::string_view all_stages[] = {"", stages::idle, stages::connect, stages::checking, stages::download,
    stages::verify, stages::apply, stages::installed, stages::ready, stages::launch, stages::running,
    stages::no_game, stages::game_error, stages::error};

// What an action did to the state. The value selects which group of expectations applies.
enum class Effect { refused, started, launched, paused, resumed, cancelled };

// The parts of the state that the rules depend on. The launcher flag is not among them, since it
// refuses every action alike.
struct Setting {
    std::string_view stage;
    bool busy;
    bool paused;
};

bool in(std::string_view stage, std::initializer_list<std::string_view> set)
{
    return std::find(set.begin(), set.end(), stage) != set.end();
}

// One row of expected behaviour: how to call the action, when it is accepted and what it then
// does. The rule is stated here independently, so a change to the flow's own conditions must be
// repeated in this table.
struct ActionRule {
    const char* name;
    const char* action;
    // Whether the call carries a ModRequest; mods is refused without one.
    bool with_request;
    Effect effect;                       // when accepted
    // A plain function pointer suffices because the lambdas in the table capture nothing.
    bool (*accepts)(const Setting&);
};

// The action table: what each action needs to act.
const ActionRule action_rules[] = {
    {"init", "init", false, Effect::started, [](const Setting& s) { return !s.busy && s.stage.empty(); }},
    {"configure", "configure", false, Effect::started, [](const Setting& s) { return !s.busy; }},
    {"check", "check", false, Effect::started, [](const Setting& s) { return !s.busy; }},
    {"download", "download", false, Effect::started,
     [](const Setting& s) { return !s.busy && s.stage == stages::idle; }},
    {"mods with a request", "mods", true, Effect::started,
     [](const Setting& s) { return !s.busy && s.stage != stages::running; }},
    {"mods without a request", "mods", false, Effect::refused, [](const Setting&) { return false; }},
    {"play", "play", false, Effect::launched,
     [](const Setting& s) { return !s.busy && in(s.stage, {stages::installed, stages::ready}); }},
    {"pause", "pause", false, Effect::paused, [](const Setting& s) { return s.stage == stages::download; }},
    {"resume", "resume", false, Effect::resumed, [](const Setting& s) { return s.paused; }},
    {"cancel", "cancel", false, Effect::cancelled,
     [](const Setting& s) { return in(s.stage, {stages::connect, stages::checking, stages::download}); }},
    {"read", "read", false, Effect::refused, [](const Setting&) { return false; }},
    {"empty", "", false, Effect::refused, [](const Setting&) { return false; }},
    {"other case", "Check", false, Effect::refused, [](const Setting&) { return false; }},
};

// Tries the full product: 14 stages, busy or not, paused or not, with and without the launcher
// flag make 112 settings, and 13 rules make 1456 calls. Combinations that a normal run would
// hardly reach, such as idle and busy, are included, so each condition is tested on its own.
TEST_F(FlowActions, ActionTableOverEveryStageAndFlag)
{
    for (bool applying : {false, true}) {
        flags::launcher_applying = applying;
        for (auto stage : all_stages) {
            for (bool busy : {false, true}) {
                for (bool paused : {false, true}) {
                    Setting setting{stage, busy, paused};
                    for (const auto& rule : action_rules) {
                        SCOPED_TRACE(std::string(rule.name) + " in '" + std::string(stage) + "'"
                                     + (busy ? " busy" : "") + (paused ? " paused" : "")
                                     + (applying ? " while the launcher update applies" : ""));
                        // The fields that a start must clear are given values other than their
                        // defaults first; otherwise the checks for zero and empty below would pass
                        // even if nothing had been cleared.
                        reset_flow_state([&](FlowState& s) {
                            s.stage = stage;
                            // An accepted action must therefore answer with serial 6, or with 1
                            // from the empty stage.
                            s.serial = stage.empty() ? 0 : 5;
                            s.busy = busy;
                            s.paused = paused;
                            s.root = "/games/l2";
                            s.server_address = "https://in.use/updates";
                            s.message = keys::network;
                            s.n = 3;
                            s.total = 4;
                            s.fraction = 0.75;
                            s.current = "system/a.dll";
                            s.downloaded = 9;
                            s.speed = 50;
                            s.speed_sample_at = m_clock.monotonic();
                            // A running stage comes with a process id, as it does when watch_game
                            // has set it.
                            if (stage == stages::running)
                                s.game_pid = 1234;
                            // One known line makes logging countable: the size stays 1 if the
                            // action wrote nothing.
                            s.log_lines.push_back("earlier");
                        });
                        // Drops bodies that an earlier round left unrun, such as those of play, so
                        // that the counts below belong to this call.
                        m_bodies.clear();
                        auto before = read_state([](FlowState& s) { return build_client_state(s).dump(); });
                        auto serial_before = stage.empty() ? 0u : 5u;
                        std::optional<ModRequest> request;
                        if (rule.with_request)
                            request = ModRequest{"hud", 2, true};
                        auto answer = run_flow_action(rule.action, "/games/l2", "https://u.example/updates", request);

                        // The launcher flag overrides the table. With it set, even a check in an
                        // idle flow has to be refused.
                        Effect effect = !applying && rule.accepts(setting) ? rule.effect : Effect::refused;
                        // A copy taken after the call, so running the started body further down
                        // does not change what is compared.
                        auto after = read_state([](FlowState& s) { return s; });
                        EXPECT_EQ(answer, build_client_state(after)) << "the answer is the new snapshot";
                        switch (effect) {
                        case Effect::refused:
                            // Comparing the whole serialized snapshot also shows that the serial
                            // did not move.
                            EXPECT_EQ(answer.dump(), before);
                            EXPECT_EQ(after.log_lines.size(), 1u) << "a refusal logs nothing";
                            EXPECT_TRUE(m_bodies.empty());
                            break;
                        case Effect::started: {
                            EXPECT_TRUE(after.busy);
                            EXPECT_EQ(after.stage, stages::connect);
                            EXPECT_FALSE(after.paused);
                            EXPECT_FALSE(after.cancel_requested);
                            EXPECT_EQ(after.downloaded, 0u);
                            EXPECT_EQ(after.speed, 0);
                            EXPECT_FALSE(after.speed_sample_at);
                            EXPECT_EQ(after.message, "");
                            EXPECT_EQ(after.n, 0u);
                            EXPECT_EQ(after.total, 0u);
                            EXPECT_EQ(after.fraction, 0);
                            EXPECT_EQ(after.current, "");
                            // The setup leaves operation untouched, so the first start gives 1.
                            // The log line shows it as #1, followed by the stage and the cleared
                            // counts: 3 of 4 has become 0/0.
                            EXPECT_EQ(after.operation, 1u);
                            EXPECT_EQ(after.serial, serial_before + 1);
                            // The new operation's line, unless the stage was connect already (no change, no line).
                            EXPECT_EQ(after.log_lines.back(),
                                      stage == stages::connect ? "earlier" : "1704067200 #1 connect 0/0 ");
                            // An assertion that ends the test, because the checks that follow
                            // index the recorded calls.
                            ASSERT_EQ(m_bodies.size(), 1u);
                            // What the started thread was given.
                            m_update_calls.clear();
                            m_mod_calls.clear();
                            run_started_threads();
                            // Made a std::string so that the comparisons below compare text; two
                            // const char pointers would be compared by address.
                            std::string action = rule.action;
                            // Only init and configure take the server from the call. The others go
                            // on with the one stored in the state, which is why the two addresses
                            // differ.
                            std::string server = action == "init" || action == "configure" ? "https://u.example/updates"
                                                                                            : "https://in.use/updates";
                            if (rule.with_request) {
                                ASSERT_EQ(m_mod_calls.size(), 1u);
                                EXPECT_TRUE(m_update_calls.empty());
                                EXPECT_EQ(m_mod_calls[0].root, "/games/l2");
                                EXPECT_EQ(m_mod_calls[0].server, server);
                                EXPECT_EQ(m_mod_calls[0].id, "hud");
                            } else {
                                ASSERT_EQ(m_update_calls.size(), 1u);
                                EXPECT_TRUE(m_mod_calls.empty());
                                EXPECT_EQ(m_update_calls[0].root, "/games/l2");
                                EXPECT_EQ(m_update_calls[0].server, server);
                                // A download is bound to the plan already in the state, while the
                                // other actions start without one.
                                EXPECT_EQ(m_update_calls[0].confirmed.has_value(), action == "download");
                                EXPECT_EQ(m_update_calls[0].is_init, action == "init");
                            }
                            break;
                        }
                        case Effect::launched:
                            EXPECT_TRUE(after.busy);
                            EXPECT_EQ(after.stage, stages::launch);
                            EXPECT_EQ(after.message, "");
                            EXPECT_EQ(after.n, 0u);
                            EXPECT_EQ(after.total, 0u);
                            EXPECT_EQ(after.operation, 1u);
                            EXPECT_EQ(after.serial, serial_before + 1);
                            EXPECT_EQ(after.log_lines.back(), "1704067200 #1 launch 0/0 ");
                            // The body is counted but not run here; what launching and watching do
                            // has its own tests.
                            EXPECT_EQ(m_bodies.size(), 1u);
                            break;
                        case Effect::paused:
                            EXPECT_TRUE(after.paused);
                            // Paused is a flag and not a stage: the snapshot reports it as the
                            // state, while the stage stays download so that resume can carry on
                            // there.
                            EXPECT_EQ(answer["state"], "paused");
                            EXPECT_EQ(after.stage, stage);
                            EXPECT_EQ(after.speed, 0);
                            EXPECT_FALSE(after.speed_sample_at);
                            EXPECT_EQ(after.serial, serial_before + 1);
                            EXPECT_NE(after.log_lines.back().find(" pause "), std::string::npos);
                            break;
                        case Effect::resumed:
                            // Resume goes by the paused flag alone, so the table accepts it in any
                            // stage, busy or not.
                            EXPECT_FALSE(after.paused);
                            EXPECT_FALSE(after.speed_sample_at);
                            EXPECT_EQ(after.serial, serial_before + 1);
                            EXPECT_NE(after.log_lines.back().find(" resume "), std::string::npos);
                            break;
                        case Effect::cancelled:
                            // Cancel just leaves a request and lifts the pause; the worker ends
                            // the operation when it next asks. Unlike pause and resume it writes
                            // no log line, so the seeded one is still alone.
                            EXPECT_TRUE(after.cancel_requested);
                            EXPECT_FALSE(after.paused);
                            EXPECT_EQ(after.serial, serial_before + 1);
                            EXPECT_EQ(after.log_lines.size(), 1u);
                            break;
                        }
                    }
                }
            }
        }
    }
}

// A switch is started only for the folder already in use and while no game process is known.
TEST_F(FlowActions, ModsNeedTheSameRootAndNoGame)
{
    struct Case {
        const char* name;
        const char* root;
        bool game;
        bool started;
    };
    const Case cases[] = {
        {"same root", "/games/l2", false, true},
        {"same root written differently", "/games//l2/", false, true},
        {"another folder", "/games/l3", false, false},
        {"game running", "/games/l2", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_flow_state([&](FlowState& s) {
            s.root = "/games/l2";
            s.server_address = "https://in.use/updates";
            s.stage = stages::ready;
            s.serial = 1;
            // The stage stays ready even in this case, so the refusal can come from the process id
            // alone.
            if (c.game)
                s.game_pid = 5;
        });
        m_bodies.clear();
        m_mod_calls.clear();
        auto answer = switch_mod("hud", 3, false, c.root);
        EXPECT_EQ(answer["busy"], c.started);
        run_started_threads();
        ASSERT_EQ(m_mod_calls.size(), c.started ? 1u : 0u);
        if (c.started) {
            // This tells the two spellings apart: std::filesystem::path treats the trailing slash
            // of /games//l2/ as an extra empty element, so it does not equal /games/l2.
            EXPECT_EQ(m_mod_calls[0].root, "/games/l2") << "the root in use is kept";
            EXPECT_EQ(m_mod_calls[0].server, "https://in.use/updates");
            EXPECT_EQ(m_mod_calls[0].id, "hud");
            EXPECT_EQ(m_mod_calls[0].version, 3u);
            EXPECT_FALSE(m_mod_calls[0].enable);
        }
    }
}

// Checks which folder and server an operation really gets. Outside the self-test the root is used
// exactly as given, spaces included, and just an empty one is replaced, while the server is
// trimmed. In the self-test both arguments are ignored.
TEST_F(FlowActions, ConfigureChoosesRootAndServer)
{
    struct Case {
        const char* name;
        bool self_test;
        bool online;
        const char* root;
        const char* server;
        const char* used_root;
        // Empty means offline: the snapshot's online value must be false exactly then.
        std::string used_server;
    };
    const Case cases[] = {
        {"empty root uses the default", false, false, "", " https://h/updates\t", "/default/root", "https://h/updates"},
        {"root untrimmed, server trimmed of Unicode space", false, false, " /games/l2 ",
         "\xE3\x80\x80https://h/u\xC2\xA0", " /games/l2 ", "https://h/u"},
        {"self-test is offline", true, false, "/games/l2", "https://h/updates", "/default/root", ""},
        {"self-test online uses the default host", true, true, "/games/l2", "https://h/updates", "/default/root",
         build_data().default_update_server},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both answers refer to the loop's c, so the started body has to run within the same
        // round, as it does below.
        shell::install_answers({.is_self_test = [&] { return c.self_test; },
                                .online_switch = [&] { return c.online; }});
        reset_flow_state();
        m_update_calls.clear();
        auto answer = run_flow_action("configure", c.root, c.server, std::nullopt);
        EXPECT_EQ(answer["root"], c.used_root);
        EXPECT_EQ(answer["online"], !c.used_server.empty());
        run_started_threads();
        ASSERT_EQ(m_update_calls.size(), 1u);
        EXPECT_EQ(m_update_calls[0].root, c.used_root);
        EXPECT_EQ(m_update_calls[0].server, c.used_server);
        EXPECT_FALSE(m_update_calls[0].is_init);
    }
}

// client_flow takes no server, so the one that reaches the update must be the built-in default.
TEST_F(FlowActions, ClientFlowIsOnlineWithTheDefaultHost)
{
    const auto& server = build_data().default_update_server;
    EXPECT_EQ(server.rfind("https://", 0), 0u);
    EXPECT_NE(server.find(".invalid/"), std::string::npos) << "a built-in default never resolves";
    // The 8 is the length of /updates, which the address must end with.
    EXPECT_EQ(server.substr(server.size() - 8), "/updates");

    auto first = client_flow("init", "/games/l2");
    EXPECT_EQ(first["online"], true);
    EXPECT_EQ(first["state"], "connect");
    EXPECT_EQ(first["serial"], 1);
    run_started_threads();
    ASSERT_EQ(m_update_calls.size(), 1u);
    EXPECT_EQ(m_update_calls[0].server, server);
    EXPECT_TRUE(m_update_calls[0].is_init) << "only init may trust the verified-files cache";
    EXPECT_FALSE(m_update_calls[0].confirmed);

    // The first init has moved the flow out of its empty stage, so this one is refused, and the
    // answer still shows the first folder.
    auto second = client_flow("init", "/games/other");
    EXPECT_EQ(second["root"], "/games/l2") << "init acts only once";
    EXPECT_TRUE(m_bodies.empty());
}

TEST_F(FlowActions, DownloadCarriesThePlanOfTheLastCheck)
{
    // Three missing files leave the flow in idle, the only stage that accepts a download.
    m_update = [](Progress&) -> Result<Plan> { return plan_with(3); };
    client_flow("configure", "/games/l2");
    run_started_threads();
    ASSERT_EQ(read_state([](FlowState& s) { return s.stage; }), stages::idle);

    // The second update returns a different plan on purpose. If the recorded plan has 3 missing,
    // it came from the state left by the check and not from this result.
    m_update = [](Progress&) -> Result<Plan> { return plan_with(0); };
    auto answer = client_flow("download", "/games/ignored");
    EXPECT_EQ(answer["root"], "/games/l2");
    run_started_threads();
    ASSERT_EQ(m_update_calls.size(), 2u);
    ASSERT_TRUE(m_update_calls[1].confirmed);
    EXPECT_TRUE(same_plan(*m_update_calls[1].confirmed, plan_with(3)));
    EXPECT_FALSE(m_update_calls[1].is_init);
    read_state([](FlowState& s) {
        EXPECT_EQ(s.stage, stages::installed);
        EXPECT_TRUE(s.update_installed);
        EXPECT_EQ(s.fraction, 1);
        return 0;
    });
}

// Covers how a finished operation picks its stage. A failure gives error with its key as the
// message. Otherwise missing files or a pending update mean idle, and nothing left means installed
// after a download or ready after a check. An invalid game folder turns these into no_game, but a
// fresh install or a pending update is not asked about its folder: plan_with(0, true) ends in idle
// although the folder is invalid.
TEST_F(FlowActions, EndOfOperationStage)
{
    struct Case {
        const char* name;
        Result<Plan> outcome;
        bool apply;
        bool folder_valid;
        std::string_view stage;
        double fraction;
        // Set when a download leaves nothing to do, even if the folder check then leads to
        // no_game.
        bool update_installed;
        std::string_view message;
        bool asks_folder;
    };
    const Case cases[] = {
        {"failure", fail(keys::network), false, true, stages::error, 0, false, keys::network, false},
        {"work left", plan_with(2), false, true, stages::idle, 0, false, "", true},
        {"work left, no game folder", plan_with(2), false, false, stages::no_game, 0, false, "", true},
        {"nothing left after check", plan_with(0), false, true, stages::ready, 1, false, "", true},
        {"nothing left after download", plan_with(0), true, true, stages::installed, 1, true, "", true},
        {"nothing left, no game folder", plan_with(0), true, false, stages::no_game, 1, true, "", true},
        {"fresh install with work", plan_with(5, false, true), false, false, stages::idle, 0, false, "", false},
        {"fresh install done", plan_with(0, false, true), true, false, stages::installed, 1, true, "", false},
        {"pending update is work", plan_with(0, true), false, false, stages::idle, 0, false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a paused, busy operation with a file name and a plan of 99, so the cleanup
        // is visible and a kept plan can be told from a replaced one.
        reset_flow_state([](FlowState& s) {
            s.busy = true;
            s.paused = true;
            s.current = "file";
            s.stage = stages::verify;
            s.plan = plan_with(99);
        });
        m_folder_valid = c.folder_valid;
        m_folder_checks = 0;
        m_update = [&](Progress&) { return c.outcome; };
        std::optional<Plan> confirmed;
        if (c.apply)
            confirmed = plan_with(99);
        // Called directly on the test's thread. No action has run before it, which is why the
        // setup above marks the flow busy itself.
        client_operation_thread(FlowJob{"/games/l2", "s", c.apply ? "download" : "check", std::nullopt, confirmed, c.apply});
        auto s = read_state([](FlowState& s) { return s; });
        EXPECT_EQ(s.stage, c.stage);
        EXPECT_EQ(s.fraction, c.fraction);
        EXPECT_EQ(s.update_installed, c.update_installed);
        EXPECT_EQ(s.message, c.message);
        EXPECT_FALSE(s.busy);
        EXPECT_FALSE(s.paused);
        EXPECT_EQ(s.current, "");
        EXPECT_EQ(m_folder_checks, c.asks_folder ? 1 : 0);
        EXPECT_TRUE(same_plan(s.plan, c.outcome ? c.outcome.value() : plan_with(99)))
            << "a failure keeps the previous plan";
    }
}

// Whatever goes wrong in an operation has to reach the snapshot as a message key. The text of a
// thrown exception is not shown: "internal" becomes the disk key.
TEST_F(FlowActions, OperationFailuresBecomeKeys)
{
    struct Case {
        const char* name;
        bool game_running;
        std::function<Result<Plan>(Progress&)> update;
        std::string_view message;
        // Zero for a running game: it is noticed before the update is called, so no file work
        // begins.
        std::size_t update_calls;
    };
    const Case cases[] = {
        {"game runs at the start", true, [](Progress&) -> Result<Plan> { return plan_with(0); },
         keys::alreadyRunning, 0},
        {"the update unwinds", false,
         [](Progress&) -> Result<Plan> { throw std::runtime_error("internal"); }, keys::disk, 1},
        {"the update fails", false, [](Progress&) -> Result<Plan> { return fail(keys::signature); },
         keys::signature, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_flow_state();
        m_update_calls.clear();
        m_game_running = c.game_running;
        m_update = c.update;
        client_flow("check", "/games/l2");
        run_started_threads();
        EXPECT_EQ(m_update_calls.size(), c.update_calls);
        // An action named read is accepted by no rule, so it merely returns the current snapshot.
        auto answer = client_flow("read", "");
        EXPECT_EQ(answer["state"], "error");
        EXPECT_EQ(answer["message"], c.message);
        EXPECT_EQ(answer["busy"], false);
        // The throwing case must leave the shared state usable for the next action as well.
        EXPECT_FALSE(flow_state().poisoned());
    }
}

// An action marks the flow busy before its thread exists. If the start fails, the action itself
// must take that back, since no body will ever do it.
TEST_F(FlowActions, ThreadThatCannotStartDoesNotLeaveTheFlowBusy)
{
    m_thread_ok = false;
    struct Case {
        const char* name;
        std::string_view stage;
        const char* action;
        const char* state;
        std::string_view message;
    };
    // The same failure is reported by what was asked for: an operation ends in error with the disk
    // key, a launch in gameError with the gameStart key.
    const Case cases[] = {
        {"operation", stages::ready, "check", "error", keys::disk},
        {"launch", stages::ready, "play", "gameError", keys::gameStart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_flow_state([&](FlowState& s) { s.stage = c.stage; });
        auto answer = client_flow(c.action, "");
        EXPECT_EQ(answer["busy"], false);
        EXPECT_EQ(answer["state"], c.state);
        EXPECT_EQ(answer["message"], c.message);
        // The fake still starts no thread, so this check fails too. Its busy value would be true,
        // though, if it had been refused because of the first action.
        EXPECT_EQ(client_flow("check", "")["busy"], false) << "later actions are not refused";
    }
}

// The key decides the stage: noGame leads to no_game, another key to game_error, and an exception
// counts as gameStart.
TEST_F(FlowActions, LaunchFailures)
{
    struct Case {
        const char* name;
        std::function<Result<platform::Process>()> launch;
        std::string_view stage;
        std::string_view message;
    };
    const Case cases[] = {
        {"no game", []() -> Result<platform::Process> { return fail(keys::noGame); }, stages::no_game, keys::noGame},
        {"wrong executable", []() -> Result<platform::Process> { return fail(keys::gameMismatch); },
         stages::game_error, keys::gameMismatch},
        {"launch unwinds", []() -> Result<platform::Process> { throw std::runtime_error("x"); }, stages::game_error,
         keys::gameStart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_flow_state([](FlowState& s) { s.stage = stages::ready; });
        m_launch = c.launch;
        // The answer says launch even though the launch is going to fail, because the work is done
        // later in the body. The failure appears only after the body has run.
        EXPECT_EQ(client_flow("play", "")["state"], "launch");
        run_started_threads();
        test::expect_failed_launch(read_state([](FlowState& s) { return s; }), c.stage, c.message);
    }
}

TEST_F(FlowActions, PlayIsRefusedInSelfTest)
{
    shell::install_answers({.is_self_test = [] { return true; }});
    // Ready would normally accept play, so the self-test is the one reason left for the refusal.
    reset_flow_state([](FlowState& s) { s.stage = stages::ready; });
    EXPECT_EQ(client_flow("play", "")["state"], "ready");
    EXPECT_TRUE(m_bodies.empty());
}

// A game ended normally only if the wait succeeded, the exit code is 0 and it ran long enough,
// measured in whole seconds. 3000 ms counts as 3 and leads to ready; 2500 ms counts as 2 and is an
// error in spite of exit code 0. A long run does not excuse another exit code: 60 s with code 1 is
// an error as well.
TEST_F(FlowActions, WatchGameExitRules)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds runs;
        Result<int> exit;
        std::string_view stage;
        std::string_view message;
    };
    const Case cases[] = {
        {"normal end after 3 s", 3000ms, 0, stages::ready, ""},
        {"2.5 s is only 2 whole seconds", 2500ms, 0, stages::game_error, keys::gameExit},
        {"other exit code", 60000ms, 1, stages::game_error, keys::gameExit},
        {"failed wait", 60000ms, fail(keys::disk), stages::game_error, keys::gameExit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_flow_state([](FlowState& s) {
            s.busy = true;
            s.stage = stages::launch;
        });
        // Two gates hold the watcher inside the wait: the first tells the test that it has got
        // there, the second lets the game end. They are made anew for each case because a gate
        // cannot be closed again.
        Gate waiting, exits;
        m_wait = [&]() -> Result<int> {
            waiting.open();
            exits.wait();
            return c.exit;
        };
        std::thread watcher([] { watch_game(platform::Process{4321, {}}); });
        // Without this the read below could still see launch, and the clock could be moved before
        // the watcher had begun its wait.
        waiting.wait();
        auto running = client_flow("read", "");
        EXPECT_EQ(running["state"], "running");
        EXPECT_EQ(running["gamePid"], 4321);
        EXPECT_EQ(client_flow("check", "")["busy"], true) << "every action is refused while the game runs";
        // Only the fake clock moves, so the 60 s case takes no real time.
        m_clock.advance(c.runs);
        exits.open();
        // Joined before the state is read, and before the gates and the case that the wait refers
        // to go out of scope.
        watcher.join();
        auto s = read_state([](FlowState& s) { return s; });
        test::expect_watch_ended(s, c.stage, c.message);
    }
}

// The worker side of a pause: wait_if_paused() keeps sleeping while the flag is set, returns
// success after a resume and the cancelled key after a cancel.
TEST_F(FlowActions, GateWaitsWhilePausedUntilResumeOrCancel)
{
    struct Case {
        const char* name;
        const char* action;
        std::string_view key;
    };
    const Case cases[] = {
        {"resume", "resume", ""},
        {"cancel", "cancel", keys::cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_flow_state([](FlowState& s) {
            s.busy = true;
            s.stage = stages::download;
            s.paused = true;
        });
        // The clock is shared by the cases and its count goes on, so waiting is measured from the
        // number at this point.
        auto sleeps = m_clock.sleeps();
        Status gate;
        std::thread worker([&] { gate = wait_if_paused(); });
        m_clock.wait_for_sleeps(sleeps + 2); // it went round the loop: it is waiting
        client_flow(c.action, "");
        // The worker writes gate, so it may be read only after the join.
        worker.join();
        EXPECT_EQ(gate.key(), c.key);
    }
    // A fresh state is not paused, so the call must return at once, which the unchanged count of
    // sleeps shows.
    reset_flow_state();
    auto sleeps = m_clock.sleeps();
    EXPECT_TRUE(wait_if_paused());
    EXPECT_EQ(m_clock.sleeps(), sleeps) << "not paused: no sleep";
}

// The whole road on real threads: check, a download reported by the update, pause, resume, cancel.
class FlowThreads : public FlowActions {
protected:
    // The base sets up the services first. Turning on real threads afterwards is enough, because
    // start_thread looks at the flag when it is called.
    void SetUp() override
    {
        FlowActions::SetUp();
        m_real_threads = true;
        // A scripted update: it reports two stages, tells the test that it is inside, then holds
        // still until let go. While it is held the stage stays download, so actions can be tried
        // against a known state.
        m_update = [this](Progress& progress) -> Result<Plan> {
            progress.report("checking", 1, 2, "system/a.dll");
            progress.report("download", 0, 100, "system/a.dll");
            progress.add_downloaded_bytes(40);
            m_entered.open();
            m_proceed.wait();
            // Passes a cancel on as the result of the update; after a resume the update goes on to
            // finish with nothing missing.
            KD_TRY(progress.wait_if_paused());
            return plan_with(0);
        };
    }

    // The running update uses both gates, and they are destroyed before the base class members. A
    // test therefore has to wait for m_threads_done before it returns.
    Gate m_entered, m_proceed;
};

TEST_F(FlowThreads, PauseResumeAndReadWhileBusy)
{
    EXPECT_EQ(client_flow("configure", "/games/l2")["state"], "connect");
    // Until the update has reported, a read could still show connect or checking.
    m_entered.wait();
    auto busy = client_flow("read", "");
    EXPECT_EQ(busy["state"], "download");
    EXPECT_EQ(busy["current"], "system/a.dll");
    EXPECT_EQ(client_flow("read", "")["serial"], busy["serial"]) << "read changes nothing";
    EXPECT_EQ(client_flow("configure", "/other")["root"], "/games/l2") << "refused while busy";

    auto paused = client_flow("pause", "");
    EXPECT_EQ(paused["state"], "paused");
    EXPECT_EQ(paused["serial"], busy["serial"].get<std::uint64_t>() + 1);
    // Taken while the update is held at the gate and not yet in its pause loop, so the two sleeps
    // awaited below come from that loop.
    auto sleeps = m_clock.sleeps();
    m_proceed.open();
    m_clock.wait_for_sleeps(sleeps + 2);
    EXPECT_EQ(client_flow("read", "")["state"], "paused");

    EXPECT_EQ(client_flow("resume", "")["state"], "download");
    // Waits for the end of the thread, since the answer to resume comes before the operation has
    // finished.
    m_threads_done.wait_for(1);
    auto done = client_flow("read", "");
    EXPECT_EQ(done["state"], "ready");
    EXPECT_EQ(done["busy"], false);
    EXPECT_EQ(done["fraction"], 1.0);
}

TEST_F(FlowThreads, CancelEndsTheOperationAndTheNextCheckStartsClean)
{
    client_flow("check", "/games/l2");
    m_entered.wait();
    client_flow("pause", "");
    auto sleeps = m_clock.sleeps();
    m_proceed.open();
    // One more sleep shows that the worker has entered the pause loop, so the cancel has to reach
    // it there.
    m_clock.wait_for_sleeps(sleeps + 1);
    auto cancelled = client_flow("cancel", "");
    EXPECT_EQ(cancelled["state"], "download") << "cancel clears the pause at once";
    m_threads_done.wait_for(1);
    auto ended = client_flow("read", "");
    EXPECT_EQ(ended["state"], "error");
    EXPECT_EQ(ended["message"], "cancelled");
    EXPECT_EQ(ended["busy"], false);

    // Replaced only after the first thread has ended, because that thread calls through m_update.
    m_update = [](Progress& progress) -> Result<Plan> {
        // A cancel request left over from the first operation would fail here, and the state below
        // would be error instead of idle.
        KD_TRY(progress.wait_if_paused());
        return plan_with(1);
    };
    client_flow("check", "");
    // Two, as the first operation is still in the count.
    m_threads_done.wait_for(2);
    auto next = client_flow("read", "");
    EXPECT_EQ(next["state"], "idle");
    EXPECT_EQ(next["message"], "");
    EXPECT_EQ(next["missing"], 1);
}

// A cancel is taken while connecting or checking, but once the update verifies or applies it is
// ignored and the operation runs to its end. The first two cases end in error, the last two in
// ready.
TEST_F(FlowThreads, CancelActsOnlyBeforeTheUpdateVerifies)
{
    struct Case {
        const char* name;
        const char* stage; // where the update waits when cancel comes; none: it has not reported yet
        // The state in the answer to cancel. It is the same stage as before even when the cancel
        // is accepted, because the worker ends the operation later.
        std::string_view accepted_state;
        std::string_view end_state;
        std::string_view message;
    };
    const Case cases[] = {
        {"while connecting", nullptr, "connect", "error", keys::cancelled},
        {"while checking", "checking", "checking", "error", keys::cancelled},
        {"while verifying", "verify", "verify", "ready", ""},
        {"while applying", "apply", "apply", "ready", ""},
    };
    int operations = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New gates for each case; reused ones would already be open and hold nothing back.
        Gate entered, proceed;
        m_update = [&](Progress& progress) -> Result<Plan> {
            if (c.stage)
                progress.report(c.stage, 0, 1, "system/a.dll");
            entered.open();
            proceed.wait();
            // Fails only if a request was stored. An ignored cancel leaves nothing behind, so the
            // update goes on and returns its plan.
            KD_TRY(progress.wait_if_paused());
            return plan_with(0);
        };
        client_flow("check", "/games/l2");
        entered.wait();
        auto before = client_flow("read", "");
        auto answer = client_flow("cancel", "");
        EXPECT_EQ(answer["state"], c.accepted_state);
        // The expected message also tells whether the cancel counts, and with it whether the
        // serial must rise by one or stay.
        bool accepted = c.message == keys::cancelled;
        EXPECT_EQ(answer["serial"], before["serial"].get<std::uint64_t>() + (accepted ? 1 : 0));
        proceed.open();
        // The counter runs across the cases, so the fourth operation waits for a total of 4. It
        // also keeps the gates alive until the thread is done with them.
        m_threads_done.wait_for(++operations);
        auto ended = client_flow("read", "");
        EXPECT_EQ(ended["state"], c.end_state);
        EXPECT_EQ(ended["message"], c.message);
        EXPECT_EQ(ended["busy"], false);
    }
}

// Launch and watch run in one started thread, so a single count covers the whole life of the game.
TEST_F(FlowThreads, PlayWatchesTheGameUntilItEnds)
{
    // Play is accepted from installed or ready; starting from installed shows that a normal end
    // leads to ready and not back to where it began.
    reset_flow_state([](FlowState& s) { s.stage = stages::installed; });
    Gate waiting, exits;
    m_wait = [&]() -> Result<int> {
        waiting.open();
        exits.wait();
        return 0;
    };
    EXPECT_EQ(client_flow("play", "")["state"], "launch");
    waiting.wait();
    auto running = client_flow("read", "");
    EXPECT_EQ(running["state"], "running");
    EXPECT_EQ(running["gamePid"], 77);
    // Five seconds on the fake clock is longer than the 3 s that count as a normal run.
    m_clock.advance(5s);
    exits.open();
    m_threads_done.wait_for(1);
    auto ended = client_flow("read", "");
    EXPECT_EQ(ended["state"], "ready");
    // The process id is cleared with the end of the game, and the snapshot shows JSON null in its
    // place.
    EXPECT_EQ(ended["gamePid"], nullptr);
}

} // namespace
} // namespace kd::flow
