#pragma once

#include <cstdint>

// The statuses of the Linux value stores: Windows' numbers, so that callers read one set on every platform.
namespace kd::platform::value_status {

inline constexpr std::uint32_t ok = 0;
inline constexpr std::uint32_t value_missing = 2; // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t key_missing = 3;   // ERROR_PATH_NOT_FOUND
inline constexpr std::uint32_t write_fault = 29;  // ERROR_WRITE_FAULT
inline constexpr std::uint32_t invalid = 87;      // ERROR_INVALID_PARAMETER
inline constexpr std::uint32_t bad_store = 1009;  // ERROR_BADDB: the store cannot be read

} // namespace kd::platform::value_status
