/*
 * Turns JSON text into a value under strict rules, then reads typed members out of it.
 * parse_strict screens the raw bytes and drives the parser, whose events StrictBuilder assembles
 * into a tree; an event answered with false stops the parse, and the builder's recorded problem
 * becomes the detail of the failure. The as_ functions answer empty on a type mismatch, and the
 * read_member overloads turn that into an error naming the member. They assign their target after
 * the conversion has succeeded, so a failure leaves it unchanged.
 */
#include "common/strict_json.h"

#include "common/utf8.h"

#include <algorithm>
#include <limits>

namespace kd::json {

namespace {

// Builds the value from parser events, refusing what the plain parser would resolve silently: a
// repeated key (unless the caller lets the last one stand) and unbounded nesting.
class StrictBuilder final : public nlohmann::json_sax<Value> {
public:
    StrictBuilder(std::size_t max_depth, RepeatedKeys repeated) : m_max_depth(max_depth), m_repeated(repeated) { }

    // Complete once the parse has succeeded; after a refusal it holds whatever was built up to
    // that point.
    Value& root() { return m_root; }
    const std::string& problem() const { return m_problem; }

    bool null() override { return put(Value(nullptr)) != nullptr; }
    bool boolean(bool value) override { return put(Value(value)) != nullptr; }
    bool number_integer(number_integer_t value) override { return put(Value(value)) != nullptr; }
    bool number_unsigned(number_unsigned_t value) override { return put(Value(value)) != nullptr; }
    bool number_float(number_float_t value, const string_t&) override { return put(Value(value)) != nullptr; }
    bool string(string_t& value) override { return put(Value(std::move(value))) != nullptr; }
    // The interface demands this handler, but JSON text has no binary values.
    bool binary(binary_t&) override { return refuse("binary value"); }

    bool start_object(std::size_t) override { return open(Value::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value::array()); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override
    {
        // Keys arrive only inside an object, so the innermost open container is one. The repeat
        // check must come before the indexing below, which creates the member as null when it is
        // absent.
        Value& object = *m_open.back();
        if (m_repeated == RepeatedKeys::refused && object.contains(name))
            return refuse("key given twice: " + utf8_lossy(name));
        // Otherwise the later value takes the earlier one's place (which is closed by now).
        m_slot = &object[name];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override
    {
        // A reason already recorded is kept in preference to the parser's message.
        if (m_problem.empty())
            m_problem = error.what();
        return false;
    }

private:
    bool refuse(std::string problem)
    {
        m_problem = std::move(problem);
        return false;
    }

    // Places a finished value where the parser is: the root, the next array element or the member
    // whose key came last. Pointers to open containers stay valid: nothing is added to a container's
    // parent while it is open.
    Value* put(Value&& value)
    {
        // For {"a":[1,2]}: the object becomes the root and is opened, the key points m_slot at a
        // new null member, the array replaces that null and is opened, then 1 and 2 are appended
        // to it.
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Value& container = *m_open.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *m_slot = std::move(value);
        return m_slot;
    }

    bool open(Value&& container)
    {
        // Checked before the container is placed. With a limit of 2, [[1]] passes (0, then 1
        // open), while the third bracket of [[[1]]] finds 2 open and is refused. A limit of 0
        // still lets a lone scalar through.
        if (m_open.size() >= m_max_depth)
            return refuse("nested deeper than " + std::to_string(m_max_depth));
        // Placing comes before pushing, because put takes the last open container as the parent.
        // The address pushed is that of the value inside the tree, not of the moved-from argument.
        Value* placed = put(std::move(container));
        m_open.push_back(placed);
        return true;
    }

    bool close()
    {
        // The parent is the innermost container again; m_slot may still point into the closed
        // child until the next key sets it.
        m_open.pop_back();
        return true;
    }

    std::size_t m_max_depth;
    RepeatedKeys m_repeated;
    Value m_root;
    // The containers not yet closed, outermost first, as pointers into the tree under m_root.
    std::vector<Value*> m_open;
    // Set by key() and used by the next value. Keys of a nested object overwrite it, which does no
    // harm: the outer member was filled when that object was opened.
    Value* m_slot = nullptr;
    std::string m_problem;
};

std::string quote_name(std::string_view name)
{
    return "\"" + utf8_lossy(name) + "\"";
}

} // namespace

Result<Value> parse_strict(std::string_view text, TextKey key, std::size_t max_depth, RepeatedKeys repeated)
{
    if (!utf8_valid(text))
        return fail(key, "not valid UTF-8");
    // The parser skips a leading byte-order mark and takes a NUL byte for the end of the input.
    if (text.starts_with("\xEF\xBB\xBF"))
        return fail(key, "byte-order mark");
    if (text.find('\0') != std::string_view::npos)
        return fail(key, "NUL byte");
    StrictBuilder builder(max_depth, repeated);
    try {
        // Strict mode: nothing but white space may follow the value. Comments are not allowed.
        bool parsed = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
            /*strict=*/true, /*ignore_comments=*/false);
        if (!parsed)
            return fail(key, builder.problem().empty() ? std::string("invalid JSON") : builder.problem());
    } catch (const std::exception& error) {
        return fail(key, error.what());
    }
    // root() gives a reference, so without the move the whole tree would be copied.
    return std::move(builder.root());
}

std::optional<std::uint64_t> as_u64(const Value& value)
{
    // Only a non-negative integer token parses as unsigned; "-0", "1.0" and "1e0" do not.
    if (!value.is_number_unsigned())
        return std::nullopt;
    return value.get<std::uint64_t>();
}

std::optional<std::uint32_t> as_u32(const Value& value)
{
    // Read wide and compared before narrowing: 4294967295 passes, whereas a bare cast would turn
    // 4294967296 into 0.
    auto wide = as_u64(value);
    if (!wide || *wide > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(*wide);
}

std::optional<std::string> as_string(const Value& value)
{
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

std::optional<bool> as_bool(const Value& value)
{
    if (!value.is_boolean())
        return std::nullopt;
    return value.get<bool>();
}

// The pointer refers into value, so it must not outlive it or a change that removes the member.
const Value* member(const Value& value, std::string_view name)
{
    if (!value.is_object())
        return nullptr;
    auto found = value.find(name);
    return found == value.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const Value& value, std::string_view name)
{
    const Value* found = member(value, name);
    // An absent member and one of another type look the same to the caller.
    return found ? as_string(*found) : std::nullopt;
}

Status expect_keys(const Value& value, std::span<const KeySpec> names, OtherKeys others, TextKey key)
{
    if (!value.is_object())
        return fail(key, "not an object");
    // Missing names are reported before unexpected ones, and the first in the order of names
    // decides.
    for (const KeySpec& spec : names)
        if (spec.required && !value.contains(spec.name))
            return detail::field_error(key, spec.name, "missing");
    if (others == OtherKeys::refused) {
        for (const auto& item : value.items()) {
            bool known = std::any_of(names.begin(), names.end(),
                [&](const KeySpec& spec) { return spec.name == item.key(); });
            if (!known)
                return fail(key, "unexpected key " + quote_name(item.key()));
        }
    }
    return {};
}

namespace detail {

Error field_error(TextKey key, std::string_view name, std::string_view problem)
{
    // Gives a detail such as "size": missing, with the name in quotes.
    return fail(key, quote_name(name) + ": " + std::string(problem));
}

Error nested_error(Error error, std::string_view where)
{
    // Called from the inside out, each level putting its place in front. A detail of "size":
    // missing becomes [3] "size": missing for element 3, then files[3] "size": missing for the
    // list; the space is dropped before a bracket so that name and index join.
    error.detail = std::string(where) + (error.detail.starts_with('[') ? "" : " ") + error.detail;
    return error;
}

Status read_member(const Value& value, TextKey key, std::string_view name, std::string& target)
{
    auto text = as_string(value);
    if (!text)
        return field_error(key, name, "not a string");
    target = std::move(*text);
    return {};
}

Status read_member(const Value& value, TextKey key, std::string_view name, bool& target)
{
    auto flag = as_bool(value);
    if (!flag)
        return field_error(key, name, "not a boolean");
    target = *flag;
    return {};
}

Status read_member(const Value& value, TextKey key, std::string_view name, std::uint32_t& target)
{
    auto number = as_u32(value);
    if (!number)
        return field_error(key, name, "not an unsigned 32-bit integer");
    target = *number;
    return {};
}

Status read_member(const Value& value, TextKey key, std::string_view name, std::uint64_t& target)
{
    auto number = as_u64(value);
    if (!number)
        return field_error(key, name, "not an unsigned 64-bit integer");
    target = *number;
    return {};
}

Status read_member(const Value& value, TextKey key, std::string_view name, std::vector<std::string>& target)
{
    if (!value.is_array())
        return field_error(key, name, "not an array");
    // Gathered aside, so a non-string halfway through leaves target as it was. An empty array
    // succeeds and empties target.
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const Value& item : value) {
        auto text = as_string(item);
        if (!text)
            return field_error(key, name, "holds a non-string");
        texts.push_back(std::move(*text));
    }
    target = std::move(texts);
    return {};
}

} // namespace detail

} // namespace kd::json
