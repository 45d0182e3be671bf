#pragma once

#include "flow/flow_state.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kd::test {

// What a launch that failed before the game started leaves behind: the failure's stage and text key,
// the flow free again and no game reported as started. Callers add a SCOPED_TRACE for their case.
inline void expect_failed_launch(const flow::FlowState& state, std::string_view stage, std::string_view message)
{
    EXPECT_EQ(state.stage, stage);
    EXPECT_EQ(state.message, message);
    EXPECT_FALSE(state.busy);
    EXPECT_FALSE(state.game_started);
}

// What the watch leaves when the started game has ended: the end's stage and text key, the flow free
// again, no game process, and the game reported as started and exited.
inline void expect_watch_ended(const flow::FlowState& state, std::string_view stage, std::string_view message)
{
    EXPECT_EQ(state.stage, stage);
    EXPECT_EQ(state.message, message);
    EXPECT_FALSE(state.busy);
    EXPECT_FALSE(state.game_pid);
    EXPECT_TRUE(state.game_started);
    EXPECT_TRUE(state.game_exited);
}

} // namespace kd::test
