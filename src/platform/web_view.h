#pragma once

#include "common/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// What a web view host of either system needs from the shell to show the page: its files, the bridge
// of its commands and the rule of where it may go. Each host defines BridgeReply::State and the two
// answers for its own view.
namespace kd::platform {

// What the scheme answers for one request of the page's origin.
struct SchemeAnswer {
    std::string bytes;
    std::string content_type;
    std::optional<std::string> content_security_policy;
};

// The one outcome of a bridge call. Copies share one state: the first answer or rejection goes to the
// page (on the main thread, whichever thread gives it), later ones are dropped, and when the last copy
// ends unanswered the page gets the rejection "No answer".
class BridgeReply {
public:
    struct State;
    explicit BridgeReply(std::shared_ptr<State> state);

    void answer(std::string json);    // the promise resolves with the parsed JSON value
    void reject(std::string message); // the promise rejects with the string itself

private:
    std::shared_ptr<State> m_state;
};

// The shell's side of the page, the same on every system.
struct PageHandlers {
    // The page's files, by the request path as the URL has it (percent-encoded). An error fails that
    // request.
    std::function<Result<SchemeAnswer>(std::string_view path)> serve;
    // One call of the page: the command name and the JSON text of its arguments. The reply is answered
    // once, now or later.
    std::function<void(std::string name, std::string arguments, BridgeReply reply)> call;
    // Whether the view may go to the address: every navigation of every frame, the first page included.
    std::function<bool(std::string_view uri)> allow_navigation;
};

} // namespace kd::platform
