#include "common/same_path.h"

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

} // namespace

bool same_path(std::string_view a, std::string_view b)
{
    // A leading separator makes a path absolute: "/a" and "a" differ.
    bool a_rooted = !a.empty() && is_separator(a.front());
    bool b_rooted = !b.empty() && is_separator(b.front());
    if (a_rooted != b_rooted)
        return false;
    std::size_t at_a = 0, at_b = 0;
    for (;;) {
        auto part_a = next_component(a, at_a);
        auto part_b = next_component(b, at_b);
        if (part_a != part_b)
            return false;
        if (part_a.empty())
            return true;
    }
}

} // namespace kd
