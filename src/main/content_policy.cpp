#include "main/content_policy.h"

namespace kd::app {

namespace {

constexpr std::string_view separator = "; ";
constexpr std::string_view script_directive = "script-src";

} // namespace

std::string content_policy(std::string_view site_origin)
{
    const std::string site(site_origin);
    const std::string images = "img-src 'self' data: blob: " + site + "/uploads/news/covers/ " + site +
                               "/uploads/launcher/ " + site + "/launcher/mods/images/";
    const std::string directives[] = {
        "default-src 'self'",
        "script-src 'self'",
        "style-src 'self' 'unsafe-inline'",
        "font-src 'self' data:",
        images,
        "connect-src 'self' ipc: http://ipc.localhost",
        "object-src 'none'",
        "base-uri 'none'",
        "form-action 'none'",
        "frame-src 'none'",
    };
    std::string policy;
    for (const auto& directive : directives) {
        if (!policy.empty()) policy += separator;
        policy += directive;
    }
    return policy;
}

std::string with_script_sources(std::string_view policy, std::span<const std::string> sources)
{
    std::string added;
    for (const auto& source : sources) added += " " + source;
    std::string out;
    bool found = false;
    std::size_t at = 0;
    while (at <= policy.size()) {
        std::size_t end = policy.find(separator, at);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view directive = policy.substr(at, end - at);
        if (!out.empty()) out += separator;
        out += directive;
        const bool is_script = directive.starts_with(script_directive) &&
                               (directive.size() == script_directive.size() || directive[script_directive.size()] == ' ');
        if (is_script && !found) {
            out += added;
            found = true;
        }
        at = end + separator.size();
    }
    if (!found) {
        if (!out.empty()) out += separator;
        out += std::string(script_directive) + " 'self'" + added;
    }
    return out;
}

} // namespace kd::app
