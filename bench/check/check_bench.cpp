// Check benchmark. Generates a client release (the scaled default: 1,381 files, about 650 MB; --full:
// about 6.5 GB; --quick: a small one), serves it from a loopback update host and measures, each in a
// process of its own:
//   - a fresh install of an empty folder, split by the stages update_client reports;
//   - openssl dgst -sha256 and sha256sum over the catalog's files of the installed folder (warm page
//     cache), the one-thread limit a check is held against;
//   - a full check with a cold cache file (verified-v1.json removed: every file hashed);
//   - the first check after start with a valid verified-files cache, in a new process and in one that
//     has already made a request (the HTTP layer's one-time set-up, the root certificates, then paid).
// Each measured phase runs --repeat times (the median run is shown). Times of update_client phases are
// taken inside the process around the call; CPU time and peak memory are the whole process's.

#include "phase.h"
#include "spawn.h"

#include "support/http_server.h"
#include "updater/transaction/update_client.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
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
    unsigned repeat = 3;
    std::optional<fs::path> dir;
    bool keep = false;
};

struct CatalogFile {
    fs::path path;
    std::uint64_t size = 0;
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
        m_path = base / ("kd-check-bench-" + std::to_string(::getpid()));
        std::error_code error;
        if (!fs::create_directories(m_path, error))
            die("cannot make a new folder " + m_path.string());
    }
    ~Scratch()
    {
        std::error_code error;
        if (m_keep)
            std::printf("kept %s\n", m_path.c_str());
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

// The catalog the client works with (the second format from sequence 4 on), without the crest copy,
// which a check never hashes.
std::vector<CatalogFile> catalog_files(const fs::path& updates, const fs::path& root)
{
    fs::path second = updates / "manifest-v2.json";
    auto catalog = nlohmann::json::parse(read_whole(fs::exists(second) ? second : updates / "manifest.json"));
    std::vector<CatalogFile> files;
    for (const auto& entry : catalog.at("files")) {
        std::string path = entry.at("path").get<std::string>();
        if (transaction::is_crest_texture(path))
            continue;
        files.push_back({root / path, entry.at("size").get<std::uint64_t>()});
    }
    return files;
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
        } else {
            die("unknown option " + name
                + " (usage: kd_check_bench [--quick | --full] [--repeat N] [--dir FOLDER] [--keep])");
        }
    }
    return options;
}

int run_benchmark(const Options& options)
{
    Scratch scratch(options.dir.value_or(fs::temp_directory_path()), options.keep);
    const fs::path host = scratch.path() / "host";
    const fs::path root = scratch.path() / "client";
    const fs::path result = scratch.path() / "phase-result.txt";
    const Shape& shape = options.shape;

    std::printf("Generating a release of %llu files, %.1f MB in %s\n", static_cast<unsigned long long>(shape.files),
        megabytes(shape.bytes), scratch.path().c_str());
    auto generated = run_measured({KD_GEN_BUILD_DATA, "host", "--data", KD_DEVDATA_DIR, "--out", host.string(),
                                      "--files", std::to_string(shape.files), "--bytes", std::to_string(shape.bytes),
                                      "--patch-files", std::to_string(shape.patch_files)},
        true);
    if (!generated || generated->exit_code != 0)
        die("the release generator failed");

    test::HttpServer server;
    serve_folder(server, host);
    const std::string address = server.base_url() + "/updates";
    const std::vector<CatalogFile> files = catalog_files(host / "updates", root);
    std::uint64_t bytes = 0;
    for (const CatalogFile& file : files)
        bytes += file.size;
    std::printf("Served at %s (generated in %.1f s); a check hashes %zu files, %.1f MB\n\n", address.c_str(),
        seconds(generated->wall), files.size(), megabytes(bytes));

    // The fresh install makes the folder that every later phase reads.
    PhaseRun install = run_phase_process("install", root, address, result);
    if (!install.error.empty())
        die("fresh install: " + install.error);

    // The install has just written every file; one untimed pass makes sure the page cache holds them.
    (void)time_tool("warm-up", {"openssl", "dgst", "-sha256"}, files, 1);
    Reference openssl = time_tool("openssl dgst -sha256", {"openssl", "dgst", "-sha256"}, files, options.repeat);
    Reference sha256sum = time_tool("sha256sum", {"sha256sum"}, files, options.repeat);

    const fs::path cache_file = root / ".kestrova-update" / "verified-v1.json";
    auto checks = [&](bool cold, const std::string& kind) {
        std::vector<PhaseRun> runs;
        for (unsigned i = 0; i < options.repeat; ++i) {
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
            runs.push_back(std::move(run));
        }
        return runs;
    };
    std::vector<PhaseRun> cold_runs = checks(true, "check");
    std::vector<PhaseRun> warm_runs = checks(false, "check");
    std::vector<PhaseRun> later_runs = checks(false, "after-request");
    auto by_total = [](const PhaseRun& run) { return run.total_ns; };
    const PhaseRun& cold = median(cold_runs, by_total);
    const PhaseRun& warm = median(warm_runs, by_total);
    const PhaseRun& later = median(later_runs, by_total);

    print_header();
    for (const Reference* tool : {&openssl, &sha256sum}) {
        if (tool->cost)
            print_row(tool->name, files.size(), bytes, seconds(tool->cost->wall), tool->cost);
        else
            std::printf("%-36s not available\n", tool->name.c_str());
    }
    print_row("full check (cold cache file)", files.size(), bytes, seconds(cold.total_ns), cold.cost);
    print_row("first check (valid cache)", files.size(), bytes, seconds(warm.total_ns), warm.cost);
    for (const auto& [label, ns] : warm.segments)
        print_segment(label, ns, 0);
    print_row("  the same after an earlier request", files.size(), bytes, seconds(later.total_ns), later.cost);
    for (const auto& [label, ns] : later.segments)
        print_segment(label, ns, 0);

    std::uint64_t installed_files = install.plan_files;
    std::uint64_t installed_bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().string().find("/.kestrova-update") == std::string::npos)
            installed_bytes += entry.file_size();
    }
    print_row("fresh install (check + apply)", installed_files, installed_bytes, seconds(install.total_ns),
        install.cost);
    for (const auto& [label, ns] : install.segments) {
        const bool moves_bytes = label.ends_with("download") || label.ends_with("verify");
        print_segment(label, ns, moves_bytes ? installed_bytes : 0);
    }

    std::printf("\nTargets\n");
    if (openssl.cost) {
        double ratio = seconds(openssl.cost->wall) / seconds(cold.total_ns);
        std::printf("  full check / openssl dgst throughput: %.2f (target >= 0.90) %s\n", ratio,
            ratio >= 0.9 ? "met" : "MISSED");
    }
    double warm_ms = static_cast<double>(warm.total_ns) / 1e6;
    std::printf("  first check with a valid cache: %.1f ms for %zu files (target < 50 ms for 1,381) %s\n", warm_ms,
        files.size(), warm_ms < 50 ? "met" : "MISSED");
    std::printf("    (%.1f ms in a process that has made an earlier request)\n",
        static_cast<double>(later.total_ns) / 1e6);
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
