#include "common/guarded.h"

#include <system_error>
#include <thread>

namespace kd {

namespace {

std::atomic<void (*)(const std::string&)> s_failure_hook{nullptr};

void run_body(const std::function<void()>& body) noexcept
{
    try {
        body();
    } catch (...) {
        try {
            if (auto hook = s_failure_hook.load(std::memory_order_acquire))
                hook(current_exception_text());
        } catch (...) {
            // Nothing is left to tell; the thread ends quietly.
        }
    }
}

} // namespace

std::string current_exception_text()
{
    try {
        // Rethrows the exception being handled to learn its type; with none in flight this calls
        // std::terminate.
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

bool start_guarded_thread(std::function<void()> body)
{
    try {
        // The thread owns the moved body, so it may outlive this call.
        std::thread thread([body = std::move(body)]() noexcept { run_body(body); });
        thread.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void set_thread_failure_hook(void (*hook)(const std::string& description))
{
    s_failure_hook.store(hook, std::memory_order_release);
}

} // namespace kd
