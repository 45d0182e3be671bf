#include "main/after_update_wait.h"

#include "common/decimal.h"
#include "common/utf8.h"
#include "main/switches.h"
#include "platform/platform.h"

#include <limits>

namespace kd::app {

std::optional<std::uint32_t> after_update_pid(std::span<const std::string> command_line)
{
    if (command_line.size() < 3 || command_line[1] != after_update_switch)
        return std::nullopt;
    const std::string& text = command_line[2];
    if (!utf8_valid(text))
        return std::nullopt;
    auto pid = parse_decimal_u64(text);
    if (!pid || *pid > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(*pid);
}

void after_update_wait(std::chrono::milliseconds limit)
{
    auto pid = after_update_pid(platform::current().command_line());
    if (pid)
        (void)platform::current().wait_process_exit(*pid, limit);
}

} // namespace kd::app
