// The shell's start-up, idle CPU and idle memory against the toolkit's floor, in one run, on a display.
// `kd_shell_bench [--rounds N] [--settle SECONDS] [--idle SECONDS] [--driven-only | --load-only | --screen-only]`
//
// - The program itself (the built kestrova-drulk, fresh folders each round): from exec to its main window
//   on the screen, to the first frame it draws, and to the page's main screen. In the last round, once the
//   main screen is painted: the CPU time of all its processes over --idle seconds (10), then the PSS of
//   its UI, network and web processes --settle seconds (60) after exec.
// - The floor (kd_floor_host: a bare GTK window whose WebKitGTK view serves one tiny page from memory
//   through a custom scheme), once held open: the same idle CPU and PSS.
// - The application run linked into this program (start-up whole, as main() runs it), with an emission
//   hook on the web view's load-changed, and the floor, in alternating rounds (which goes first changes
//   every round): from exec to the page's load-finished, the ratio of each round and their median; beside
//   them the launcher's document's own DOMContentLoaded and load event, which come later.
// - The application linked in once more, its page driven from here (scripts run in the page, the window
//   hidden and shown as the tray does): the CPU of all its processes over --idle seconds with the main
//   screen at default settings, at 30 FPS, at the economy rate, in reduced motion and hidden to the tray;
//   then the web process's RSS after each of three walks of the player's flows (every settings page opened
//   and closed, the three languages, the layout switched there and back, hidden and shown again).
//   --driven-only runs only this part.
// --load-only runs only the alternating rounds of exec -> load-finished against the floor; --screen-only only
// the program's rounds to its main screen, without the idle figures.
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

std::int64_t s_finished_ns = 0;

// The offset of CLOCK_REALTIME from CLOCK_MONOTONIC, in milliseconds: the page's clock is the wall clock.
double wall_minus_monotonic_ms()
{
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    const double wall_ms = double(wall.tv_sec) * 1e3 + double(wall.tv_nsec) / 1e6;
    return wall_ms - double(now_ns()) / 1e6;
}

// Writes the figures: exec to load-finished, main(), load-started, load-committed, the main loop, and to the
// document's own DOMContentLoaded and load event (-1 when the page did not tell).
[[noreturn]] void write_load(double content_loaded_ms, double load_event_ms)
{
    const char* out = std::getenv("KD_BENCH_OUT");
    if (FILE* file = out ? std::fopen(out, "w") : nullptr) {
        const auto ms = [](std::int64_t from, std::int64_t to) { return double(to - from) / 1e6; };
        std::fprintf(file, "%.1f %.1f %.1f %.1f %.1f %.1f %.1f\n", ms(s_exec_ns, s_finished_ns), ms(s_exec_ns, s_main_ns),
            ms(s_exec_ns, s_started_ns), ms(s_exec_ns, s_committed_ns), ms(s_exec_ns, s_loop_ns), content_loaded_ms,
            load_event_ms);
        std::fclose(file);
    }
    std::_Exit(0); // the measurement is taken; the web processes follow the UI process
}

// WebKit's load-finished comes once the document and the subresources it asked for so far have loaded; the
// document's load event also waits for what its script asks for meanwhile (fonts, pictures). The page tells
// when its DOMContentLoaded and load event came, on the wall clock.
const char* const document_events_body
    = "await new Promise((r)=>{if(document.readyState==='complete')r();else{addEventListener('load',()=>setTimeout(r),"
      "{once:true});setTimeout(r,10000)}});const n=performance.getEntriesByType('navigation')[0];"
      "return n&&n.loadEventStart>0?[performance.timeOrigin+n.domContentLoadedEventStart,performance.timeOrigin+n.loadEventStart]:[];";

void document_events_answered(GObject* view, GAsyncResult* result, gpointer)
{
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    double content_loaded = -1, load_event = -1;
    if (value && jsc_value_is_array(value)) {
        JSCValue* first = jsc_value_object_get_property_at_index(value, 0);
        JSCValue* second = jsc_value_object_get_property_at_index(value, 1);
        if (jsc_value_is_number(first) && jsc_value_is_number(second)) {
            const double offset = wall_minus_monotonic_ms();
            const double exec_ms = double(s_exec_ns) / 1e6;
            content_loaded = jsc_value_to_double(first) - offset - exec_ms;
            load_event = jsc_value_to_double(second) - offset - exec_ms;
        }
        g_object_unref(first);
        g_object_unref(second);
    }
    if (value)
        g_object_unref(value);
    write_load(content_loaded, load_event);
}

gboolean on_load_changed(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count < 2)
        return TRUE;
    const auto event = g_value_get_enum(&values[1]);
    if (event == WEBKIT_LOAD_STARTED)
        s_started_ns = now_ns();
    if (event == WEBKIT_LOAD_COMMITTED)
        s_committed_ns = now_ns();
    if (event != WEBKIT_LOAD_FINISHED || s_finished_ns)
        return TRUE;
    s_finished_ns = now_ns();
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(g_value_get_object(&values[0])),
        document_events_body, -1, nullptr, nullptr, nullptr, nullptr, document_events_answered, nullptr);
    return TRUE;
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

// ---- child: the application run with its page driven by the parent ----
// The parent writes the body of an asynchronous script function to `<folder>/call-N.js` (N from 0); the child
// runs it in the page and writes its answer (or "error: " and the message) to `<folder>/answer-N.txt`. A body
// "window: hide" or "window: show" hides or shows the main window instead, as the tray does.

WebKitWebView* s_driven = nullptr;
int s_call = 0;

fs::path drive_folder()
{
    const char* folder = std::getenv("KD_BENCH_DRIVE");
    return folder ? fs::path(folder) : fs::path();
}

void write_answer(int call, const std::string& text)
{
    const auto path = drive_folder() / ("answer-" + std::to_string(call) + ".txt");
    std::ofstream(path.string() + ".part") << text;
    fs::rename(path.string() + ".part", path);
}

gboolean poll_calls(gpointer);

void call_answered(GObject* view, GAsyncResult* result, gpointer data)
{
    const int call = GPOINTER_TO_INT(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    std::string text;
    if (value) {
        char* answer = jsc_value_to_string(value);
        text = answer ? answer : "";
        g_free(answer);
        g_object_unref(value);
    } else {
        text = std::string("error: ") + (error ? error->message : "?");
        g_clear_error(&error);
    }
    write_answer(call, text);
    g_timeout_add(20, poll_calls, nullptr);
}

gboolean poll_calls(gpointer)
{
    const auto path = drive_folder() / ("call-" + std::to_string(s_call) + ".js");
    std::ifstream in(path);
    if (!in)
        return G_SOURCE_CONTINUE;
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int call = s_call++;
    if (body.starts_with("window: ")) {
        GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(s_driven));
        if (body == "window: hide")
            gtk_widget_hide(window);
        else
            gtk_widget_show(window);
        write_answer(call, "done");
        return G_SOURCE_CONTINUE;
    }
    webkit_web_view_call_async_javascript_function(s_driven, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        call_answered, GINT_TO_POINTER(call));
    return G_SOURCE_REMOVE; // polled again once answered
}

gboolean on_driven_load(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count < 2 || s_driven || g_value_get_enum(&values[1]) != WEBKIT_LOAD_FINISHED)
        return TRUE;
    s_driven = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
    g_timeout_add(20, poll_calls, nullptr);
    return TRUE;
}

gboolean install_drive_hook(gpointer)
{
    auto* type = g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_driven_load, nullptr,
        nullptr);
    g_type_class_unref(type);
    return G_SOURCE_REMOVE;
}

int driven_child()
{
    static kd::platform::LinuxPlatform os;
    kd::platform::install(&os);
    kd::app::install_shell_answers();
    kd::transaction::install_transaction_services();
    g_idle_add(install_drive_hook, nullptr);
    return kd::app::start_up();
}

// ---- parent ----

struct Options {
    int rounds = 5;
    int settle = 60; // seconds from exec to the PSS
    int idle = 10;   // seconds of the CPU window
    bool driven_only = false; // only the driven run: states and walks
    bool load_only = false;   // only exec -> load-finished against the floor
    bool screen_only = false; // only the program's rounds to its main screen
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

// The CPU of every tagged process over `seconds`, in % of one core (one that starts meanwhile counts from
// zero; one that ends meanwhile is lost, so the figure is a floor).
double cpu_percent(const RunFolder& run, int seconds)
{
    std::map<pid_t, long long> before;
    for (pid_t pid : tagged_processes(run))
        if (auto ticks = cpu_ticks(pid))
            before[pid] = *ticks;
    const std::int64_t from = now_ns();
    std::this_thread::sleep_for(std::chrono::seconds(seconds)); // idle: nothing to wait for but time
    long long spent = 0;
    for (pid_t pid : tagged_processes(run))
        if (auto ticks = cpu_ticks(pid))
            spent += *ticks - (before.count(pid) ? before[pid] : 0);
    const double window_s = double(now_ns() - from) / 1e9;
    return 100.0 * double(spent) / double(::sysconf(_SC_CLK_TCK)) / window_s;
}

// The CPU of the tagged processes over the idle window, then, `settle` seconds after exec, the PSS of each.
Idle measure_idle(const RunFolder& run, std::int64_t exec_ns, const Options& options)
{
    Idle idle;
    idle.cpu_load = load_average();
    idle.cpu_percent = cpu_percent(run, options.idle);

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

// The floor's figures: from exec to load-finished, and to main(), load-started and load-committed.
struct FloorLoad {
    double finished = 0, main_entered = 0, started = 0, committed = 0;
};

std::optional<FloorLoad> read_floor(const fs::path& path)
{
    std::ifstream in(path);
    FloorLoad load;
    if (in >> load.finished >> load.main_entered >> load.started >> load.committed)
        return load;
    return std::nullopt;
}

// The floor started at exec; with `stay` it is left running for the caller to measure and end.
std::optional<FloorLoad> floor_load(const RunFolder& run, std::unique_ptr<Process>& process, bool stay)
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
        return read_floor(out);
    }
    if (!wait_until([&] { return read_floor(out).has_value(); }, 30s))
        return std::nullopt;
    return read_floor(out);
}

// The application linked in, from exec to its page's load-finished.
struct Linked {
    double finished = 0, main_entered = 0, started = 0, committed = 0, loop = 0;
    double content_loaded = -1, load_event = -1; // the document's own events; -1 when unknown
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
        && (in >> linked.finished >> linked.main_entered >> linked.started >> linked.committed >> linked.loop
               >> linked.content_loaded >> linked.load_event);
    end_tagged(run);
    if (!read)
        return std::nullopt;
    return linked;
}

// Resident memory of a process (VmRSS), none once it is gone.
std::optional<long> rss_kib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:"))
            return std::atol(line.c_str() + 6);
    return std::nullopt;
}

// The page's side of the driven run: each text is the body of an asynchronous function run in the page.
// `wait_for` waits until a selector matches (the dialogs build their content when they open).
const std::string page_prelude = "const d=document,pause=(ms)=>new Promise((r)=>setTimeout(r,ms));"
    "const wait_for=async(s)=>{for(let i=0;i<200&&!d.querySelector(s);i++)await pause(25);"
    "const e=d.querySelector(s);if(!e)throw new Error('no '+s);return e};";

const std::string revealed_body
    = "return !document.getElementById('launchScreen')&&!document.getElementById('app').inert;";

// The general settings page's frame rate ("0" adaptive, "15", "30", "60") and reduced motion, as the player
// sets them; answers the body's classes.
std::string settings_body(const char* rate, bool still)
{
    const std::string on = still ? "true" : "false";
    return page_prelude + "(await wait_for('#settings')).click();const r=await wait_for('#frameRate');r.value='"
        + rate + "';r.dispatchEvent(new Event('change'));const m=await wait_for('#motion');if(m.checked!==" + on
        + "){m.checked=" + on + ";m.dispatchEvent(new Event('change'))}(await wait_for('#dismiss')).click();"
        + "await pause(300);return d.body.className;";
}

// One walk of the player's flows: every settings page opened and closed, the three languages (each a site
// refresh), the layout switched there and back, hidden to the tray and back (another site refresh).
const std::string walk_body = page_prelude
    + "for(const p of['pref-general','clientOptions','pref-picture','pref-mods','pref-downloads','pref-about']){"
      "(await wait_for('#settings')).click();(await wait_for('#'+p)).click();await pause(300);"
      "(await wait_for('#dismiss')).click();await pause(150)}"
      "for(const l of[1,2,0]){(await wait_for('#lang')).click();await wait_for('#body button.option');"
      "d.querySelectorAll('#body button.option')[l].click();await pause(400)}"
      "for(let i=0;i<2;i++){(await wait_for('#mode')).click();await pause(700)}"
      "window.kdTray('hide');await pause(300);window.kdTray('open');await pause(700);return 'walked';";

struct DrivenFigures {
    std::vector<std::pair<std::string, double>> cpu; // state, % of one core
    std::vector<std::string> cpu_loads;
    std::vector<long> walk_rss; // KiB of the web processes after each walk
    std::vector<std::string> walk_loads;
};

// The application linked in, its page driven through the states of the main screen and the walks.
DrivenFigures driven_run(const std::string& self, const Options& options)
{
    DrivenFigures figures;
    RunFolder run("bench-driven");
    const fs::path folder = run.root() / "drive";
    fs::create_directories(folder);
    auto environment = run.environment();
    environment.push_back("KD_BENCH_DRIVE=" + folder.string());
    Process child({self, "--driven-child"}, environment);
    int calls = 0;
    auto ask = [&](const std::string& body, std::chrono::milliseconds limit) -> std::optional<std::string> {
        const int call = calls++;
        const auto path = folder / ("call-" + std::to_string(call) + ".js");
        std::ofstream(path.string() + ".part") << body;
        fs::rename(path.string() + ".part", path);
        std::string answer;
        const auto answered = folder / ("answer-" + std::to_string(call) + ".txt");
        if (!wait_until([&] {
                std::ifstream in(answered);
                if (!in)
                    return false;
                answer.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                return true;
            }, limit))
            return std::nullopt;
        if (answer.starts_with("error: "))
            std::fprintf(stderr, "driven page: %s\n", answer.c_str());
        return answer;
    };
    if (!wait_until([&] { return ask(revealed_body, 5s) == "true"; }, 60s)) {
        std::fprintf(stderr, "the driven launcher never showed its main screen\n");
        end_tagged(run);
        return figures;
    }
    struct State {
        const char* name;
        std::vector<std::string> enter;
    };
    const std::vector<State> states = {
        {"normal (default settings)", {}},
        {"30 FPS", {settings_body("30", false)}},
        {"economy (15 FPS)", {settings_body("15", false)}},
        {"still (reduced motion)", {settings_body("0", true)}},
        {"hidden to the tray", {settings_body("0", false), "window: hide", "window.kdTray('hide');return 'hidden';"}},
    };
    for (const State& state : states) {
        bool entered = true;
        for (const std::string& body : state.enter)
            entered = entered && ask(body, 30s).has_value();
        if (!entered) {
            std::fprintf(stderr, "could not enter the state %s\n", state.name);
            continue;
        }
        std::this_thread::sleep_for(2s); // the change settles (a fade, the first frames)
        figures.cpu_loads.push_back(load_average());
        figures.cpu.emplace_back(state.name, cpu_percent(run, options.idle));
    }
    (void)ask("window: show", 10s);
    (void)ask("window.kdTray('open');return 'open';", 10s);
    std::this_thread::sleep_for(2s);
    for (int walk = 0; walk < 3; ++walk) {
        if (ask(walk_body, 120s) != "walked") {
            std::fprintf(stderr, "walk %d did not finish\n", walk + 1);
            break;
        }
        std::this_thread::sleep_for(3s); // what the walk left behind settles
        long rss = 0;
        for (pid_t pid : tagged_processes(run))
            if (process_name(pid).starts_with("WebKitWebProces"))
                rss += rss_kib(pid).value_or(0);
        figures.walk_rss.push_back(rss);
        figures.walk_loads.push_back(load_average());
    }
    child.kill_group(SIGKILL);
    (void)child.wait(10s);
    end_tagged(run);
    return figures;
}

void print_driven(const DrivenFigures& driven, const Options& options)
{
    std::printf("\n");
    for (std::size_t i = 0; i < driven.cpu.size(); ++i)
        std::printf("driven:  idle CPU over %d s, all processes, %-26s %7.1f %% of one core  [load %s]\n",
            options.idle, driven.cpu[i].first.c_str(), driven.cpu[i].second, driven.cpu_loads[i].c_str());
    std::printf("driven:  game running: not driven here (it needs a running game); the page rests as when hidden\n");
    for (std::size_t i = 0; i < driven.walk_rss.size(); ++i)
        std::printf("driven:  web process RSS after walk %zu of the player's flows  %8.1f MiB  [load %s]\n", i + 1,
            double(driven.walk_rss[i]) / 1024, driven.walk_loads[i].c_str());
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
    for (int i = 1; i < argc; ++i) {
        const bool valued = i + 1 < argc;
        if (std::strcmp(argv[i], "--driven-only") == 0)
            options.driven_only = true;
        else if (std::strcmp(argv[i], "--load-only") == 0)
            options.load_only = true;
        else if (std::strcmp(argv[i], "--screen-only") == 0)
            options.screen_only = true;
        else if (valued && std::strcmp(argv[i], "--rounds") == 0)
            options.rounds = std::max(1, std::atoi(argv[++i]));
        else if (valued && std::strcmp(argv[i], "--settle") == 0)
            options.settle = std::max(0, std::atoi(argv[++i]));
        else if (valued && std::strcmp(argv[i], "--idle") == 0)
            options.idle = std::max(1, std::atoi(argv[++i]));
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--page-child") == 0)
        return page_child();
    if (argc > 1 && std::strcmp(argv[1], "--driven-child") == 0)
        return driven_child();
    const Options options = parse_options(argc, argv);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    XSession x;
    if (!x.ok()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    std::printf("load average at the start: %s\n", load_average().c_str());
    if (options.driven_only) {
        print_driven(driven_run(self_path(), options), options);
        return 0;
    }

    Figures mapped, drawn, main_screen;
    std::string screen_load;
    Idle launcher_idle;
    for (int round = 0; round < (options.load_only ? 0 : options.rounds); ++round) {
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
        if (round == options.rounds - 1 && painted && !options.screen_only)
            launcher_idle = measure_idle(run, start, options);
        launcher.kill_group(SIGKILL);
        (void)launcher.wait(10s);
        end_tagged(run);
    }
    screen_load = load_average();

    if (options.screen_only) {
        std::printf("\nprogram: exec -> main window mapped   %s\n", mapped.text().c_str());
        std::printf("program: exec -> first drawn frame    %s\n", drawn.text().c_str());
        std::printf("program: exec -> page's main screen   %s  [load %s]\n", main_screen.text().c_str(),
            screen_load.c_str());
        return 0;
    }
    Idle floor_idle;
    if (!options.load_only) {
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
    if (options.load_only) {
        // The first GTK program on a display probes its GL for the visuals and leaves the answer on the
        // root window for every later one: an unmeasured floor pays that here, as the rounds above do.
        RunFolder run("bench-floor");
        std::unique_ptr<Process> process;
        (void)floor_load(run, process, false);
        end_tagged(run);
    }
    Figures load_exec, floor_exec, exec_main, exec_loop, load_started, load_committed, ratios;
    Figures floor_main, floor_started, floor_committed, content_loaded, load_event;
    std::vector<std::string> round_lines;
    for (int round = 0; round < options.rounds; ++round) {
        const std::string load = load_average();
        std::optional<Linked> linked;
        std::optional<FloorLoad> floor;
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
        if (linked->content_loaded >= 0 && linked->load_event >= 0) {
            content_loaded.add(linked->content_loaded);
            load_event.add(linked->load_event);
        }
        floor_exec.add(floor->finished);
        floor_main.add(floor->main_entered);
        floor_started.add(floor->started);
        floor_committed.add(floor->committed);
        ratios.add(linked->finished / floor->finished);
        char line[200];
        std::snprintf(line, sizeof line, "  round %d (%s first): launcher %.1f ms, floor %.1f ms, ratio %.2f  [load %s]",
            round + 1, round % 2 == 0 ? "launcher" : "floor", linked->finished, floor->finished, linked->finished / floor->finished,
            load.c_str());
        round_lines.push_back(line);
    }

    std::printf("\n");
    if (!options.load_only) {
        std::printf("program: exec -> main window mapped   %s\n", mapped.text().c_str());
        std::printf("program: exec -> first drawn frame    %s\n", drawn.text().c_str());
        std::printf("program: exec -> page's main screen   %s  [load %s]\n", main_screen.text().c_str(),
            screen_load.c_str());
    }
    std::printf("linked:  exec -> main()               %s\n", exec_main.text().c_str());
    std::printf("linked:  exec -> main loop running    %s\n", exec_loop.text().c_str());
    std::printf("linked:  exec -> page load-started    %s\n", load_started.text().c_str());
    std::printf("linked:  exec -> page load-committed  %s\n", load_committed.text().c_str());
    std::printf("linked:  exec -> page load-finished   %s\n", load_exec.text().c_str());
    std::printf("linked:  exec -> DOMContentLoaded     %s\n", content_loaded.text().c_str());
    std::printf("linked:  exec -> document load event  %s\n", load_event.text().c_str());
    std::printf("floor:   exec -> main()               %s\n", floor_main.text().c_str());
    std::printf("floor:   exec -> page load-started    %s\n", floor_started.text().c_str());
    std::printf("floor:   exec -> page load-committed  %s\n", floor_committed.text().c_str());
    std::printf("floor:   exec -> page load-finished   %s\n", floor_exec.text().c_str());
    std::printf("floor:   (a page without subresources: its load event comes before its load-finished)\n");
    for (const auto& line : round_lines)
        std::printf("%s\n", line.c_str());
    std::printf("load-finished, launcher / floor       %s\n\n", ratios.text("x").c_str());
    if (!options.load_only) {
        print_idle("launcher", launcher_idle, options);
        print_idle("floor   ", floor_idle, options);
    }


    const DrivenFigures driven = options.load_only ? DrivenFigures{} : driven_run(self, options);
    if (!options.load_only)
        print_driven(driven, options);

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
    auto driven_cpu = [&](const char* name) -> std::optional<double> {
        for (const auto& [state, cpu] : driven.cpu)
            if (state.starts_with(name))
                return cpu;
        return std::nullopt;
    };
    if (auto hidden = driven_cpu("hidden"))
        target("idle CPU while hidden, all processes", *hidden, 2, "%", true);
    if (auto economy = driven_cpu("economy"), normal = driven_cpu("30 FPS"); economy && normal)
        target("economy CPU / 30 FPS CPU", *economy / *normal, 1, "x", true);
    if (driven.walk_rss.size() == 3)
        target("web process RSS after the third walk / after the first", double(driven.walk_rss[2]) / double(driven.walk_rss[0]),
            1.10, "x", true);
    return 0;
}
