#include "main/start_up.h"

#include "common/version.h"
#include "platform/fake/fake_platform.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <thread>

namespace kd::app {
namespace {

TEST(StartUp, TheContextIsBuiltOnAThreadOfItsOwnWithAnEightMiBStack)
{
    std::size_t stack = 0;
    std::thread::id ran_on;
    ASSERT_TRUE(platform::current().run_on_thread(context_stack_bytes, [&] {
        ran_on = std::this_thread::get_id();
        pthread_attr_t attributes;
        ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attributes), 0);
        ::pthread_attr_getstacksize(&attributes, &stack);
        ::pthread_attr_destroy(&attributes);
    }));
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_GE(stack, 8u * 1024 * 1024);

    AppContext context = build_context_on_thread();
    EXPECT_EQ(context.identifier, app_identifier);
}

TEST(StartUp, AThreadThatCannotBeCreatedRunsNothing)
{
    bool ran = false;
    // No system gives a thread a stack of nearly the whole address space.
    Status created = platform::current().run_on_thread(std::size_t(1) << 62, [&] { ran = true; });
    EXPECT_FALSE(created);
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace kd::app
