// Blob transfer benchmark: throughput, CPU time and peak memory of transfer_pool for 1, 2, 4 and 8
// workers against the loopback update host, the same files fetched by the curl command-line tool with
// --parallel (once as it is, once followed by sync, which makes its files as durable as the transfer's
// flushed staging files), the accuracy of the rate limit, and the bytes fetched again after an
// interruption.
//
//     kd_bench_transfer [--quick] [--files N] [--size MiB] [--dir FOLDER]
//
// The host runs in a child process, and every fetch (ours and curl's) in a process of its own, so that
// wait4 gives the CPU time and the peak memory of that fetch alone. Nothing leaves 127.0.0.1.

#include "common/build_data.h"
#include "common/process_flags.h"
#include "common/sha256.h"
#include "common/text_keys.h"
#include "flow/progress.h"
#include "host_process.h"
#include "bench_process.h"
#include "transfer/transfer.h"
#include "updater/server_address.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kd;
using namespace kd::bench::transfer_bench;
using Seconds = std::chrono::duration<double>;
constexpr std::uint64_t mib = 1'048'576;

struct Settings {
    std::size_t files = 64;                 // of the throughput set
    std::uint64_t file_bytes = 16 * mib;    // each; above the 8 MiB window, so windows are chained
    int rounds = 3;                         // the median of these is reported
    double rate_seconds = 10;               // nominal length of each rate-limit run
    std::uint64_t large_file_bytes = 256 * mib; // memory against file size
};

Settings quick_settings()
{
    Settings s;
    s.files = 8;
    s.file_bytes = 12 * mib;
    s.rounds = 1;
    s.rate_seconds = 2;
    s.large_file_bytes = 48 * mib;
    return s;
}

// Bytes that differ with the seed and cost little to make.
std::string generated_bytes(std::uint64_t size, std::uint64_t seed)
{
    std::string bytes(size, '\0');
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::uint64_t i = 0; i < size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(bytes.data() + i, &state, std::min<std::uint64_t>(8, size - i));
    }
    return bytes;
}

Blob make_blob(std::string path, std::uint64_t size, std::uint64_t seed)
{
    Blob blob;
    blob.bytes = generated_bytes(size, seed);
    blob.entry = game::Entry{std::move(path), size, sha256_hex(blob.bytes), "base"};
    return blob;
}

// Counts received bytes; cancels once a byte budget is reached (the interruption run).
class BenchProgress final : public flow::Progress {
public:
    explicit BenchProgress(std::uint64_t cancel_at) : m_cancel_at(cancel_at) { }
    void report(std::string_view, std::uint64_t, std::uint64_t, std::string_view) override { }
    void add_downloaded_bytes(std::uint64_t count) override
    {
        if (m_received.fetch_add(count) + count >= m_cancel_at)
            m_cancelled.store(true);
    }
    Status wait_if_paused() override
    {
        if (m_cancelled.load())
            return fail(keys::cancelled);
        return {};
    }
    std::uint64_t received() const { return m_received.load(); }

private:
    std::uint64_t m_cancel_at;
    std::atomic<std::uint64_t> m_received{0};
    std::atomic<bool> m_cancelled{false};
};

// One fetch, in a process of its own (the bench starts itself with --fetch), so that its CPU time and
// peak memory are measured exactly as curl's are:
//     --fetch <base> <workers> <rate MiB/s> <plan file> <working folder> <cancel at bytes> <result file>
// The plan file holds one "<sha256> <size>" line per file; the result file gets "<received bytes> <key>
// <peak bytes>".
int fetch_main(char** args)
{
    const std::string base = args[0];
    const unsigned workers = static_cast<unsigned>(std::strtoul(args[1], nullptr, 10));
    const std::uint32_t rate = static_cast<std::uint32_t>(std::strtoul(args[2], nullptr, 10));
    const fs::path work = args[4];
    const std::uint64_t cancel_at = std::strtoull(args[5], nullptr, 10);

    bench::install_native_platform();
    BuildData data = build_data();
    data.default_update_server = base; // as in production: the configured host is the default one
    replace_build_data(std::move(data));
    flags::worker_override.store(workers);
    flags::rate_limit_mib.store(rate);

    std::vector<transfer::PlanEntry> items;
    std::uint64_t total = 0;
    std::ifstream plan(args[3]);
    std::string sha256;
    std::uint64_t size = 0;
    while (plan >> sha256 >> size) {
        game::Entry entry{"maps/File" + std::to_string(items.size()) + ".unr", size, sha256, "base"};
        items.push_back({work / entry.path, entry, items.size(), false});
        total += size;
    }
    fs::create_directories(work);
    BenchProgress progress(cancel_at);
    updater::ServerAddress server{base, HttpAgent(updater::update_host_limits())};
    Status done = transfer::transfer_pool(server, work, items, total, progress);
    std::ofstream(args[6]) << progress.received() << " " << (done ? std::string("ok") : std::string(done.key()))
                           << " " << bench::peak_resident_bytes() << "\n";
    return done ? 0 : 3;
}

double mib_per_second(std::uint64_t bytes, double seconds)
{
    return seconds > 0 ? static_cast<double>(bytes) / static_cast<double>(mib) / seconds : 0;
}

class Bench {
public:
    Bench(std::string self, std::string base, fs::path scratch)
        : m_self(std::move(self)), m_base(std::move(base)), m_scratch(std::move(scratch))
    {
    }

    // transfer_pool in a process of its own; `fresh` empties the working folder first (a second run
    // goes on from it).
    Measure transfer(const std::vector<game::Entry>& entries, unsigned workers, std::uint32_t rate = 0,
        std::uint64_t cancel_at = UINT64_MAX, bool fresh = true)
    {
        const fs::path work = m_scratch / "work";
        if (fresh)
            fs::remove_all(work);
        const fs::path plan = m_scratch / "plan.txt";
        {
            std::ofstream out(plan);
            for (const auto& entry : entries)
                out << entry.sha256 << " " << entry.size << "\n";
        }
        const fs::path result = m_scratch / "result.txt";
        fs::remove(result);
        Measure m = run_process({m_self, "--fetch", m_base, std::to_string(workers), std::to_string(rate), plan.string(),
            work.string(), std::to_string(cancel_at), result.string()});
        std::ifstream in(result);
        std::string key;
        std::uint64_t peak = 0;
        if (in >> m.received >> key)
            m.outcome = key;
        // Where the process's own rusage gives no peak (Wine keeps none of an ended process), its own word.
        if (in >> peak && m.peak_mib == 0)
            m.peak_mib = static_cast<double>(peak) / static_cast<double>(mib);
        return m;
    }

    // The same files through `curl --parallel`; its configuration files and proxies are left out. With
    // `durable`, sync follows in the same measured process.
    Measure curl(const std::vector<game::Entry>& entries, unsigned parallel, bool durable)
    {
        const fs::path out = m_scratch / "curl";
        fs::remove_all(out);
        fs::create_directories(out);
        std::vector<std::string> args = {"curl", "-q", "--noproxy", "*", "--silent", "--show-error", "--fail",
            "--no-progress-meter", "--parallel", "--parallel-immediate", "--parallel-max", std::to_string(parallel)};
        for (std::size_t i = 0; i < entries.size(); ++i) {
            args.push_back("-o");
            args.push_back((out / std::to_string(i)).string());
            args.push_back(m_base + "/blobs/" + entries[i].sha256);
        }
        if (durable)
            args.insert(args.begin(), {"sh", "-c", "\"$@\" && sync", "curl+sync"});
        Measure m = run_process(std::move(args));
        for (std::size_t i = 0; m.ok() && i < entries.size(); ++i) {
            std::error_code error;
            if (fs::file_size(out / std::to_string(i), error) != entries[i].size)
                m.outcome = "curl fetched a file of another size";
        }
        fs::remove_all(out);
        return m;
    }

    void clean() { fs::remove_all(m_scratch / "work"); }

private:
    std::string m_self;
    std::string m_base;
    fs::path m_scratch;
};

Measure median(std::vector<Measure> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

std::uint64_t total_bytes(const std::vector<game::Entry>& entries)
{
    std::uint64_t total = 0;
    for (const auto& entry : entries)
        total += entry.size;
    return total;
}

bool report_failure(const Measure& m, const char* what)
{
    if (m.ok())
        return false;
    std::printf("  %s FAILED: %s\n", what, m.outcome.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 9 && std::string_view(argv[1]) == "--fetch")
        return fetch_main(argv + 2);

    bool quick = false;
    std::optional<std::size_t> files;
    std::optional<std::uint64_t> file_mib;
    std::optional<fs::path> folder;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else if (arg == "--files" && i + 1 < argc) {
            files = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--size" && i + 1 < argc) {
            file_mib = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--dir" && i + 1 < argc) {
            folder = argv[++i];
        } else {
            std::fprintf(stderr,
                "usage: %s [--quick] [--files N] [--size MiB] [--dir FOLDER]\n"
                "  --files, --size: the throughput set (default 64 files of 16 MiB, quick 8 of 12)\n"
                "  --dir: where the files are written (default: the temporary folder)\n",
                argv[0]);
            return 2;
        }
    }
    Settings settings = quick ? quick_settings() : Settings{};
    if (files && *files > 0)
        settings.files = *files;
    if (file_mib && *file_mib > 0)
        settings.file_bytes = *file_mib * mib;

    // The blobs are made here and handed to the host before this process starts any thread.
    std::vector<Blob> blobs;
    for (std::size_t i = 0; i < settings.files; ++i)
        blobs.push_back(make_blob("maps/Bench" + std::to_string(i) + ".unr", settings.file_bytes, i + 1));
    blobs.push_back(make_blob("maps/Rate.unr", mib, 1000));
    blobs.push_back(make_blob("maps/SmallOne.unr", 4 * mib, 1001));
    blobs.push_back(make_blob("maps/LargeOne.unr", settings.large_file_bytes, 1002));
    HostProcess host(blobs);
    std::vector<game::Entry> set;
    for (std::size_t i = 0; i < settings.files; ++i)
        set.push_back(blobs[i].entry);
    const game::Entry rate_blob = blobs[settings.files].entry;
    const game::Entry small_one = blobs[settings.files + 1].entry;
    const game::Entry large_one = blobs[settings.files + 2].entry;
    blobs.clear();
    blobs.shrink_to_fit();

    const fs::path scratch = folder.value_or(fs::temp_directory_path()) / ("kd-bench-transfer-" + std::to_string(bench::process_id()));
    fs::create_directories(scratch);
    Bench bench(bench::self_executable().string(), host.base(), scratch);
    const std::uint64_t total = total_bytes(set);

    std::printf("Blob transfer benchmark%s: %zu files of %llu MiB (%llu MiB) in %s, %d round(s) each (median); "
                "%u processors online\n",
        quick ? " (quick)" : "", set.size(), static_cast<unsigned long long>(settings.file_bytes / mib),
        static_cast<unsigned long long>(total / mib), scratch.parent_path().string().c_str(), settings.rounds,
        std::thread::hardware_concurrency());
    Measure idle = bench.transfer({}, 1);
    std::printf("Each fetch runs as a process of its own; peak memory is its maximum resident size "
                "(idle: transfer %.1f MiB",
        idle.peak_mib);
    if (bench::peers_here()) {
        Measure curl_idle = run_process({"curl", "-q", "--silent", "--output", "/dev/null", "file:///dev/null"});
        std::printf(", curl %.1f MiB).\n\n", curl_idle.peak_mib);
    } else {
        std::printf("); curl rows left out: the peers run in the Linux run of this benchmark.\n\n");
    }

    std::printf("Throughput on loopback\n");
    std::printf("  %-8s %-10s %10s %10s %9s %10s\n", "workers", "fetcher", "MiB/s", "seconds", "CPU s", "peak MiB");
    double transfer_at_4 = 0;
    double curl_at_4 = 0;
    double durable_curl_at_4 = 0;
    for (unsigned workers : {1u, 2u, 4u, 8u}) {
        std::vector<Measure> ours;
        std::vector<Measure> theirs;
        std::vector<Measure> durable;
        for (int round = 0; round < settings.rounds; ++round) {
            ours.push_back(bench.transfer(set, workers));
            if (!bench::peers_here())
                continue;
            theirs.push_back(bench.curl(set, workers, false));
            durable.push_back(bench.curl(set, workers, true));
        }
        Measure a = median(ours);
        if (!report_failure(a, "transfer"))
            std::printf("  %-8u %-10s %10.0f %10.3f %9.3f %10.1f\n", workers, "transfer",
                mib_per_second(total, a.seconds), a.seconds, a.cpu, a.peak_mib);
        if (theirs.empty())
            continue;
        Measure b = median(theirs);
        Measure c = median(durable);
        if (!report_failure(b, "curl"))
            std::printf("  %-8u %-10s %10.0f %10.3f %9.3f %10.1f\n", workers, "curl", mib_per_second(total, b.seconds),
                b.seconds, b.cpu, b.peak_mib);
        if (!report_failure(c, "curl+sync"))
            std::printf("  %-8u %-10s %10.0f %10.3f %9.3f %10.1f\n", workers, "curl+sync",
                mib_per_second(total, c.seconds), c.seconds, c.cpu, c.peak_mib);
        if (workers == 4 && a.ok() && b.ok() && c.ok()) {
            transfer_at_4 = mib_per_second(total, a.seconds);
            curl_at_4 = mib_per_second(total, b.seconds);
            durable_curl_at_4 = mib_per_second(total, c.seconds);
        }
    }
    if (curl_at_4 > 0)
        std::printf("  4 workers: transfer / curl = %.2f; transfer / (curl + sync) = %.2f (both as durable)\n",
            transfer_at_4 / curl_at_4, transfer_at_4 / durable_curl_at_4);
    bench.clean();

    std::printf("\nPeak memory against file size (transfer, 1 worker, one file)\n");
    for (const game::Entry& entry : {small_one, large_one}) {
        Measure m = bench.transfer({entry}, 1);
        if (!report_failure(m, "transfer"))
            std::printf("  %5llu MiB file: peak %.1f MiB\n", static_cast<unsigned long long>(entry.size / mib),
                m.peak_mib);
    }
    bench.clean();

    std::printf("\nRate limit (4 workers, files of 1 MiB, about %.0f s each)\n", settings.rate_seconds);
    std::printf("  %-10s %10s %10s %10s\n", "limit", "MiB/s", "seconds", "deviation");
    for (std::uint32_t limit : {1u, 10u, 100u}) {
        const std::size_t count = static_cast<std::size_t>(limit * settings.rate_seconds);
        Measure m = bench.transfer(std::vector<game::Entry>(count, rate_blob), 4, limit);
        if (report_failure(m, "transfer"))
            continue;
        const double achieved = mib_per_second(m.received, m.seconds);
        std::printf("  %-10s %10.3f %10.3f %+9.2f%%\n", (std::to_string(limit) + " MiB/s").c_str(), achieved,
            m.seconds, (achieved / limit - 1) * 100);
        bench.clean();
    }

    std::printf("\nInterruption at half way (4 workers; bytes as received by the transfer)\n");
    {
        Measure cut = bench.transfer(set, 4, 0, total / 2);
        Measure rest = bench.transfer(set, 4, 0, UINT64_MAX, false);
        if (cut.ok()) {
            std::printf("  the first run was not interrupted\n");
        } else if (!report_failure(rest, "second run")) {
            const std::uint64_t again = cut.received + rest.received - total;
            std::printf("  first run %llu bytes (%s), second run %llu bytes, of %llu: fetched again %llu bytes "
                        "(%.4f%%)\n",
                static_cast<unsigned long long>(cut.received), cut.outcome.c_str(),
                static_cast<unsigned long long>(rest.received), static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(again), 100.0 * static_cast<double>(again) / static_cast<double>(total));
        }
    }

    fs::remove_all(scratch);
    return 0;
}
