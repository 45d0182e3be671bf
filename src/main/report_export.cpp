#include "main/report_export.h"

#include "common/text_keys.h"
#include "common/utf8.h"
#include "platform/desktop.h"
#include "main/new_file.h"

namespace kd::app {

std::optional<std::string> pick_folder()
{
    auto folder = platform::desktop().pick_folder();
    if (!folder)
        return std::nullopt;
    return utf8_lossy(folder->string());
}

Result<bool> report_export_task(const std::string& text)
{
    auto chosen = platform::desktop().save_file(
        {.filter_name = "Text", .extension = "txt", .proposed_name = "Kestrova-report.txt"});
    if (!chosen)
        return false;
    if (chosen->extension() != ".txt")
        return fail(keys::disk, "the report's name must end in .txt");
    KD_TRY(write_new_file(*chosen, text));
    return true;
}

} // namespace kd::app
