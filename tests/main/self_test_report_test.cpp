/*
 * Checks where the self-test report goes, what text it holds and how it replaces an earlier one.
 * The fake platform's temporary folder is pointed at a folder owned by the test, reports are
 * written there, and both the file and the folder listing are examined afterwards. Together the
 * tests require a replacement in one step: a reader finds one whole report, a failure keeps the
 * old one, and no temporary file stays behind.
 */
#include "main/self_test_report.h"

#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

namespace kd::app {
namespace {

namespace fs = std::filesystem;

class SelfTestReport : public testing::Test {
protected:
    void SetUp() override { platform::fake().set_temp_dir(m_temp.path()); }

    fs::path report() const { return m_temp / "KestrovaDrulk-1.0.3-test.json"; }
    // Lists the whole folder and not just the report, so a leftover temporary file shows up under
    // whatever name it has.
    std::set<std::string> names() const
    {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_temp.path()))
            found.insert(entry.path().filename().string());
        return found;
    }

    test::TempDir m_temp;
};

TEST_F(SelfTestReport, PathIsInTheTemporaryFolder)
{
    auto path = self_test_report_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, report());
}

TEST_F(SelfTestReport, WritesCompactJsonWholeOverAnEarlierReport)
{
    struct Case {
        const char* name;
        nlohmann::json value;
        std::string text;
    };
    // Object members come out sorted by key, as nlohmann::json stores them: b, a is written as a,
    // b. The byte FF is not valid UTF-8 and becomes EF BF BD, the replacement character, where a
    // default dump() would throw.
    const Case cases[] = {
        {"timeout", {{"error", "UI timeout"}}, R"({"error":"UI timeout"})"},
        {"page report keeps key order", nlohmann::json::parse(R"({"b": [1, 2], "a": {"z": null}})"),
         R"({"a":{"z":null},"b":[1,2]})"},
        {"ill-formed text", {{"panic", "bad \xFF byte"}}, "{\"panic\":\"bad \xEF\xBF\xBD byte\"}"},
    };
    // The first new text has 22 bytes, so overwriting in place without truncating would leave a
    // tail of x behind it.
    test::write_file(report(), std::string(4096, 'x')); // a longer earlier report
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_self_test_report(c.value));
        EXPECT_EQ(test::read_file(report()), c.text);
        EXPECT_EQ(names(), std::set<std::string>{report().filename().string()});
    }
    EXPECT_EQ(std::string(R"({"error":"UI timeout"})").size(), 22u);
}

TEST_F(SelfTestReport, PlantedLinkIsReplacedNotWrittenThrough)
{
    test::TempDir elsewhere;
    auto victim = elsewhere / "victim.txt";
    test::write_file(victim, "keep");
    fs::create_symlink(victim, report());

    ASSERT_TRUE(write_self_test_report({{"error", "x"}}));
    EXPECT_EQ(test::read_file(victim), "keep");
    // symlink_status looks at the entry itself; status would follow a link and report on its
    // target.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(report())));
    EXPECT_EQ(test::read_file(report()), R"({"error":"x"})");
}

TEST_F(SelfTestReport, ConcurrentWritersNeverInterleave)
{
    constexpr int writers = 8;
    std::vector<std::string> payloads;
    // Each payload repeats one letter of its own, so a piece from another writer would break the
    // comparison wherever it landed.
    for (int i = 0; i < writers; ++i)
        payloads.push_back(std::string(200000, static_cast<char>('a' + i)));
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it; payloads is shared by
    // reference and stays alive until the joins.
    for (int i = 0; i < writers; ++i)
        threads.emplace_back([&, i] { EXPECT_TRUE(write_self_test_report({{"panic", payloads[i]}})); });
    for (auto& thread : threads)
        thread.join();

    auto text = test::read_file(report());
    bool whole = false;
    // Any of the writers may finish last, so the text has to equal one of the payloads, no matter
    // which.
    for (const auto& payload : payloads)
        whole = whole || text == R"({"panic":")" + payload + R"("})";
    EXPECT_TRUE(whole) << "the report is one writer's text";
    EXPECT_EQ(names().size(), 1u) << "no temporary file left";
}

TEST_F(SelfTestReport, FailedWriteReportsDiskAndLeavesNoTemporary)
{
    struct Case {
        const char* name;
        platform::Operation operation;
    };
    const Case cases[] = {
        {"create", platform::Operation::create_new},
        {"write", platform::Operation::write},
        {"flush", platform::Operation::flush},
        {"rename", platform::Operation::rename_replace},
    };
    test::write_file(report(), "earlier");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row breaks a different step of the write. The earlier report has to survive all
        // four, and a listing of one name means that only it is left.
        platform::fake().inject({.operation = c.operation});
        auto written = write_self_test_report({{"error", "x"}});
        ASSERT_FALSE(written);
        EXPECT_EQ(written.key(), "disk");
        EXPECT_EQ(test::read_file(report()), "earlier");
        EXPECT_EQ(names().size(), 1u);
    }
}

} // namespace
} // namespace kd::app
