/*
 * Starts a child from a single command line, waits for it, then asks the system for its exit code,
 * times and peak working set. Windows takes one string rather than an argument array, so
 * run_measured first joins argv through append_quoted. The figures are read after the child has
 * ended, which works because its process handle is still open.
 */
#include "bench_process.h"

#include "platform/windows/win_support.h"
#include "platform/windows/windows_platform.h"

#include <windows.h>
#include <psapi.h>

namespace kd::bench {

namespace {

// A FILETIME counts ticks of 100 ns in two 32-bit halves, so 10000000 ticks make one second.
std::chrono::nanoseconds to_duration(const FILETIME& value)
{
    ULARGE_INTEGER ticks;
    ticks.LowPart = value.dwLowDateTime;
    ticks.HighPart = value.dwHighDateTime;
    return std::chrono::nanoseconds(ticks.QuadPart * 100);
}

// One argument as the C runtime of the child splits its command line back.
void append_quoted(std::wstring& line, const std::wstring& argument)
{
    if (!line.empty())
        line += L' ';
    // An empty argument must take the quoted path, or it would vanish from the line.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them. One backslash before a quote
        // becomes three and the quote, while one before a letter stays one.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // This run meets the closing quote, so it is doubled to keep that quote a delimiter: a folder
    // ending in one backslash is written with two.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

struct Handle {
    HANDLE value = nullptr;
    // Both values are skipped because CreateFileW reports failure as INVALID_HANDLE_VALUE, not
    // null.
    ~Handle()
    {
        if (value && value != INVALID_HANDLE_VALUE)
            CloseHandle(value);
    }
};

} // namespace

std::optional<RunCost> run_measured(const std::vector<std::string>& argv, bool quiet)
{
    std::wstring line;
    for (const std::string& argument : argv)
        append_quoted(line, platform::win::wide(argument));

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle null_out;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (quiet) {
        null_out.value = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
            OPEN_EXISTING, 0, nullptr);
        // This flag replaces all three streams at once, so input and error are filled with this
        // process's own handles.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = null_out.value;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION started{};
    const auto start = std::chrono::steady_clock::now();
    // CreateProcessW may write into the command line, hence the mutable buffer. Handles are
    // inherited only when quiet, for the null device.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, quiet ? TRUE : FALSE, 0, nullptr, nullptr, &startup,
            &started))
        return std::nullopt;
    Handle process{started.hProcess};
    Handle thread{started.hThread};
    WaitForSingleObject(started.hProcess, INFINITE);
    RunCost cost;
    cost.wall = std::chrono::steady_clock::now() - start;
    DWORD code = 0;
    // Each query stands alone: one that fails leaves its field at the default.
    if (GetExitCodeProcess(started.hProcess, &code))
        cost.exit_code = static_cast<int>(code);
    FILETIME created, ended, kernel, user;
    if (GetProcessTimes(started.hProcess, &created, &ended, &kernel, &user))
        cost.cpu = to_duration(kernel) + to_duration(user);
    PROCESS_MEMORY_COUNTERS memory{};
    if (GetProcessMemoryInfo(started.hProcess, &memory, sizeof memory))
        cost.peak_bytes = memory.PeakWorkingSetSize;
    return cost;
}

std::filesystem::path self_executable()
{
    std::wstring path(32768, L'\0');
    // The returned length excludes the terminator, so the resize leaves just the path.
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return std::filesystem::path(path);
}

unsigned long process_id()
{
    return GetCurrentProcessId();
}

bool peers_here()
{
    return false;
}

// The Linux run of the same benchmark settles the disks for its peers; this build has none to be fair to.
bool settle_disks()
{
    return true;
}

void install_native_platform()
{
    static platform::WindowsPlatform os;
    platform::install(&os);
}

std::uint64_t peak_resident_bytes()
{
    PROCESS_MEMORY_COUNTERS memory{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory))
        return 0;
    return memory.PeakWorkingSetSize;
}

} // namespace kd::bench
