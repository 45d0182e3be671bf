// Stand-in until the earlier-builds scan lands: no earlier build is known, so nothing is ever removed.
#include "previous/previous_launchers.h"

namespace kd::previous {

void init_previous_launchers() { }

std::uint64_t upgrade_smoke_check(const platform::Path&)
{
    return 0;
}

} // namespace kd::previous
