#include "platform/windows/windows_platform.h"

#include "common/text_keys.h"
#include "platform/windows/win_support.h"

#include <process.h>
#include <restartmanager.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>
#include <exception>

namespace kd::platform {

namespace {

using win::Owned;
using win::sys_error;

// One argument as the C runtime's command-line parser reads it back: quoted when it holds a blank or a
// quote or is empty, backslashes doubled only where they precede a quote.
void append_argument(std::wstring& line, const std::wstring& argument)
{
    if (!line.empty())
        line.push_back(L' ');
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

// The Win32 form of an extended-length path when it fits the classic limit (which a program's own name and
// working folder are still read against), else the extended form itself.
std::wstring plain_form(const std::wstring& path)
{
    if (path.size() - 4 < MAX_PATH && path.starts_with(L"\\\\?\\") && !path.starts_with(L"\\\\?\\UNC\\"))
        return path.substr(4);
    if (path.size() - 6 < MAX_PATH && path.starts_with(L"\\\\?\\UNC\\"))
        return L"\\" + path.substr(7);
    return path;
}

// The handles a started program receives: duplicates of the standard handles made for it, and those asked
// for, inheritable only for the moment of the start.
class Inheritance {
public:
    Inheritance(const std::vector<std::intptr_t>& asked)
    {
        for (std::intptr_t native : asked) {
            HANDLE handle = win::handle_of(native);
            if (::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
                m_flagged.push_back(handle);
                add(handle);
            }
        }
    }
    Inheritance(const Inheritance&) = delete;
    Inheritance& operator=(const Inheritance&) = delete;
    ~Inheritance()
    {
        for (HANDLE handle : m_flagged)
            ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    }

    // An inheritable duplicate of a standard handle, or null when there is none.
    HANDLE standard(DWORD which)
    {
        HANDLE own = ::GetStdHandle(which);
        if (own == nullptr || own == INVALID_HANDLE_VALUE)
            return nullptr;
        HANDLE copy = nullptr;
        if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                DUPLICATE_SAME_ACCESS))
            return nullptr;
        m_copies.emplace_back(copy);
        add(copy);
        return copy;
    }

    std::vector<HANDLE>& list() { return m_list; }

private:
    void add(HANDLE handle)
    {
        if (std::find(m_list.begin(), m_list.end(), handle) == m_list.end())
            m_list.push_back(handle);
    }

    std::vector<HANDLE> m_flagged;
    std::vector<Owned> m_copies;
    std::vector<HANDLE> m_list;
};

// The attributes of a start: the handles the program inherits, and the job it starts in.
class AttributeList {
public:
    bool init(std::vector<HANDLE>& handles, HANDLE& job)
    {
        const DWORD count = (handles.empty() ? 0 : 1) + (job ? 1 : 0);
        if (count == 0)
            return true;
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        m_storage.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
        if (!::InitializeProcThreadAttributeList(list, count, 0, &size))
            return false;
        m_list = list;
        if (!handles.empty()
            && !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                handles.size() * sizeof(HANDLE), nullptr, nullptr))
            return false;
        return !job || ::UpdateProcThreadAttribute(list, 0, job_list, &job, sizeof job, nullptr, nullptr);
    }
    AttributeList() = default;
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList()
    {
        if (m_list)
            ::DeleteProcThreadAttributeList(m_list);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return m_list; }

private:
    // PROC_THREAD_ATTRIBUTE_JOB_LIST of Windows 10, which the mingw-w64 headers do not declare.
    static constexpr DWORD_PTR job_list = 0x0002000D;

    std::vector<unsigned char> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

// A process made suspended stays suspended for ever, holding its image, when the process that made it ends
// before resuming it (killed meanwhile). Until it is resumed it belongs to a job that the system ends with
// the last handle to it, which is this process's; once it runs, the job no longer ends it.
class StartGuard {
public:
    StartGuard()
    {
        Owned job(::CreateJobObjectW(nullptr, nullptr));
        if (job.valid() && set_kill_on_close(job.get(), true)) {
            m_job = std::move(job);
            m_handle = m_job.get();
        }
    }
    // The job to start in, where the attribute list reads it; null when the system made none (the start
    // then goes on without the guard).
    HANDLE& job() { return m_handle; }
    void release()
    {
        if (m_job.valid())
            (void)set_kill_on_close(m_job.get(), false);
    }

private:
    static bool set_kill_on_close(HANDLE job, bool on)
    {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = on ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0;
        return ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) != 0;
    }

    Owned m_job;
    HANDLE m_handle = nullptr;
};

// The attributes of the file a process runs from (its image), read by the path the system gives for it.
bool image_info(HANDLE process, FileInfo& out)
{
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (!::QueryFullProcessImageNameW(process, 0, image.data(), &size))
        return false;
    image.resize(size);
    Owned opened(::CreateFileW(win::long_form(Path(image)).c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
        nullptr));
    DWORD error = 0;
    return opened.valid() && win::read_info(opened.get(), out, error);
}

bool same_identity(const FileInfo& a, const FileInfo& b)
{
    return a.device == b.device && a.file_id == b.file_id;
}

// Whether the image the new process maps is the very file that is open as `program`.
bool runs_the_file(HANDLE process, HANDLE program)
{
    FileInfo started;
    FileInfo checked;
    DWORD error = 0;
    return image_info(process, started) && win::read_info(program, checked, error) && same_identity(started, checked);
}

} // namespace

Result<Process> WindowsPlatform::start_process(const StartRequest& request, std::uint32_t& error_code)
{
    return spawn(request, environment(), error_code);
}

std::vector<std::string> WindowsPlatform::environment()
{
    std::vector<std::string> entries;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (!block)
        return entries;
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1)
        entries.push_back(win::narrow(entry));
    ::FreeEnvironmentStringsW(block);
    return entries;
}

Result<Process> WindowsPlatform::spawn(const StartRequest& request, const std::vector<std::string>& environment,
    std::uint32_t& error_code)
{
    // The block the system expects: the entries sorted by name ignoring case, each ended by a NUL, and one
    // more NUL at the end.
    std::vector<std::wstring> entries;
    for (const std::string& entry : environment)
        entries.push_back(win::wide(entry));
    std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        auto name = [](const std::wstring& e) { return e.substr(0, e.find(L'=', 1)); };
        return ::CompareStringOrdinal(name(a).c_str(), -1, name(b).c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return start(request, block.c_str(), error_code);
}

Result<Process> WindowsPlatform::start(const StartRequest& request, const wchar_t* environment,
    std::uint32_t& error_code)
{
    error_code = 0;
    const Path& program = request.program.path();
    if (!request.program.valid())
        return fail(keys::disk, "start " + program.string() + ": the program is not open");
    const HANDLE program_handle = win::handle_of(request.program.native());

    // The program is named by the final path of the open file, not by the path it was opened under: the file
    // shares no writing or deletion, so that name holds the checked bytes until the handle closes.
    std::wstring image;
    DWORD error = 0;
    if (!win::final_path_of(program_handle, image, error))
        return sys_error(keys::disk, "start", program, error);
    image = plain_form(image);

    // The working folder is pinned across the start; it must be a real folder.
    auto working = open_dir(request.working_dir);
    if (!working)
        return std::move(working).error();
    std::wstring working_text;
    if (!win::final_path_of(win::handle_of(working->handle.native()), working_text, error))
        return sys_error(keys::disk, "start in", request.working_dir, error);
    working_text = plain_form(working_text);

    std::wstring line;
    append_argument(line, image);
    for (const std::string& argument : request.arguments)
        append_argument(line, win::wide(argument));

    Inheritance inheritance(request.inherited);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inheritance.standard(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = inheritance.standard(STD_OUTPUT_HANDLE);
    startup.StartupInfo.hStdError = inheritance.standard(STD_ERROR_HANDLE);
    StartGuard guard;
    AttributeList attributes;
    if (!attributes.init(inheritance.list(), guard.job()))
        return sys_error(keys::disk, "start", program, ::GetLastError());
    startup.lpAttributeList = attributes.get();

    PROCESS_INFORMATION started{};
    // Suspended until the image is proven to be the checked file.
    const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (!::CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, inheritance.list().empty() ? FALSE : TRUE,
            flags, const_cast<wchar_t*>(environment), working_text.c_str(), &startup.StartupInfo, &started)) {
        error_code = ::GetLastError();
        return sys_error(keys::disk, "start", program, error_code);
    }
    Owned process(started.hProcess);
    Owned thread(started.hThread);
    // The file shares no writing, so what was checked is what the new process maps: unless it is not the
    // file that was checked at all.
    FileInfo now;
    const bool unchanged = !request.checked
        || (win::read_info(program_handle, now, error) && same_file_unchanged(now, *request.checked));
    if (!unchanged || !runs_the_file(process.get(), program_handle)) {
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), INFINITE);
        return fail(keys::disk, "start " + program.string() + ": the started image is not the checked file");
    }
    if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        error = ::GetLastError();
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), INFINITE);
        return sys_error(keys::disk, "start", program, error);
    }
    guard.release();
    Process out;
    out.pid = started.dwProcessId;
    out.handle = Handle(win::native_of(process.release()));
    return out;
}

Result<int> WindowsPlatform::wait_process(Process& process)
{
    if (!process.handle.valid())
        return fail(keys::disk, "wait: no process");
    HANDLE handle = win::handle_of(process.handle.native());
    if (::WaitForSingleObject(handle, INFINITE) != WAIT_OBJECT_0)
        return sys_error(keys::disk, "wait for process " + std::to_string(process.pid), {}, ::GetLastError());
    DWORD code = 0;
    if (!::GetExitCodeProcess(handle, &code))
        return sys_error(keys::disk, "exit code of process " + std::to_string(process.pid), {}, ::GetLastError());
    process.handle.reset();
    process.pid = 0;
    return static_cast<int>(code);
}

Result<std::vector<ProcessEntry>> WindowsPlatform::process_list()
{
    Owned snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid())
        return sys_error(keys::disk, "process snapshot", {}, ::GetLastError());
    std::vector<ProcessEntry> entries;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    std::wstring image(32768, L'\0');
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == 0)
            continue;
        // Processes that cannot be queried (another user's, the system's) are skipped.
        Owned process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        if (!process.valid())
            continue;
        DWORD size = static_cast<DWORD>(image.size());
        if (!::QueryFullProcessImageNameW(process.get(), 0, image.data(), &size))
            continue;
        entries.push_back({entry.th32ProcessID, Path(std::wstring(image.data(), size))});
    }
    return entries;
}

namespace {

// The processes that the Restart Manager finds using the file (an open handle or a loaded module).
// Best effort: where it has nothing to say (Wine), the answer is empty.
std::vector<std::uint32_t> restart_manager_users(const std::wstring& file)
{
    DWORD session = 0;
    wchar_t key[CCH_RM_SESSION_KEY + 1] = {};
    if (::RmStartSession(&session, 0, key) != ERROR_SUCCESS)
        return {};
    std::vector<std::uint32_t> ids;
    LPCWSTR files[] = {file.c_str()};
    if (::RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        std::vector<RM_PROCESS_INFO> found(16);
        for (int round = 0; round < 4; ++round) {
            UINT needed = 0;
            UINT count = static_cast<UINT>(found.size());
            DWORD reasons = 0;
            DWORD status = ::RmGetList(session, &needed, &count, found.data(), &reasons);
            if (status == ERROR_MORE_DATA) {
                found.resize(needed + 8);
                continue;
            }
            if (status == ERROR_SUCCESS) {
                for (UINT i = 0; i < count; ++i)
                    ids.push_back(found[i].Process.dwProcessId);
            }
            break;
        }
    }
    ::RmEndSession(session);
    return ids;
}

} // namespace

Result<std::vector<std::uint32_t>> WindowsPlatform::processes_using(const Path& file)
{
    auto named = probe(file);
    if (!named)
        return std::move(named).error();
    if (named->kind != Kind::file)
        return fail(keys::disk, "no file at " + file.string());
    const std::uint32_t self = ::GetCurrentProcessId();
    // Every process whose image is this file, by identity: whatever name it was started under.
    std::vector<std::uint32_t> users;
    Owned snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid())
        return sys_error(keys::disk, "process snapshot", {}, ::GetLastError());
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == 0 || entry.th32ProcessID == self)
            continue;
        Owned process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        FileInfo image;
        if (process.valid() && image_info(process.get(), image) && same_identity(image, *named))
            users.push_back(entry.th32ProcessID);
    }
    // And those that have it open or loaded as a module, as far as the system tells.
    for (std::uint32_t pid : restart_manager_users(plain_form(win::long_form(file))))
        if (pid != self && std::find(users.begin(), users.end(), pid) == users.end())
            users.push_back(pid);
    return users;
}

Result<bool> WindowsPlatform::wait_process_exit(std::uint32_t pid, std::chrono::milliseconds limit)
{
    if (pid == 0)
        return fail(keys::disk, "open process 0: no such process id");
    Owned process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!process.valid())
        return sys_error(keys::disk, "open process " + std::to_string(pid), {}, ::GetLastError());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const DWORD wait = static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, INFINITE - 1));
        switch (::WaitForSingleObject(process.get(), wait)) {
        case WAIT_OBJECT_0:
            return true;
        case WAIT_TIMEOUT:
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            continue;
        default:
            return sys_error(keys::disk, "wait for process " + std::to_string(pid), {}, ::GetLastError());
        }
    }
}

namespace {

unsigned __stdcall run_body(void* body)
{
    try {
        (*static_cast<const std::function<void()>*>(body))();
    } catch (...) {
        // Never let the exception unwind into the thread start; the fatal-error handler sees it as current.
        std::terminate();
    }
    return 0;
}

} // namespace

Status WindowsPlatform::run_on_thread(std::size_t stack_bytes, const std::function<void()>& body)
{
    const unsigned stack = static_cast<unsigned>(std::min<std::size_t>(stack_bytes, 1u << 30));
    std::uintptr_t started = ::_beginthreadex(nullptr, stack, run_body, const_cast<std::function<void()>*>(&body),
        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (started == 0)
        return fail(keys::disk, "create thread: the system refused a new thread");
    Owned thread(reinterpret_cast<HANDLE>(started));
    if (::WaitForSingleObject(thread.get(), INFINITE) != WAIT_OBJECT_0)
        return sys_error(keys::disk, "join thread", {}, ::GetLastError());
    return {};
}

} // namespace kd::platform
