#include "platform/windows/windows_platform.h"

#include "common/text_keys.h"
#include "platform/windows/win_support.h"

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <bit>
#include <memory>

namespace kd::platform {

namespace {

using win::Owned;
using win::sys_error;

// The SID of the user this process runs as.
struct UserSid {
    std::vector<unsigned char> token_user; // TOKEN_USER with its SID
    PSID sid() const { return reinterpret_cast<const TOKEN_USER*>(token_user.data())->User.Sid; }
};

bool current_user(UserSid& out)
{
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return false;
    Owned token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0)
        return false;
    out.token_user.resize(size);
    return ::GetTokenInformation(token.get(), TokenUser, out.token_user.data(), size, &size) != 0;
}

std::string sid_text(PSID sid)
{
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return {};
    std::string out = win::narrow(text);
    ::LocalFree(text);
    return out;
}

struct LocalFreer {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// An access list that lets the user, and nobody else, do anything in the folder and below it.
std::unique_ptr<ACL, LocalFreer> user_only_acl(PSID user)
{
    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = GENERIC_ALL;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(user);
    PACL acl = nullptr;
    if (::SetEntriesInAclW(1, &entry, nullptr, &acl) != ERROR_SUCCESS)
        return nullptr;
    return std::unique_ptr<ACL, LocalFreer>(acl);
}

} // namespace

Result<Path> WindowsPlatform::executable_path()
{
    std::wstring buffer(512, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return sys_error(keys::disk, "executable path", {}, ::GetLastError());
        if (n < buffer.size()) {
            buffer.resize(n);
            return Path(buffer);
        }
        if (buffer.size() >= 32768)
            return fail(keys::disk, "executable path: too long");
        buffer.resize(buffer.size() * 2);
    }
}

Result<Path> WindowsPlatform::temp_dir()
{
    wchar_t base[MAX_PATH + 2] = {};
    DWORD n = ::GetTempPathW(MAX_PATH + 2, base);
    if (n == 0 || n > MAX_PATH + 1)
        return sys_error(keys::disk, "temporary folder", {}, n == 0 ? ::GetLastError() : ERROR_BUFFER_OVERFLOW);
    // The base is the user's own choice and may be reached through links; every later lookup below it refuses
    // links, so it is named by its final path.
    auto resolved = final_path(Path(std::wstring(base, n)));
    if (!resolved)
        return std::move(resolved).error();
    UserSid user;
    if (!current_user(user))
        return sys_error(keys::disk, "current user", {}, ::GetLastError());
    const std::string sid = sid_text(user.sid());
    if (sid.empty())
        return sys_error(keys::disk, "current user", {}, ::GetLastError());
    const Path dir = *resolved / win::wide("kestrova-drulk-" + sid);

    auto acl = user_only_acl(user.sid());
    if (!acl)
        return fail(keys::disk, "temporary folder " + dir.string() + ": no access list for the user");
    SECURITY_DESCRIPTOR descriptor{};
    ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    ::SetSecurityDescriptorDacl(&descriptor, TRUE, acl.get(), FALSE);
    ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    const std::wstring target = win::long_form(dir);
    if (!::CreateDirectoryW(target.c_str(), &attributes) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return sys_error(keys::disk, "mkdir", dir, ::GetLastError());

    // Whatever stands there must be a real folder of this user; its access list is then made the user's
    // alone, also when an earlier run or another program left it otherwise.
    win::Walk walk;
    if (DWORD error = win::walk(dir, walk); error != 0)
        return sys_error(keys::disk, "open temporary folder", dir, error);
    DWORD error = 0;
    Owned folder(win::open_walked(walk, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, error));
    if (!folder.valid())
        return sys_error(keys::disk, "open temporary folder", dir, error);
    FileInfo info;
    if (!win::read_info(folder.get(), info, error))
        return sys_error(keys::disk, "open temporary folder", dir, error);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR owned_descriptor = nullptr;
    error = ::GetSecurityInfo(folder.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
        nullptr, &owned_descriptor);
    std::unique_ptr<void, LocalFreer> release(owned_descriptor);
    if (error != ERROR_SUCCESS)
        return sys_error(keys::disk, "owner of", dir, error);
    if (info.kind != Kind::directory || !owner || !::EqualSid(owner, user.sid()))
        return fail(keys::disk, "temporary folder " + dir.string() + " is not private to this user");
    error = ::SetSecurityInfo(folder.get(), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl.get(), nullptr);
    if (error != ERROR_SUCCESS)
        return sys_error(keys::disk, "access list of", dir, error);
    return dir;
}

std::optional<std::string> WindowsPlatform::env(const std::string& name)
{
    const std::wstring key = win::wide(name);
    std::wstring value(64, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        DWORD n = ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return win::narrow(value);
        }
        value.resize(n);
    }
}

std::vector<std::string> WindowsPlatform::command_line()
{
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!argv)
        return arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(win::narrow(argv[i]));
    ::LocalFree(argv);
    return arguments;
}

std::uint32_t WindowsPlatform::process_id()
{
    return ::GetCurrentProcessId();
}

std::uint64_t WindowsPlatform::file_time_floor()
{
    // The system time of the current tick, less one more tick and some: the file system may stamp a
    // change with a time read a tick earlier, and under Wine stamps come from the host's coarser clock.
    constexpr std::uint64_t margin = 20 * 10'000; // 20 ms in 100-ns units
    FILETIME now {};
    ::GetSystemTimeAsFileTime(&now);
    const std::uint64_t time = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return time > margin ? time - margin : 0;
}

unsigned WindowsPlatform::processor_count()
{
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0)
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process_mask)));
    return 0;
}

} // namespace kd::platform
