#include "main/uninstall_entry.h"

#include "common/utf8.h"
#include "common/version.h"
#include "platform/platform.h"

#include <string>

namespace kd::app {

namespace {

// The size of the buffer the entry is read into; a longer value does not fit and is not read.
constexpr std::size_t read_buffer_bytes = 2048;

std::u16string with_nul(std::string_view utf8)
{
    std::u16string units = utf8_to_utf16(utf8);
    units.push_back(u'\0');
    return units;
}

} // namespace

bool refresh_uninstall_entry()
{
    auto& os = platform::current();
    auto exe = os.executable_path();
    if (!exe || exe->filename().string() != installed_exe_name || !exe->has_parent_path())
        return false;
    const std::u16string folder = with_nul(exe->parent_path().string());

    platform::StoredValue stored;
    const std::u16string key(uninstall_key);
    if (os.get_value(key, std::u16string(install_location_value), stored) != 0)
        return false;
    if (stored.type != platform::ValueType::string || stored.text.size() * 2 > read_buffer_bytes
        || stored.text != folder)
        return false;
    (void)os.set_value(key, std::u16string(display_version_value),
                       {platform::ValueType::string, with_nul(program_version)});
    return true;
}

} // namespace kd::app
