#include "common/same_path.h"

#include "common/utf8.h"

namespace kd {

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// The next component at or after `at` (empty at the end); `at` moves past it.
std::string_view next_component(std::string_view path, std::size_t& at)
{
    while (at < path.size() && is_separator(path[at]))
        ++at;
    std::size_t start = at;
    while (at < path.size() && !is_separator(path[at]))
        ++at;
    return path.substr(start, at - start);
}

enum class Match { differ, same, within };

// Walks both paths component by component: the same, the first strictly inside the second, or neither.
Match match(std::string_view path, std::string_view folder)
{
    // A leading separator makes a path absolute: "/a" and "a" differ.
    bool path_rooted = !path.empty() && is_separator(path.front());
    bool folder_rooted = !folder.empty() && is_separator(folder.front());
    if (path_rooted != folder_rooted)
        return Match::differ;
    std::size_t at_path = 0, at_folder = 0;
    for (;;) {
        auto part_path = next_component(path, at_path);
        auto part_folder = next_component(folder, at_folder);
        if (part_folder.empty())
            return part_path.empty() ? Match::same : Match::within;
        if (part_path != part_folder)
            return Match::differ;
    }
}

} // namespace

bool same_path(std::string_view a, std::string_view b)
{
    return match(a, b) == Match::same;
}

bool path_within(std::string_view path, std::string_view folder)
{
    return match(path, folder) == Match::within;
}

namespace {

// One overload per native path form; only the one of this system is used.
std::string utf8_of(const std::string& native)
{
    return native;
}

// UTF-16 on Windows: a lone surrogate becomes U+FFFD rather than an exception.
std::string utf8_of(const std::wstring& native)
{
    return utf16_to_utf8(std::u16string(native.begin(), native.end()));
}

} // namespace

std::string path_utf8(const std::filesystem::path& path)
{
    return utf8_of(path.native());
}

std::filesystem::path utf8_path(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

} // namespace kd
