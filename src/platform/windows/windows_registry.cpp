#include "platform/windows/windows_platform.h"

#include "platform/windows/win_support.h"

#include <cstring>

// The value store is the current user's registry (HKEY_CURRENT_USER), where the game client reads its own
// values too. The statuses are the registry's, except that a missing key answers 3 (path not found) as the
// interface promises, where the registry itself answers 2 for a key and a value alike.
namespace kd::platform {

namespace {

constexpr std::uint32_t status_ok = ERROR_SUCCESS;
constexpr std::uint32_t status_key_missing = ERROR_PATH_NOT_FOUND;

std::wstring wide_of(const std::u16string& units)
{
    return std::wstring(units.begin(), units.end());
}

class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key()
    {
        if (m_key)
            ::RegCloseKey(m_key);
    }
    HKEY* out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

std::uint32_t open_existing(const std::u16string& key, REGSAM access, Key& out)
{
    LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, wide_of(key).c_str(), 0, access, out.out());
    if (status == ERROR_FILE_NOT_FOUND)
        return status_key_missing;
    return static_cast<std::uint32_t>(status);
}

} // namespace

bool WindowsPlatform::is_game_client_key(std::u16string_view key)
{
    // The registry compares key names ignoring case; ASCII suffices for this one.
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    if (key.size() < game_client_key.size())
        return false;
    for (std::size_t i = 0; i < game_client_key.size(); ++i)
        if (lower(key[i]) != lower(game_client_key[i]))
            return false;
    return key.size() == game_client_key.size() || key[game_client_key.size()] == u'\\';
}

std::uint32_t WindowsPlatform::get_value(const std::u16string& key, const std::u16string& name, StoredValue& out)
{
    Key opened;
    if (std::uint32_t status = open_existing(key, KEY_QUERY_VALUE, opened); status != status_ok)
        return status;
    const std::wstring value_name = wide_of(name);
    std::vector<unsigned char> data(64);
    for (;;) {
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(data.size());
        LSTATUS status = ::RegQueryValueExW(opened.get(), value_name.c_str(), nullptr, &type, data.data(), &size);
        if (status == ERROR_MORE_DATA) {
            data.resize(size);
            continue;
        }
        if (status != ERROR_SUCCESS)
            return static_cast<std::uint32_t>(status);
        // The data exactly as stored, unit for unit. (A string written without its terminating NUL may read
        // back with one: the system adds it when the writer's text is followed by one in memory.)
        out.type = type == REG_SZ ? ValueType::string : ValueType::other;
        out.text.assign(size / 2, u'\0');
        std::memcpy(out.text.data(), data.data(), out.text.size() * 2);
        return status_ok;
    }
}

std::uint32_t WindowsPlatform::set_value(const std::u16string& key, const std::u16string& name, const StoredValue& value)
{
    Key opened;
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, wide_of(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
        KEY_SET_VALUE, nullptr, opened.out(), nullptr);
    if (status != ERROR_SUCCESS)
        return static_cast<std::uint32_t>(status);
    const DWORD type = value.type == ValueType::string ? REG_SZ : REG_BINARY;
    status = ::RegSetValueExW(opened.get(), wide_of(name).c_str(), 0, type,
        reinterpret_cast<const BYTE*>(value.text.data()), static_cast<DWORD>(value.text.size() * sizeof(char16_t)));
    return static_cast<std::uint32_t>(status);
}

std::uint32_t WindowsPlatform::delete_value(const std::u16string& key, const std::u16string& name)
{
    Key opened;
    if (std::uint32_t status = open_existing(key, KEY_SET_VALUE, opened); status != status_ok)
        return status;
    return static_cast<std::uint32_t>(::RegDeleteValueW(opened.get(), wide_of(name).c_str()));
}

} // namespace kd::platform
