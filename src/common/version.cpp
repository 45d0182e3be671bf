#include "common/version.h"

#include "common/text_keys.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace kd {

namespace {

bool parse_part(std::string_view part, std::uint32_t& out)
{
    if (part.empty() || part.size() > 10 || (part.size() > 1 && part.front() == '0'))
        return false;
    for (char c : part)
        if (c < '0' || c > '9')
            return false;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), out);
    return error == std::errc{} && end == part.data() + part.size();
}

} // namespace

Result<Version> version_parse(std::string_view text)
{
    std::uint32_t parts[3] = {};
    std::string_view rest = text;
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = rest.find('.');
        bool last = i == 2;
        if (last != (dot == std::string_view::npos) || !parse_part(rest.substr(0, dot), parts[i]))
            return fail(keys::version, "not a version: " + std::string(text.substr(0, 64)));
        rest = last ? std::string_view{} : rest.substr(dot + 1);
    }
    return Version{parts[0], parts[1], parts[2]};
}

Version running_version()
{
    static const Version version = [] {
        auto parsed = version_parse(program_version);
        if (!parsed)
            std::abort(); // the program's own version is a constant of the build
        return *parsed;
    }();
    return version;
}

} // namespace kd
