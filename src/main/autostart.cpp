#include "main/autostart.h"

#include "common/text_keys.h"
#include "main/switches.h"
#include "platform/desktop.h"
#include "platform/platform.h"

namespace kd::app {

namespace {

// UTF-16 units of a UTF-8 text: one per character, two for those beyond U+FFFF.
std::size_t utf16_units(std::string_view utf8)
{
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80)
            ++units;
        if (c >= 0xF0)
            ++units;
    }
    return units;
}

} // namespace

Result<std::string> autostart_command_line()
{
    auto program = platform::current().executable_path();
    if (!program)
        return std::move(program).error();
    auto& desktop = platform::desktop();
    if (auto supported = desktop.check_autostart_program(*program); !supported)
        return std::move(supported).error();
    std::string data = desktop.autostart_command(*program);
    if (utf16_units(data) > max_autostart_units)
        return fail(keys::disk, "Path too long");
    return data;
}

bool autostart_enabled()
{
    std::string stored;
    if (platform::desktop().read_autostart(stored) != platform::status_ok)
        return false;
    auto expected = autostart_command_line();
    return expected && stored == *expected;
}

Reply autostart(bool enable)
{
    if (is_self_test())
        return reject("Autostart disabled in test");
    if (autostart_enabled() == enable)
        return answer(enable);
    auto data = autostart_command_line();
    if (!data)
        return reject_message(data.error());
    auto& desktop = platform::desktop();
    const std::uint32_t status = enable ? desktop.write_autostart(*data) : desktop.remove_autostart();
    if (status != platform::status_ok || autostart_enabled() != enable) {
        // An entry written that does not read back as ours is one the desktop would not start as asked:
        // it is not left behind.
        if (enable && status == platform::status_ok)
            (void)desktop.remove_autostart();
        return reject("Windows error " + std::to_string(status));
    }
    return answer(enable);
}

} // namespace kd::app
