/*
 * Stands in for a real desktop by keeping its whole state in memory behind one mutex. Operations
 * on the desktop pass through one recording step that logs the call and looks up an injected
 * failure, and then read or change the model; building the autostart command text is the
 * exception. Work for the main thread collects in a queue that runs when a test pumps it. One
 * condition variable serves the pumping thread, the held dialogs and the test waiting for such a
 * dialog. The mutex is not recursive, so code that holds it must not call another method that
 * locks it.
 */
#include "platform/fake/fake_desktop.h"

#include "common/text_keys.h"

#include <algorithm>
#include <cstdlib>

namespace kd::platform {

namespace {

// Not owned: the installed object must outlive every use through either accessor.
FakeDesktop* s_fake_desktop = nullptr;

Error window_error(std::string message)
{
    return Error{keys::disk, std::move(message)};
}

} // namespace

// Keeps the concrete type here for the test's controls and installs the same object behind
// desktop() for the code under test, so both see one state.
void install_fake_desktop(FakeDesktop& desktop)
{
    s_fake_desktop = &desktop;
    install_desktop(&desktop);
}

FakeDesktop& fake_desktop()
{
    if (!s_fake_desktop)
        std::abort();
    return *s_fake_desktop;
}

// The failure stays until reset() and is not used up by a call; a second message for the same call
// replaces the first.
void FakeDesktop::fail(DesktopCall call, std::string message)
{
    std::lock_guard lock(m_mutex);
    m_failures[call] = std::move(message);
}

// Kept apart from the messages because the autostart entry answers numbers. Only its read, write
// and remove look here, and they disregard a message set with fail().
void FakeDesktop::fail_status(DesktopCall call, std::uint32_t status)
{
    std::lock_guard lock(m_mutex);
    m_failure_statuses[call] = status;
}

std::vector<DesktopRecord> FakeDesktop::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::size_t FakeDesktop::count(DesktopCall call) const
{
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& record : m_calls)
        n += record.call == call;
    return n;
}

FakeDesktop::Window FakeDesktop::window() const
{
    std::lock_guard lock(m_mutex);
    return m_window;
}

// Replaces the whole model, the least size included, without recording a call and without holding
// the given size to that least size.
void FakeDesktop::set_window(Window window)
{
    std::lock_guard lock(m_mutex);
    m_window = window;
}

void FakeDesktop::set_monitors(std::optional<Monitor> current, std::optional<Monitor> primary)
{
    std::lock_guard lock(m_mutex);
    m_current = current;
    m_primary = primary;
}

void FakeDesktop::set_folder_answer(std::optional<Path> folder)
{
    std::lock_guard lock(m_mutex);
    m_folder_answer = std::move(folder);
}

void FakeDesktop::set_save_answer(std::optional<Path> file)
{
    std::lock_guard lock(m_mutex);
    m_save_answer = std::move(file);
}

void FakeDesktop::hold_dialogs()
{
    std::lock_guard lock(m_mutex);
    m_hold = true;
}

void FakeDesktop::release_dialogs()
{
    {
        std::lock_guard lock(m_mutex);
        m_hold = false;
    }
    // Wakes all waiters, since threads with different conditions share this variable and waking
    // just one could pick a thread whose condition is still false.
    m_changed.notify_all();
}

bool FakeDesktop::wait_for_held_dialog(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // The count can be seen above zero only while a dialog waits on the hold: a dialog that is not
    // held raises and lowers it without giving up the mutex.
    return m_changed.wait_for(lock, timeout, [&] { return m_held > 0; });
}

SaveDialog FakeDesktop::last_save_dialog() const
{
    std::lock_guard lock(m_mutex);
    return m_last_save;
}

FolderDialog FakeDesktop::last_folder_dialog() const
{
    std::lock_guard lock(m_mutex);
    return m_last_folder;
}

std::optional<std::string> FakeDesktop::autostart() const
{
    std::lock_guard lock(m_mutex);
    return m_autostart;
}

void FakeDesktop::set_autostart(std::optional<std::string> command)
{
    std::lock_guard lock(m_mutex);
    m_autostart = std::move(command);
}

void FakeDesktop::set_tray_host(bool present)
{
    std::lock_guard lock(m_mutex);
    m_tray_host = present;
}

std::size_t FakeDesktop::pump()
{
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(m_mutex);
        // Takes the whole queue and then runs it unlocked, so that tasks can call this object. A
        // task dispatched by a running task lands in the emptied queue and waits for the next
        // pump, which keeps dispatch() from running anything inside itself.
        tasks.swap(m_queue);
    }
    for (auto& task : tasks)
        task();
    return tasks.size();
}

bool FakeDesktop::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    // A fixed point in time, so waking up for tasks does not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pump();
        if (done())
            return true;
        std::unique_lock lock(m_mutex);
        // Sleeps until a task is queued or the deadline passes. A change that comes without a
        // dispatch is therefore noticed only at the next task or at the deadline, where done()
        // gets its last look.
        if (!m_changed.wait_until(lock, deadline, [&] { return !m_queue.empty(); }))
            return done();
    }
}

// Queued tasks are dropped unrun. The window returns to its defaults: hidden, at 100,100, 1240 by
// 748, with no least size. The object stays installed.
void FakeDesktop::reset()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
    m_failures.clear();
    m_failure_statuses.clear();
    m_window = Window{};
    m_current.reset();
    m_primary.reset();
    m_folder_answer.reset();
    m_save_answer.reset();
    m_last_save = SaveDialog{};
    m_last_folder = FolderDialog{};
    m_hold = false;
    m_held = 0;
    m_autostart.reset();
    m_close_handler = nullptr;
    m_tray_host = false;
    m_queue.clear();
}

// Logs before looking for a failure, so calls() and count() include the failed calls too.
std::optional<std::string> FakeDesktop::record(DesktopCall call, std::string argument)
{
    // Called with m_mutex held.
    m_calls.push_back({call, std::move(argument)});
    if (auto found = m_failures.find(call); found != m_failures.end())
        return found->second;
    return std::nullopt;
}

// Shared path of the operations that answer only a Status. An injected failure returns before the
// switch, leaving the model unchanged.
Status FakeDesktop::window_step(DesktopCall call, std::string argument)
{
    std::lock_guard lock(m_mutex);
    if (auto failure = record(call, std::move(argument)))
        return window_error(*failure);
    switch (call) {
    case DesktopCall::minimize:
        m_window.minimized = true;
        break;
    case DesktopCall::unminimize:
        m_window.minimized = false;
        break;
    case DesktopCall::show:
        m_window.visible = true;
        break;
    case DesktopCall::hide:
        m_window.visible = false;
        break;
    // The other calls that come here, such as focus or a page script, are only recorded. A close
    // request does not run the close handler either; a test fetches that with close_handler() and
    // calls it itself.
    default:
        break;
    }
    return {};
}

bool FakeDesktop::dispatch(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        // A failed hand-over is recorded, but the task is neither queued nor run.
        if (record(DesktopCall::dispatch))
            return false;
        m_queue.push_back(std::move(task));
    }
    m_changed.notify_all();
    return true;
}

Status FakeDesktop::start_drag() { return window_step(DesktopCall::start_drag); }
Status FakeDesktop::request_close() { return window_step(DesktopCall::request_close); }
Status FakeDesktop::minimize() { return window_step(DesktopCall::minimize); }
Status FakeDesktop::unminimize() { return window_step(DesktopCall::unminimize); }
Status FakeDesktop::show() { return window_step(DesktopCall::show); }
Status FakeDesktop::hide() { return window_step(DesktopCall::hide); }
Status FakeDesktop::focus() { return window_step(DesktopCall::focus); }

Result<bool> FakeDesktop::visible()
{
    std::lock_guard lock(m_mutex);
    if (auto failure = record(DesktopCall::visible))
        return window_error(*failure);
    return m_window.visible;
}

Result<bool> FakeDesktop::minimized()
{
    std::lock_guard lock(m_mutex);
    if (auto failure = record(DesktopCall::minimized))
        return window_error(*failure);
    return m_window.minimized;
}

Result<Point> FakeDesktop::outer_position()
{
    std::lock_guard lock(m_mutex);
    if (auto failure = record(DesktopCall::outer_position))
        return window_error(*failure);
    return m_window.position;
}

Result<Size> FakeDesktop::outer_size()
{
    std::lock_guard lock(m_mutex);
    if (auto failure = record(DesktopCall::outer_size))
        return window_error(*failure);
    return m_window.size;
}

Status FakeDesktop::set_size(Size size)
{
    std::lock_guard lock(m_mutex);
    if (auto failure = record(DesktopCall::set_size, std::to_string(size.width) + "x" + std::to_string(size.height)))
        return window_error(*failure);
    // The record keeps the size asked for, while the model is held to the least size in each
    // direction: with a least size of 1000x500, asking for 800x600 records "800x600" and leaves
    // the window at 1000x600.
    m_window.size = {std::max(size.width, m_window.least.width), std::max(size.height, m_window.least.height)};
    return {};
}

Status FakeDesktop::set_position(Point position)
{
    std::lock_guard lock(m_mutex);
    if (auto failure = record(DesktopCall::set_position, std::to_string(position.x) + "," + std::to_string(position.y)))
        return window_error(*failure);
    m_window.position = position;
    return {};
}

Result<std::uintptr_t> FakeDesktop::native_window()
{
    std::lock_guard lock(m_mutex);
    if (auto failure = record(DesktopCall::native_window))
        return window_error(*failure);
    // The same number on every call; no real window stands behind it.
    return std::uintptr_t{0x484C};
}

Result<std::optional<Monitor>> FakeDesktop::current_monitor()
{
    std::lock_guard lock(m_mutex);
    if (auto failure = record(DesktopCall::current_monitor))
        return window_error(*failure);
    return m_current;
}

Result<std::optional<Monitor>> FakeDesktop::primary_monitor()
{
    std::lock_guard lock(m_mutex);
    if (auto failure = record(DesktopCall::primary_monitor))
        return window_error(*failure);
    return m_primary;
}

// The member pointer selects which stored answer to give, so both dialogs share the recording and
// the hold.
std::optional<Path> FakeDesktop::dialog(DesktopCall call, const std::optional<Path> FakeDesktop::*answer)
{
    std::unique_lock lock(m_mutex);
    // The failure is settled on entry, but a failing dialog still waits out the hold before it
    // answers none.
    const bool failed = record(call).has_value();
    ++m_held;
    // Wakes wait_for_held_dialog(); the wait below then releases the mutex so that thread can see
    // the raised count.
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return !m_hold; });
    --m_held;
    if (failed)
        return std::nullopt;
    // Read after the hold ends, so an answer set while the dialog is blocked is the one returned.
    return this->*answer;
}

std::optional<Path> FakeDesktop::pick_folder(const FolderDialog& dialog_spec)
{
    {
        // Stored in a lock scope of its own, because dialog() locks the same mutex. Storing it
        // first also means that a test which has seen the dialog held can already read its texts.
        std::lock_guard lock(m_mutex);
        m_last_folder = dialog_spec;
    }
    return dialog(DesktopCall::pick_folder, &FakeDesktop::m_folder_answer);
}

std::optional<Path> FakeDesktop::save_file(const SaveDialog& dialog_spec)
{
    {
        std::lock_guard lock(m_mutex);
        m_last_save = dialog_spec;
    }
    return dialog(DesktopCall::save_file, &FakeDesktop::m_save_answer);
}

Status FakeDesktop::open_url(const std::string& url)
{
    std::lock_guard lock(m_mutex);
    if (auto failure = record(DesktopCall::open_url, url))
        return window_error(*failure);
    return {};
}

Status FakeDesktop::open_folder(const Path& folder)
{
    std::lock_guard lock(m_mutex);
    if (auto failure = record(DesktopCall::open_folder, folder.string()))
        return window_error(*failure);
    return {};
}

std::string FakeDesktop::autostart_command(const Path& program)
{
    // Touches no shared state, so it neither locks nor records. The quotes keep a path with spaces
    // together: /opt/my app/run becomes "/opt/my app/run" --tray.
    return "\"" + program.string() + "\" --tray";
}

Status FakeDesktop::check_autostart_program(const Path& program)
{
    return window_step(DesktopCall::check_autostart_program, program.string());
}

std::uint32_t FakeDesktop::read_autostart(std::string& command)
{
    std::lock_guard lock(m_mutex);
    record(DesktopCall::read_autostart);
    // An injected status wins over the model, whether or not an entry exists. The command is
    // written only on the way to status_ok, so the caller's string is untouched otherwise.
    if (auto found = m_failure_statuses.find(DesktopCall::read_autostart); found != m_failure_statuses.end())
        return found->second;
    if (!m_autostart)
        return status_not_found;
    command = *m_autostart;
    return status_ok;
}

std::uint32_t FakeDesktop::write_autostart(const std::string& command)
{
    std::lock_guard lock(m_mutex);
    record(DesktopCall::write_autostart, command);
    // The attempted command is already recorded at this point, while a failing write leaves the
    // earlier entry in place.
    if (auto found = m_failure_statuses.find(DesktopCall::write_autostart); found != m_failure_statuses.end())
        return found->second;
    m_autostart = command;
    return status_ok;
}

std::uint32_t FakeDesktop::remove_autostart()
{
    std::lock_guard lock(m_mutex);
    record(DesktopCall::remove_autostart);
    if (auto found = m_failure_statuses.find(DesktopCall::remove_autostart); found != m_failure_statuses.end())
        return found->second;
    // Removing twice answers status_ok and then status_not_found.
    if (!m_autostart)
        return status_not_found;
    m_autostart.reset();
    return status_ok;
}

Status FakeDesktop::run_page_script(const std::string& script)
{
    return window_step(DesktopCall::run_page_script, script);
}

Status FakeDesktop::set_close_handler(std::function<bool()> allow_close)
{
    std::lock_guard lock(m_mutex);
    if (auto failure = record(DesktopCall::set_close_handler))
        return window_error(*failure);
    m_close_handler = std::move(allow_close);
    return {};
}

// Hands out a copy, so the test calls the handler without the mutex held and the handler may use
// this desktop. Empty until one is set, and again after reset().
std::function<bool()> FakeDesktop::close_handler() const
{
    std::lock_guard lock(m_mutex);
    return m_close_handler;
}

bool FakeDesktop::tray_host_present()
{
    std::lock_guard lock(m_mutex);
    record(DesktopCall::tray_host_present);
    return m_tray_host;
}

void FakeDesktop::exit_application(int code)
{
    std::lock_guard lock(m_mutex);
    // Only records the code; the test process goes on and queued tasks stay queued.
    record(DesktopCall::exit_application, std::to_string(code));
}

} // namespace kd::platform
