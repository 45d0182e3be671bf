#include "main/command_args.h"

#include "common/text_keys.h"
#include "common/utf8.h"

namespace kd::app {

Arguments::Arguments(std::string_view command, std::string_view text) : m_command(command)
{
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        m_object = json::Value::object();
        return;
    }
    auto parsed = json::parse_strict(text, keys::format, json::outside_max_depth);
    if (!parsed) {
        m_error = "command " + m_command + ": the arguments are not valid JSON (" + parsed.error().detail + ")";
        return;
    }
    if (parsed->is_null())
        m_object = json::Value::object();
    else if (parsed->is_object())
        m_object = std::move(*parsed);
    else
        m_error = "command " + m_command + ": the arguments are not a JSON object";
}

const json::Value* Arguments::member(std::string_view key) const
{
    return json::member(m_object, key);
}

void Arguments::refuse(std::string_view key, std::string_view problem)
{
    m_error = "command " + m_command + ": argument \"" + std::string(key) + "\" " + std::string(problem);
}

std::optional<std::string> Arguments::text(std::string_view key)
{
    if (failed())
        return std::nullopt;
    const json::Value* found = member(key);
    auto text = found ? json::as_string(*found) : std::nullopt;
    if (!text)
        refuse(key, found ? "must be a string" : "is missing");
    return text;
}

std::optional<std::uint32_t> Arguments::u32(std::string_view key)
{
    if (failed())
        return std::nullopt;
    const json::Value* found = member(key);
    auto number = found ? json::as_u32(*found) : std::nullopt;
    if (!number)
        refuse(key, found ? "must be an integer from 0 to 4294967295" : "is missing");
    return number;
}

std::optional<bool> Arguments::boolean(std::string_view key)
{
    if (failed())
        return std::nullopt;
    const json::Value* found = member(key);
    auto flag = found ? json::as_bool(*found) : std::nullopt;
    if (!flag)
        refuse(key, found ? "must be true or false" : "is missing");
    return flag;
}

std::optional<std::optional<std::uint64_t>> Arguments::optional_size(std::string_view key)
{
    if (failed())
        return std::nullopt;
    const json::Value* found = member(key);
    if (!found || found->is_null())
        return std::optional<std::uint64_t>{};
    auto number = json::as_u64(*found);
    if (!number) {
        refuse(key, "must be a non-negative integer or null");
        return std::nullopt;
    }
    return number;
}

std::optional<std::optional<std::string>> Arguments::optional_text(std::string_view key)
{
    if (failed())
        return std::nullopt;
    const json::Value* found = member(key);
    if (!found || found->is_null())
        return std::optional<std::string>{};
    auto text = json::as_string(*found);
    if (!text) {
        refuse(key, "must be a string or null");
        return std::nullopt;
    }
    return text;
}

std::optional<std::optional<std::map<std::string, std::string>>> Arguments::optional_text_map(std::string_view key)
{
    using Map = std::map<std::string, std::string>;
    if (failed())
        return std::nullopt;
    const json::Value* found = member(key);
    if (!found || found->is_null())
        return std::optional<Map>{};
    if (!found->is_object()) {
        refuse(key, "must be an object of strings or null");
        return std::nullopt;
    }
    Map map;
    for (const auto& item : found->items()) {
        if (!item.value().is_string()) {
            refuse(key, "must hold only strings (\"" + utf8_lossy(item.key()) + "\" is not)");
            return std::nullopt;
        }
        map.emplace(item.key(), item.value().get<std::string>());
    }
    return std::optional<Map>{std::move(map)};
}

std::optional<json::Value> Arguments::value(std::string_view key)
{
    if (failed())
        return std::nullopt;
    const json::Value* found = member(key);
    return found ? *found : json::Value(nullptr);
}

} // namespace kd::app
