#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace kd {

// Thrown by Guarded::lock() once the value was poisoned. It is an internal failure, not a text key:
// a worker thread ends (start_guarded_thread catches it), a command answers its fallback, and on the
// main thread it is fatal.
class LockPoisoned : public std::exception {
public:
    const char* what() const noexcept override { return "lock poisoned by a failed holder"; }
};

// A value behind a mutex that stays poisoned when a holder fails: when a Lock is destroyed because an
// exception is leaving its scope, the value may be half-changed, so from then on every lock() throws
// LockPoisoned at once, in every thread, for the rest of the process. There is no way to clear it.
//
//     static Guarded<State> state;
//     {
//         auto held = state.lock();   // throws LockPoisoned when poisoned
//         held->counter += 1;         // the lock is held until `held` leaves its scope
//     }
//
// An exception thrown and caught inside the scope does not poison; only one that leaves it does.
// The mutex is not recursive: a thread that holds a Lock must not call lock() again.
template<typename T>
class Guarded {
public:
    template<typename... Args>
    explicit Guarded(Args&&... args) : m_value(std::forward<Args>(args)...) { }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    class Lock {
    public:
        Lock(Lock&& other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr)), m_lock(std::move(other.m_lock)),
              m_exceptions(other.m_exceptions) { }
        Lock& operator=(Lock&&) = delete;
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        ~Lock()
        {
            if (m_owner && std::uncaught_exceptions() > m_exceptions)
                m_owner->m_poisoned.store(true, std::memory_order_release);
        }

        T& operator*() const { return m_owner->m_value; }
        T* operator->() const { return &m_owner->m_value; }

    private:
        friend class Guarded;
        Lock(Guarded& owner, std::unique_lock<std::mutex> lock)
            : m_owner(&owner), m_lock(std::move(lock)), m_exceptions(std::uncaught_exceptions()) { }

        Guarded* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions;
    };

    // Blocks until the mutex is free; throws LockPoisoned (without blocking) once poisoned.
    Lock lock()
    {
        if (poisoned())
            throw LockPoisoned();
        std::unique_lock<std::mutex> held(m_mutex);
        if (poisoned())
            throw LockPoisoned();
        return Lock(*this, std::move(held));
    }

    bool poisoned() const { return m_poisoned.load(std::memory_order_acquire); }

private:
    std::mutex m_mutex;
    std::atomic<bool> m_poisoned{false};
    T m_value;
};

// Starts a detached thread running body. Returns false, and runs nothing, when the thread cannot be
// created. An exception leaving body is caught there and passed to the thread failure hook (if any);
// it never reaches std::terminate. The body must not rely on anything that may end before it does.
bool start_guarded_thread(std::function<void()> body);

// Called on the failing thread with the exception's message whenever a guarded thread body ends by an
// exception. Installed once at start-up, where it makes the failure fatal (with the self-test report);
// none by default, so the thread then ends quietly. The hook itself must not throw; it may end the process.
void set_thread_failure_hook(void (*hook)(const std::string& description));

// The description of the exception being handled (for use inside a catch block).
std::string current_exception_text();

} // namespace kd
