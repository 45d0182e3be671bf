/*
 * Connects the page to the embedded files, the command layer and the navigation rule through three
 * callbacks. A bridge call passes admission first and reaches a handler only then; its outcome
 * comes back through the reply. The file and command callbacks share one read-only context.
 */
#include "main/page_handlers.h"

#include "main/commands.h"
#include "main/main_window.h"

namespace kd::app {

namespace {

// One call of the page: admitted by the context, then handed to the command layer.
void call_command(const AppContext& context, std::string name, std::string arguments, platform::BridgeReply reply)
{
    if (!admit_command(context, name)) {
        reply.reject("Command not allowed: " + name);
        return;
    }
    // The name is copied, not moved, because the unknown-command message below still needs it. The
    // callback likewise holds its own copy of reply, leaving this one usable when no handler takes
    // the call.
    const bool handled = invoke_handler(CommandCall{
        .name = name,
        .arguments = std::move(arguments),
        .respond = [reply](Outcome outcome) mutable {
            if (outcome.rejected)
                reply.reject(std::move(outcome.text));
            else
                reply.answer(std::move(outcome.text));
        },
    });
    if (!handled)
        reply.reject("Unknown command: " + name);
}

} // namespace

// Both capturing callbacks hold the shared pointer, so the context lives at least as long as they
// do.
platform::PageHandlers page_handlers(std::shared_ptr<const AppContext> context)
{
    return platform::PageHandlers{
        .serve = [context](std::string_view path) -> Result<platform::SchemeAnswer> {
            auto asset = serve_asset(*context, path);
            if (!asset)
                return std::move(asset).error();
            return platform::SchemeAnswer{.bytes = std::move(asset->bytes),
                                          .content_type = std::move(asset->content_type),
                                          .content_security_policy = std::move(asset->content_security_policy)};
        },
        .call = [context](std::string name, std::string arguments, platform::BridgeReply reply) {
            call_command(*context, std::move(name), std::move(arguments), std::move(reply));
        },
        .allow_navigation = [](std::string_view uri) { return allow_navigation(uri); },
    };
}

} // namespace kd::app
