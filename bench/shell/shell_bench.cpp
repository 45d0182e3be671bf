// The shell's start-up and idle memory. `kd_shell_bench [--rounds N] [--settle SECONDS]`, on a display.
//
// - The program itself (the built kestrova-drulk, fresh folders each round): from exec to its main window
//   on the screen, to the first frame it draws, and to the page's main screen.
// - The same application run linked into this program (start-up whole, as main() runs it), with an
//   emission hook on the web view's load-changed: from exec to main(), to the application's loop running
//   (display open, context built), to the embedded page's load started, committed and finished.
// - After the last round of the program has settled: PSS of its UI process and of its two WebKit processes.
#include "e2e/e2e_support.h"
#include "e2e/x_session.h"

#include "main/start_up.h"
#include "main/switches.h"
#include "platform/linux/linux_platform.h"
#include "updater/transaction/services_install.h"

#include <webkit2/webkit2.h>

#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace kd::e2e;

namespace {

std::int64_t now_ns()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double ms_since(std::int64_t start)
{
    return double(now_ns() - start) / 1e6;
}

// ---- child: the application run with a hook on the page's load ----

std::int64_t s_exec_ns = 0;
std::int64_t s_main_ns = 0;
std::int64_t s_loop_ns = 0;
std::int64_t s_started_ns = 0;
std::int64_t s_committed_ns = 0;

gboolean on_load_changed(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count < 2)
        return TRUE;
    const auto event = g_value_get_enum(&values[1]);
    if (event == WEBKIT_LOAD_STARTED)
        s_started_ns = now_ns();
    if (event == WEBKIT_LOAD_COMMITTED)
        s_committed_ns = now_ns();
    if (event != WEBKIT_LOAD_FINISHED)
        return TRUE;
    const std::int64_t finished = now_ns();
    const char* out = std::getenv("KD_BENCH_OUT");
    if (FILE* file = out ? std::fopen(out, "w") : nullptr) {
        const auto ms = [](std::int64_t from, std::int64_t to) { return double(to - from) / 1e6; };
        std::fprintf(file, "%.1f %.1f %.1f %.1f %.1f\n", ms(s_exec_ns, finished), ms(s_exec_ns, s_main_ns),
            ms(s_exec_ns, s_started_ns), ms(s_exec_ns, s_committed_ns), ms(s_exec_ns, s_loop_ns));
        std::fclose(file);
    }
    std::_Exit(0); // the measurement is taken; the web processes follow the UI process
}

gboolean install_hook(gpointer)
{
    // Runs from the application's loop, before its setup builds the window (first idle in, first out).
    s_loop_ns = now_ns();
    auto* type = g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_load_changed, nullptr,
        nullptr);
    g_type_class_unref(type);
    return G_SOURCE_REMOVE;
}

int page_child()
{
    s_main_ns = now_ns();
    const char* exec = std::getenv("KD_BENCH_T0_NS");
    s_exec_ns = exec ? std::atoll(exec) : s_main_ns;
    static kd::platform::LinuxPlatform os;
    kd::platform::install(&os);
    kd::app::install_shell_answers();
    kd::transaction::install_transaction_services();
    g_idle_add(install_hook, nullptr);
    const int code = kd::app::start_up();
    std::fprintf(stderr, "the application ended (%d) before the page finished loading\n", code);
    std::_Exit(1);
}

// ---- parent ----

struct Figures {
    std::vector<double> values;
    void add(double value) { values.push_back(value); }
    std::string text() const
    {
        if (values.empty())
            return "no value";
        auto sorted = values;
        std::sort(sorted.begin(), sorted.end());
        char line[128];
        std::snprintf(line, sizeof line, "median %7.1f ms  min %7.1f  max %7.1f  (%zu rounds)", sorted[sorted.size() / 2],
            sorted.front(), sorted.back(), sorted.size());
        return line;
    }
};

std::string self_path()
{
    char path[4096];
    const ssize_t size = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return size > 0 ? std::string(path, static_cast<std::size_t>(size)) : std::string();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--page-child") == 0)
        return page_child();
    int rounds = 5;
    int settle = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--settle") == 0)
            settle = std::max(0, std::atoi(argv[i + 1]));
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    XSession x;
    if (!x.ok()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }

    Figures mapped, drawn, main_screen, load_exec, exec_main, exec_loop, load_started, load_committed;
    std::map<std::string, long> pss;
    for (int round = 0; round < rounds; ++round) {
        RunFolder run("bench");
        const std::int64_t start = now_ns();
        Process launcher({KD_LAUNCHER}, run.environment());
        std::optional<unsigned long> window;
        const bool shown = wait_until([&] {
            window = x.find_window(launcher.pid(), "Kestrova Drulk", "kestrova-drulk");
            return window && x.viewable(*window);
        }, 30s, x.descriptor());
        if (!shown) {
            std::fprintf(stderr, "round %d: no window\n", round);
            continue;
        }
        mapped.add(ms_since(start));
        std::optional<Image> image;
        if (wait_until([&] { return (image = x.capture(*window)) && image->share_of(0) < 1.0; }, 30s, x.descriptor()))
            drawn.add(ms_since(start));
        if (wait_until([&] { return (image = x.capture(*window)) && image->share_brighter(0x66) > 0.05; }, 60s,
                x.descriptor()))
            main_screen.add(ms_since(start));
        if (round == rounds - 1) {
            std::this_thread::sleep_for(std::chrono::seconds(settle)); // idle: nothing to wait for but time
            if (auto own = pss_kib(launcher.pid()))
                pss["UI (kestrova-drulk)"] = *own;
            for (pid_t child : children_of(launcher.pid()))
                if (auto size = pss_kib(child))
                    pss[process_name(child)] = *size;
        }
        launcher.kill_group(SIGKILL);
        (void)launcher.wait(10s);
        end_tagged(run);
    }

    const std::string self = self_path();
    for (int round = 0; round < rounds; ++round) {
        RunFolder run("bench-page");
        const auto out = run.root() / "load.txt";
        auto environment = run.environment();
        environment.push_back("KD_BENCH_OUT=" + out.string());
        environment.push_back("KD_BENCH_T0_NS=" + std::to_string(now_ns()));
        Process child({self, "--page-child"}, environment);
        const auto code = child.wait(30s);
        double finished = 0;
        double main_entered = 0;
        double started = 0;
        double committed = 0;
        double loop = 0;
        std::ifstream in(out);
        if (code == 0 && (in >> finished >> main_entered >> started >> committed >> loop)) {
            exec_loop.add(loop);
            load_exec.add(finished);
            exec_main.add(main_entered);
            load_started.add(started);
            load_committed.add(committed);
        } else {
            std::fprintf(stderr, "round %d: no load-finished\n", round);
        }
        end_tagged(run);
    }

    std::printf("program: exec -> main window mapped   %s\n", mapped.text().c_str());
    std::printf("program: exec -> first drawn frame    %s\n", drawn.text().c_str());
    std::printf("program: exec -> page's main screen   %s\n", main_screen.text().c_str());
    std::printf("linked:  exec -> main()               %s\n", exec_main.text().c_str());
    std::printf("linked:  exec -> main loop running    %s\n", exec_loop.text().c_str());
    std::printf("linked:  exec -> page load-started    %s\n", load_started.text().c_str());
    std::printf("linked:  exec -> page load-committed  %s\n", load_committed.text().c_str());
    std::printf("linked:  exec -> page load-finished   %s\n", load_exec.text().c_str());
    long total = 0;
    for (const auto& [name, kib] : pss) {
        std::printf("idle PSS after %d s: %-24s %8.1f MiB\n", settle, name.c_str(), double(kib) / 1024);
        total += kib;
    }
    std::printf("idle PSS after %d s: %-24s %8.1f MiB\n", settle, "total", double(total) / 1024);
    return 0;
}
