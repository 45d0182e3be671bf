#pragma once

#include <algorithm>
#include <iterator>

namespace kd {

// A build, given as any record with `size` (unsigned 64-bit) and `sha256` (text) members, is in a list
// of such records when both fields equal those of one element exactly.
template<typename Build, typename List>
bool build_in_list(const Build& build, const List& list)
{
    return std::any_of(std::begin(list), std::end(list), [&](const auto& known) {
        return known.size == build.size && known.sha256 == build.sha256;
    });
}

} // namespace kd
