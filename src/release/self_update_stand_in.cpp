// Stand-in until the self-update lands: there is no release newer than the running build.
#include "release/self_update.h"

#include "common/text_keys.h"

namespace kd::release {

Status launcher_self_update(std::string_view)
{
    return fail(keys::version, "no newer launcher release");
}

} // namespace kd::release
