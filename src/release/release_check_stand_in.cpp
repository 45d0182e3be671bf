// Stand-in until the launcher's release check lands: the running build is the newest there is.
#include "release/release_check.h"

#include "common/process_flags.h"
#include "common/version.h"

namespace kd::release {

Result<json::Value> release_check_task()
{
    flags::launcher_required = false;
    return json::Value{{"available", false}, {"history", json::Value::array()}, {"notes", ""},
                       {"required", false}, {"size", 0}, {"version", std::string(program_version)}};
}

} // namespace kd::release
