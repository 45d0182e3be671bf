/*
 * Downloads one package of 300,000 bytes through resume_download against a loopback HTTP server
 * and checks the result, the requests sent and the files left in a temporary folder. A test sets
 * up a part or incoming file or a faulty reply, runs the call, then reads back the Range headers,
 * which show where the transfer resumed. The fixture ties the pieces together: build data points
 * the code at the server, the fake platform supplies the temporary folder and injected file
 * errors, and a fake clock measures the pauses between attempts. The progress flag is shared by
 * the whole process, so each test starts by clearing it.
 */
#include "resume/resume_download.h"

#include "common/process_flags.h"
#include "common/sha256.h"
#include "common/text_keys.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_clock.h"
#include "support/http_server.h"
#include "support/launcher_release.h"
#include "support/links.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <random>

namespace kd::resume {
namespace {

namespace fs = std::filesystem;
using platform::fake;
using test::HttpServer;
using test::Reply;

// The fixed seed gives the same bytes on every call, so a second call elsewhere in a test can
// stand for the package already held in the fixture, and digests and file names stay stable.
std::string package_bytes(std::size_t size = 300'000)
{
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Each test gets its own server, keys, temporary folder and clock. The package is already served
// as release 2.0.0, so a test with no further set-up sees a plain successful download.
class ResumeDownload : public testing::Test {
protected:
    ResumeDownload() : data(test::launcher_build_data(keys, host.base_url(), "https://www.kestrova.invalid"))
    {
        fake().set_temp_dir(temp.path());
        host.put(test::package_path("2.0.0"), bytes);
        // Real time, not the fake clock's: a reply held back on purpose must stay below this
        // unless the test wants a timeout.
        limits.read = std::chrono::milliseconds(2000);
        flags::apply_progress.store(0);
    }

    // Size, digest and signature all come from the same bytes, so a test that spoils one field
    // knows which check must refuse it.
    Package package() const { return {bytes.size(), sha256_hex(bytes), keys.package_signature(bytes)}; }
    Result<std::string> download(const Package& p) { return resume_download(keys.plugin(), "2.0.0", p, limits); }
    Result<std::string> download() { return download(package()); }

    // Both names carry the package's digest, so the tests find the files that resume_download
    // makes and can plant leftovers under the names it will look for.
    fs::path part() const { return temp / ("kd-" + sha256_hex(bytes) + ".part"); }
    fs::path incoming() const { return temp / ("kd-" + sha256_hex(bytes) + ".incoming"); }
    std::vector<test::ServedRequest> requests() const { return host.requests(test::package_path("2.0.0")); }
    // The index counts from 0, while the request number given to set_reply counts from 1: request
    // 6 is range_of(5). It is empty when the request had no Range header, and at() throws if there
    // was no such request.
    std::optional<std::string> range_of(std::size_t index) const { return requests().at(index).header("Range"); }

    // The order of the members matters: the initializer of data reads keys and host, so both must
    // be declared, and thus built, before it.
    const std::string bytes = package_bytes();
    test::TempDir temp;
    test::FakeClock clock;
    HttpServer host;
    test::LauncherKeys keys;
    test::ScopedBuildData data;
    ResumeLimits limits;
};

TEST_F(ResumeDownload, DownloadsVerifiesAndLeavesNothingBehind)
{
    auto got = download();
    ASSERT_TRUE(got) << got.error().detail;
    EXPECT_EQ(*got, bytes);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].header("Accept-Encoding"), "identity");
    EXPECT_FALSE(range_of(0));
    // The download fills progress only up to 98, even with all bytes present and verified.
    EXPECT_EQ(flags::apply_progress.load(), 98u);
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(ResumeDownload, ACompletePartFileIsUsedWithoutARequestAndAWrongOneIsFetchedAgain)
{
    test::write_file(part(), bytes);
    // An arbitrary value that the download would overwrite: finding 42 afterwards shows that a
    // complete part file leaves the progress untouched.
    flags::apply_progress.store(42);
    EXPECT_EQ(download().value_or(""), bytes);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(flags::apply_progress.load(), 42u);
    EXPECT_FALSE(fs::exists(part()));

    std::string wrong = bytes;
    // One flipped bit keeps the length at 300,000, so only the digest can tell this file from a
    // good one. The fetch that follows must carry no Range, since nothing in the file can be kept.
    wrong[1000] ^= 1;
    test::write_file(part(), wrong);
    EXPECT_EQ(download().value_or(""), bytes);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_FALSE(range_of(0));
    EXPECT_FALSE(fs::exists(part()));
}

TEST_F(ResumeDownload, ResumesAcrossAttemptsAndCalls)
{
    // Each answer breaks after 50,000 bytes: four attempts reach 200,000 bytes, after pauses of
    // 0.5, 1 and 2 s, and the call fails; the next call goes on from there.
    for (std::size_t n = 1; n <= 4; ++n)
        host.set_reply(test::package_path("2.0.0"), n, Reply{.close_after = 50'000});
    const auto before = clock.monotonic();
    EXPECT_EQ(download().key(), keys::network);
    EXPECT_EQ(clock.monotonic() - before, std::chrono::milliseconds(3500));
    EXPECT_EQ(clock.sleeps(), 3u);
    // Attempts ask from 0, 50,000, 100,000 and 150,000. The last one still adds its 50,000 bytes
    // to the part file before the call gives up, which is why the next call asks from 200,000.
    ASSERT_EQ(requests().size(), 4u);
    EXPECT_EQ(range_of(1), "bytes=50000-");
    EXPECT_EQ(range_of(3), "bytes=150000-");
    EXPECT_EQ(fs::file_size(part()), 200'000u);
    EXPECT_FALSE(fs::exists(incoming()));
    // Integer division: 200,000 * 98 / 300,000 is 65. The failed call leaves the flag there.
    EXPECT_EQ(flags::apply_progress.load(), 200'000u * 98 / bytes.size());

    EXPECT_EQ(download().value_or(""), bytes);
    EXPECT_EQ(range_of(4), "bytes=200000-");
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(ResumeDownload, AServerThatIgnoresRangesNeverShortensThePartFile)
{
    test::write_file(part(), bytes.substr(0, 100'000));
    // The server sends the body from byte 0 and breaks at 60,000, short of the 100,000 already
    // held. Replacing the part file with it would lose 40,000 bytes, so all four attempts ask from
    // the same offset.
    host.set_reply(test::package_path("2.0.0"), Reply{.ignore_range = true, .close_after = 60'000});
    EXPECT_EQ(download().key(), keys::network);
    EXPECT_EQ(requests().size(), 4u);
    EXPECT_EQ(range_of(3), "bytes=100000-");
    EXPECT_EQ(test::read_file(part()), bytes.substr(0, 100'000));

    // A whole body that gets past the old offset replaces the part file even when it breaks.
    host.set_reply(test::package_path("2.0.0"), Reply{.ignore_range = true, .close_after = 150'000});
    // The earlier call used requests 1 to 4. Request 5 breaks at 150,000 and request 6 gets a
    // normal reply, so it can resume from there.
    host.set_reply(test::package_path("2.0.0"), 6, Reply{});
    EXPECT_EQ(download().value_or(""), bytes);
    EXPECT_EQ(range_of(5), "bytes=150000-");
}

TEST_F(ResumeDownload, BadAnswersAreRetriedAndAMissingLengthIsAccepted)
{
    struct Case {
        const char* name;
        Reply reply;
        bool partial_first; // the first request already asks for a range
    };
    const std::string length = std::to_string(bytes.size());
    // Each reply is wrong once and the server then behaves, so every case must end with the full
    // package after exactly two requests.
    const Case cases[] = {
        {"a 206 to a request without a range", Reply{.status = 206}, false},
        {"a 206 for another range", Reply{.set_headers = {{"Content-Range", "bytes 1000-299999/300000"}}}, true},
        {"a 206 for another size", Reply{.set_headers = {{"Content-Range", "bytes 100000-300000/300001"}}}, true},
        {"a content length that disagrees", Reply{.set_headers = {{"Content-Length", "299999"}}}, false},
        {"a content length that is no number", Reply{.set_headers = {{"Content-Length", "3e5"}}}, false},
        {"a server error", Reply{.status = 500}, false},
        {"another success status", Reply{.status = 203}, false},
        {"a body that ends short", Reply{.close_after = 1000}, false},
        {"a body that stalls", Reply{.stall_after = 1000}, false},
    };
    // The stalled body is waited for in real time, so a shorter limit keeps that case quick.
    limits.read = std::chrono::milliseconds(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server per case restarts the request numbers, so the bad reply hits the first
        // request again. The build data is moved to it until the end of the loop body.
        HttpServer server;
        test::ScopedBuildData moved(test::launcher_build_data(keys, server.base_url(), "https://www.kestrova.invalid"));
        server.put(test::package_path("2.0.0"), bytes);
        server.set_reply(test::package_path("2.0.0"), 1, c.reply);
        if (c.partial_first)
            test::write_file(part(), bytes.substr(0, 100'000));
        EXPECT_EQ(download().value_or(""), bytes);
        EXPECT_EQ(server.requests().size(), 2u);
    }

    // Back on the fixture's server, which the cases above never reached, so a single request
    // proves there was no retry.
    host.set_reply(test::package_path("2.0.0"), Reply{.drop_headers = {"Content-Length"}});
    EXPECT_EQ(download().value_or(""), bytes);
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(ResumeDownload, TooManyBytesOrAWrongDigestStartAgainFromTheFirstByte)
{
    test::write_file(part(), bytes.substr(0, 100'000));
    // 200,000 bytes are wanted and 200,001 arrive. Without Content-Length the surplus shows only
    // while the body is read, and the Content-Range itself is correct.
    host.set_reply(test::package_path("2.0.0"), 1, Reply{.status = 206, .body = bytes.substr(100'000) + "x",
        .set_headers = {{"Content-Range", "bytes 100000-299999/300000"}}, .drop_headers = {"Content-Length"}});
    EXPECT_EQ(download().value_or(""), bytes);
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(range_of(0), "bytes=100000-");
    EXPECT_FALSE(range_of(1));

    // A digest in capitals passes the character test but never matches: every attempt ends with `hash`.
    Package upper = package();
    for (char& c : upper.sha256)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(download(upper).key(), keys::hash);
    // Two requests from the first half plus four attempts that each fetch the whole body and fail
    // on the digest.
    EXPECT_EQ(requests().size(), 6u);
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(ResumeDownload, ALeftoverIncomingFileThatGotFurtherIsAdopted)
{
    test::write_file(part(), bytes.substr(0, 100'000));
    test::write_file(incoming(), bytes.substr(0, 150'000));
    EXPECT_EQ(download().value_or(""), bytes);
    EXPECT_EQ(range_of(0), "bytes=150000-");

    // One that is no further than the part file, or longer than the package, is dropped.
    test::write_file(part(), bytes.substr(0, 100'000));
    // 300,001 bytes for a package of 300,000: further than the part file, yet too long to be a
    // beginning of it, so the part file's 100,000 bytes count instead.
    test::write_file(incoming(), bytes + "x");
    EXPECT_EQ(download().value_or(""), bytes);
    EXPECT_EQ(range_of(1), "bytes=100000-");
}

TEST_F(ResumeDownload, TheBudgetEndsTheLoop)
{
    host.set_reply(test::package_path("2.0.0"), Reply{.status = 500});
    limits.budget = std::chrono::milliseconds(1500);
    EXPECT_EQ(download().key(), keys::network);
    EXPECT_EQ(requests().size(), 2u); // 0.5 s and 1 s of pauses spend the budget
}

TEST_F(ResumeDownload, FileFailuresAndPluginRefusalsEndTheCallAtOnce)
{
    KD_SKIP_WITHOUT_LINKS();
    struct Case {
        const char* name;
        std::function<void(Package&)> change;
        TextKey key;
        std::size_t requests;
    };
    // The last column tells when the refusal comes: 0 means before any request, 1 means after the
    // first answer and without a retry.
    const Case cases[] = {
        {"the incoming file cannot be created",
            [](Package&) { fake().inject({.operation = platform::Operation::create_new, .path_contains = ".incoming"}); },
            keys::folder, 1},
        {"the incoming file cannot be written",
            [](Package&) { fake().inject({.operation = platform::Operation::write, .path_contains = ".incoming"}); },
            keys::folder, 1},
        {"the incoming file cannot be flushed",
            [](Package&) { fake().inject({.operation = platform::Operation::flush, .path_contains = ".incoming"}); },
            keys::folder, 1},
        {"a link in place of the part file",
            [this](Package&) { fs::create_symlink(temp / "elsewhere", part()); }, keys::unsafePath, 0},
        {"a digest of 63 digits", [](Package& p) { p.sha256.pop_back(); }, keys::manifest, 0},
        {"a signature by another key",
            [](Package& p) {
                // The signature covers the same bytes and is well formed; only the signing key
                // differs from the one the plugin trusts.
                std::array<unsigned char, 32> seed{};
                p.signature = tools::minisign_base64(tools::minisign_signature_text(tools::minisign_key_from_seed(seed),
                    package_bytes(), "other"));
            },
            keys::signature, 1},
        {"a signature that is not Base64", [](Package& p) { p.signature = "not base64!"; }, keys::signature, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server;
        test::ScopedBuildData moved(test::launcher_build_data(keys, server.base_url(), "https://www.kestrova.invalid"));
        server.put(test::package_path("2.0.0"), bytes);
        // Drops the fault injected by the previous case; the temporary folder is then set again
        // for the platform.
        fake().reset();
        fake().set_temp_dir(temp.path());
        Package p = package();
        c.change(p);
        EXPECT_EQ(download(p).key(), c.key);
        EXPECT_EQ(server.requests().size(), c.requests);
        EXPECT_FALSE(fs::exists(incoming()));
        // Takes away the link planted by its case, not the link's target, so the next case starts
        // without a part file.
        fs::remove(part());
    }
}

TEST_F(ResumeDownload, ThePluginRefusesAReleaseThatIsNotNewerAndAnUnreadableKey)
{
    // The package is really served, so the refusal cannot be put down to a missing file.
    host.put(test::package_path("1.0.3"), bytes);
    EXPECT_EQ(resume_download(keys.plugin(), "1.0.3", package(), limits).key(), keys::version);
    EXPECT_EQ(resume_download(UpdatePlugin{}, "2.0.0", package(), limits).key(), keys::manifest);
    EXPECT_EQ(resume_download(UpdatePlugin{"bm90IGEga2V5"}, "2.0.0", package(), limits).key(), keys::manifest);
}

// Two calls for one release share the part file; the one that cannot make its incoming file ends
// with `folder` and leaves the other's incoming file alone.
TEST_F(ResumeDownload, ASecondCallLeavesTheFirstCallsIncomingFileAlone)
{
    // The delay leaves time to plant the file while the call waits for its answer, and stays under
    // the 2000 ms read limit, so the call does not time out first.
    host.set_reply(test::package_path("2.0.0"), Reply{.head_delay = std::chrono::milliseconds(1500)});
    auto second = std::async(std::launch::async, [&] { return download(); });
    ASSERT_TRUE(host.wait_for_requests(test::package_path("2.0.0"), 1));
    // This must come after the request has arrived: a file present before the call would be
    // treated as a leftover to adopt or drop, not as one in use by another call.
    test::write_file(incoming(), "the first call's bytes");
    EXPECT_EQ(second.get().key(), keys::folder);
    EXPECT_EQ(test::read_file(incoming()), "the first call's bytes");
}

} // namespace
} // namespace kd::resume
