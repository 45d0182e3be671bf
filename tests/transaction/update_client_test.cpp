#include "updater/transaction/update_client.h"

#include "common/text_keys.h"
#include "transaction/transaction_fixture.h"

#include <gtest/gtest.h>

namespace kd::transaction {
namespace {

using test::Blob;
using test::make_blob;
using test::read_file;

class UpdateClientTest : public test::TransactionFixture { };

TEST_F(UpdateClientTest, FreshInstallOfAnAbsentFolderFetchesTheInitialLayerAndTheCatalog)
{
    const std::string digest = publish(2, sample_files());
    auto plan = check();
    ASSERT_TRUE(plan) << plan.error().detail;
    EXPECT_TRUE(plan->initial);
    EXPECT_EQ(plan->files, initial.size() + published.size());
    EXPECT_EQ(plan->missing, plan->files);
    EXPECT_FALSE(exists(root));

    auto done = download(*plan);
    ASSERT_TRUE(done) << done.error().key << " " << done.error().detail;
    for (const Blob& blob : initial)
        EXPECT_EQ(read_file(file(blob)), blob.bytes) << blob.entry.path;
    for (const Blob& blob : published)
        EXPECT_EQ(read_file(file(blob)), blob.bytes) << blob.entry.path;
    EXPECT_EQ(marker_text_of(installed_marker), marker_for(2, digest));
}

} // namespace
} // namespace kd::transaction
