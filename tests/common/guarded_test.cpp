/*
 * Exercises a value wrapper whose lock stays refused once a holder leaves by exception, and a
 * thread starter that hands the text of an escaped exception to a hook. The lock tests keep their
 * state local. The thread test gets its result through two file-level variables, which the hook
 * fills and the test reads after waiting on a promise.
 */
#include "common/guarded.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <stdexcept>

namespace kd {
namespace {

TEST(Guarded, HolderLeavingByExceptionPoisonsForGood)
{
    Guarded<int> value(1);
    {
        auto held = value.lock();
        try {
            throw std::runtime_error("handled inside");
        } catch (const std::runtime_error&) {
        }
        *held = 2;
    }
    EXPECT_FALSE(value.poisoned()) << "an exception caught inside the scope does not poison";
    EXPECT_EQ(*value.lock(), 2);

    EXPECT_THROW(
        {
            auto held = value.lock();
            *held = 3;
            throw std::runtime_error("holder fails");
        },
        std::runtime_error);
    EXPECT_TRUE(value.poisoned());
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_THROW(value.lock(), LockPoisoned);

    // Another thread fails at once as well.
    auto other = std::async(std::launch::async, [&] {
        try {
            // The lock is asked for on another thread, and the outcome travels back as the
            // future's value, so the assertion runs on the test's own thread.
            value.lock();
            return false;
        } catch (const LockPoisoned&) {
            return true;
        }
    });
    EXPECT_TRUE(other.get());
}

TEST(Guarded, MovedLockStillPoisonsOnce)
{
    Guarded<int> value(0);
    EXPECT_THROW(
        {
            auto first = value.lock();
            auto second = std::move(first); // only the live lock may poison or unlock
            throw std::runtime_error("fails");
        },
        std::runtime_error);
    EXPECT_THROW(value.lock(), LockPoisoned);
}

std::string s_failure;
std::promise<void>* s_failed = nullptr;

void record_failure(const std::string& description)
{
    // The text is written before the promise is set, so the waiting test sees the finished string.
    s_failure = description;
    s_failed->set_value();
}

TEST(GuardedThread, RunsBodyAndContainsItsFailure)
{
    std::promise<int> ran;
    ASSERT_TRUE(start_guarded_thread([&] { ran.set_value(7); }));
    EXPECT_EQ(ran.get_future().get(), 7);

    std::promise<void> failed;
    // The pointer must be set before the hook is installed and the thread starts, because the hook
    // dereferences it unchecked.
    s_failed = &failed;
    set_thread_failure_hook(record_failure);
    ASSERT_TRUE(start_guarded_thread([] { throw std::runtime_error("boom"); }));
    failed.get_future().get();
    set_thread_failure_hook(nullptr);
    EXPECT_EQ(s_failure, "boom");
}

} // namespace
} // namespace kd
