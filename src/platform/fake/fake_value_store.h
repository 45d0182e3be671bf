#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The fake platform's value store: in memory, with the statuses of the real one (0 ok, 2 value missing,
// 3 key missing). Keys and names match ignoring ASCII letter case; setting a value creates its key, and
// deleting the last value of a key leaves the key. Tests force other statuses, and store values of any
// type through set(). Safe to call from several threads.
namespace kd::platform {

enum class ValueOperation { get, set, remove };

class FakeValueStore {
public:
    std::uint32_t get(const std::u16string& key, const std::u16string& name, StoredValue& out);
    std::uint32_t set(const std::u16string& key, const std::u16string& name, const StoredValue& value);
    std::uint32_t remove(const std::u16string& key, const std::u16string& name);

    // The next `times` calls of the operation (0: every later one) answer status and change nothing.
    void force_status(ValueOperation operation, std::uint32_t status, unsigned times = 1);
    // How many calls of the operation were made since the last reset, forced ones included.
    std::size_t calls(ValueOperation operation) const;

    // Empty store, nothing forced, nothing counted.
    void reset();

private:
    struct Forced {
        ValueOperation operation;
        std::uint32_t status;
        unsigned times;
    };

    // The forced status for this call, if any; counts the call. The caller holds the mutex.
    std::optional<std::uint32_t> take_forced(ValueOperation operation);

    mutable std::mutex m_mutex;
    std::set<std::u16string> m_keys;
    std::map<std::pair<std::u16string, std::u16string>, StoredValue> m_values;
    std::vector<Forced> m_forced;
    std::map<ValueOperation, std::size_t> m_calls;
};

} // namespace kd::platform
