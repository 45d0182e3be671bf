#include "main/start_up.h"

#include "common/build_data.h"
#include "main/after_update_wait.h"
#include "main/fatal_error.h"
#include "main/self_test_report.h"
#include "main/shell_app.h"
#include "main/single_instance.h"
#include "main/switches.h"
#include "main/uninstall_entry.h"
#include "resume/update_plugin.h"
#include "updater/transaction/services_install.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

namespace kd::app {

namespace {

void start_watcher(platform::Handle listener)
{
    try {
        // Not joined: the watcher blocks on the listener until the process ends.
        std::thread([listener = std::move(listener)]() mutable {
            set_thread_label("single-instance");
            try {
                single_instance_watcher(std::move(listener));
            } catch (...) {
                std::terminate();
            }
        }).detach();
    } catch (const std::system_error& error) {
        fatal_error(std::string("unable to start the single-instance watcher: ") + error.what());
    }
}

} // namespace

Result<AppContext> context_thread()
{
    return build_app_context(embedded_asset_table());
}

AppContext build_context_on_thread()
{
    std::optional<Result<AppContext>> built;
    Status ran = platform::current().run_on_thread(context_stack_bytes, [&] {
        set_thread_label("context");
        built.emplace(context_thread());
    });
    if (!ran)
        fatal_error("unable to create thread with 8MiB stack");
    if (!built || !*built) {
        std::string why = built ? std::string((*built).error().key) + ": " + (*built).error().detail : "no context";
        std::fprintf(stderr, "Kestrova Drulk: the application context cannot be built: %s\n", why.c_str());
        std::fflush(stderr);
        std::_Exit(fatal_exit_code);
    }
    return std::move(**built);
}

int start_up()
{
    set_thread_label("main");
    const bool self_test = is_self_test();
    // In self-test mode fatal errors leave the panic report; with no watcher or other thread started
    // before this point, installing it first is the same as installing it after the single instance.
    install_fatal_error_handler(self_test);
    after_update_wait();
    if (!self_test) {
        (void)refresh_uninstall_entry();
        InstanceOutcome instance = claim_single_instance();
        if (instance.start == InstanceStart::handed_over)
            return handover_exit_code;
        if (instance.start == InstanceStart::first)
            start_watcher(std::move(instance.listener));
    }

    // Only the instance that goes on to show the window asks for what the window needs.
    prepare_application();
    resume::register_update_plugin({build_data().launcher_package_key});
    AppContext context = build_context_on_thread();

    auto ran = run_application(std::move(context), self_test);
    if (!ran) {
        std::string description = ran.error().detail.empty() ? std::string(ran.error().key) : ran.error().detail;
        if (self_test)
            (void)write_self_test_report(nlohmann::json{{"error", description}});
        std::fprintf(stderr, "Kestrova Drulk: the application cannot be started: %s\n", description.c_str());
        return build_failure_exit_code;
    }
    return *ran;
}

void run_program(platform::Platform& os)
{
    platform::install(&os);
    install_shell_answers();
    transaction::install_transaction_services();
    const int code = start_up();
    // Threads that are never joined (the single-instance watcher, the shell's workers) may still run:
    // no static destructor may run under them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

} // namespace kd::app
