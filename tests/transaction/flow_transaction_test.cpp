/*
 * Drives the flow's actions against the real transaction and the fixture's server, without any
 * background thread. The constructor swaps thread starting for a queue, and act() runs one action,
 * drains that queue and returns a copy of the shared flow state. Tests publish a release first,
 * then chain act() calls, since each action builds on the state the last one left.
 */
#include "updater/transaction/services_install.h"

#include "flow/flow_actions.h"
#include "flow/flow_state.h"
#include "flow/services.h"
#include "transaction/transaction_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace kd::transaction {
namespace {

// The flow's actions with the real transaction behind them; operation threads are run by the test, in
// order, so that each step's outcome is in the state before the next action.
class FlowTransactionTest : public test::TransactionFixture {
protected:
    FlowTransactionTest()
    {
        flow::reset_services();
        install_transaction_services();
        flow::Services services;
        // Only stores the body and reports success, so no operation runs until act() calls it.
        services.start_thread = [this](std::function<void()> body) {
            m_bodies.push_back(std::move(body));
            return true;
        };
        flow::install_services(std::move(services));
        // Starts from a new state, so nothing an earlier test left in the shared one shows here.
        auto held = flow::flow_state().lock();
        *held = flow::new_flow_state();
    }
    // The installed start_thread captures this, so it must not outlive the fixture.
    ~FlowTransactionTest() override { flow::reset_services(); }

    // Runs the action and then the operation it started.
    flow::FlowState act(std::string_view action)
    {
        flow::run_flow_action(action, root.string(), host(), std::nullopt);
        // Emptied before running, so a body that starts another operation appends to a fresh list
        // instead of disturbing the loop.
        auto bodies = std::move(m_bodies);
        m_bodies.clear();
        EXPECT_EQ(bodies.size(), 1u) << action << " started no operation";
        for (auto& body : bodies)
            body();
        // Locked only after the bodies have finished, because they update the same state.
        auto held = flow::flow_state().lock();
        return *held;
    }

private:
    std::vector<std::function<void()>> m_bodies;
};

TEST_F(FlowTransactionTest, InitThenDownloadInstallsTheClientAndACheckFindsItReady)
{
    const std::string digest = publish(2, sample_files());

    auto state = act("init");
    ASSERT_EQ(state.stage, flow::stages::idle) << state.message;
    EXPECT_TRUE(state.plan.initial);
    EXPECT_EQ(state.plan.missing, published.size() + initial.size());
    EXPECT_EQ(state.plan.catalog_digest, digest);

    state = act("download");
    ASSERT_EQ(state.stage, flow::stages::installed) << state.message;
    EXPECT_EQ(state.plan.missing, 0u);
    for (const test::Blob& blob : published)
        EXPECT_EQ(test::read_file(file(blob)), blob.bytes) << blob.entry.path;
    EXPECT_EQ(marker_text_of(installed_marker), marker_for(2, digest));

    state = act("check");
    EXPECT_EQ(state.stage, flow::stages::ready) << state.message;
}

TEST_F(FlowTransactionTest, AFailureOfTheTransactionIsTheFlowsError)
{
    publish(2, sample_files());
    // Replaces the signature after publish(), so the manifest itself is still there but no longer
    // matches it.
    server.put("/host/manifest.sig", std::string(64, 'x'));
    auto state = act("init");
    EXPECT_EQ(state.stage, flow::stages::error);
    EXPECT_EQ(state.message, keys::signature);
}

} // namespace
} // namespace kd::transaction
