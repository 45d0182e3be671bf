#include "updater/transaction/update_lock.h"

#include "common/sha256.h"
#include "common/text_keys.h"

namespace kd::transaction {

Result<platform::Path> UpdateLock::path_for(std::string_view canonical_root)
{
    auto temp = platform::current().temp_dir();
    if (!temp)
        return std::move(temp).error();
    return *temp / ("kd-" + sha256_hex(canonical_root) + ".lock");
}

Result<UpdateLock> UpdateLock::take(std::string_view canonical_root)
{
    // Without a private temporary folder (`disk`) the lock would mean nothing: anyone could hold it.
    auto path = path_for(canonical_root);
    if (!path)
        return std::move(path).error();
    auto file = platform::current().open_lock_file(*path);
    if (!file)
        return fail(keys::locked, file.error().detail);
    return UpdateLock(std::move(file).value());
}

} // namespace kd::transaction
