// The check walk and the verify stages of an apply hash files on several threads ahead of themselves;
// these tests pin down that they still answer exactly as loops that hash each file when they reach it.
#include "updater/transaction/update_client.h"

#include "common/text_keys.h"
#include "transaction/transaction_fixture.h"
#include "transfer/transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kd::transaction {
namespace {

using test::Blob;
using test::make_blob;
using test::write_file;

// Paths of the files this process holds open below `folder`, read from /proc/self/fd.
std::vector<std::string> open_files_below(const std::filesystem::path& folder)
{
    const std::string prefix = std::filesystem::weakly_canonical(folder).string() + "/";
    std::vector<std::string> open;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
        std::error_code unreadable;
        auto target = std::filesystem::read_symlink(it->path(), unreadable).string();
        if (!unreadable && target.starts_with(prefix))
            open.push_back(target);
    }
    return open;
}

class HashAheadTest : public test::TransactionFixture {
protected:
    HashAheadTest() { platform::fake().set_processor_count(4); }
    ~HashAheadTest() override { platform::fake().set_processor_count(std::nullopt); }

    // Files numbered in catalog order, so that a fault can name exactly one of them.
    static std::vector<Blob> numbered_files(std::size_t count, std::size_t size)
    {
        std::vector<Blob> files;
        for (std::size_t i = 0; i < count; ++i) {
            std::string number = std::to_string(100 + i).substr(1);
            files.push_back(make_blob("maps/File" + number + ".unr", size, static_cast<std::uint32_t>(i + 1)));
        }
        return files;
    }

    void install(const std::vector<Blob>& files)
    {
        publish(2, files);
        auto done = update();
        ASSERT_TRUE(done) << error_of(done);
    }

    static std::string error_of(const Result<flow::Plan>& result)
    {
        return result ? std::string("success") : std::string(result.error().key) + ": " + result.error().detail;
    }
};

TEST_F(HashAheadTest, TheFirstFailingFileInCatalogOrderDecidesWhicheverThreadHashedIt)
{
    using platform::Operation;
    struct Case {
        const char* name;
        std::vector<platform::Fault> faults;
        std::vector<std::size_t> corrupted; // files given other content of the same size
        std::string answer;
    };
    auto fault = [](Operation operation, const char* file, const char* detail) {
        // times 0: every call fails, whichever thread makes it and however often.
        return platform::Fault{operation, file, 0, 0, Error{keys::disk, detail}};
    };
    const Case cases[] = {
        {"two failed reads", {fault(Operation::read, "File06", "late"), fault(Operation::read, "File03", "early")},
         {}, "disk: early"},
        {"a failed read of the last file after changed ones", {fault(Operation::read, "File15", "last")}, {1, 4},
         "disk: last"},
        {"a failed look at a file before a failed read", {fault(Operation::read, "File05", "read"),
         fault(Operation::probe, "File02", "probe")}, {}, "disk: probe"},
        {"a failed opening before a failed read", {fault(Operation::read, "File07", "read"),
         fault(Operation::open_read, "File04", "open")}, {0}, "disk: open"},
    };
    std::vector<Blob> files = numbered_files(16, 70'000);
    // The walk waits on the first file while the workers already meet the later failures.
    files[0] = make_blob(files[0].entry.path, 3'000'000, 99);
    install(files);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        place(files);
        for (std::size_t index : c.corrupted) {
            std::string bytes = files[index].bytes;
            bytes[bytes.size() / 2] ^= 1;
            write_file(file(files[index]), bytes);
        }
        platform::fake().reset();
        platform::fake().set_temp_dir(temp / "tmp");
        platform::fake().set_processor_count(4);
        for (const platform::Fault& f : c.faults)
            platform::fake().inject(f);
        auto answer = check();
        platform::fake().reset();
        platform::fake().set_temp_dir(temp / "tmp");
        platform::fake().set_processor_count(4);
        EXPECT_EQ(error_of(answer).substr(0, c.answer.size()), c.answer);
        EXPECT_TRUE(open_files_below(root).empty());
    }

    // Without faults the same folder checks clean again, the changed files planned in catalog order.
    place(files);
    write_file(file(files[12]), std::string(files[12].bytes.size(), 'x'));
    write_file(file(files[3]), std::string(files[3].bytes.size(), 'y'));
    auto plan = check();
    ASSERT_TRUE(plan) << error_of(plan);
    EXPECT_EQ(plan->names, (std::vector<std::string>{files[3].entry.path, files[12].entry.path}));
    EXPECT_EQ(plan->changed, 2u);
}

TEST_F(HashAheadTest, TheVerifyStagesOfAnApplyAnswerWithTheirFirstFailingFileInPlanOrder)
{
    using platform::Operation;
    std::vector<Blob> files = numbered_files(16, 70'000);
    files[0] = make_blob(files[0].entry.path, 3'000'000, 99);
    publish(2, files);
    auto staging = [&](std::size_t i) { return files[i].entry.sha256 + ".part"; };
    auto fault = [](const std::string& file, unsigned skip, const char* detail) {
        return platform::Fault{Operation::read, file, skip, 0, Error{keys::disk, detail}};
    };
    // The download hashes what it writes, so each staging file is first read by the verify stage (twice:
    // its data, then its end) and twice more by the check before the move; the placed files are read only
    // by the final verification. The later two read a file only when it was touched since the verify stage
    // read it, so each case touches every file as its stage begins.
    auto touch = [](const std::filesystem::path& file) {
        std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(1));
    };
    struct Case {
        const char* name;
        std::vector<platform::Fault> faults;
        std::string answer;
        std::size_t placed; // files moved into the game folder before the answer
        const char* touched_at; // the stage whose first report touches the files it reads
    } cases[] = {
        {"verify stage", {fault(staging(9), 0, "late"), fault(staging(4), 0, "early")}, "disk: early", 0, ""},
        {"check before the move", {fault(staging(11), 2, "late"), fault(staging(6), 2, "early")}, "disk: early", 6,
         "apply"},
        {"final verification", {fault("maps/File13", 0, "late"), fault("maps/File05", 0, "early")}, "disk: early",
         16, "verify"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root);
        auto plan = check();
        ASSERT_TRUE(plan) << error_of(plan);
        for (const platform::Fault& f : c.faults)
            platform::fake().inject(f);
        // The final verification's reports count every catalog file, the earlier stages only those fetched;
        // here the two are the same, so the final one is told apart by coming after the apply loop.
        bool applied = false;
        progress.on_report = [&](const test::RecordingProgress::Report& report) {
            if (report.stage == "apply")
                applied = applied || report.n > 0;
            const bool begins = report.n == 0 && report.stage == c.touched_at
                                && (report.stage != "verify" || applied);
            if (!begins)
                return;
            for (std::size_t i = 0; i < files.size(); ++i) {
                auto placed = file(files[i]);
                touch(applied ? placed : transfer::part_file_path(working(), i, files[i].entry));
            }
        };
        auto answer = download(*plan);
        progress.on_report = nullptr;
        platform::fake().reset();
        platform::fake().set_temp_dir(temp / "tmp");
        platform::fake().set_processor_count(4);
        EXPECT_EQ(error_of(answer).substr(0, c.answer.size()), c.answer);
        EXPECT_TRUE(open_files_below(root).empty());
        std::size_t placed = 0;
        for (const Blob& blob : files)
            placed += exists(file(blob));
        EXPECT_EQ(placed, c.placed);
    }
}

TEST_F(HashAheadTest, ACancelEndsEveryHashBeforeTheAnswer)
{
    // The walk of an installed folder hashes every file; the verify stage of the next release every staging
    // file, of which nothing may be moved once the player cancelled.
    std::vector<Blob> files = numbered_files(24, 1'500'000);
    install(files);
    auto cancel_at = [&](const char* stage, const std::optional<flow::Plan>& confirmed) {
        for (std::uint64_t at : {0u, 1u, 10u, 23u}) {
            SCOPED_TRACE(std::string(stage) + " " + std::to_string(at));
            test::RecordingProgress cancelling;
            cancelling.on_report = [&](const test::RecordingProgress::Report& report) {
                if (report.stage == stage && report.n == at)
                    cancelling.cancel();
            };
            auto answer = update_client(root, host(), confirmed, cancelling, false);
            // No worker may still read the folder once the loop has answered.
            EXPECT_TRUE(open_files_below(root).empty());
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().key, keys::cancelled);
        }
    };
    cancel_at("checking", std::nullopt);

    std::vector<Blob> next = files;
    for (std::size_t i = 0; i < next.size(); ++i)
        next[i] = make_blob(next[i].entry.path, next[i].bytes.size(), static_cast<std::uint32_t>(200 + i));
    publish(3, next);
    auto plan = check();
    ASSERT_TRUE(plan) << error_of(plan);
    cancel_at("verify", *plan);
    for (const Blob& blob : files)
        EXPECT_EQ(test::read_file(file(blob)), blob.bytes) << "nothing moves once the player cancelled";
}

} // namespace
} // namespace kd::transaction
