#include "main/single_instance.h"

#include "common/process_flags.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_clock.h"
#include "support/launcher_run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kd::app {
namespace {

namespace fs = std::filesystem;
using platform::DesktopCall;

constexpr uid_t nobody = 65534;

// The watcher on its own thread, as start-up runs it. Since the real one never ends, the test ends it
// by shutting the listener down, which the watcher sees as a guard it can no longer wait on.
class Watcher {
public:
    explicit Watcher(platform::Handle listener) : m_shutdown(::dup(static_cast<int>(listener.native())))
    {
        m_thread = std::thread([listener = std::move(listener)]() mutable { single_instance_watcher(std::move(listener)); });
    }
    ~Watcher()
    {
        ::shutdown(m_shutdown, SHUT_RDWR);
        m_thread.join();
        ::close(m_shutdown);
    }

private:
    int m_shutdown;
    std::thread m_thread;
};

// A peer that connects as the user and waits until the guard's holder has taken the connection and
// closed it: after it returns, the watcher has gone through everything that came before it. 0 when it
// connected and was taken; 2 when it could not connect; 3 when it could not become that user.
int probe(const fs::path& socket_path, uid_t uid)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Raw system calls: in the child of a forked process only this thread exists.
        if (uid != ::geteuid() && (::syscall(SYS_setgid, uid) != 0 || ::syscall(SYS_setuid, uid) != 0))
            ::_exit(3);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(2);
        char byte;
        while (::read(fd, &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::size_t restores()
{
    return platform::fake_desktop().count(DesktopCall::dispatch);
}

bool wait_for_restores(std::size_t count)
{
    return platform::fake_desktop().pump_until([&] { return restores() >= count; });
}

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SingleInstance : public testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(m_runtime.path().c_str(), 0700);
        auto& fake = platform::fake();
        fake.set_env("XDG_RUNTIME_DIR", m_runtime.path().string());
        fake.set_env("TMPDIR", m_temp.path().string());
        fake.set_env("XDG_CONFIG_HOME", (m_temp / "config").string());
        // The launchers started here must never reach a desktop.
        fake.set_env("DISPLAY", std::nullopt);
        fake.set_env("WAYLAND_DISPLAY", std::nullopt);
        flags::window_revealed = false;
    }
    void TearDown() override { flags::window_revealed = false; }

    fs::path socket_path() const { return m_runtime / single_instance_name(); }

    platform::Handle claim_first()
    {
        InstanceOutcome outcome = claim_single_instance();
        EXPECT_EQ(outcome.start, InstanceStart::first);
        return std::move(outcome.listener);
    }

    // A peer of another user that the watcher takes and drops: a barrier that is never a signal itself.
    void drain_barrier()
    {
        if (::geteuid() != 0)
            return;
        ::chmod(m_runtime.path().c_str(), 0711);
        ::chmod(socket_path().c_str(), 0666);
        ASSERT_EQ(probe(socket_path(), nobody), 0);
        ASSERT_EQ(probe(socket_path(), nobody), 0);
    }

    test::TempDir m_runtime;
    test::TempDir m_temp;
};

TEST_F(SingleInstance, EachLaterStartHandsOverAndRestoresTheWindowOnce)
{
    Watcher watcher(claim_first());
    EXPECT_EQ(names_in(m_runtime.path()),
              (std::vector<std::string>{single_instance_name(), single_instance_name() + ".lock"}));
    flags::window_revealed = true;
    for (std::size_t start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        EXPECT_EQ(test::run_program(KD_LAUNCHER), 0);
        EXPECT_TRUE(wait_for_restores(start));
    }
    drain_barrier();
    EXPECT_EQ(restores(), 3u);
}

TEST_F(SingleInstance, StartsDuringTheFirstRevealAreServedAfterItAsOneRestore)
{
    test::FakeClock clock;
    Watcher watcher(claim_first());
    // The first start wakes the watcher, which then waits for the reveal.
    ASSERT_EQ(probe(socket_path(), ::geteuid()), 0);
    clock.wait_for_sleeps(1);
    EXPECT_EQ(test::run_program(KD_LAUNCHER), 0);
    EXPECT_EQ(test::run_program(KD_LAUNCHER), 0);
    EXPECT_EQ(restores(), 0u);

    flags::window_revealed = true;
    EXPECT_TRUE(wait_for_restores(2));
    drain_barrier();
    EXPECT_EQ(restores(), 2u);
}

TEST_F(SingleInstance, OnlyProcessesOfThisUserCanSignal)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a peer of another user";
    Watcher watcher(claim_first());
    flags::window_revealed = true;
    // Reachable by anyone, so that only the check of the peer's user is left to refuse it.
    ::chmod(m_runtime.path().c_str(), 0711);
    ::chmod(socket_path().c_str(), 0666);
    for (int peer = 0; peer < 3; ++peer)
        ASSERT_EQ(probe(socket_path(), nobody), 0);
    EXPECT_EQ(restores(), 0u);
    ASSERT_EQ(probe(socket_path(), ::geteuid()), 0);
    EXPECT_TRUE(wait_for_restores(1));
    drain_barrier();
    EXPECT_EQ(restores(), 1u);
}

TEST_F(SingleInstance, SelfTestInstancesNeitherTakeNorSignalTheGuard)
{
    // Without a desktop the application cannot be started, which ends each with code 1.
    auto side_by_side = [] {
        int other_code = -1;
        std::thread other([&] { other_code = test::run_program(KD_LAUNCHER, {"--self-test"}); });
        EXPECT_EQ(test::run_program(KD_LAUNCHER, {"--self-test"}), 1);
        other.join();
        EXPECT_EQ(other_code, 1);
    };
    side_by_side();
    EXPECT_TRUE(names_in(m_runtime.path()).empty());
    // They went on to build the application, and the failure is in the report.
    auto report = nlohmann::json::parse(
        test::read_file(m_temp / ("kestrova-drulk-" + std::to_string(::geteuid())) / "KestrovaDrulk-1.0.3-test.json"),
        nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report.size(), 1u);
    EXPECT_TRUE(report["error"].is_string());

    Watcher watcher(claim_first());
    flags::window_revealed = true;
    side_by_side();
    drain_barrier();
    EXPECT_EQ(restores(), 0u);
}

TEST_F(SingleInstance, AGuardLeftBehindIsTakenOverAndAForeignFileIsNot)
{
    {
        platform::Handle listener = claim_first();
        EXPECT_EQ(claim_single_instance().start, InstanceStart::handed_over);
    }
    // The holder is gone but its socket is still there: nobody answers, so the next start is the first.
    ASSERT_TRUE(fs::is_socket(socket_path()));
    {
        platform::Handle listener = claim_first();
        EXPECT_EQ(claim_single_instance().start, InstanceStart::handed_over);
    }

    fs::remove(socket_path());
    test::write_file(socket_path(), "not ours");
    EXPECT_EQ(claim_single_instance().start, InstanceStart::unguarded);
    EXPECT_EQ(test::read_file(socket_path()), "not ours");
}

TEST_F(SingleInstance, TheGuardLivesInTheRuntimeFolderOnlyWhenItIsPrivate)
{
    const fs::path private_temp = m_temp / ("kestrova-drulk-" + std::to_string(::geteuid()));
    struct Case {
        const char* name;
        std::optional<std::string> runtime;
        mode_t mode;
        bool in_runtime;
    };
    const Case cases[] = {
        {"private runtime folder", m_runtime.path().string(), 0700, true},
        {"others may enter it", m_runtime.path().string(), 0711, false},
        {"relative", "run", 0700, false},
        {"missing", (m_runtime / "gone").string(), 0700, false},
        {"unset", std::nullopt, 0700, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(m_runtime.path().c_str(), c.mode);
        platform::fake().set_env("XDG_RUNTIME_DIR", c.runtime);
        platform::Handle listener = claim_first();
        const fs::path folder = c.in_runtime ? m_runtime.path() : private_temp;
        EXPECT_TRUE(fs::is_socket(folder / single_instance_name()));
        fs::remove(folder / single_instance_name());
        fs::remove(folder / (single_instance_name() + ".lock"));
        EXPECT_TRUE(names_in(m_runtime.path()).empty());
    }
}

TEST_F(SingleInstance, AnotherUserTakingThePrivateTemporaryFolderDoesNotUndoTheGuard)
{
    const std::string own = "kestrova-drulk-" + std::to_string(::geteuid());
    ASSERT_TRUE(fs::create_directory(m_temp / own));
    ::chmod((m_temp / own).c_str(), 0700);
    ASSERT_EQ(::chown((m_temp / own).c_str(), nobody, nobody), 0) << "the tests run as root";
    platform::fake().set_env("XDG_RUNTIME_DIR", std::nullopt);
    platform::fake().set_env("XDG_CACHE_HOME", (m_temp / "cache").string());

    platform::Handle listener = claim_first();
    EXPECT_TRUE(fs::is_socket(m_temp / "cache" / own / single_instance_name()));
    EXPECT_EQ(claim_single_instance().start, InstanceStart::handed_over);
    EXPECT_TRUE(names_in(m_temp / own).empty());
}

} // namespace
} // namespace kd::app
