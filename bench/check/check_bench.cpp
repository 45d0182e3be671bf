// Check benchmark. Generates a client release (the scaled default: 1,381 files, about 650 MB; --full:
// about 6.5 GB; --quick: a small one), serves it from a loopback update host and measures, each in a
// process of its own:
//   - a fresh install of an empty folder, split by the stages update_client reports, against the peer
//     that makes the same bytes as durable: curl --parallel --parallel-max 4 of every blob of the plan
//     into a scratch folder, then sync (an untimed sync before each of the two, so that neither pays for
//     the dirty pages of the other);
//   - openssl dgst -sha256 and sha256sum over the catalog's files of the installed folder (warm page
//     cache), the one-thread limit a check is held against, and openssl over just the files under
//     system/, the ones a check with a valid cache still hashes;
//   - a full check with a cold cache file (verified-v1.json removed: every file hashed);
//   - the first check after start with a valid verified-files cache, in a new process and in one that
//     has already made a request (the HTTP layer's one-time set-up, the root certificates, then paid);
//   - an update to a release that changes every tenth file (check and apply, backups included), against
//     the same peer fetching just the changed blobs.
// Each measured phase runs --repeat times (the median run is shown). Times of update_client phases are
// taken inside the process around the call; CPU time and peak memory are the whole process's.
// The two targets held against a peer (fresh install against curl + sync, full check against openssl) are
// taken from rounds that alternate the launcher and its peer, which goes first changing every round, so
// that a load that comes and goes falls on both alike: the ratio of each round, their median, and the
// machine's load average (/proc/loadavg) as the round began.
// --load N runs all of it beside N loops compiling C++ with g++ -O2 -g, ccache off, into the scratch folder
// (processors and disk writeback taken, as by a team building at once; see build_load.h); --install-only
// stops after the fresh-install rounds, which keeps a loaded run short.

#include "phase.h"
#include "bench_process.h"
#include "build_load.h"

#include "common/ascii.h"
#include "support/http_server.h"
#include "updater/transaction/update_client.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace kd::bench {

namespace {

struct Shape {
    std::uint64_t files = 1'381;
    std::uint64_t bytes = 647'988'586; // a tenth of the full client
    std::uint64_t patch_files = 212;
};

struct Options {
    Shape shape;
    unsigned repeat = 5;
    std::optional<fs::path> dir;
    bool keep = false;
    unsigned load = 0;          // compile loops running beside the benchmark (--load N)
    bool install_only = false;  // just the fresh-install rounds against the peer
};

// Time the compile loops of --load get before the first round, so that every loop is compiling and
// writing objects when it starts (the 1-minute load average lags behind; each round prints the number of
// runnable processes as it began too).
constexpr std::chrono::seconds load_warm_up{20};

struct CatalogFile {
    fs::path path;
    std::uint64_t size = 0;
};

// One blob a plan fetches: where the host serves it.
struct Blob {
    std::string target; // below the host's root
    std::string path;   // its catalog path
    std::string sha256;
};

// What one phase process wrote and cost.
struct PhaseRun {
    RunCost cost;
    std::vector<std::pair<std::string, std::uint64_t>> segments; // label, nanoseconds
    std::uint64_t total_ns = 0;
    std::uint64_t plan_files = 0, plan_fetch = 0, plan_bytes = 0;
    std::string error;
};

// Thrown to end the run; main reports it once the scratch folder is gone.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void die(const std::string& message)
{
    throw Failure(message);
}

std::uint64_t number_of(const std::string& name, const char* text)
{
    std::string value = text ? text : "";
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 19)
        die(name + ": expected a decimal number");
    return std::stoull(value);
}

std::string read_whole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        die("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folder of this run, always a new one, so that removing it at the end removes nothing of anybody's.
class Scratch {
public:
    Scratch(const fs::path& base, bool keep) : m_keep(keep)
    {
        // In the separators of the system: a game root is refused in a mixed form on Windows.
        m_path = (base / ("kd-check-bench-" + std::to_string(process_id()))).make_preferred();
        std::error_code error;
        if (!fs::create_directories(m_path, error))
            die("cannot make a new folder " + m_path.string());
    }
    ~Scratch()
    {
        std::error_code error;
        if (m_keep)
            std::printf("kept %s\n", m_path.string().c_str());
        else
            fs::remove_all(m_path, error); // links are removed, never followed
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
    bool m_keep;
};

// The catalog the client works with: the second format from sequence 4 on.
nlohmann::json client_catalog(const fs::path& updates)
{
    fs::path second = updates / "manifest-v2.json";
    return nlohmann::json::parse(read_whole(fs::exists(second) ? second : updates / "manifest.json"));
}

// The files of that catalog below root, without the crest copy, which a check never hashes.
std::vector<CatalogFile> catalog_files(const fs::path& updates, const fs::path& root)
{
    auto catalog = client_catalog(updates);
    std::vector<CatalogFile> files;
    for (const auto& entry : catalog.at("files")) {
        std::string path = entry.at("path").get<std::string>();
        if (transaction::is_crest_texture(path))
            continue;
        files.push_back({root / path, entry.at("size").get<std::uint64_t>()});
    }
    return files;
}

// The blobs a fresh install fetches: every catalog file, then every initial-layer file the catalog does not
// list (a component build stands for its initial file).
std::vector<Blob> install_blobs(const fs::path& host)
{
    std::vector<Blob> blobs;
    std::set<std::string> paths;
    const nlohmann::json catalog = client_catalog(host / "updates");
    for (const auto& entry : catalog.at("files")) {
        blobs.push_back({"/updates/blobs/" + entry.at("sha256").get<std::string>(), entry.at("path"), entry.at("sha256")});
        paths.insert(ascii_lower(blobs.back().path));
    }
    const nlohmann::json initial = nlohmann::json::parse(read_whole(fs::path(KD_DEVDATA_DIR) / "initial-list.json"));
    for (const auto& entry : initial) {
        std::string path = entry.at("path");
        if (paths.insert(ascii_lower(path)).second)
            blobs.push_back({"/launcher/client/v1/" + entry.at("sha256").get<std::string>(), path, entry.at("sha256")});
    }
    return blobs;
}

// The blobs an update from one catalog to the next fetches: the files whose content changed or that are new.
std::vector<Blob> changed_blobs(const std::vector<Blob>& before, const std::vector<Blob>& after)
{
    std::map<std::string, std::string> old_digest;
    for (const Blob& blob : before)
        old_digest[blob.path] = blob.sha256;
    std::vector<Blob> changed;
    for (const Blob& blob : after) {
        auto old = old_digest.find(blob.path);
        if (old == old_digest.end() || old->second != blob.sha256)
            changed.push_back(blob);
    }
    return changed;
}

// The catalog files and signatures of a generated host folder (its blobs are served already).
void serve_catalog(test::HttpServer& server, const fs::path& host)
{
    for (const auto& item : fs::recursive_directory_iterator(host / "updates")) {
        const std::string path = "/" + fs::relative(item.path(), host).generic_string();
        if (item.is_regular_file() && !path.starts_with("/updates/blobs/"))
            server.put(path, read_whole(item.path()));
    }
}

// Every file of the generated host folder, served at its path below the folder.
void serve_folder(test::HttpServer& server, const fs::path& host)
{
    for (const auto& item : fs::recursive_directory_iterator(host)) {
        if (item.is_regular_file())
            server.put("/" + fs::relative(item.path(), host).generic_string(), read_whole(item.path()));
    }
}

PhaseRun run_phase_process(const std::string& kind, const fs::path& root, const std::string& server,
    const fs::path& result)
{
    fs::remove(result);
    auto cost = run_measured({self_executable().string(), "--phase", kind, "--root", root.string(), "--server",
                                 server, "--result", result.string()},
        false);
    if (!cost)
        die("cannot start the phase process");
    PhaseRun run;
    run.cost = *cost;
    std::istringstream lines(fs::exists(result) ? read_whole(result) : std::string());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "segment") {
            std::string label = line.substr(8, line.rfind(' ') - 8);
            run.segments.push_back({label, std::stoull(line.substr(line.rfind(' ') + 1))});
        } else if (word == "total") {
            words >> run.total_ns;
        } else if (word == "peak") {
            words >> run.cost.peak_bytes;
        } else if (word == "plan") {
            words >> run.plan_files >> run.plan_fetch >> run.plan_bytes;
        } else if (word == "error") {
            run.error = line.substr(6);
        }
    }
    if (run.cost.exit_code != 0 && run.error.empty())
        run.error = "the phase process ended with code " + std::to_string(run.cost.exit_code);
    return run;
}

template<typename T, typename Key>
const T& median(std::vector<T>& runs, Key key)
{
    std::sort(runs.begin(), runs.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
    return runs[runs.size() / 2];
}

double seconds(std::uint64_t ns) { return static_cast<double>(ns) / 1e9; }
double seconds(std::chrono::nanoseconds ns) { return seconds(static_cast<std::uint64_t>(ns.count())); }
double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

// The load average over 1, 5 and 15 minutes, as the kernel reports it, and the processes runnable at this
// instant (which the averages follow only after a minute or so).
std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen, now;
    if (!(in >> one >> five >> fifteen >> now))
        return "?";
    return one + " " + five + " " + fifteen + ", runnable " + now.substr(0, now.find('/'));
}

// One alternating round of the launcher against its peer: the peer's time over the launcher's, so that
// above 1 the launcher was the faster.
struct Round {
    double launcher_s = 0;
    double peer_s = 0;
    std::string load; // as the round began
    bool launcher_first = true;
    double ratio() const { return launcher_s > 0 ? peer_s / launcher_s : 0; }
};

double median_ratio(std::vector<Round> rounds)
{
    if (rounds.empty())
        return 0;
    return median(rounds, [](const Round& round) { return round.ratio(); }).ratio();
}

// Every round of one comparison, then the median of their ratios against the wanted one.
void print_rounds(const char* what, const char* launcher, const char* peer, const std::vector<Round>& rounds,
    double wanted)
{
    std::printf("  %s, %zu alternating rounds (load average 1/5/15 min as each began):\n", what, rounds.size());
    for (std::size_t i = 0; i < rounds.size(); ++i)
        std::printf("    round %zu (%s first): %s %.3f s, %s %.3f s, ratio %.2f  [load %s]\n", i + 1,
            rounds[i].launcher_first ? "launcher" : "peer", launcher, rounds[i].launcher_s, peer, rounds[i].peer_s,
            rounds[i].ratio(), rounds[i].load.c_str());
    const double ratio = median_ratio(rounds);
    std::printf("  %s: median ratio %.2f (target >= %.2f) %s  [load now %s]\n", what, ratio, wanted,
        ratio >= wanted ? "met" : "MISSED", load_average().c_str());
}

void print_header()
{
    std::printf("%-36s %7s %10s %9s %9s %9s %8s %8s\n", "phase", "files", "MB", "wall s", "files/s", "MB/s",
        "CPU s", "peak MB");
}

void print_row(const std::string& name, std::uint64_t files, std::uint64_t bytes, double wall,
    std::optional<RunCost> cost)
{
    std::printf("%-36s %7llu %10.1f %9.3f %9.0f %9.1f", name.c_str(), static_cast<unsigned long long>(files),
        megabytes(bytes), wall, wall > 0 ? static_cast<double>(files) / wall : 0.0,
        wall > 0 ? megabytes(bytes) / wall : 0.0);
    if (cost)
        std::printf(" %8.3f", seconds(cost->cpu));
    if (cost && cost->peak_bytes != 0)
        std::printf(" %8.1f", megabytes(cost->peak_bytes));
    else if (cost)
        std::printf(" %8s", "-");
    std::printf("\n");
}

// One stage of a phase: its time, and its rate when it moved every byte of the folder.
void print_segment(const std::string& label, std::uint64_t ns, std::uint64_t bytes)
{
    double wall = seconds(ns);
    std::printf("  %-34s %7s %10s %9.3f", label.c_str(), "", "", wall);
    if (bytes != 0 && wall > 0)
        std::printf(" %9s %9.1f", "", megabytes(bytes) / wall);
    std::printf("\n");
}

struct Reference {
    std::string name;
    std::optional<RunCost> cost; // none when the tool is not there
};

// A tool over every file in one run (the command line holds a few thousand paths at most).
Reference time_tool(const std::string& name, std::vector<std::string> argv, const std::vector<CatalogFile>& files,
    unsigned repeat)
{
    if (!peers_here())
        return {name, std::nullopt};
    for (const CatalogFile& file : files)
        argv.push_back(file.path.string());
    std::vector<RunCost> runs;
    for (unsigned i = 0; i < repeat; ++i) {
        auto cost = run_measured(argv, true);
        if (!cost || cost->exit_code != 0)
            return {name, std::nullopt};
        runs.push_back(*cost);
    }
    return {name, median(runs, [](const RunCost& run) { return run.wall; })};
}

// Writes back every dirty page of the machine, untimed, before a timed install or peer run: the peer's
// sync is machine-wide, so without this it would also pay for the bytes the launcher's run before it left
// in the page cache (and the next run for the removal of the last one's folder).
void settle_disk()
{
    if (!settle_disks())
        die("sync failed");
}

// The peer of an install or update: curl fetching the same blobs from the same host, four at a time, into
// a fresh scratch folder, then sync, so that its bytes are as durable as the launcher's. Its configuration
// files and proxies are left out.
Reference time_peer(const std::string& name, const std::string& base_url, const std::vector<Blob>& blobs,
    const fs::path& scratch, unsigned repeat)
{
    if (!peers_here())
        return {name, std::nullopt};
    const fs::path folder = scratch / "peer";
    const fs::path config = scratch / "peer.curlrc";
    {
        std::ofstream out(config, std::ios::trunc);
        for (std::size_t i = 0; i < blobs.size(); ++i)
            out << "url = \"" << base_url << blobs[i].target << "\"\noutput = \"" << (folder / std::to_string(i)).string()
                << "\"\n";
    }
    std::vector<RunCost> runs;
    for (unsigned i = 0; i < repeat; ++i) {
        std::error_code error;
        fs::remove_all(folder, error);
        fs::create_directories(folder);
        settle_disk();
        auto cost = run_measured({"sh", "-c",
                                     "curl -q --noproxy '*' --silent --show-error --fail --no-progress-meter --parallel --parallel-immediate "
                                     "--parallel-max 4 --config \"$1\" && sync",
                                     "peer", config.string()},
            true);
        if (!cost || cost->exit_code != 0)
            return {name, std::nullopt};
        runs.push_back(*cost);
    }
    std::error_code error;
    fs::remove_all(folder, error);
    return {name, median(runs, [](const RunCost& run) { return run.wall; })};
}

std::uint64_t bytes_of(const std::vector<CatalogFile>& files)
{
    std::uint64_t bytes = 0;
    for (const CatalogFile& file : files)
        bytes += file.size;
    return bytes;
}

// A target line: the measured ratio against the wanted one.
void print_target(const char* what, double ratio, double wanted)
{
    std::printf("  %s: %.2f (target >= %.2f) %s\n", what, ratio, wanted, ratio >= wanted ? "met" : "MISSED");
}

Options parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                die(name + ": value missing");
            return argv[++i];
        };
        if (name == "--quick") {
            options.shape = {120, 24'000'000, 18};
            options.repeat = 1;
        } else if (name == "--full") {
            options.shape.bytes = 6'479'885'859;
        } else if (name == "--repeat") {
            options.repeat = static_cast<unsigned>(std::clamp<std::uint64_t>(number_of(name, value()), 1, 100));
        } else if (name == "--dir") {
            options.dir = fs::path(value());
        } else if (name == "--keep") {
            options.keep = true;
        } else if (name == "--load") {
            options.load = static_cast<unsigned>(std::clamp<std::uint64_t>(number_of(name, value()), 1, 64));
        } else if (name == "--install-only") {
            options.install_only = true;
        } else {
            die("unknown option " + name
                + " (usage: kd_check_bench [--quick | --full] [--repeat N] [--dir FOLDER] [--keep] [--load N]"
                  " [--install-only])");
        }
    }
    if (options.load != 0 && !peers_here())
        die("--load runs in the Linux run of this benchmark only");
    return options;
}

int run_benchmark(const Options& options)
{
    Scratch scratch(options.dir.value_or(fs::temp_directory_path()), options.keep);
    const fs::path host = scratch.path() / "host";
    const fs::path next_host = scratch.path() / "host-next";
    const fs::path root = scratch.path() / "client";
    const fs::path result = scratch.path() / "phase-result.txt";
    const Shape& shape = options.shape;

    std::printf("Generating a release of %llu files, %.1f MB in %s\n", static_cast<unsigned long long>(shape.files),
        megabytes(shape.bytes), scratch.path().string().c_str());
    // The release to install, and the next one, which changes every tenth file.
    auto generate = [&](const fs::path& out, const std::vector<std::string>& more) {
        std::vector<std::string> argv = {KD_GEN_BUILD_DATA, "host", "--data", KD_DEVDATA_DIR, "--out", out.generic_string(),
            "--files", std::to_string(shape.files), "--bytes", std::to_string(shape.bytes), "--patch-files",
            std::to_string(shape.patch_files)};
        argv.insert(argv.end(), more.begin(), more.end());
        auto generated = run_measured(argv, true);
        if (!generated || generated->exit_code != 0)
            die("the release generator failed");
        return generated->wall;
    };
    const auto generated = generate(host, {});
    (void)generate(next_host, {"--sequence", "5", "--change-every", "10"});

    test::HttpServer server;
    serve_folder(server, next_host);
    serve_folder(server, host); // its catalog is served first
    const std::string address = server.base_url() + "/updates";
    const std::vector<CatalogFile> files = catalog_files(host / "updates", root);
    const std::uint64_t bytes = bytes_of(files);
    std::printf("Served at %s (generated in %.1f s); a check hashes %zu files, %.1f MB\n\n", address.c_str(),
        seconds(generated), files.size(), megabytes(bytes));

    const std::vector<Blob> release_blobs = install_blobs(host);
    const std::vector<Blob> update_fetch = changed_blobs(release_blobs, install_blobs(next_host));
    std::uint64_t update_bytes = 0;
    const nlohmann::json next_catalog = client_catalog(next_host / "updates");
    for (const auto& entry : next_catalog.at("files")) {
        for (const Blob& blob : update_fetch)
            update_bytes += blob.sha256 == entry.at("sha256") ? entry.at("size").get<std::uint64_t>() : 0;
    }

    std::optional<BuildLoad> load;
    if (options.load != 0) {
        load.emplace(options.load, scratch.path() / "load");
        if (!load->running())
            die("cannot start the compile loops of --load");
        std::printf("Running under %u compile loops (g++ -O2 -g, no ccache); %lld s to get going [load %s]\n",
            options.load, static_cast<long long>(load_warm_up.count()), load_average().c_str());
        std::this_thread::sleep_for(load_warm_up);
    }

    // Each round: a fresh install and its peer, then (unless --install-only) the update of that folder and
    // its peer.
    std::vector<PhaseRun> install_runs, update_runs;
    std::vector<RunCost> install_peer_runs, update_peer_runs;
    auto install_fresh = [&] {
        serve_catalog(server, host);
        std::error_code error;
        fs::remove_all(root, error);
        settle_disk();
        PhaseRun run = run_phase_process("install", root, address, result);
        if (!run.error.empty())
            die("fresh install: " + run.error);
        return run;
    };
    std::vector<Round> install_rounds;
    for (unsigned i = 0; i < options.repeat; ++i) {
        Round round{.load = load_average(), .launcher_first = i % 2 == 0};
        auto peer_run = [&] {
            if (auto peer = time_peer("peer", server.base_url(), release_blobs, scratch.path(), 1); peer.cost) {
                install_peer_runs.push_back(*peer.cost);
                round.peer_s = seconds(peer.cost->wall);
            }
        };
        if (i % 2 == 1)
            peer_run();
        install_runs.push_back(install_fresh());
        round.launcher_s = seconds(install_runs.back().total_ns);
        if (i % 2 == 0)
            peer_run();
        if (round.peer_s > 0)
            install_rounds.push_back(round);
        if (options.install_only)
            continue;
        serve_catalog(server, next_host);
        settle_disk();
        PhaseRun run = run_phase_process("install", root, address, result);
        if (!run.error.empty())
            die("update: " + run.error);
        update_runs.push_back(std::move(run));
        if (auto peer = time_peer("peer", server.base_url(), update_fetch, scratch.path(), 1); peer.cost)
            update_peer_runs.push_back(*peer.cost);
    }
    auto by_total = [](const PhaseRun& run) { return run.total_ns; };
    auto by_wall = [](const RunCost& run) { return run.wall; };
    const PhaseRun install = median(install_runs, by_total);
    Reference install_peer{"curl --parallel 4 + sync", std::nullopt};
    if (install_peer_runs.size() == options.repeat)
        install_peer.cost = median(install_peer_runs, by_wall);

    // The median install, stage by stage, and its peer.
    auto print_install = [&] {
        std::uint64_t installed_bytes = 0;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()
                && entry.path().generic_string().find("/.kestrova-update") == std::string::npos)
                installed_bytes += entry.file_size();
        }
        print_row("fresh install (check + apply)", install.plan_files, installed_bytes, seconds(install.total_ns),
            install.cost);
        for (const auto& [label, ns] : install.segments) {
            const bool moves_bytes = label.ends_with("download") || label.ends_with("verify");
            print_segment(label, ns, moves_bytes ? installed_bytes : 0);
        }
        if (install_peer.cost)
            print_row("  peer: " + install_peer.name, release_blobs.size(), installed_bytes,
                seconds(install_peer.cost->wall), install_peer.cost);
    };
    if (options.install_only) {
        print_header();
        print_install();
        std::printf("\nTargets (ratios of this run)\n");
        if (!install_rounds.empty())
            print_rounds("fresh install throughput / peer's", "install", "curl + sync", install_rounds, 0.9);
        std::printf("  peak memory of an install: %.1f MB (target < 64 MB) %s\n", megabytes(install.cost.peak_bytes),
            install.cost.peak_bytes < 64'000'000 ? "met" : "MISSED");
        return 0;
    }

    const PhaseRun update = median(update_runs, by_total);
    Reference update_peer{"curl --parallel 4 + sync", std::nullopt};
    if (update_peer_runs.size() == options.repeat)
        update_peer.cost = median(update_peer_runs, by_wall);

    // Every check reads a folder of the first release.
    (void)install_fresh();

    // The install has just written every file; one untimed pass makes sure the page cache holds them.
    (void)time_tool("warm-up", {"openssl", "dgst", "-sha256"}, files, 1);
    // The full check with a cold cache file and openssl dgst, alternating.
    const fs::path cache_file = root / ".kestrova-update" / "verified-v1.json";
    auto check_once = [&](bool cold, const std::string& kind) {
        if (cold)
            fs::remove(cache_file);
        PhaseRun run = run_phase_process(kind, root, address, result);
        if (!run.error.empty())
            die(std::string(cold ? "full check: " : "check with a valid cache: ") + run.error);
        if (run.plan_fetch != 0)
            die("the installed folder does not match its catalog: " + std::to_string(run.plan_fetch)
                + " files to fetch");
        if (!fs::exists(cache_file))
            die("the full check wrote no verified-files cache");
        return run;
    };
    std::vector<PhaseRun> cold_runs;
    std::vector<RunCost> openssl_runs;
    std::vector<Round> check_rounds;
    bool openssl_there = true;
    for (unsigned i = 0; i < options.repeat && openssl_there; ++i) {
        Round round{.load = load_average(), .launcher_first = i % 2 == 0};
        auto openssl_run = [&] {
            Reference once = time_tool("openssl", {"openssl", "dgst", "-sha256"}, files, 1);
            openssl_there = once.cost.has_value();
            if (once.cost) {
                openssl_runs.push_back(*once.cost);
                round.peer_s = seconds(once.cost->wall);
            }
        };
        if (i % 2 == 1)
            openssl_run();
        cold_runs.push_back(check_once(true, "check"));
        round.launcher_s = seconds(cold_runs.back().total_ns);
        if (i % 2 == 0)
            openssl_run();
        if (openssl_there)
            check_rounds.push_back(round);
    }
    for (unsigned i = static_cast<unsigned>(cold_runs.size()); i < options.repeat; ++i)
        cold_runs.push_back(check_once(true, "check"));
    Reference openssl{"openssl dgst -sha256", std::nullopt};
    if (openssl_there)
        openssl.cost = median(openssl_runs, [](const RunCost& run) { return run.wall; });
    Reference sha256sum = time_tool("sha256sum", {"sha256sum"}, files, options.repeat);
    std::vector<CatalogFile> system_files;
    for (const CatalogFile& file : files) {
        if (file.path.generic_string().starts_with((root / "system").generic_string() + "/"))
            system_files.push_back(file);
    }
    Reference openssl_system
        = time_tool("openssl dgst -sha256, system/ only", {"openssl", "dgst", "-sha256"}, system_files, options.repeat);

    auto checks = [&](bool cold, const std::string& kind) {
        std::vector<PhaseRun> runs;
        for (unsigned i = 0; i < options.repeat; ++i)
            runs.push_back(check_once(cold, kind));
        return runs;
    };
    std::vector<PhaseRun> warm_runs = checks(false, "check");
    std::vector<PhaseRun> later_runs = checks(false, "after-request");
    const PhaseRun& cold = median(cold_runs, by_total);
    const PhaseRun& warm = median(warm_runs, by_total);
    const PhaseRun& later = median(later_runs, by_total);

    print_header();
    if (!peers_here())
        std::printf("(peer rows left out: the peers run in the Linux run of this benchmark)\n");
    for (const Reference* tool : {&openssl, &sha256sum}) {
        if (tool->cost)
            print_row(tool->name, files.size(), bytes, seconds(tool->cost->wall), tool->cost);
        else
            std::printf("%-36s %s\n", tool->name.c_str(), peers_here() ? "not available" : "left out here");
    }
    if (openssl_system.cost)
        print_row(openssl_system.name, system_files.size(), bytes_of(system_files),
            seconds(openssl_system.cost->wall), openssl_system.cost);
    print_row("full check (cold cache file)", files.size(), bytes, seconds(cold.total_ns), cold.cost);
    for (const auto& [label, ns] : cold.segments)
        print_segment(label, ns, 0);
    print_row("first check (valid cache)", files.size(), bytes, seconds(warm.total_ns), warm.cost);
    for (const auto& [label, ns] : warm.segments)
        print_segment(label, ns, 0);
    print_row("  the same after an earlier request", files.size(), bytes, seconds(later.total_ns), later.cost);
    for (const auto& [label, ns] : later.segments)
        print_segment(label, ns, 0);

    print_install();
    print_row("update, every tenth file (check + apply)", update_fetch.size(), update_bytes,
        seconds(update.total_ns), update.cost);
    for (const auto& [label, ns] : update.segments)
        print_segment(label, ns, 0);
    if (update_peer.cost)
        print_row("  peer: " + update_peer.name, update_fetch.size(), update_bytes, seconds(update_peer.cost->wall),
            update_peer.cost);

    std::printf("\nTargets (ratios of this run)\n");
    if (!install_rounds.empty())
        print_rounds("fresh install throughput / peer's", "install", "curl + sync", install_rounds, 0.9);
    if (update_peer.cost)
        print_target("update throughput / peer's (backups included)",
            seconds(update_peer.cost->wall) / seconds(update.total_ns), 0.8);
    if (!check_rounds.empty())
        print_rounds("full check throughput / openssl dgst's", "check", "openssl", check_rounds, 2.0);
    if (openssl_system.cost)
        print_target("openssl over system/ / first check with a valid cache (time)",
            seconds(openssl_system.cost->wall) / seconds(warm.total_ns), 1.0);
    std::printf("    (first check %.1f ms; %.1f ms in a process that has made an earlier request)\n",
        static_cast<double>(warm.total_ns) / 1e6, static_cast<double>(later.total_ns) / 1e6);
    std::uint64_t install_peak = std::max(install.cost.peak_bytes, update.cost.peak_bytes);
    std::printf("  peak memory of an install or update: %.1f MB (target < 64 MB) %s\n", megabytes(install_peak),
        install_peak < 64'000'000 ? "met" : "MISSED");
    std::uint64_t peak = std::max({cold.cost.peak_bytes, warm.cost.peak_bytes, later.cost.peak_bytes});
    std::printf("  peak memory of a check: %.1f MB (target < 64 MB) %s\n", megabytes(peak),
        peak < 64'000'000 ? "met" : "MISSED");
    return 0;
}

} // namespace

} // namespace kd::bench

int main(int argc, char** argv)
{
    using namespace kd::bench;
    if (argc >= 3 && std::string(argv[1]) == "--phase") {
        PhaseRequest request;
        const std::string kind = argv[2];
        request.kind = kind == "install"       ? PhaseKind::install
                     : kind == "after-request" ? PhaseKind::check_after_request
                                               : PhaseKind::check;
        for (int i = 3; i + 1 < argc; i += 2) {
            std::string name = argv[i];
            if (name == "--root")
                request.root = argv[i + 1];
            else if (name == "--server")
                request.server = argv[i + 1];
            else if (name == "--result")
                request.result_file = argv[i + 1];
        }
        return run_phase(request);
    }
    try {
        return run_benchmark(parse_options(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kd_check_bench: %s\n", error.what());
        return 1;
    }
}
