#pragma once

#include "common/result.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Strict reading of JSON that comes from outside: a signed catalog, a mod package, a release document.
// The texts are signed or trusted for what they say, so they must mean exactly one thing: a key given
// twice, a byte-order mark, text after the value, `1.0` where an integer belongs, or a key nobody
// expects all make the text invalid instead of being resolved silently.
//
// Usage, for an object with exactly these keys:
//
//     auto value = json::parse_strict(text, keys::manifest);
//     if (!value)
//         return std::move(value).error();
//     Catalog catalog;
//     KD_TRY(json::read_record(*value, keys::manifest,
//         json::field("product", catalog.product),
//         json::field("schema", catalog.schema),
//         json::list("files", catalog.files, read_entry)));
//
// Every failure carries the key the caller names; the detail says where and why.
namespace kd::json {

using Value = nlohmann::json;

inline constexpr std::size_t default_max_depth = 64;
// Documents that come from outside without a signature (site content, the page's command arguments).
inline constexpr std::size_t outside_max_depth = 128;

// What a key given twice in one object (compared after unescaping) does: it makes the text invalid, or,
// only for the site content (unsigned, read by the page as the page's own JSON reading would), the last
// value given stands, as in a browser.
enum class RepeatedKeys { refused, last_stands };

// Parses one JSON value: valid UTF-8, no byte-order mark, no NUL byte, no comments, nothing after the
// value but JSON white space, no key twice in one object (unless told otherwise), and objects and
// arrays nested at most max_depth deep. Integers keep their token kind: a non-negative integer token
// is an unsigned value, a negative one (also "-0") a signed value, anything with a fraction or
// exponent (or too large for 64 bits) a floating value.
Result<Value> parse_strict(std::string_view text, TextKey key, std::size_t max_depth = default_max_depth,
    RepeatedKeys repeated = RepeatedKeys::refused);

// Typed views of one value. Integers are accepted only from non-negative JSON integer tokens within
// the target type: 1.0, 1e0, -1 and 4294967296 (for 32 bits) are all refused.
std::optional<std::uint64_t> as_u64(const Value& value);
std::optional<std::uint32_t> as_u32(const Value& value);
std::optional<std::string> as_string(const Value& value);
std::optional<bool> as_bool(const Value& value);

// The member called name of an object, or null when value is no object or has no such member.
const Value* member(const Value& value, std::string_view name);
// The member's text when value is an object with a string member of that name; none otherwise.
std::optional<std::string> string_member(const Value& value, std::string_view name);

// A member read into a target whose type decides the rule: std::string, bool, std::uint32_t,
// std::uint64_t or std::vector<std::string>. A target of type std::optional<T> makes the member
// optional: absent leaves it empty (a member that is present must still have T's type).
template<typename T>
struct Field {
    std::string_view name;
    T& target;
};

template<typename T>
Field<T> field(std::string_view name, T& target)
{
    return {name, target};
}

// A required member that is an array of records, each read by read(const Value&) -> Result<T>,
// with at most max_items elements.
template<typename T, typename Reader>
struct ListField {
    std::string_view name;
    std::vector<T>& target;
    Reader read;
    std::size_t max_items;
};

template<typename T, typename Reader>
ListField<T, Reader> list(std::string_view name, std::vector<T>& target, Reader read,
    std::size_t max_items = SIZE_MAX)
{
    return {name, target, std::move(read), max_items};
}

// Reads an array whose elements are read by read(const Value&) -> Result<T> into target (cleared
// first). More than max_items elements fail with key.
template<typename T, typename Reader>
Status read_list(const Value& value, TextKey key, std::vector<T>& target, Reader&& read,
    std::size_t max_items = SIZE_MAX);

enum class OtherKeys { refused, ignored };

struct KeySpec {
    std::string_view name;
    bool required = true;
};

// Fails with key unless value is an object holding every required name, and, when other keys are
// refused, no key but these names.
Status expect_keys(const Value& value, std::span<const KeySpec> names, OtherKeys others, TextKey key);

namespace detail {

template<typename T>
struct IsOptional : std::false_type { };
template<typename T>
struct IsOptional<std::optional<T>> : std::true_type { };

Error field_error(TextKey key, std::string_view name, std::string_view problem);
Error nested_error(Error error, std::string_view where);
Status read_member(const Value& value, TextKey key, std::string_view name, std::string& target);
Status read_member(const Value& value, TextKey key, std::string_view name, bool& target);
Status read_member(const Value& value, TextKey key, std::string_view name, std::uint32_t& target);
Status read_member(const Value& value, TextKey key, std::string_view name, std::uint64_t& target);
Status read_member(const Value& value, TextKey key, std::string_view name, std::vector<std::string>& target);

template<typename T>
Status read_member(const Value& value, TextKey key, std::string_view name, std::optional<T>& target)
{
    T inner{};
    KD_TRY(read_member(value, key, name, inner));
    target = std::move(inner);
    return {};
}

template<typename T>
KeySpec spec_of(const Field<T>& f)
{
    return {f.name, !IsOptional<T>::value};
}

template<typename T, typename Reader>
KeySpec spec_of(const ListField<T, Reader>& f)
{
    return {f.name, true};
}

template<typename T>
Status read_field(const Value& object, TextKey key, Field<T>& f)
{
    const Value* value = member(object, f.name);
    if (!value) {
        if constexpr (IsOptional<T>::value) {
            f.target.reset();
            return {};
        } else {
            return field_error(key, f.name, "missing");
        }
    }
    return read_member(*value, key, f.name, f.target);
}

template<typename T, typename Reader>
Status read_field(const Value& object, TextKey key, ListField<T, Reader>& f)
{
    const Value* value = member(object, f.name);
    if (!value)
        return field_error(key, f.name, "missing");
    auto status = read_list(*value, key, f.target, f.read, f.max_items);
    if (!status)
        return nested_error(std::move(status).error(), f.name);
    return {};
}

template<typename... Fields>
Status read_fields(const Value& value, TextKey key, OtherKeys others, Fields&... fields)
{
    const std::array<KeySpec, sizeof...(Fields)> specs{spec_of(fields)...};
    KD_TRY(expect_keys(value, specs, others, key));
    Status status;
    ((status = status ? read_field(value, key, fields) : std::move(status)), ...);
    return status;
}

} // namespace detail

template<typename T, typename Reader>
Status read_list(const Value& value, TextKey key, std::vector<T>& target, Reader&& read, std::size_t max_items)
{
    target.clear();
    if (!value.is_array())
        return fail(key, "not an array");
    if (value.size() > max_items)
        return fail(key, "too many items: " + std::to_string(value.size()));
    target.reserve(value.size());
    std::size_t index = 0;
    for (const Value& item : value) {
        Result<T> element = read(item);
        if (!element)
            return detail::nested_error(std::move(element).error(), "[" + std::to_string(index) + "]");
        target.push_back(std::move(element).value());
        ++index;
    }
    return {};
}

// Reads an object whose keys are exactly the fields' names (each once, any order; optional fields
// may be absent) into the fields' targets. The first failure decides; targets read before it keep
// their values.
template<typename... Fields>
Status read_record(const Value& value, TextKey key, Fields&&... fields)
{
    return detail::read_fields(value, key, OtherKeys::refused, fields...);
}

// The same, but keys other than the fields' names are skipped.
template<typename... Fields>
Status read_open_record(const Value& value, TextKey key, Fields&&... fields)
{
    return detail::read_fields(value, key, OtherKeys::ignored, fields...);
}

} // namespace kd::json
