// The shell's start-up, idle CPU and idle memory against the toolkit's floor, in one run, on a display.
// `kd_shell_bench [--rounds N] [--settle SECONDS] [--idle SECONDS]`
//
// - The program itself (the built kestrova-drulk, fresh folders each round): from exec to its main window
//   on the screen, to the first frame it draws, and to the page's main screen. In the last round, once the
//   main screen is painted: the CPU time of all its processes over --idle seconds (10), then the PSS of
//   its UI, network and web processes --settle seconds (60) after exec.
// - The floor (kd_floor_host: a bare GTK window whose WebKitGTK view serves one tiny page from memory
//   through a custom scheme), once held open: the same idle CPU and PSS.
// - The application run linked into this program (start-up whole, as main() runs it), with an emission
//   hook on the web view's load-changed, and the floor, in alternating rounds (which goes first changes
//   every round): from exec to the page's load-finished, the ratio of each round and their median.
// The machine's load average (/proc/loadavg, 1/5/15 min) is shown beside every figure.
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
#include <memory>
#include <optional>
#include <sstream>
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

struct Options {
    int rounds = 5;
    int settle = 60; // seconds from exec to the PSS
    int idle = 10;   // seconds of the CPU window
};

struct Figures {
    std::vector<double> values;
    void add(double value) { values.push_back(value); }
    double median() const
    {
        auto sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
    std::string text(const char* unit = "ms") const
    {
        if (values.empty())
            return "no value";
        auto sorted = values;
        std::sort(sorted.begin(), sorted.end());
        char line[160];
        std::snprintf(line, sizeof line, "median %7.2f %s  min %7.2f  max %7.2f  (%zu rounds)", median(), unit,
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

// The load average over 1, 5 and 15 minutes, as the kernel reports it.
std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen))
        return "?";
    return one + " " + five + " " + fifteen;
}

// User and system CPU time of a process so far, in clock ticks (none once it is gone).
std::optional<long long> cpu_ticks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 0; i < 11 && fields >> field; ++i) {
    }
    if (!(fields >> utime >> stime))
        return std::nullopt;
    return utime + stime;
}

// What one program's processes cost while it sat idle.
struct Idle {
    double cpu_percent = -1; // of one core, all processes together
    std::string cpu_load;
    std::map<std::string, long> pss; // KiB by process name, the same names summed
    std::string pss_load;
    double pss_at_s = 0;
};

// The CPU of every tagged process over the window (one that starts meanwhile counts from zero; one that
// ends meanwhile is lost, so the figure is a floor), then, `settle` seconds after exec, the PSS of each.
Idle measure_idle(const RunFolder& run, std::int64_t exec_ns, const Options& options)
{
    Idle idle;
    idle.cpu_load = load_average();
    std::map<pid_t, long long> before;
    for (pid_t pid : tagged_processes(run))
        if (auto ticks = cpu_ticks(pid))
            before[pid] = *ticks;
    const std::int64_t from = now_ns();
    std::this_thread::sleep_for(std::chrono::seconds(options.idle)); // idle: nothing to wait for but time
    long long spent = 0;
    for (pid_t pid : tagged_processes(run))
        if (auto ticks = cpu_ticks(pid))
            spent += *ticks - (before.count(pid) ? before[pid] : 0);
    const double window_s = double(now_ns() - from) / 1e9;
    idle.cpu_percent = 100.0 * double(spent) / double(::sysconf(_SC_CLK_TCK)) / window_s;

    const std::int64_t pss_at = exec_ns + std::int64_t(options.settle) * 1000000000;
    if (now_ns() < pss_at)
        std::this_thread::sleep_for(std::chrono::nanoseconds(pss_at - now_ns()));
    idle.pss_load = load_average();
    idle.pss_at_s = double(now_ns() - exec_ns) / 1e9;
    for (pid_t pid : tagged_processes(run))
        if (auto size = pss_kib(pid))
            idle.pss[process_name(pid)] += *size;
    return idle;
}

long total_kib(const Idle& idle)
{
    long total = 0;
    for (const auto& [name, kib] : idle.pss)
        total += kib;
    return total;
}

std::optional<double> read_number(const fs::path& path)
{
    std::ifstream in(path);
    double value = 0;
    if (in >> value)
        return value;
    return std::nullopt;
}

// The floor started at exec; with `stay` it is left running for the caller to measure and end.
std::optional<double> floor_load(const RunFolder& run, std::unique_ptr<Process>& process, bool stay)
{
    const auto out = run.root() / "floor.txt";
    auto environment = run.environment();
    environment.push_back("KD_BENCH_T0_NS=" + std::to_string(now_ns()));
    std::vector<std::string> argv = {KD_FLOOR_HOST, out.string()};
    if (stay)
        argv.push_back("stay");
    process = std::make_unique<Process>(argv, environment);
    if (!stay) {
        if (process->wait(30s) != 0)
            return std::nullopt;
        return read_number(out);
    }
    if (!wait_until([&] { return read_number(out).has_value(); }, 30s))
        return std::nullopt;
    return read_number(out);
}

// The application linked in, from exec to its page's load-finished.
struct Linked {
    double finished = 0, main_entered = 0, started = 0, committed = 0, loop = 0;
};

std::optional<Linked> linked_load(const std::string& self)
{
    RunFolder run("bench-page");
    const auto out = run.root() / "load.txt";
    auto environment = run.environment();
    environment.push_back("KD_BENCH_OUT=" + out.string());
    environment.push_back("KD_BENCH_T0_NS=" + std::to_string(now_ns()));
    Process child({self, "--page-child"}, environment);
    const auto code = child.wait(30s);
    Linked linked;
    std::ifstream in(out);
    const bool read = code == 0
        && (in >> linked.finished >> linked.main_entered >> linked.started >> linked.committed >> linked.loop);
    end_tagged(run);
    if (!read)
        return std::nullopt;
    return linked;
}

void print_idle(const char* who, const Idle& idle, const Options& options)
{
    if (idle.cpu_percent >= 0)
        std::printf("%s: idle CPU over %d s, all processes  %7.1f %% of one core  [load %s]\n", who, options.idle,
            idle.cpu_percent, idle.cpu_load.c_str());
    for (const auto& [name, kib] : idle.pss)
        std::printf("%s: PSS at %.0f s  %-24s %8.1f MiB\n", who, idle.pss_at_s, name.c_str(), double(kib) / 1024);
    std::printf("%s: PSS at %.0f s  %-24s %8.1f MiB  [load %s]\n", who, idle.pss_at_s, "total",
        double(total_kib(idle)) / 1024, idle.pss_load.c_str());
}

Options parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            options.rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--settle") == 0)
            options.settle = std::max(0, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--idle") == 0)
            options.idle = std::max(1, std::atoi(argv[i + 1]));
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--page-child") == 0)
        return page_child();
    const Options options = parse_options(argc, argv);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    XSession x;
    if (!x.ok()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    std::printf("load average at the start: %s\n", load_average().c_str());

    Figures mapped, drawn, main_screen;
    std::string screen_load;
    Idle launcher_idle;
    for (int round = 0; round < options.rounds; ++round) {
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
        const bool painted = wait_until(
            [&] { return (image = x.capture(*window)) && image->share_brighter(0x66) > 0.05; }, 60s, x.descriptor());
        if (painted)
            main_screen.add(ms_since(start));
        if (round == options.rounds - 1 && painted)
            launcher_idle = measure_idle(run, start, options);
        launcher.kill_group(SIGKILL);
        (void)launcher.wait(10s);
        end_tagged(run);
    }
    screen_load = load_average();

    Idle floor_idle;
    {
        RunFolder run("bench-floor");
        const std::int64_t start = now_ns();
        std::unique_ptr<Process> floor;
        if (floor_load(run, floor, true))
            floor_idle = measure_idle(run, start, options);
        else
            std::fprintf(stderr, "the floor never finished loading its page\n");
        floor->kill_group(SIGKILL);
        (void)floor->wait(10s);
        end_tagged(run);
    }

    const std::string self = self_path();
    Figures load_exec, floor_exec, exec_main, exec_loop, load_started, load_committed, ratios;
    std::vector<std::string> round_lines;
    for (int round = 0; round < options.rounds; ++round) {
        const std::string load = load_average();
        std::optional<Linked> linked;
        std::optional<double> floor;
        auto run_floor = [&] {
            RunFolder run("bench-floor");
            std::unique_ptr<Process> process;
            floor = floor_load(run, process, false);
            end_tagged(run);
        };
        if (round % 2 == 1)
            run_floor();
        linked = linked_load(self);
        if (round % 2 == 0)
            run_floor();
        if (!linked || !floor) {
            std::fprintf(stderr, "round %d: no load-finished from the %s\n", round, linked ? "floor" : "launcher");
            continue;
        }
        exec_loop.add(linked->loop);
        load_exec.add(linked->finished);
        exec_main.add(linked->main_entered);
        load_started.add(linked->started);
        load_committed.add(linked->committed);
        floor_exec.add(*floor);
        ratios.add(linked->finished / *floor);
        char line[200];
        std::snprintf(line, sizeof line, "  round %d (%s first): launcher %.1f ms, floor %.1f ms, ratio %.2f  [load %s]",
            round + 1, round % 2 == 0 ? "launcher" : "floor", linked->finished, *floor, linked->finished / *floor,
            load.c_str());
        round_lines.push_back(line);
    }

    std::printf("\nprogram: exec -> main window mapped   %s\n", mapped.text().c_str());
    std::printf("program: exec -> first drawn frame    %s\n", drawn.text().c_str());
    std::printf("program: exec -> page's main screen   %s  [load %s]\n", main_screen.text().c_str(),
        screen_load.c_str());
    std::printf("linked:  exec -> main()               %s\n", exec_main.text().c_str());
    std::printf("linked:  exec -> main loop running    %s\n", exec_loop.text().c_str());
    std::printf("linked:  exec -> page load-started    %s\n", load_started.text().c_str());
    std::printf("linked:  exec -> page load-committed  %s\n", load_committed.text().c_str());
    std::printf("linked:  exec -> page load-finished   %s\n", load_exec.text().c_str());
    std::printf("floor:   exec -> page load-finished   %s\n", floor_exec.text().c_str());
    for (const auto& line : round_lines)
        std::printf("%s\n", line.c_str());
    std::printf("load-finished, launcher / floor       %s\n\n", ratios.text("x").c_str());
    print_idle("launcher", launcher_idle, options);
    print_idle("floor   ", floor_idle, options);

    std::printf("\nTargets (this run)  [load now %s]\n", load_average().c_str());
    auto target = [](const char* what, double value, double wanted, const char* unit, bool at_most) {
        const bool met = at_most ? value <= wanted : value >= wanted;
        std::printf("  %s: %.2f %s (target %s %.2f %s) %s\n", what, value, unit, at_most ? "<=" : ">=", wanted, unit,
            met ? "met" : "MISSED");
    };
    if (!ratios.values.empty())
        target("exec -> load-finished, median ratio to the floor", ratios.median(), 1.15, "x", true);
    if (!main_screen.values.empty())
        target("exec -> main screen painted", main_screen.median() / 1000, 1.5, "s", true);
    if (!launcher_idle.pss.empty())
        target("idle PSS, UI + network + web processes", double(total_kib(launcher_idle)) * 1024 / 1e6, 330, "MB", true);
    if (launcher_idle.cpu_percent >= 0)
        target("idle CPU of the main screen, all processes", launcher_idle.cpu_percent, 25, "%", true);
    return 0;
}
