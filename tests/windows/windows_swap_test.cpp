// The launcher's own update on Windows, on disk and with real processes: a small program that links the
// self-update code (tests/release/swap_probe.cpp) runs as Kestrova-Drulk.exe, installs a newer build of
// itself from the loopback update host and restarts it, the new build waiting on the old process; and the
// old process killed at random moments of the swap, after which the folder must hold a build that starts.
#include "common/hex.h"
#include "common/sha256.h"
#include "previous/previous_launchers.h"
#include "support/file_wait.h"
#include "support/http_server.h"
#include "support/launcher_release.h"
#include "support/temp_dir.h"
#include "support/words.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

namespace kd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct HandleCloser {
    void operator()(HANDLE handle) const
    {
        if (handle && handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
    }
};
using Owned = std::unique_ptr<void, HandleCloser>;

std::wstring wide(const std::string& text)
{
    std::wstring out(text.size(), L'\0');
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
        static_cast<int>(out.size()));
    out.resize(n > 0 ? n : 0);
    return out;
}

// This process's environment with some variables replaced (an empty value removes one).
std::wstring environment_with(const std::map<std::wstring, std::wstring>& changes)
{
    std::wstring block;
    wchar_t* own = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = own; *entry; entry += std::wcslen(entry) + 1) {
        std::wstring text(entry);
        const std::wstring name = text.substr(0, text.find(L'=', 1));
        bool changed = false;
        for (const auto& change : changes)
            changed = changed || ::CompareStringOrdinal(name.c_str(), -1, change.first.c_str(), -1, TRUE) == CSTR_EQUAL;
        if (!changed)
            block += text + L'\0';
    }
    ::FreeEnvironmentStringsW(own);
    for (const auto& [name, value] : changes)
        if (!value.empty())
            block += name + L"=" + value + L'\0';
    return block + L'\0';
}

// A started program whose standard input and output are pipes of this test: its output (and that of the
// programs it starts, which inherit it) read line by line; the output ends once every one of them has ended.
class Child {
public:
    Child(const fs::path& program, const std::vector<std::string>& arguments, const std::wstring& environment,
        const fs::path& working)
    {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE input_read = nullptr, input_write = nullptr, output_read = nullptr, output_write = nullptr;
        if (!::CreatePipe(&input_read, &input_write, &inheritable, 0)
            || !::CreatePipe(&output_read, &output_write, &inheritable, 0)) {
            ADD_FAILURE() << "no pipe: " << ::GetLastError();
            return;
        }
        Owned child_input(input_read), child_output(output_write);
        m_input.reset(input_write);
        m_output.reset(output_read);
        ::SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);

        std::wstring line = L"\"" + program.wstring() + L"\"";
        for (const std::string& argument : arguments)
            line += L" \"" + wide(argument) + L"\"";
        // The pipe ends alone are inherited, not the loopback host's sockets.
        HANDLE inherited[] = {input_read, output_write};
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<unsigned char> storage(size);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)
            || !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                sizeof inherited, nullptr, nullptr)) {
            ADD_FAILURE() << "no attribute list: " << ::GetLastError();
            return;
        }
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = input_read;
        startup.StartupInfo.hStdOutput = output_write;
        startup.StartupInfo.hStdError = output_write;
        startup.lpAttributeList = attributes;
        PROCESS_INFORMATION started{};
        const BOOL made = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
            CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, const_cast<wchar_t*>(environment.c_str()),
            working.c_str(), &startup.StartupInfo, &started);
        ::DeleteProcThreadAttributeList(attributes);
        if (!made) {
            ADD_FAILURE() << "cannot start " << program.string() << ": " << ::GetLastError();
            return;
        }
        ::CloseHandle(started.hThread);
        m_process.reset(started.hProcess);
        m_pid = started.dwProcessId;
        m_reader = std::thread([this] { read_all(); });
    }
    ~Child()
    {
        if (m_process && ::WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT)
            ::TerminateProcess(m_process.get(), 1);
        m_input.reset();
        if (m_reader.joinable())
            m_reader.join();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    DWORD pid() const { return m_pid; }
    bool started() const { return m_process != nullptr; }

    // The next line of output, or nothing when the output ended or the limit passed.
    std::optional<std::string> read_line(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return m_text.find('\n') != std::string::npos || m_ended; });
        auto end = m_text.find('\n');
        if (end == std::string::npos)
            return std::nullopt;
        std::string line = m_text.substr(0, end);
        m_text.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
    // Whether the output ended (every writer gone) within the limit; what was left unread is dropped.
    bool wait_output_end(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_ended; });
    }

    void close_input() { m_input.reset(); }
    void kill() { ::TerminateProcess(m_process.get(), 9); }
    // The exit code, or nothing when the process still runs at the limit.
    std::optional<DWORD> wait(std::chrono::milliseconds limit)
    {
        if (::WaitForSingleObject(m_process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        ::GetExitCodeProcess(m_process.get(), &code);
        return code;
    }

private:
    void read_all()
    {
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(m_output.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
            std::lock_guard lock(m_mutex);
            m_text.append(buffer, got);
            m_changed.notify_all();
        }
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }

    Owned m_process;
    Owned m_input;
    Owned m_output;
    DWORD m_pid = 0;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_text;
    bool m_ended = false;
};

std::optional<DWORD> exit_code_of(DWORD pid, std::chrono::milliseconds limit)
{
    Owned process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process || ::WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    return code;
}

// One launcher folder with the old build as Kestrova-Drulk.exe, and the update host that offers the new one.
class WindowsSwap : public testing::Test {
protected:
    WindowsSwap()
    {
        spec.version = "2.0.0";
        spec.package = new_build;
        test::publish_release(host, keys, spec);
    }

    // A fresh launcher folder holding the old build; the probe's own temporary and working folders.
    void prepare(const std::string& name)
    {
        app = folder / name / "app";
        exe = app / "Kestrova-Drulk.exe";
        test::write_file(exe, old_build);
        fs::create_directories(folder / name / "tmp");
        fs::create_directories(folder / name / "working");
        environment = environment_with({{L"TMP", (folder / name / "tmp").wstring()},
            {L"TEMP", (folder / name / "tmp").wstring()}, {L"KD_SWAP_PROBE_HOLD", hold},
            {L"KD_SWAP_PROBE_REPORT", L"1"}});
        working = folder / name / "working";
    }
    std::unique_ptr<Child> start_update()
    {
        return std::make_unique<Child>(exe,
            std::vector<std::string>{"update", host.base_url(), hex_lower(keys.release.public_key()),
                keys.plugin().public_key, "2.0.0"},
            environment, working);
    }
    fs::path swap_file(DWORD pid, const char* kind) const
    {
        return app / (".kd-" + std::to_string(pid) + "." + kind);
    }
    // Which build the file holds: "old build", "new build", "none" when it is absent, else "other".
    static std::string which(const fs::path& path)
    {
        if (!fs::exists(path))
            return "none";
        const std::string bytes = test::read_file(path);
        return bytes == old_build ? "old build" : bytes == new_build ? "new build" : "other";
    }
    // Whether the file starts as a program and says so (the probe's usage, exit code 2).
    bool starts(const fs::path& program)
    {
        Child child(program, {}, environment, app);
        if (!child.started())
            return false;
        auto line = child.read_line(60s);
        return line && line->starts_with("usage:") && child.wait(60s) == 2u;
    }

    static inline const std::string program = test::read_file(KD_SWAP_PROBE);
    static inline const std::string old_build = program + "\n# old build\n";
    static inline const std::string new_build = program + "\n# new build\n";

    test::TempDir folder;
    test::HttpServer host;
    test::LauncherKeys keys;
    test::ReleaseSpec spec;
    std::wstring hold;
    fs::path app;
    fs::path exe;
    fs::path working;
    std::wstring environment;
};

TEST_F(WindowsSwap, TheNewBuildTakesOverAndWaitsForTheOldProcess)
{
    ASSERT_FALSE(program.empty());
    prepare("update");
    auto old = start_update();
    ASSERT_TRUE(old->started());

    // Both builds write to the same output; the new one may speak first.
    bool swapped = false;
    DWORD new_pid = 0;
    std::string new_folder;
    while (!swapped || new_pid == 0) {
        auto line = old->read_line(60s);
        ASSERT_TRUE(line) << "the update did not report both builds";
        auto said = test::words(*line);
        ASSERT_FALSE(said.empty());
        if (said[0] == "swapped")
            swapped = true;
        else if (said[0] == "started" && said.size() == 3) {
            // The new build saw exactly "--after-launcher-update <pid>": nothing else enters its wait.
            EXPECT_EQ(said[2], std::to_string(old->pid())) << "the new build names the old process";
            new_pid = static_cast<DWORD>(std::stoul(said[1]));
        } else if (said[0] == "folder") {
            new_folder = line->substr(7);
        } else if (said[0] != "moves")
            FAIL() << *line;
    }
    std::error_code unknown;
    EXPECT_TRUE(fs::equivalent(new_folder, app, unknown)) << new_folder << ": the new build starts in its own folder";
    Owned new_process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, new_pid));
    ASSERT_TRUE(new_process) << "the new build is gone before the old one ended";

    // The new build is on disk under the program's name, the old one beside it under the previous name.
    EXPECT_EQ(which(exe), "new build");
    EXPECT_EQ(which(swap_file(old->pid(), "previous")), "old build");
    EXPECT_FALSE(fs::exists(swap_file(old->pid(), "pending")));

    // The old build still runs from the previous file: Windows keeps a running image, so the removal of
    // earlier builds leaves it; once the old process has ended, the same scan removes it.
    const std::vector<previous::PreviousBuild> known{{old_build.size(), sha256_hex(old_build)}};
    EXPECT_EQ(previous::previous_builds_scan(exe, known), 0u);
    EXPECT_EQ(which(swap_file(old->pid(), "previous")), "old build");

    old->close_input();
    EXPECT_EQ(old->wait(60s), 0u) << "the old build ends after the update";
    // Its end is what the new build waited for: it reports the old process gone, never still running.
    auto waited = old->read_line(60s);
    ASSERT_TRUE(waited);
    EXPECT_EQ(*waited, "waited " + std::to_string(old->pid()) + " gone # new build");
    EXPECT_EQ(exit_code_of(new_pid, 60s), 0u);

    EXPECT_EQ(previous::previous_builds_scan(exe, known), 1u);
    EXPECT_FALSE(fs::exists(swap_file(old->pid(), "previous")));
    EXPECT_EQ(which(exe), "new build");
}

TEST_F(WindowsSwap, BetweenTheTwoMovesOnlyThePreviousNameHoldsTheOldBuild)
{
    // Windows replaces no running image, so the old build moves away before the new one takes its name:
    // a kill in between leaves the launcher's name empty, with both builds whole beside it.
    hold = L"between-moves";
    prepare("between");
    auto old = start_update();
    auto line = old->read_line(60s);
    ASSERT_TRUE(line);
    ASSERT_EQ(*line, "between");
    old->kill();
    ASSERT_TRUE(old->wait(60s));
    EXPECT_EQ(which(exe), "none");
    EXPECT_EQ(which(swap_file(old->pid(), "previous")), "old build");
    EXPECT_EQ(which(swap_file(old->pid(), "pending")), "new build");
    EXPECT_TRUE(starts(swap_file(old->pid(), "previous")));
}

TEST_F(WindowsSwap, AKillAtAnyMomentOfTheSwapLeavesABuildThatStarts)
{
    // How long the swap takes from the pending file's creation to its end, learnt from one update.
    prepare("measure");
    std::chrono::microseconds swap_time{};
    std::string moves;
    {
        auto old = start_update();
        ASSERT_TRUE(test::wait_for_file(swap_file(old->pid(), "pending"), 60s));
        const auto from = std::chrono::steady_clock::now();
        // The new build's "started" may come first; "moves" follows "swapped".
        for (bool swapped = false; !swapped || moves.empty();) {
            auto line = old->read_line(60s);
            ASSERT_TRUE(line) << "the update did not end";
            ASSERT_FALSE(line->starts_with("failed")) << *line;
            if (*line == "swapped") {
                swapped = true;
                swap_time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - from);
            } else if (line->starts_with("moves ")) {
                moves = line->substr(6);
            }
        }
        old->close_input();
        ASSERT_TRUE(old->wait_output_end(60s));
    }

    std::map<std::string, int> outcomes;
    for (unsigned seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        prepare("kill-" + std::to_string(seed));
        std::mt19937 random(seed);
        const std::chrono::microseconds delay(
            std::uniform_int_distribution<long long>(0, swap_time.count() * 5 / 4)(random));
        auto old = start_update();
        ASSERT_TRUE(test::wait_for_file(swap_file(old->pid(), "pending"), 60s));
        const auto at = std::chrono::steady_clock::now() + delay;
        while (std::chrono::steady_clock::now() < at) {
        }
        old->kill();
        ASSERT_TRUE(old->wait(60s));
        // A new build started before the kill ends once it has seen the old process gone.
        old->close_input();
        ASSERT_TRUE(old->wait_output_end(60s)) << "a build still runs after the kill";

        const std::string under_name = which(exe);
        const std::string previous = which(swap_file(old->pid(), "previous"));
        const std::string pending = which(swap_file(old->pid(), "pending"));
        std::string outcome;
        if (under_name == "old build" && previous == "none")
            outcome = "before the moves (old build under the name)";
        else if (under_name == "new build" && previous == "old build" && pending == "none")
            outcome = "after the moves (new build under the name, old one as .previous)";
        else if (under_name == "none" && previous == "old build" && pending == "new build")
            outcome = "between the moves (name empty, old build as .previous)";
        else
            FAIL() << "name: " << under_name << ", previous: " << previous << ", pending: " << pending;
        ++outcomes[outcome];
        if (under_name != "none")
            EXPECT_TRUE(starts(exe)) << outcome;
        else
            EXPECT_TRUE(starts(swap_file(old->pid(), "previous"))) << outcome;
    }
    std::ostringstream summary;
    // The launcher's name is empty from the end of the first move to the end of the second.
    const auto split = moves.find(' ');
    summary << "swap " << swap_time.count() << " us from the pending file to its end; old build moved in "
            << moves.substr(0, split) << " us, the name empty for at most " << moves.substr(split + 1)
            << " us (the new build's move); kills:";
    for (const auto& [outcome, count] : outcomes)
        summary << " " << count << " " << outcome << ";";
    std::printf("%s\n", summary.str().c_str());
    RecordProperty("kills", summary.str());
}

} // namespace
} // namespace kd
