// The launcher as it ships, in a build for the tests whose platform also starts a guarded thread that
// throws once start-up comes to build its context (its fatal-error handling is installed by then). The
// main thread then holds still, as it would in the event loop, so whatever ends the process is the
// failed thread.
#include "common/guarded.h"
#include "main/fatal_error.h"
#include "main/start_up.h"
#include "platform/linux/linux_platform.h"

#include <future>
#include <stdexcept>

namespace {

class FailingThreadPlatform : public kd::platform::LinuxPlatform {
public:
    kd::Status run_on_thread(std::size_t, const std::function<void()>&) override
    {
        (void)kd::start_guarded_thread([] {
            kd::app::set_thread_label("failing");
            throw std::runtime_error("thrown on a worker thread");
        });
        std::promise<void> never;
        never.get_future().wait();
        return {};
    }
};

} // namespace

int main()
{
    static FailingThreadPlatform os;
    kd::app::run_program(os);
}
