/*
 * Runs the transfer pool against a scripted test server and checks what it leaves on disk, what it
 * asked for and how long it waited. A test builds a Blob, publishes it with serve, may script
 * replies with set_reply or plant staging files, then calls run and compares the part file, the
 * server's request log, the progress counters and the fake clock. Bytes arrive in incoming(part)
 * and move to the part file, and the longer of the two copies is what a later attempt or run
 * resumes from. Flags, injected platform failures and progress hooks steer the pool from outside,
 * so they have to be set before run is called. The last tests replace the clock to check the rate
 * schedule on its own.
 */
#include "transfer_fixture.h"

#include "common/text_keys.h"
#include "transfer/blob_source.h"

#include "support/links.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kd::test {
namespace {

using transfer::window_bytes;
namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each TEST_F, but the rows of a table inside one test
// share it. That is why the loops below give each row its own blob name and seed, filter requests
// by path, or compare counters as differences.
class TransferPoolTest : public TransferFixture { };

std::vector<std::string> ranges_of(const std::vector<ServedRequest>& requests)
{
    // A request without a Range header becomes "-", so an expected list can tell "asked for the
    // whole file" from "no request at all", which adds no element.
    std::vector<std::string> ranges;
    for (const auto& request : requests)
        ranges.push_back(request.header("Range").value_or("-"));
    return ranges;
}

TEST_F(TransferPoolTest, StagingFileNames)
{
    Blob blob = make_blob("system/Engine.u", 10, 1);
    // The staging name is built from the number and the content hash. The blob's own path,
    // system/Engine.u, plays no part in it, so its folder is not recreated under work.
    EXPECT_EQ(transfer::part_file_path(work, 17, blob.entry), work / ("17-" + blob.entry.sha256 + ".part"));
}

TEST_F(TransferPoolTest, WorkerCount)
{
    struct Case {
        const char* name;
        bool online;
        // 0 means that no count was chosen and the processor count decides.
        std::uint32_t chosen;
        std::optional<unsigned> processors;
        std::size_t items;
        unsigned expected;
    };
    // A chosen count is only capped, while a count taken from the processors is clamped to 2
    // through 4; the number of items limits both. With 64 processors and 2 items the clamp gives 4
    // and the items cut it to 2. A processor count of 0 is treated as unknown and gives 3, not the
    // lower bound of 2.
    static const Case cases[] = {
        {"offline is one worker", false, 8, 16, 10, 1},
        {"chosen count", true, 6, 16, 10, 6},
        {"chosen count capped at 8", true, 12, 16, 20, 8},
        {"processors clamped up to 2", true, 0, 1, 10, 2},
        {"processors as they are", true, 0, 3, 10, 3},
        {"processors clamped down to 4", true, 0, 64, 10, 4},
        {"unknown processor count", true, 0, 0, 10, 3},
        {"never more than the items", true, 0, 64, 2, 2},
        {"no items, no worker", true, 5, 4, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The function is handed only the address and the item count, so the flag and the fake
        // processor count must be in place before the call. Both are written in each round, which
        // keeps one row's values out of the next.
        flags::worker_override.store(c.chosen);
        platform::fake().set_processor_count(c.processors);
        auto server_address = address(c.online ? std::optional(default_base()) : std::nullopt);
        EXPECT_EQ(transfer::transfer_worker_count(server_address, c.items), c.expected);
    }
}

TEST_F(TransferPoolTest, NoItemsIsSuccessWithoutWork)
{
    // An empty plan is a success, not an error, and ends without even a first progress report.
    EXPECT_TRUE(run(address(default_base()), {}));
    EXPECT_TRUE(progress.reports().empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(TransferPoolTest, FetchesEveryBlobWithItsHeaders)
{
    struct Case {
        const char* name;
        bool default_host;
    };
    // The two hosts get different request headers: the rows share all checks except the one on
    // If-Range.
    static const Case cases[] = {{"default host", true}, {"other host", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string host = c.default_host ? "/updates" : "/mirror";
        Blob small = make_blob(std::string("system/Small") + host.substr(1) + ".u", 5000, c.default_host ? 1 : 2);
        // Two full windows and 100 bytes more, so the file needs three requests and the last one
        // is a short remainder.
        Blob large = make_blob(std::string("maps/Large") + host.substr(1) + ".unr", 2 * window_bytes + 100, c.default_host ? 3 : 4);
        serve(host, small);
        serve(host, large);

        ASSERT_TRUE(run(address(server.url(host)), {small, large}));
        EXPECT_EQ(read_file(part(0, small)), small.bytes);
        EXPECT_EQ(read_file(part(1, large)), large.bytes);
        // After success the incoming name is gone, because the finished copy was moved to the part
        // name.
        EXPECT_FALSE(fs::exists(incoming(part(1, large))));

        auto whole = server.requests(blob_path(host, small));
        // ASSERT, not EXPECT, because the next lines index the vector. A failure here leaves the
        // whole test, so the remaining rows do not run.
        ASSERT_EQ(whole.size(), 1u);
        // Offsets, lengths and the hash all refer to the raw file bytes, so a compressed body
        // could be neither resumed nor checked against them.
        EXPECT_EQ(whole[0].header("Accept-Encoding"), "identity");
        // 5000 bytes fit into one window, so a fresh download asks for the whole file without a
        // range.
        EXPECT_FALSE(whole[0].header("Range"));
        EXPECT_FALSE(whole[0].header("If-Range"));

        auto windows = server.requests(blob_path(host, large));
        // A window is 8388608 bytes and both ends of a range are inclusive, so the first one ends
        // at 8388607. The final window is left open-ended: it starts at 2 * 8388608 = 16777216 and
        // covers the last 100 bytes.
        EXPECT_EQ(ranges_of(windows), (std::vector<std::string>{"bytes=0-8388607", "bytes=8388608-16777215", "bytes=16777216-"}));
        for (const auto& request : windows) {
            EXPECT_EQ(request.header("Accept-Encoding"), "identity");
            // The other host gets the content hash as a quoted entity tag. By HTTP's rules a
            // server whose file has a different tag then answers with the whole file instead of a
            // range, so windows of two different files are not joined.
            if (c.default_host)
                EXPECT_FALSE(request.header("If-Range"));
            else
                EXPECT_EQ(request.header("If-Range"), "\"" + large.entry.sha256 + "\"");
        }
    }
}

TEST_F(TransferPoolTest, ResumesAcrossRunsAndCountsOnlyNetworkBytes)
{
    Blob blob = make_blob("maps/Resume.unr", window_bytes + 5000, 7);
    serve("/updates", blob);
    // The blob has 8388608 + 5000 = 8393608 bytes, so half is 4196804. The other half is shorter
    // than a window, which is why a single open-ended request is enough.
    const std::size_t half = blob.bytes.size() / 2;
    write_file(part(0, blob), blob.bytes.substr(0, half));

    ASSERT_TRUE(run(address(default_base()), {blob}));
    EXPECT_EQ(read_file(part(0, blob)), blob.bytes);
    EXPECT_EQ(ranges_of(server.requests()), (std::vector<std::string>{"bytes=" + std::to_string(half) + "-"}));
    // Only the second half crossed the network, so downloaded() is 4196804 although the reports
    // count up to the full size.
    EXPECT_EQ(progress.downloaded(), blob.bytes.size() - half);
    ASSERT_FALSE(progress.reports().empty());
    EXPECT_EQ(progress.reports().front().n, half); // the copied prefix counts as held, not as received
}

TEST_F(TransferPoolTest, CompletePartMakesNoRequest)
{
    Blob blob = make_blob("maps/Done.unr", 3000, 8);
    serve("/updates", blob);
    // The part already holds all bytes with the right content, so the run succeeds from disk
    // alone.
    write_file(part(0, blob), blob.bytes);

    ASSERT_TRUE(run(address(default_base()), {blob}));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(progress.downloaded(), 0u);
    auto reports = progress.reports();
    ASSERT_FALSE(reports.empty());
    // The held bytes are counted from the first report on, so no report shows less than 3000 of
    // 3000.
    for (const auto& report : reports) {
        EXPECT_EQ(report.stage, "download");
        EXPECT_EQ(report.n, 3000u);
        EXPECT_EQ(report.total, 3000u);
        EXPECT_EQ(report.current, "maps/Done.unr");
    }
}

TEST_F(TransferPoolTest, WrongPartOfFullLengthIsFetchedAgainFromZero)
{
    struct Case {
        const char* name;
        std::size_t extra;
    };
    // Length alone does not make a part complete. The first row has the right length and fails
    // only on content; the second has 4010 bytes where 4000 are expected.
    static const Case cases[] = {{"as long", 0}, {"longer", 10}};
    std::uint32_t seed = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Blob blob = make_blob(std::string("maps/Wrong") + std::to_string(seed) + ".unr", 4000, seed);
        ++seed;
        serve("/updates", blob);
        // Seed 99 yields other bytes than the blob's own seed, so nothing in this file can be kept
        // as a prefix.
        write_file(part(0, blob), blob_bytes(4000 + c.extra, 99));
        ASSERT_TRUE(run(address(default_base()), {blob}));
        EXPECT_EQ(read_file(part(0, blob)), blob.bytes);
        auto requests = server.requests(blob_path("/updates", blob));
        ASSERT_EQ(requests.size(), 1u);
        // No Range means that the wrong part was dropped before the request. Had it been kept, the
        // pool would have had no valid offset to resume from.
        EXPECT_FALSE(requests[0].header("Range"));
    }
}

TEST_F(TransferPoolTest, AdoptsTheLongerCopyOfAnInterruptedRun)
{
    struct Case {
        const char* name;
        // Empty means that no part file exists, which differs from a part file of zero bytes.
        std::optional<std::size_t> part_bytes;
        std::size_t incoming_bytes;
        std::size_t resumed_at;
    };
    // The resume point is the larger of the two lengths. With 1000 in the part and 3000 in
    // incoming, the incoming copy replaces the part and the request starts at 3000; the other way
    // round, incoming is dropped. In the last row both hold the same 2000 bytes, so the range is
    // the same whichever one survives.
    static const Case cases[] = {
        {"incoming alone", std::nullopt, 3000, 3000},
        {"incoming longer", 1000, 3000, 3000},
        {"incoming shorter", 3000, 1000, 3000},
        {"both as long", 2000, 2000, 2000},
    };
    std::uint32_t seed = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Blob blob = make_blob(std::string("maps/Adopt") + std::to_string(seed) + ".unr", 8000, seed);
        ++seed;
        serve("/updates", blob);
        if (c.part_bytes)
            write_file(part(0, blob), blob.bytes.substr(0, *c.part_bytes));
        write_file(incoming(part(0, blob)), blob.bytes.substr(0, c.incoming_bytes));

        ASSERT_TRUE(run(address(default_base()), {blob}));
        EXPECT_EQ(read_file(part(0, blob)), blob.bytes);
        // The incoming name must be free after the run in all rows, also where its copy was the
        // shorter one and was not adopted.
        EXPECT_FALSE(fs::exists(incoming(part(0, blob))));
        EXPECT_EQ(ranges_of(server.requests(blob_path("/updates", blob))),
            (std::vector<std::string>{"bytes=" + std::to_string(c.resumed_at) + "-"}));
    }
}

TEST_F(TransferPoolTest, RefusesLinksAndFoldersAtStagingNames)
{
    KD_SKIP_WITHOUT_LINKS();
    Blob blob = make_blob("maps/Link.unr", 100, 40);
    serve("/updates", blob);
    const fs::path victim = temp / "victim";

    // A hard link is another name of someone else's file: taken as a staging file, it would be moved into
    // the game folder with an inode they can still write, even when its bytes are right.
    struct Case {
        const char* name;
        bool at_part; // else at `.incoming`
        void (*plant)(const fs::path& at, const fs::path& victim);
    };
    // The file behind the links holds exactly the blob's bytes, so a check of length or hash would
    // accept it. Only the kind of entry at the staging name can lead to the refusal.
    static const Case cases[] = {
        {"link at incoming", false, [](const fs::path& at, const fs::path& v) { fs::create_symlink(v, at); }},
        {"folder at incoming", false, [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
        {"link at part", true, [](const fs::path& at, const fs::path& v) { fs::create_symlink(v, at); }},
        {"hard link at incoming", false, [](const fs::path& at, const fs::path& v) { fs::create_hard_link(v, at); }},
        {"hard link at part", true, [](const fs::path& at, const fs::path& v) { fs::create_hard_link(v, at); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew in each round, so the check after the run sees only what this row did to
        // the file.
        write_file(victim, blob.bytes);
        const fs::path at = c.at_part ? part(0, blob) : incoming(part(0, blob));
        c.plant(at, victim);
        EXPECT_EQ(run(address(default_base()), {blob}).key(), keys::unsafePath);
        EXPECT_EQ(read_file(victim), blob.bytes);
        // For a link this removes the name and not the file behind it, and the planted folder is
        // still empty, so remove is enough for all rows. The next line then shows that nothing was
        // moved to the part name when the entry stood at incoming.
        fs::remove(at);
        EXPECT_FALSE(fs::exists(part(0, blob)));
    }

    // Names planted while an attempt runs, after the adoption check: a link is refused, and a hard link is
    // unlinked, never truncated.
    write_file(victim, "keep");
    progress.on_gate = [&] {
        // The gate is passed more than once in a run. From the second call on the name may exist
        // already, and the error code keeps that from throwing out of the hook.
        std::error_code ignored;
        fs::create_symlink(victim, incoming(part(0, blob)), ignored);
    };
    EXPECT_EQ(run(address(default_base()), {blob}).key(), keys::unsafePath);
    EXPECT_EQ(read_file(victim), "keep");
    // The run leaves the refused link in place; it has to go before the next hook can plant a hard
    // link under the same name.
    fs::remove(incoming(part(0, blob)));
    progress.on_gate = [&] {
        std::error_code ignored;
        fs::create_hard_link(victim, incoming(part(0, blob)), ignored);
    };
    EXPECT_TRUE(run(address(default_base()), {blob}));
    EXPECT_EQ(read_file(victim), "keep");
    EXPECT_EQ(read_file(part(0, blob)), blob.bytes);
    // A count of 1 shows that the part is a newly created file and not the planted one, which
    // would still share its content with victim.
    EXPECT_EQ(fs::hard_link_count(part(0, blob)), 1u);
}

TEST_F(TransferPoolTest, FailedAttemptKeepsTheLongerCopy)
{
    // The range is ignored and the whole body breaks off: the new copy replaces the old only when it
    // holds at least as many bytes.
    struct Case {
        const char* name;
        std::size_t cut_at;
        std::size_t resumed_at;
    };
    // With 6000 bytes in the part, a new copy that breaks off at 3000 is dropped and the retry
    // asks from 6000. One that reaches 7000 replaces the part and the retry asks from 7000.
    static const Case cases[] = {{"shorter copy dropped", 3000, 6000}, {"longer copy kept", 7000, 7000}};
    std::uint32_t seed = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Blob blob = make_blob(std::string("maps/Cut") + std::to_string(seed) + ".unr", 10000, seed);
        ++seed;
        serve("/updates", blob);
        write_file(part(0, blob), blob.bytes.substr(0, 6000));
        Reply cut;
        // The reply starts at byte 0 although 6000 was asked for. The pool must therefore write it
        // as a new copy and not append it to the old bytes.
        cut.ignore_range = true;
        cut.close_after = c.cut_at;
        // The number picks the first request for this path; the retry gets the ordinary answer.
        // Without a number, as in later tests, the reply stands for all requests.
        server.set_reply(blob_path("/updates", blob), 1, cut);

        ASSERT_TRUE(run(address(default_base()), {blob}));
        EXPECT_EQ(read_file(part(0, blob)), blob.bytes);
        EXPECT_EQ(ranges_of(server.requests(blob_path("/updates", blob))),
            (std::vector<std::string>{"bytes=6000-", "bytes=" + std::to_string(c.resumed_at) + "-"}));
    }
}

TEST_F(TransferPoolTest, ResumesAcrossAttemptsAfterABrokenWindow)
{
    Blob blob = make_blob("maps/Chain.unr", window_bytes + 3000, 60);
    serve("/mirror", blob);
    Reply whole;
    whole.ignore_range = true; // a follow-up window answered with 200
    // The first window has been stored when the second request gets a whole body. This ends the
    // attempt, unlike a whole body in answer to an attempt's first request, which is taken from
    // byte 0. The next attempt keeps the 8388608 bytes and asks for the same window again.
    server.set_reply(blob_path("/mirror", blob), 2, whole);

    ASSERT_TRUE(run(address(mirror_base()), {blob}));
    EXPECT_EQ(read_file(part(0, blob)), blob.bytes);
    EXPECT_EQ(ranges_of(server.requests(blob_path("/mirror", blob))),
        (std::vector<std::string>{"bytes=0-8388607", "bytes=8388608-", "bytes=8388608-"}));
    EXPECT_EQ(clock.sleeps(), 1u); // one back-off step of 250 ms
}

TEST_F(TransferPoolTest, RetriesAndBacksOff)
{
    Reply broken;
    broken.status = 500;
    Reply wrong_content;
    Reply short_body;
    // Without Content-Length the end of the connection is the only end of the body, so the pool
    // has to compare the byte count with the size it expects.
    short_body.drop_headers = {"Content-Length"}; // the body ends when the connection closes ...
    short_body.close_after = 0;                    // ... before its first byte
    Reply long_body;
    long_body.drop_headers = {"Content-Length"};

    struct Case {
        const char* name;
        bool default_host;
        Reply reply;
        bool wrong_bytes; // the body is another file of the same length
        bool one_more;    // the body carries one byte too many
        TextKey key;
        std::size_t requests;
        std::uint64_t steps; // back-off steps of 250 ms
    };
    // The wait doubles after each failed attempt and the last failure has none, so 7 attempts wait
    // 1 + 2 + 4 + 8 + 16 + 32 = 63 steps, or 15.75 s on the fake clock. 3 attempts wait 3 steps,
    // or 750 ms. The longer series is for network failures on the default host; wrong content gets
    // 3 attempts there too.
    const Case cases[] = {
        {"network on the default host: 7 attempts", true, broken, false, false, keys::network, 7, 1 + 2 + 4 + 8 + 16 + 32},
        {"network elsewhere: 3 attempts", false, broken, false, false, keys::network, 3, 1 + 2},
        {"short body is network", false, short_body, false, false, keys::network, 3, 1 + 2},
        {"wrong content: integrity after 3 attempts", true, wrong_content, true, false, keys::integrity, 3, 1 + 2},
        {"one byte more is integrity", true, long_body, false, true, keys::integrity, 3, 1 + 2},
    };
    std::uint32_t seed = 70;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string host = c.default_host ? "/updates" : "/mirror";
        Blob blob = make_blob(std::string("maps/Retry") + std::to_string(seed) + ".unr", 1000, seed);
        ++seed;
        serve(host, blob);
        Reply reply = c.reply;
        if (c.wrong_bytes)
            reply.body = blob_bytes(1000, 12345);
        if (c.one_more)
            reply.body = blob.bytes + "x";
        // Set without a request number, so each retry meets the same failure until the attempts
        // run out.
        server.set_reply(blob_path(host, blob), reply);
        // Clock and sleep counter run on across the rows, so only the differences belong to this
        // one.
        const auto started = clock.monotonic();
        const auto sleeps = clock.sleeps();

        EXPECT_EQ(run(address(server.url(host)), {blob}).key(), c.key);
        EXPECT_EQ(server.requests(blob_path(host, blob)).size(), c.requests);
        EXPECT_EQ(clock.sleeps() - sleeps, c.steps);
        EXPECT_EQ(clock.monotonic() - started, c.steps * transfer::retry_step);
    }
}

TEST_F(TransferPoolTest, OtherFailuresAreNotRetried)
{
    Blob blob = make_blob("maps/Disk.unr", 1000, 80);
    serve("/updates", blob);
    // The server still sees one request, so the staging file is created after the request is sent.
    // A disk error then ends the run at once, since it is neither a network nor an integrity
    // failure.
    platform::fake().inject({.operation = platform::Operation::create_new, .path_contains = ".incoming"});
    EXPECT_EQ(run(address(default_base()), {blob}).key(), keys::disk);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(clock.sleeps(), 0u);
}

TEST_F(TransferPoolTest, CancelDuringBackOffEndsWithinOneStep)
{
    Blob blob = make_blob("maps/Cancel.unr", 1000, 81);
    serve("/updates", blob);
    Reply broken;
    broken.status = 503;
    server.set_reply(blob_path("/updates", blob), broken);
    // The sixth back-off (8 s) begins after 1 + 2 + 4 + 8 + 16 steps; cancel three steps into it.
    const std::uint64_t cancel_at = 1 + 2 + 4 + 8 + 16 + 3;
    progress.on_gate = [&] {
        // The hook reads the sleep counter whenever the gate is passed. This works because a
        // back-off sleeps in single steps and passes the gate between them; one long sleep would
        // go past the exact value.
        if (clock.sleeps() == cancel_at)
            progress.cancel();
    };

    EXPECT_EQ(run(address(default_base()), {blob}).key(), keys::cancelled);
    EXPECT_EQ(clock.sleeps(), cancel_at);
    // The cancel falls between the sixth and the seventh attempt, so the seventh request is not
    // sent.
    EXPECT_EQ(server.requests().size(), 6u);
}

TEST_F(TransferPoolTest, FirstErrorStopsTheOtherWorkers)
{
    flags::worker_override.store(2);
    Blob slow = make_blob("maps/Slow.unr", 400'000, 90);
    Blob failing = make_blob("maps/Failing.unr", 1000, 91);
    // With two workers this third item stays unclaimed until one of the others ends. A worker that
    // took another item after the failure would show up as a request for it.
    Blob never = make_blob("maps/Never.unr", 1000, 92);
    for (const auto& blob : {slow, failing, never})
        serve("/updates", blob);
    Reply drip;
    drip.drip_bytes = 1000;
    drip.drip_interval = std::chrono::milliseconds(20); // 8 s for the whole body
    server.set_reply(blob_path("/updates", slow), drip);
    // Lets the slow download get under way first; the outcome does not depend on it.
    Reply late;
    late.head_delay = std::chrono::milliseconds(300);
    server.set_reply(blob_path("/updates", failing), late);
    // The filter is the content hash, which is part of the staging name, so the failure hits this
    // one blob and leaves the slow download alone.
    platform::fake().inject({.operation = platform::Operation::create_new, .path_contains = failing.entry.sha256});

    EXPECT_EQ(run(address(default_base()), {slow, failing, never}).key(), keys::disk);
    EXPECT_LT(progress.downloaded(), slow.bytes.size()); // the slow one stopped mid-body
    EXPECT_TRUE(server.requests(blob_path("/updates", never)).empty());
    EXPECT_EQ(clock.sleeps(), 0u); // the stopped worker does not back off
}

TEST_F(TransferPoolTest, PauseAndCancelFromAnotherThread)
{
    flags::worker_override.store(2);
    std::vector<Blob> blobs = {make_blob("maps/P1.unr", 400'000, 100), make_blob("maps/P2.unr", 400'000, 101)};
    Reply drip;
    drip.drip_bytes = 4000;
    drip.drip_interval = std::chrono::milliseconds(10);
    for (const auto& blob : blobs) {
        serve("/updates", blob);
        server.set_reply(blob_path("/updates", blob), drip);
    }

    Status result;
    // Between here and join only EXPECT may be used. A failed ASSERT would return from the test
    // while the thread is still joinable, and its destructor would then end the process.
    std::thread runner([&] { result = run(address(default_base()), blobs); });
    progress.wait_until_downloaded(20'000);
    progress.pause();
    // Pausing takes effect only when a worker next reaches the gate. The counters may be read as
    // settled values only once both workers are held there.
    progress.wait_until_held(2);
    const auto held = progress.downloaded();
    const auto calls = progress.gate_calls();
    clock.wait_for_sleeps(clock.sleeps() + 10); // both stay in the gate
    EXPECT_EQ(progress.downloaded(), held);
    // A held worker sleeps inside the one gate call it is in, so neither the bytes nor the number
    // of calls may change while the clock goes on.
    EXPECT_EQ(progress.gate_calls(), calls);
    progress.cancel();
    // The runner writes result, so the join has to come before it is read.
    runner.join();
    EXPECT_EQ(result.key(), keys::cancelled);
}

TEST_F(TransferPoolTest, PauseThenResumeCompletes)
{
    flags::worker_override.store(2);
    std::vector<Blob> blobs = {make_blob("maps/R1.unr", 200'000, 110), make_blob("maps/R2.unr", 200'000, 111)};
    Reply drip;
    drip.drip_bytes = 4000;
    drip.drip_interval = std::chrono::milliseconds(5);
    for (const auto& blob : blobs) {
        serve("/updates", blob);
        server.set_reply(blob_path("/updates", blob), drip);
    }

    // Starts as a failure, so the check at the end can pass only if run has stored a success.
    Status result = fail(keys::disk);
    std::thread runner([&] { result = run(address(default_base()), blobs); });
    progress.wait_until_downloaded(8000);
    progress.pause();
    progress.wait_until_held(2);
    // Nothing is cancelled or retried here: the held downloads go on, and both files must still
    // come out complete.
    progress.resume();
    runner.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(read_file(part(0, blobs[0])), blobs[0].bytes);
    EXPECT_EQ(read_file(part(1, blobs[1])), blobs[1].bytes);
}

TEST_F(TransferPoolTest, AttemptHeldPausedIsNotCounted)
{
    Blob blob = make_blob("maps/Paused.unr", 10000, 120);
    serve("/mirror", blob);
    Reply cut;
    // The reply is cut after 100 bytes for all requests, so five attempts stay far below the 10000
    // bytes needed and the run can end only by using up its attempts.
    cut.close_after = 100;
    server.set_reply(blob_path("/mirror", blob), cut);
    // The first two attempts are held paused mid-body, as a player's long pause would; then they fail.
    int held = 0;
    progress.on_bytes = [&](std::uint64_t) {
        if (held < 2) {
            ++held;
            progress.hold_paused_once(1);
        }
    };

    EXPECT_EQ(run(address(mirror_base()), {blob}).key(), keys::network);
    // The other host allows 3 attempts that count. The 2 held ones come on top, which makes 5
    // requests.
    EXPECT_EQ(server.requests().size(), 3u + 2u);
}

TEST_F(TransferPoolTest, ProgressSumsFollowEveryItemAndFallBackOnRestart)
{
    Blob done = make_blob("maps/Done.unr", 5000, 130);
    Blob restarted = make_blob("maps/Restart.unr", 20000, 131);
    serve("/updates", done);
    serve("/updates", restarted);
    write_file(part(0, done), done.bytes);
    Reply cut;
    cut.close_after = 12000;
    server.set_reply(blob_path("/updates", restarted), 1, cut);
    Reply whole;
    whole.ignore_range = true;
    // The second request asks for a range but gets the whole file from byte 0, which is what makes
    // the reported sum fall.
    server.set_reply(blob_path("/updates", restarted), 2, whole);
    // Every chunk is worth a report.
    progress.on_bytes = [&](std::uint64_t) { clock.advance(transfer::progress_interval); };

    // A single worker finishes the first item before it takes the second, so the sums come in one
    // fixed order. The hook above moves the clock by a full progress_interval per chunk, so no sum
    // is left out because the last report was too recent.
    flags::worker_override.store(1);
    ASSERT_TRUE(run(address(default_base()), {done, restarted}));
    auto reports = progress.reports();
    ASSERT_FALSE(reports.empty());
    std::vector<std::uint64_t> sums;
    for (const auto& report : reports) {
        EXPECT_EQ(report.total, 25000u);
        sums.push_back(report.n);
    }
    // The complete part counts as held from the outset: 5000 of 5000 + 20000.
    EXPECT_EQ(sums.front(), 5000u);
    EXPECT_EQ(sums.back(), 25000u);
    // The first attempt reached 5000 + 12000; the second starts over from 5000 + 0.
    auto peak = std::find(sums.begin(), sums.end(), 17000u);
    // Both checks guard the reads that follow: peak must exist and must not be the last element
    // before peak + 1 is dereferenced.
    ASSERT_NE(peak, sums.end());
    ASSERT_NE(peak + 1, sums.end());
    EXPECT_EQ(*(peak + 1), 5000u);
    // Received bytes are not taken back on a restart, so this is 32000 and exceeds the plan's
    // total of 25000.
    EXPECT_EQ(progress.downloaded(), 12000u + 20000u);
}

TEST_F(TransferPoolTest, RecoversFromAMisbehavingServer)
{
    // Short limits, so that a silent server costs a fraction of a second; the back-off is on the fake clock.
    HttpLimits limits;
    limits.head = std::chrono::milliseconds(200);
    limits.read = std::chrono::milliseconds(200);
    // Builds a natural reply with one property changed, so a row of the table shows just what the
    // server does wrong.
    auto with = [](auto change) {
        Reply reply;
        change(reply);
        return reply;
    };
    struct Case {
        const char* name;
        Reply first; // the answer to the first request; later ones are natural
        std::vector<std::string> ranges;
    };
    // A delay of 5 s is far beyond the 200 ms limit for the head, and a stall after 2500 bytes
    // runs into the read limit. Bytes that did arrive are kept, so those retries start at 2500 or
    // 4000, while the silent head leaves nothing to resume. In the last row the announced length
    // ends the file and one request is enough.
    const Case cases[] = {
        {"silent before the head", with([](Reply& r) { r.head_delay = std::chrono::seconds(5); }), {"-", "-"}},
        {"silent mid-body", with([](Reply& r) { r.stall_after = 2500; }), {"-", "bytes=2500-"}},
        {"connection lost mid-body", with([](Reply& r) { r.close_after = 4000; }), {"-", "bytes=4000-"}},
        // Bytes beyond the announced length are never taken for the file's.
        {"bytes after the body", with([](Reply& r) { r.extra_bytes = "trailing garbage"; }), {"-"}},
    };
    std::uint32_t seed = 170;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Blob blob = make_blob(std::string("maps/Odd") + std::to_string(seed) + ".unr", 6000, seed);
        ++seed;
        serve("/updates", blob);
        // Only the first request meets the odd answer, so a single retry has to be enough to
        // finish.
        server.set_reply(blob_path("/updates", blob), 1, c.first);

        ASSERT_TRUE(run(address(default_base(), limits), {blob}));
        EXPECT_EQ(read_file(part(0, blob)), blob.bytes);
        EXPECT_FALSE(fs::exists(incoming(part(0, blob))));
        EXPECT_EQ(ranges_of(server.requests(blob_path("/updates", blob))), c.ranges);
    }
}

TEST_F(TransferPoolTest, StagingFailuresAreDiskAndTheNextRunResumes)
{
    using platform::Operation;
    struct Case {
        const char* name;
        std::optional<std::size_t> part_bytes;
        std::optional<std::size_t> incoming_bytes;
        std::optional<std::size_t> cut_at; // the first answer ignores the range and breaks off here
        Operation operation;
        const char* staging;   // the staging file the failing operation works on
        std::size_t requests;  // made by the failing run
        std::string resumed;   // the Range of the next run's request; empty: no request
    };
    // The operation that fails decides what the next run finds. Failures before the transfer cost
    // no request and leave the 3000 bytes usable. A failed write leaves nothing to resume, hence
    // "-". A failed flush or final rename comes after the whole body has been staged, so the next
    // run needs no request. In the last row the old 6000 bytes outlast the copy cut at 3000.
    const Case cases[] = {
        {"adopting the leftover", std::nullopt, 3000, std::nullopt, Operation::rename_replace, ".incoming", 0, "bytes=3000-"},
        {"dropping a shorter leftover", 3000, 1000, std::nullopt, Operation::remove_file, ".incoming", 0, "bytes=3000-"},
        {"writing", std::nullopt, std::nullopt, std::nullopt, Operation::write, ".incoming", 1, "-"},
        {"flushing", std::nullopt, std::nullopt, std::nullopt, Operation::flush, ".part", 1, ""},
        {"keeping the complete copy", std::nullopt, std::nullopt, std::nullopt, Operation::rename_replace, ".incoming", 1, ""},
        {"dropping a shorter copy", 6000, std::nullopt, 3000, Operation::remove_file, ".incoming", 1, "bytes=6000-"},
    };
    std::uint32_t seed = 180;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Blob blob = make_blob(std::string("maps/Stage") + std::to_string(seed) + ".unr", 10000, seed);
        ++seed;
        serve("/updates", blob);
        const auto path = blob_path("/updates", blob);
        if (c.part_bytes)
            write_file(part(0, blob), blob.bytes.substr(0, *c.part_bytes));
        if (c.incoming_bytes)
            write_file(incoming(part(0, blob)), blob.bytes.substr(0, *c.incoming_bytes));
        if (c.cut_at) {
            Reply cut;
            cut.ignore_range = true;
            cut.close_after = *c.cut_at;
            // Applies to the first request only, so the next run gets ordinary answers.
            server.set_reply(path, 1, cut);
        }
        platform::fake().inject({.operation = c.operation, .path_contains = c.staging});
        const auto sleeps = clock.sleeps();

        EXPECT_EQ(run(address(default_base()), {blob}).key(), keys::disk);
        EXPECT_EQ(server.requests(path).size(), c.requests);
        EXPECT_EQ(clock.sleeps(), sleeps); // not retried

        // The staging files stay; the next run goes on from them.
        platform::fake().reset();
        // The failure has to be cleared before this call, or the second run would stop at the same
        // operation. The reset also gives the next row a fresh start.
        ASSERT_TRUE(run(address(default_base()), {blob}));
        EXPECT_EQ(read_file(part(0, blob)), blob.bytes);
        EXPECT_FALSE(fs::exists(incoming(part(0, blob))));
        auto requests = server.requests(path);
        if (c.resumed.empty()) {
            EXPECT_EQ(requests.size(), c.requests);
        } else {
            // The request log still holds the failing run's requests, so the next run may add
            // exactly one, and it is the last.
            ASSERT_EQ(requests.size(), c.requests + 1);
            EXPECT_EQ(requests.back().header("Range").value_or("-"), c.resumed);
        }
    }
}

// A clock on which concurrent sleeps overlap: a thread that read the time t and sleeps d wakes at
// t + d, and the time is the latest wake so far. Used where only the rate schedule sleeps.
class OverlappingClock final : public Clock {
public:
    // Installs itself for as long as the object lives, so it must outlive the run that reads the
    // time through it.
    OverlappingClock() { set_clock(this); }
    ~OverlappingClock() override { set_clock(nullptr); }
    std::chrono::system_clock::time_point wall() override { return {}; }
    std::chrono::steady_clock::time_point monotonic() override
    {
        std::lock_guard held(m_mutex);
        // Remembers the time this thread saw; sleep_for counts from there and not from what other
        // threads have made of the clock since.
        t_read = m_now;
        return m_now;
    }
    void sleep_for(std::chrono::nanoseconds duration) override
    {
        std::lock_guard held(m_mutex);
        // Two threads that both read 0 and sleep 1 s and 2 s end at 2 s, where adding the sleeps
        // would give 3 s. The maximum also keeps time from running backwards when a thread sleeps
        // that read the time long ago or not at all.
        m_now = std::max(m_now, t_read + duration);
    }

private:
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1)};
    // One value per thread, so a worker's reading is not overwritten by another's. Only m_now is
    // shared, and the mutex guards it.
    static thread_local std::chrono::steady_clock::time_point t_read;
};
thread_local std::chrono::steady_clock::time_point OverlappingClock::t_read;

TEST_F(TransferPoolTest, RateLimitHoldsForTheSumOfAllWorkers)
{
    OverlappingClock overlapping;
    flags::worker_override.store(4);
    flags::rate_limit_mib.store(1);
    std::vector<Blob> blobs;
    for (std::uint32_t i = 0; i < 4; ++i) {
        // 1 << 20 bytes is 1 MiB, so one blob costs one second at the limit set above.
        blobs.push_back(make_blob("maps/Rate" + std::to_string(i) + ".unr", 1 << 20, 140 + i));
        serve("/updates", blobs.back());
    }
    // Read before the run, so the difference covers only what the pool's own pacing added.
    const auto started = overlapping.monotonic();
    ASSERT_TRUE(run(address(default_base()), blobs));
    // Four MiB at one MiB per second, whichever worker received them.
    EXPECT_NEAR(std::chrono::duration<double>(overlapping.monotonic() - started).count(), 4.0, 0.001);
}

// A clock that stands still unless told to move, and records every sleep.
class StillClock final : public Clock {
public:
    StillClock() { set_clock(this); }
    ~StillClock() override { set_clock(nullptr); }
    std::chrono::system_clock::time_point wall() override { return {}; }
    std::chrono::steady_clock::time_point monotonic() override { return now; }
    // Recording a sleep does not move now. The recorded duration is therefore the full distance
    // from the still time to the wake instant, including what earlier calls have already booked.
    void sleep_for(std::chrono::nanoseconds duration) override { sleeps.push_back(duration); }

    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    std::vector<std::chrono::nanoseconds> sleeps;
};

TEST_F(TransferPoolTest, PacingScheduleIsSharedAndGivesNoCreditForIdleTime)
{
    using std::chrono::milliseconds;
    StillClock still;
    auto server_address = address(default_base());
    std::vector<transfer::PlanEntry> items(2);
    transfer::PoolState pool(server_address, work, items, 0, progress);
    // Both contexts refer to the same pool, which holds the schedule they share; the pool has to
    // outlive them.
    transfer::WorkerContext a{pool, 0};
    transfer::WorkerContext b{pool, 1};

    struct Step {
        const char* name;
        transfer::WorkerContext* context;
        std::uint32_t limit;
        std::uint64_t bytes;
        milliseconds idle_before;
        std::optional<milliseconds> sleep; // until the wake instant, from the clock's still time
    };
    // The rows build on each other and cannot be reordered. At 2 MiB per second the first three
    // book 500, 500 and 1000 ms, so the waits grow to 500, 1000 and 2000. After a gap of 10 s the
    // schedule starts again from the present and not from its old end. The unlimited row books
    // nothing, so the last one adds 10 ms to the 500 still pending.
    const Step steps[] = {
        {"first bytes wait their own time", &a, 2, 1 << 20, milliseconds(0), milliseconds(500)},
        {"another worker waits behind them", &b, 2, 1 << 20, milliseconds(0), milliseconds(1000)},
        {"and so on", &a, 2, 2 << 20, milliseconds(0), milliseconds(2000)},
        {"an idle gap gives no credit", &b, 2, 1 << 20, milliseconds(10'000), milliseconds(500)},
        {"no limit, no wait", &a, 0, 1 << 20, milliseconds(0), std::nullopt},
        {"a higher limit costs less", &a, 100, 1 << 20, milliseconds(0), milliseconds(510)},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        still.now += step.idle_before;
        flags::rate_limit_mib.store(step.limit);
        // Clears the previous row's record, so exactly one sleep, or none, has to come from this
        // call.
        still.sleeps.clear();
        transfer::pace_transfer(*step.context, step.bytes);
        if (!step.sleep) {
            EXPECT_TRUE(still.sleeps.empty());
            continue;
        }
        ASSERT_EQ(still.sleeps.size(), 1u);
        // Compared in seconds with a tolerance, since the wait comes from dividing bytes by a rate
        // and may be rounded.
        EXPECT_NEAR(std::chrono::duration<double>(still.sleeps[0]).count(),
            std::chrono::duration<double>(*step.sleep).count(), 1e-6);
    }
}

TEST_F(TransferPoolTest, WorkerThatCannotStartStopsThePool)
{
    flags::worker_override.store(3);
    std::vector<Blob> blobs;
    // Six items for three workers, so there is still work to claim when one of the workers fails
    // to start.
    for (std::uint32_t i = 0; i < 6; ++i) {
        blobs.push_back(make_blob("maps/Start" + std::to_string(i) + ".unr", 1000, 150 + i));
        serve("/updates", blobs.back());
    }
    transfer::fail_worker_start_for_testing(2);
    EXPECT_EQ(run(address(default_base()), blobs).key(), keys::disk);
    // The started workers ended before the answer: nothing is still being written.
    for (const auto& entry : fs::directory_iterator(work))
        EXPECT_NE(entry.path().extension(), ".incoming") << entry.path();
}

TEST_F(TransferPoolTest, WorkerEndingByAnInternalFailureIsDisk)
{
    flags::worker_override.store(2);
    std::vector<Blob> blobs = {make_blob("maps/F1.unr", 1000, 160), make_blob("maps/F2.unr", 1000, 161)};
    for (const auto& blob : blobs)
        serve("/updates", blob);
    // An exception that left a std::thread's function would end the whole process. The pool has to
    // turn it into an ordinary result, and run reports it as keys::disk.
    progress.on_report = [](const RecordingProgress::Report&) { throw std::runtime_error("flow state lost"); };
    EXPECT_EQ(run(address(default_base()), blobs).key(), keys::disk);
}

} // namespace
} // namespace kd::test
