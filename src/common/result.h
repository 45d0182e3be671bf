#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kd {

// A text key is always one of the constants of text_keys.h (static storage), so holding a view is safe.
using TextKey = std::string_view;

// A failure: the key the interface understands, and an optional detail for the log and the report.
// Code branches on the key only; nobody parses the detail.
struct Error {
    TextKey key;
    std::string detail;
};

inline Error fail(TextKey key, std::string detail = {})
{
    return Error{key, std::move(detail)};
}

template<typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) { }
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) { }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() &
    {
        assert(ok());
        return std::get<0>(m_state);
    }
    const T& value() const&
    {
        assert(ok());
        return std::get<0>(m_state);
    }
    T&& value() &&
    {
        assert(ok());
        return std::get<0>(std::move(m_state));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const&
    {
        assert(!ok());
        return std::get<1>(m_state);
    }
    Error&& error() &&
    {
        assert(!ok());
        return std::get<1>(std::move(m_state));
    }
    TextKey key() const { return ok() ? TextKey{} : error().key; }

    T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, Error> m_state;
};

template<>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) { }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }

    const Error& error() const&
    {
        assert(!ok());
        return m_error;
    }
    Error&& error() &&
    {
        assert(!ok());
        return std::move(m_error);
    }
    TextKey key() const { return ok() ? TextKey{} : m_error.key; }

private:
    Error m_error;
    bool m_failed = false;
};

using Status = Result<void>;

} // namespace kd

// Propagates the failure of an expression whose value is not needed: KD_TRY(write_file_atomic(path, bytes));
#define KD_TRY(expression)                          \
    do {                                            \
        if (auto kd_try_result_ = (expression); !kd_try_result_) \
            return std::move(kd_try_result_).error(); \
    } while (0)
