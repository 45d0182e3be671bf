// Serving benchmark. Answers every file of the embedded front end through serve_asset (lookup, the
// Brotli decode of the whole stream, content type, the page's policy) --rounds times and prints, per
// file, the median and the slowest answer; then the same for all files in a row (one page load with
// every model). The target: the largest file answered in under 20 ms.

#include "main/app_context.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d)
{
    // The period of std::milli makes this a floating-point conversion, so fractions of a
    // millisecond survive: 1,500 microseconds give 1.5.
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Timing {
    double median = 0;
    double slowest = 0;
};

// Takes the samples by value, so sorting leaves the caller's order alone. There must be at least
// one sample. With an even count the upper of the two middle values is the median: of 4 samples it
// is the third smallest, of 25 the thirteenth.
Timing timing_of(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.back()};
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 25;
    for (int i = 1; i < argc; ++i) {
        // atoi gives 0 for text that is not a number, and max raises that to 1, so timing_of gets
        // a sample for each row. A final --rounds without a value falls through to the usage
        // message.
        if (std::string_view(argv[i]) == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
            return 2;
        }
    }
    auto context = kd::app::build_app_context(kd::app::embedded_asset_table());
    if (!context) {
        std::fprintf(stderr, "no application context: %s\n", context.error().detail.c_str());
        return 1;
    }
    const auto& entries = context->assets.entries;
    struct Row {
        const kd::app::AssetEntry* entry;
        std::vector<double> samples;
    };
    std::vector<Row> rows;
    // Each row points into the context's entries, so the context has to outlive the rows.
    for (const auto& entry : entries) rows.push_back({&entry, {}});
    std::vector<double> whole;
    for (int round = 0; round < rounds; ++round) {
        const auto round_start = Clock::now();
        for (auto& row : rows) {
            const auto start = Clock::now();
            auto response = kd::app::serve_asset(*context, row.entry->key);
            // Taken before the answer is checked, so the check does not count towards the file's
            // time.
            const auto took = Clock::now() - start;
            if (!response || response->bytes.size() != row.entry->size) {
                std::fprintf(stderr, "%.*s: not served\n", int(row.entry->key.size()), row.entry->key.data());
                return 1;
            }
            row.samples.push_back(milliseconds(took));
        }
        whole.push_back(milliseconds(Clock::now() - round_start));
    }
    // Sorted only after the last round; the summary below relies on the front row being the
    // largest file.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.entry->size > b.entry->size; });
    std::printf("%-28s %10s %10s %9s %9s %9s\n", "file", "size", "stored", "median ms", "max ms", "MB/s");
    for (const auto& row : rows) {
        const auto t = timing_of(row.samples);
        const auto& e = *row.entry;
        // Bytes / 1e3 / milliseconds equals megabytes per second: 2,000,000 bytes in 4 ms give
        // 500.
        std::printf("%-28.*s %10llu %10llu %9.3f %9.3f %9.0f\n", int(e.key.size()), e.key.data(),
                    static_cast<unsigned long long>(e.size), static_cast<unsigned long long>(e.stored_size), t.median,
                    t.slowest, t.median > 0 ? double(e.size) / 1e3 / t.median : 0.0);
    }
    const auto all = timing_of(whole);
    const auto largest = timing_of(rows.front().samples);
    std::printf("all %zu files in a row: median %.1f ms, max %.1f ms (%d rounds)\n", rows.size(), all.median, all.slowest,
                rounds);
    std::printf("largest file %.*s: median %.2f ms, max %.2f ms (target < 20 ms)\n", int(rows.front().entry->key.size()),
                rows.front().entry->key.data(), largest.median, largest.slowest);
    return 0;
}
