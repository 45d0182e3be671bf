#pragma once

#include "common/result.h"
#include "common/strict_json.h"
#include "main/commands.h"

#include <string>
#include <utility>

// What a command body gives back before the layer turns it into the page's outcome.
namespace kd::app {

struct Reply {
    bool rejected = false;
    json::Value value;    // the answer (null for "nothing")
    std::string text;     // the rejection
};

inline Reply answer(json::Value value = nullptr)
{
    return Reply{.value = std::move(value)};
}

inline Reply reject(std::string text)
{
    return Reply{.rejected = true, .text = std::move(text)};
}

// A failure passed on as its text key.
inline Reply reject_key(const Error& error)
{
    return reject(std::string(error.key));
}

// A window, system or file failure passed on as its own message (the key when it carries none).
inline Reply reject_message(const Error& error)
{
    return reject(error.detail.empty() ? std::string(error.key) : error.detail);
}

} // namespace kd::app
