#include "support/file_wait.h"

#include <windows.h>

namespace kd::test {

bool wait_for_file(const std::filesystem::path& file, std::chrono::milliseconds limit)
{
    HANDLE change = ::FindFirstChangeNotificationW(file.parent_path().c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    if (change == INVALID_HANDLE_VALUE)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool found = std::filesystem::exists(file);
    while (!found) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::WaitForSingleObject(change, static_cast<DWORD>(left.count())) != WAIT_OBJECT_0)
            break;
        ::FindNextChangeNotification(change);
        found = std::filesystem::exists(file);
    }
    ::FindCloseChangeNotification(change);
    return found || std::filesystem::exists(file);
}

} // namespace kd::test
