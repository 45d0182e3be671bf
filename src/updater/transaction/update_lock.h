#pragma once

#include "common/result.h"
#include "platform/platform.h"

#include <string_view>

namespace kd::transaction {

// The exclusive lock of one game root, held for a whole update transaction: the file
// kd-<sha256 of the canonical root>.lock in the temporary folder. A second holder, in this process or
// another, fails at once; the file itself is never deleted. Released when the object goes.
class UpdateLock {
public:
    // `locked` when the file cannot be opened or another transaction holds it; `disk` when the temporary
    // folder is not private to the user.
    static Result<UpdateLock> take(std::string_view canonical_root);

    // The lock file of a root (for tests and diagnostics).
    static Result<platform::Path> path_for(std::string_view canonical_root);

private:
    explicit UpdateLock(platform::File file) : m_file(std::move(file)) { }
    platform::File m_file;
};

} // namespace kd::transaction
