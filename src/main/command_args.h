#pragma once

#include "common/strict_json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// Decoding of one command's arguments from the page's JSON text. Keys are looked up by exact name;
// other keys are ignored. The first failure is kept as the argument error (a text naming the key and
// the command), and every later read answers nothing, so a wrapper reads its arguments in order and
// checks failed() once.
namespace kd::app {

class Arguments {
public:
    // The page's text must be a JSON object (empty text and null read as no arguments), parsed strictly
    // and nested at most 128 deep.
    Arguments(std::string_view command, std::string_view text);

    // A string.
    std::optional<std::string> text(std::string_view key);
    // An integer from 0 to 4294967295: no fraction, no exponent, no string.
    std::optional<std::uint32_t> u32(std::string_view key);
    // A boolean.
    std::optional<bool> boolean(std::string_view key);
    // Absent or null: none; otherwise a non-negative integer (the outer optional is empty on failure).
    std::optional<std::optional<std::uint64_t>> optional_size(std::string_view key);
    // Absent or null: none; otherwise a string.
    std::optional<std::optional<std::string>> optional_text(std::string_view key);
    // Absent or null: none; otherwise an object whose member values are all strings.
    std::optional<std::optional<std::map<std::string, std::string>>> optional_text_map(std::string_view key);
    // Any value; absent reads as null. Never fails (unless an earlier read did).
    std::optional<json::Value> value(std::string_view key);

    bool failed() const { return m_error.has_value(); }
    const std::string& error() const { return *m_error; }

private:
    const json::Value* member(std::string_view key) const;
    void refuse(std::string_view key, std::string_view problem);

    std::string m_command;
    json::Value m_object;
    std::optional<std::string> m_error;
};

} // namespace kd::app
