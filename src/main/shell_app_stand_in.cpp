// Stand-in until the window lands.
#include "main/shell_app.h"

#include "common/text_keys.h"

namespace kd::app {

Result<int> run_application(AppContext, bool)
{
    return fail(keys::disk, "the window is not built yet");
}

} // namespace kd::app
