#pragma once

#include <span>
#include <string>
#include <string_view>

// The page's content security policy: what it may load, run and reach.
namespace kd::app {

// The policy, its directives in their fixed order separated by "; ". Images may come from three
// folders of the web site at `site_origin` (no trailing separator).
std::string content_policy(std::string_view site_origin);

// The policy with `sources` appended to its script-src directive (which keeps 'self'); a policy
// without one gains it.
std::string with_script_sources(std::string_view policy, std::span<const std::string> sources);

} // namespace kd::app
