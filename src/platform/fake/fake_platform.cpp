/*
 * Runs platform calls against the real system while letting a test watch them, fail them or swap
 * their answers. A file or process operation first goes through check() or check_handle(), which
 * runs a waiting hook, logs the call and looks for a due fault; without a fault the call goes on
 * to RealPlatform. Opened handles are remembered by number, so that a later read or write can be
 * matched by path. Process facts such as the id or the environment come from replacement values
 * when set. One non-recursive mutex guards this state, so code holding it must not call check(),
 * remember() or another locking member.
 */
#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <cstdlib>

// Declared at global scope because the C library's variable lives there; inside the namespace this
// would name a different one.
extern char** environ;

namespace kd::platform {

namespace {

// Kept beside the pointer given to install() so that fake() can hand out the derived type with its
// test controls.
FakePlatform* s_fake = nullptr;

// Enough for any test; a long benchmark-like run simply stops being counted.
constexpr std::size_t max_counted_calls = 1'000'000;

// A path as the tests write the text they look for in it: on Windows either separator stands for '/'.
std::string generic(std::string path)
{
#if defined(_WIN32)
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    return path;
}

// Whether a call's path (or a rename's other path) contains the text; an empty text matches every call.
bool names(const std::string& path, const std::string& other, const std::string& text)
{
    // other is empty for calls with a single path. A handle whose path is unknown arrives with an
    // empty path too, so only an empty text matches it.
    return text.empty() || generic(path).find(generic(text)) != std::string::npos
        || (!other.empty() && generic(other).find(generic(text)) != std::string::npos);
}

// T appears only in the return type and cannot be deduced, so callers name it. Operations
// returning Status use fault->error directly.
template<typename T>
Result<T> injected(const Fault& fault)
{
    return fault.error;
}

} // namespace

// Only the address is stored, so the object must outlive every later use of fake() and of the
// installed platform.
void install_fake(FakePlatform& platform)
{
    s_fake = &platform;
    install(&platform);
}

FakePlatform& fake()
{
    if (!s_fake)
        std::abort();
    return *s_fake;
}

// The index stays valid until reset() because faults are only appended; after a reset, numbering
// starts at 0 again.
std::size_t FakePlatform::inject(Fault fault)
{
    std::lock_guard lock(m_mutex);
    m_faults.push_back({std::move(fault)});
    return m_faults.size() - 1;
}

unsigned FakePlatform::failures(std::size_t fault) const
{
    std::lock_guard lock(m_mutex);
    // An index that was never given out, or that dates from before a reset, answers 0 unless a
    // newer fault has taken that number.
    return fault < m_faults.size() ? m_faults[fault].failed : 0;
}

// Counts from the log, so calls made after it reached max_counted_calls are missing here. Calls
// that a fault failed are included, since check() logs before it looks for faults.
std::size_t FakePlatform::calls(Operation operation, std::string_view path_contains) const
{
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (const Call& call : m_calls) {
        if (call.operation == operation && names(call.path, call.other, std::string(path_contains)))
            ++count;
    }
    return count;
}

std::vector<Call> FakePlatform::call_log() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

// Hooks are kept in the order added and one call uses up at most one. Two hooks for the same
// operation and path therefore run at the first and the second matching call.
void FakePlatform::before_call(Operation operation, std::string path_contains, std::function<void()> action)
{
    std::lock_guard lock(m_mutex);
    m_hooks.push_back({operation, std::move(path_contains), std::move(action)});
}

void FakePlatform::set_command_line(std::optional<std::vector<std::string>> arguments)
{
    std::lock_guard lock(m_mutex);
    m_command_line = std::move(arguments);
}

void FakePlatform::set_env(const std::string& name, std::optional<std::string> value)
{
    std::lock_guard lock(m_mutex);
    // An entry holding nullopt differs from no entry: the first hides the real variable, the
    // second lets it through. That is why clear_env() erases the entry instead of storing nullopt.
    m_env[name] = std::move(value);
}

void FakePlatform::clear_env(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    m_env.erase(name);
}

void FakePlatform::set_executable_path(std::optional<Path> path)
{
    std::lock_guard lock(m_mutex);
    m_executable_path = std::move(path);
}

void FakePlatform::set_temp_dir(std::optional<Path> path)
{
    std::lock_guard lock(m_mutex);
    m_temp_dir = std::move(path);
}

void FakePlatform::set_process_id(std::optional<std::uint32_t> pid)
{
    std::lock_guard lock(m_mutex);
    m_process_id = pid;
}

void FakePlatform::set_processor_count(std::optional<unsigned> count)
{
    std::lock_guard lock(m_mutex);
    m_processor_count = count;
}

void FakePlatform::set_free_space(std::optional<std::uint64_t> bytes)
{
    std::lock_guard lock(m_mutex);
    m_free_space = bytes;
}

void FakePlatform::set_replaces_running_program(std::optional<bool> replaces)
{
    std::lock_guard lock(m_mutex);
    m_replaces_running_program = replaces;
}

// m_open_paths is left alone: handles opened before the reset may still be in use, and their later
// reads and writes still need a path to match. Entries go away in close_native().
void FakePlatform::reset()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
    m_hooks.clear();
    m_calls.clear();
    m_command_line.reset();
    m_env.clear();
    m_executable_path.reset();
    m_temp_dir.reset();
    m_process_id.reset();
    m_processor_count.reset();
    m_free_space.reset();
    m_replaces_running_program.reset();
    m_values.reset();
    m_real_client_values = false;
}

// Takes the mutex twice, with the hook's action in between. Because the action runs before the
// call is logged and matched, a fault it injects can already fail this same call, and calls it
// makes through the fake appear earlier in the log.
std::optional<Fault> FakePlatform::check(Operation operation, const std::string& path, const std::string& other)
{
    std::function<void()> action;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_hooks.begin(); it != m_hooks.end(); ++it) {
            if (it->operation == operation && names(path, other, it->path_contains)) {
                // The action is moved out and its hook erased before it runs, so a nested call of
                // the same operation cannot trigger it again. Breaking off at once also matters,
                // as erase() invalidates the iterator.
                action = std::move(it->action);
                m_hooks.erase(it);
                break;
            }
        }
    }
    // The mutex is free here; an action that calls back into the fake would otherwise deadlock.
    if (action)
        action();

    std::lock_guard lock(m_mutex);
    // A full log stops growing, but the fault counters below keep advancing, so injected failures
    // still happen on time.
    if (m_calls.size() < max_counted_calls)
        m_calls.push_back({operation, path, other});
    // Faults are tried in the order injected and the first one due wins. Those before it have
    // counted this call as seen, those after it have not, which shifts their skip count when
    // several match the same calls.
    for (auto& active : m_faults) {
        const Fault& fault = active.fault;
        if (fault.operation != operation || !names(path, other, fault.path_contains))
            continue;
        // Takes the number of earlier matches, then counts this one. With skip 2 and times 1,
        // calls with seen 0 and 1 pass, seen 2 fails, and seen 3 passes again because 3 - 2 >= 1.
        unsigned seen = active.seen++;
        if (seen < fault.skip)
            continue;
        // The check above guarantees seen >= skip, so the unsigned subtraction cannot wrap around.
        if (fault.times != 0 && seen - fault.skip >= fault.times)
            continue;
        ++active.failed;
        return fault;
    }
    return std::nullopt;
}

// Translates the handle to the path it was opened with, then lets go of the mutex because check()
// locks it itself. An unknown handle is still logged, with an empty path.
std::optional<Fault> FakePlatform::check_handle(Operation operation, std::intptr_t native)
{
    std::string path;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_open_paths.find(native); it != m_open_paths.end())
            path = it->second;
    }
    return check(operation, path);
}

void FakePlatform::remember(std::intptr_t native, const Path& path)
{
    std::lock_guard lock(m_mutex);
    // Assignment replaces any older entry, since the system reuses handle numbers after a close.
    m_open_paths[native] = path.string();
}

// Passes an open's result through unchanged and records the path on success. A failed open has no
// handle to record.
template<typename T>
Result<T> FakePlatform::opened(Result<T> result, const Path& path)
{
    if (!result)
        return result;
    // A Dir keeps its handle in a member while a File gives the number itself; if constexpr
    // compiles only the branch that fits T.
    if constexpr (std::is_same_v<T, Dir>)
        remember(result->handle.native(), path);
    else
        remember(result->native(), path);
    return result;
}

Result<FileInfo> FakePlatform::probe(const Path& path)
{
    if (auto fault = check(Operation::probe, path.string()))
        return injected<FileInfo>(*fault);
    return RealPlatform::probe(path);
}

Result<Dir> FakePlatform::open_dir(const Path& path)
{
    if (auto fault = check(Operation::open_dir, path.string()))
        return injected<Dir>(*fault);
    return opened(RealPlatform::open_dir(path), path);
}

Status FakePlatform::create_dir(const Path& path)
{
    if (auto fault = check(Operation::create_dir, path.string()))
        return fault->error;
    return RealPlatform::create_dir(path);
}

Result<File> FakePlatform::open_read(const Path& path)
{
    if (auto fault = check(Operation::open_read, path.string()))
        return injected<File>(*fault);
    return opened(RealPlatform::open_read(path), path);
}

Result<File> FakePlatform::create_new(const Path& path)
{
    if (auto fault = check(Operation::create_new, path.string()))
        return injected<File>(*fault);
    return opened(RealPlatform::create_new(path), path);
}

Result<File> FakePlatform::open_lock_file(const Path& path)
{
    if (auto fault = check(Operation::open_lock_file, path.string()))
        return injected<File>(*fault);
    return opened(RealPlatform::open_lock_file(path), path);
}

// Both paths go to check(), so a fault or hook can name either the source or the target.
Status FakePlatform::rename_replace(const Path& from, const Path& to)
{
    if (auto fault = check(Operation::rename_replace, from.string(), to.string()))
        return fault->error;
    return RealPlatform::rename_replace(from, to);
}

Status FakePlatform::rename_no_replace(const Path& from, const Path& to)
{
    if (auto fault = check(Operation::rename_no_replace, from.string(), to.string()))
        return fault->error;
    return RealPlatform::rename_no_replace(from, to);
}

Status FakePlatform::remove_file(const Path& path)
{
    if (auto fault = check(Operation::remove_file, path.string()))
        return fault->error;
    return RealPlatform::remove_file(path);
}

Status FakePlatform::remove_empty_dir(const Path& path)
{
    if (auto fault = check(Operation::remove_empty_dir, path.string()))
        return fault->error;
    return RealPlatform::remove_empty_dir(path);
}

Result<std::vector<std::string>> FakePlatform::list_dir(const Path& path)
{
    if (auto fault = check(Operation::list_dir, path.string()))
        return injected<std::vector<std::string>>(*fault);
    return RealPlatform::list_dir(path);
}

Result<Path> FakePlatform::final_path(const Path& path)
{
    if (auto fault = check(Operation::final_path, path.string()))
        return injected<Path>(*fault);
    return RealPlatform::final_path(path);
}

// The fault is looked up first, so an injected failure wins over a replacement set with
// set_free_space(). executable_path() and temp_dir() keep the same order.
Result<std::uint64_t> FakePlatform::free_space(const Path& path)
{
    if (auto fault = check(Operation::free_space, path.string()))
        return injected<std::uint64_t>(*fault);
    {
        std::lock_guard lock(m_mutex);
        if (m_free_space)
            return *m_free_space;
    }
    return RealPlatform::free_space(path);
}

Result<Path> FakePlatform::executable_path()
{
    // There is no path to match, so only faults and hooks with an empty path_contains apply.
    if (auto fault = check(Operation::executable_path, {}))
        return injected<Path>(*fault);
    {
        std::lock_guard lock(m_mutex);
        if (m_executable_path)
            return *m_executable_path;
    }
    return RealPlatform::executable_path();
}

Result<Path> FakePlatform::temp_dir()
{
    if (auto fault = check(Operation::temp_dir, {}))
        return injected<Path>(*fault);
    {
        std::lock_guard lock(m_mutex);
        if (m_temp_dir)
            return *m_temp_dir;
    }
    return RealPlatform::temp_dir();
}

// Not an Operation: it is neither logged nor open to faults. A found entry is returned even when
// it holds nullopt, which reports the variable as unset without asking the real platform.
std::optional<std::string> FakePlatform::env(const std::string& name)
{
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_env.find(name); it != m_env.end())
            return it->second;
    }
    return RealPlatform::env(name);
}

std::vector<std::string> FakePlatform::command_line()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_command_line)
            return *m_command_line;
    }
    return RealPlatform::command_line();
}

std::uint32_t FakePlatform::process_id()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_process_id)
            return *m_process_id;
    }
    return RealPlatform::process_id();
}

unsigned FakePlatform::processor_count()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_processor_count)
            return *m_processor_count;
    }
    return RealPlatform::processor_count();
}

Result<Process> FakePlatform::start_process(const StartRequest& request, std::uint32_t& error_code)
{
    // The working directory takes the place of the second path, so a fault can pick a start by its
    // program or by its folder.
    if (auto fault = check(Operation::start_process, request.program.path().string(), request.working_dir.string())) {
        // The caller reads the system code through this reference, so an injected failure has to
        // fill it in as well.
        error_code = fault->error_code;
        return injected<Process>(*fault);
    }
    return spawn(request, environment(), error_code);
}

// Started programs see the replaced environment, as they would see the launcher's own.
std::vector<std::string> FakePlatform::environment()
{
    std::vector<std::string> entries;
    std::lock_guard lock(m_mutex);
    // Real variables with an entry in m_env are left out here and the replacements added
    // afterwards, so no name appears twice. With A=1 and B=2 in the process, A replaced by 3 and B
    // by nullopt, the result holds just A=3.
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text = *entry;
        std::string name(text.substr(0, text.find('=')));
        if (!m_env.contains(name))
            entries.emplace_back(text);
    }
    for (const auto& [name, value] : m_env)
        if (value)
            entries.push_back(name + "=" + *value);
    return entries;
}

Result<int> FakePlatform::wait_process(Process& process)
{
    if (auto fault = check(Operation::wait_process, {}))
        return injected<int>(*fault);
    return RealPlatform::wait_process(process);
}

Result<std::vector<ProcessEntry>> FakePlatform::process_list()
{
    if (auto fault = check(Operation::process_list, {}))
        return injected<std::vector<ProcessEntry>>(*fault);
    return RealPlatform::process_list();
}

Result<std::vector<std::uint32_t>> FakePlatform::processes_using(const Path& file)
{
    if (auto fault = check(Operation::processes_using, file.string()))
        return injected<std::vector<std::uint32_t>>(*fault);
    return RealPlatform::processes_using(file);
}

void FakePlatform::close_native(std::intptr_t native) noexcept
{
    {
        // The path is forgotten before the real close. Once closed, the number may be given at
        // once to an open on another thread, and erasing afterwards could drop that new file's
        // path.
        std::lock_guard lock(m_mutex);
        m_open_paths.erase(native);
    }
    RealPlatform::close_native(native);
}

Result<std::size_t> FakePlatform::read(std::intptr_t native, std::span<std::byte> buffer)
{
    if (auto fault = check_handle(Operation::read, native))
        return injected<std::size_t>(*fault);
    return RealPlatform::read(native, buffer);
}

Status FakePlatform::write(std::intptr_t native, std::span<const std::byte> bytes)
{
    if (auto fault = check_handle(Operation::write, native))
        return fault->error;
    return RealPlatform::write(native, bytes);
}

Status FakePlatform::flush(std::intptr_t native)
{
    if (auto fault = check_handle(Operation::flush, native))
        return fault->error;
    return RealPlatform::flush(native);
}

Status FakePlatform::seek(std::intptr_t native, std::uint64_t offset)
{
    if (auto fault = check_handle(Operation::seek, native))
        return fault->error;
    return RealPlatform::seek(native, offset);
}

Result<FileInfo> FakePlatform::info(std::intptr_t native)
{
    if (auto fault = check_handle(Operation::info, native))
        return injected<FileInfo>(*fault);
    return RealPlatform::info(native);
}

Status FakePlatform::flush_dir(const Path& folder)
{
    if (auto fault = check(Operation::flush_dir, folder.string()))
        return fault->error;
    return RealPlatform::flush_dir(folder);
}

// Matched by the target's remembered path; the source path is not looked at.
Status FakePlatform::copy_mode(const Path& source, std::intptr_t target)
{
    if (auto fault = check_handle(Operation::copy_mode, target))
        return fault->error;
    return RealPlatform::copy_mode(source, target);
}

Status FakePlatform::remove_open_file(const File& file)
{
    // The File carries its own path, so the handle table is not needed here.
    if (auto fault = check(Operation::remove_open_file, file.path().string()))
        return fault->error;
    return RealPlatform::remove_open_file(file);
}

Status FakePlatform::link_no_replace(const Path& from, const Path& to)
{
    if (auto fault = check(Operation::link_no_replace, from.string(), to.string()))
        return fault->error;
    return RealPlatform::link_no_replace(from, to);
}

// Counted and failed as a rename_replace of the file's path.
Status FakePlatform::rename_open_file(File& file, const Path& to)
{
    if (auto fault = check(Operation::rename_replace, file.path().string(), to.string()))
        return fault->error;
    return RealPlatform::rename_open_file(file, to);
}

bool FakePlatform::replaces_running_program() const
{
    std::lock_guard lock(m_mutex);
    // The argument of value_or is evaluated first, so the real platform is asked even when a
    // replacement is set.
    return m_replaces_running_program.value_or(RealPlatform::replaces_running_program());
}

Status FakePlatform::flush_files(std::span<const std::intptr_t> natives)
{
    // All handles are checked before the real flush starts, so a fault on one means none is passed
    // on. For three handles with a fault on the second, two flushes are logged and the third is
    // not.
    for (std::intptr_t native : natives) {
        if (auto fault = check_handle(Operation::flush, native))
            return fault->error;
    }
    return RealPlatform::flush_files(natives);
}

Result<File> FakePlatform::open_to_flush(const Path& path)
{
    if (auto fault = check(Operation::open_to_flush, path.string()))
        return injected<File>(*fault);
    return opened(RealPlatform::open_to_flush(path), path);
}

} // namespace kd::platform
