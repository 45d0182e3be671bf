/*
 * Answers switch queries by searching the process command line and passes those answers on to the
 * shell and site code.
 */
#include "main/switches.h"

#include "common/shell_link.h"
#include "platform/platform.h"
#include "site/site.h"

#include <algorithm>

namespace kd::app {

bool has_switch(std::string_view name)
{
    // Kept in a local so that both iterators below come from the same list.
    auto arguments = platform::current().command_line();
    return std::any_of(arguments.begin(), arguments.end(),
                       [&](const std::string& argument) { return argument == name; });
}

bool is_self_test()
{
    return has_switch(self_test_switch);
}

void install_shell_answers()
{
    // The callbacks search again at each call, so nothing is read here.
    shell::install_answers({
        .is_self_test = [] { return is_self_test(); },
        .online_switch = [] { return has_switch(online_switch); },
    });
    site::install_site_answers();
}

} // namespace kd::app
