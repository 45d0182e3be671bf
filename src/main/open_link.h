#pragma once

#include "common/url.h"
#include "main/command_reply.h"

#include <string_view>

// Which addresses the page may open in the browser, and opening them.
namespace kd::app {

// The built-in rule: https without port or user, and either a social link host (with or without one
// "www.") with a path other than "/", or the site's own host (exactly) on one of its pages without query
// or fragment.
bool builtin_link_allowed(const Url& url);

// Parses href ("Invalid URL"), refuses everything in self-test and whatever neither the built-in rule
// nor the site's links allow ("Unsupported address"), and opens the normalised address with the
// browser ("Cannot start browser").
Reply open_link(std::string_view href);

} // namespace kd::app
