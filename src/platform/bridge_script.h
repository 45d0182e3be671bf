#pragma once

#include <string>
#include <string_view>

// The page's side of the bridge, the same over every web view's messaging: window.__KD_INVOKE__(name, args)
// and the global invoke(name, args) turn the arguments into JSON text and hand the command's name and that
// text to the transport, whose promise resolves with the parsed answer or rejects with one plain string.
namespace kd::platform {

// A document-start script: `transport` declares what it needs with `const`, then `send` is a JavaScript
// function (name, text) => Promise over it. Both may use plain(f), the message of an Error and anything
// else as it is.
std::string bridge_script(std::string_view transport, std::string_view send);

} // namespace kd::platform
