#include "platform/linux/linux_platform.h"

#include "common/ascii.h"
#include "common/utf8.h"
#include "platform/linux/value_status.h"
#include "platform/linux/wine.h"

#include <string>
#include <string_view>

// The game client's values in the registry of its Wine prefix (see linux_platform.h). Wine's registry tool
// `reg` reads and writes them through the prefix's wineserver, so a write never races a running game or
// wineserver, which keep the registry in memory and write its files on their own.
namespace kd::platform {

namespace {


// A first write may have to make the prefix, which takes a while.
constexpr std::chrono::milliseconds tool_limit{180'000};
constexpr std::size_t max_output = 64 * 1024;

std::string registry_path(const std::u16string& key)
{
    return "HKCU\\" + utf16_to_utf8(key);
}

// The data of a string value as reg takes them: without the terminating NULs a registry writer includes.
std::string string_data(const StoredValue& value)
{
    std::u16string_view text = value.text;
    while (!text.empty() && text.back() == u'\0')
        text.remove_suffix(1);
    return utf16_to_utf8(text);
}

// One value line of `reg query KEY`: four blanks, the name, four blanks, the type, four blanks, the data.
bool parse_value_line(std::string_view line, std::string_view name, StoredValue& out)
{
    constexpr std::string_view gap = "    ";
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (!line.starts_with(gap))
        return false;
    line.remove_prefix(gap.size());
    std::size_t type_at = line.find("    REG_");
    if (type_at == std::string_view::npos || !equals_ignoring_ascii_case(line.substr(0, type_at), name))
        return false;
    std::string_view rest = line.substr(type_at + gap.size());
    std::size_t data_at = rest.find(gap);
    std::string_view type = rest.substr(0, data_at);
    std::string_view data = data_at == std::string_view::npos ? std::string_view() : rest.substr(data_at + gap.size());
    out.type = type == "REG_SZ" ? ValueType::string : ValueType::other;
    out.text = utf8_to_utf16(utf8_lossy(data));
    out.text.push_back(u'\0');
    return true;
}

} // namespace

bool LinuxPlatform::is_game_client_key(std::u16string_view key)
{
    const std::string folded = ascii_lower(utf16_to_utf8(key));
    const std::string base = ascii_lower(utf16_to_utf8(game_client_key));
    return folded.starts_with(base) && (folded.size() == base.size() || folded[base.size()] == '\\');
}

std::optional<Path> LinuxPlatform::wine_prefix()
{
    if (auto prefix = env("WINEPREFIX"); prefix && !prefix->empty())
        return Path(*prefix);
    if (auto home = env("HOME"); home && !home->empty())
        return Path(*home) / ".wine";
    return std::nullopt;
}

std::uint32_t LinuxPlatform::wine_get_value(const std::u16string& key, const std::u16string& name, StoredValue& out)
{
    // A prefix that was never made holds no value; running Wine here would make one.
    auto prefix = wine_prefix();
    if (!prefix)
        return value_status::key_missing;
    // The prefix is the user's own folder, links allowed (a prefix on another disk is common).
    std::error_code error;
    if (!std::filesystem::is_regular_file(*prefix / "system.reg", error)
        && !std::filesystem::is_directory(*prefix / "drive_c", error))
        return value_status::key_missing;
    auto wine = wine_command();
    if (!wine)
        return value_status::bad_store;
    auto run = wine::run_tool(wine->string(), {wine->string(), "reg", "query", registry_path(key)}, environment(),
        tool_limit, max_output);
    if (!run)
        return value_status::bad_store;
    // reg answers 1 for a key that does not exist, and for nothing else once it runs at all.
    if (run->exit_code == 1)
        return value_status::key_missing;
    if (run->exit_code != 0)
        return value_status::bad_store;
    const std::string wanted = utf16_to_utf8(name);
    std::string_view rest = run->output;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        if (parse_value_line(rest.substr(0, end), wanted, out))
            return value_status::ok;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return value_status::value_missing;
}

std::uint32_t LinuxPlatform::wine_set_value(const std::u16string& key, const std::u16string& name, const StoredValue& value)
{
    if (value.type != ValueType::string)
        return value_status::invalid;
    if (!wine_prefix())
        return value_status::write_fault;
    auto wine = wine_command();
    if (!wine)
        return value_status::write_fault;
    auto run = wine::run_tool(wine->string(),
        {wine->string(), "reg", "add", registry_path(key), "/v", utf16_to_utf8(name), "/t", "REG_SZ", "/d",
            string_data(value), "/f"},
        environment(), tool_limit, max_output);
    return run && run->exit_code == 0 ? value_status::ok : value_status::write_fault;
}

std::uint32_t LinuxPlatform::wine_delete_value(const std::u16string& key, const std::u16string& name)
{
    StoredValue existing;
    if (std::uint32_t status = wine_get_value(key, name, existing); status != value_status::ok)
        return status;
    auto wine = wine_command();
    if (!wine)
        return value_status::write_fault;
    auto run = wine::run_tool(wine->string(), {wine->string(), "reg", "delete", registry_path(key), "/v", utf16_to_utf8(name), "/f"},
        environment(), tool_limit, max_output);
    return run && run->exit_code == 0 ? value_status::ok : value_status::write_fault;
}

} // namespace kd::platform
