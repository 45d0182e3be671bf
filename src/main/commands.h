#pragma once

#include <functional>
#include <string>

// The command layer: the one entry from the page into the backend. The shell's bridge hands every call
// of the page to invoke_handler with the command's name and the page's JSON argument text.
//
// The 22 commands either answer at once, on the calling thread (the main thread), or run as tasks on the
// blocking pool of the task runtime and deliver their outcome through desktop().dispatch(), on the main
// thread. Either way the responder is called exactly once.
namespace kd::app {

// An answer carries JSON text (keys of every object in ascending byte order); a rejection carries the
// plain string the page's promise rejects with: a text key, a short English sentence of the window and
// system commands, or the layer's own argument error.
struct Outcome {
    bool rejected = false;
    std::string text;
};

using Responder = std::function<void(Outcome)>;

struct CommandCall {
    std::string name;
    std::string arguments; // the page's JSON text of the argument object
    Responder respond;
};

// Runs the command of that exact name (case-sensitive, byte for byte) and answers true; answers false,
// and drops the call without responding, when the name is none of the 22 commands: the shell rejects it
// with its own message.
bool invoke_handler(CommandCall call);

} // namespace kd::app
