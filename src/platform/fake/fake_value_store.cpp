#include "platform/fake/fake_value_store.h"

#include "platform/fake/fake_platform.h"

namespace kd::platform {

namespace {

constexpr std::uint32_t status_ok = 0;
constexpr std::uint32_t status_value_missing = 2;
constexpr std::uint32_t status_key_missing = 3;

// Only A to Z change: u"Run" and u"RUN" both become u"run", while u"Ä" and u"ä" stay different.
std::u16string fold(std::u16string text)
{
    for (char16_t& c : text) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return text;
}

} // namespace

std::optional<std::uint32_t> FakeValueStore::take_forced(ValueOperation operation)
{
    ++m_calls[operation];
    // The oldest entry for the operation wins; one forced with times 0 is not erased here and
    // hides later ones until reset().
    for (auto it = m_forced.begin(); it != m_forced.end(); ++it) {
        if (it->operation != operation)
            continue;
        // Copied first, because erase invalidates the iterator.
        std::uint32_t status = it->status;
        if (it->times == 1)
            m_forced.erase(it);
        else if (it->times > 1)
            --it->times;
        return status;
    }
    return std::nullopt;
}

std::uint32_t FakeValueStore::get(const std::u16string& key, const std::u16string& name, StoredValue& out)
{
    std::lock_guard lock(m_mutex);
    if (auto forced = take_forced(ValueOperation::get))
        return *forced;
    auto folded_key = fold(key);
    if (!m_keys.contains(folded_key))
        return status_key_missing;
    auto value = m_values.find({folded_key, fold(name)});
    if (value == m_values.end())
        return status_value_missing;
    // out is written only on success; a missing key, a missing value or a forced status leaves it
    // as it was.
    out = value->second;
    return status_ok;
}

std::uint32_t FakeValueStore::set(const std::u16string& key, const std::u16string& name, const StoredValue& value)
{
    std::lock_guard lock(m_mutex);
    if (auto forced = take_forced(ValueOperation::set))
        return *forced;
    auto folded_key = fold(key);
    m_keys.insert(folded_key);
    m_values[{folded_key, fold(name)}] = value;
    return status_ok;
}

std::uint32_t FakeValueStore::remove(const std::u16string& key, const std::u16string& name)
{
    std::lock_guard lock(m_mutex);
    if (auto forced = take_forced(ValueOperation::remove))
        return *forced;
    auto folded_key = fold(key);
    if (!m_keys.contains(folded_key))
        return status_key_missing;
    // m_keys is left alone, so a later get of this name answers 2, not 3.
    return m_values.erase({folded_key, fold(name)}) == 0 ? status_value_missing : status_ok;
}

void FakeValueStore::force_status(ValueOperation operation, std::uint32_t status, unsigned times)
{
    std::lock_guard lock(m_mutex);
    m_forced.push_back({operation, status, times});
}

std::size_t FakeValueStore::calls(ValueOperation operation) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_calls.find(operation);
    return it == m_calls.end() ? 0 : it->second;
}

void FakeValueStore::reset()
{
    std::lock_guard lock(m_mutex);
    m_keys.clear();
    m_values.clear();
    m_forced.clear();
    m_calls.clear();
}

bool FakePlatform::real_client_value(const std::u16string& key)
{
    std::lock_guard lock(m_mutex);
    return m_real_client_values && is_game_client_key(key);
}

void FakePlatform::use_real_client_values(bool on)
{
    std::lock_guard lock(m_mutex);
    m_real_client_values = on;
}

std::uint32_t FakePlatform::get_value(const std::u16string& key, const std::u16string& name, StoredValue& out)
{
    if (real_client_value(key))
        return RealPlatform::get_value(key, name, out);
    return m_values.get(key, name, out);
}

std::uint32_t FakePlatform::set_value(const std::u16string& key, const std::u16string& name, const StoredValue& value)
{
    if (real_client_value(key))
        return RealPlatform::set_value(key, name, value);
    return m_values.set(key, name, value);
}

std::uint32_t FakePlatform::delete_value(const std::u16string& key, const std::u16string& name)
{
    if (real_client_value(key))
        return RealPlatform::delete_value(key, name);
    return m_values.remove(key, name);
}

} // namespace kd::platform
