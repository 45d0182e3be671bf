#include "platform/windows/windows_platform.h"

#include "common/text_keys.h"
#include "platform/windows/win_support.h"

// The single-instance guard: an auto-reset event named after the guard in the session's own namespace. The
// process that creates it holds the guard and waits on it; a later one finds it, sets it and goes. Signals
// set before a wait are one signal, as the event stays set until one wait takes it. The event's default
// access list admits this user (and the system) only, and it goes with the last process that holds it.
namespace kd::platform {

Result<SingleInstance> WindowsPlatform::claim_instance(const std::string& name)
{
    std::wstring object = L"Local\\" + win::wide(name);
    // A backslash would name a namespace of its own.
    for (std::size_t i = 6; i < object.size(); ++i)
        if (object[i] == L'\\')
            object[i] = L'_';
    HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, object.c_str());
    if (!event)
        return win::sys_error(keys::disk, "single-instance event " + name, {}, ::GetLastError());
    win::Owned owned(event);
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        if (!::SetEvent(event))
            return win::sys_error(keys::disk, "signal the running instance", {}, ::GetLastError());
        return SingleInstance{InstanceClaim::signalled, Handle()};
    }
    return SingleInstance{InstanceClaim::first, Handle(win::native_of(owned.release()))};
}

Status WindowsPlatform::wait_instance_signal(const Handle& listener)
{
    if (::WaitForSingleObject(win::handle_of(listener.native()), INFINITE) != WAIT_OBJECT_0)
        return win::sys_error(keys::disk, "wait for instances", {}, ::GetLastError());
    return {};
}

} // namespace kd::platform
