/*
 * Supplies the wording of the folder and save dialogs and runs them. Each text is a row indexed by
 * the interface language, read anew whenever a dialog is described, so a language change shows in
 * the next dialog. The chosen report path is checked for its extension and then handed to
 * write_new_file.
 */
#include "main/report_export.h"

#include "common/process_flags.h"
#include "common/text_keys.h"
#include "common/utf8.h"
#include "platform/desktop.h"
#include "main/new_file.h"

#include <algorithm>
#include <array>

namespace kd::app {

namespace {

// Ukrainian, English, Russian: the order of the interface's language index.
using Row = std::array<const char*, 3>;

constexpr Row cancel_row{"Скасувати", "Cancel", "Отмена"};
constexpr Row folder_title_row{"Оберіть теку гри", "Choose the game folder", "Выберите папку игры"};
constexpr Row select_row{"Обрати", "Select", "Выбрать"};
constexpr Row save_title_row{"Збереження звіту", "Save the report", "Сохранение отчёта"};
constexpr Row save_row{"Зберегти", "Save", "Сохранить"};
constexpr Row exists_row{
    "Файл з такою назвою вже існує. Оберіть іншу назву.",
    "A file with this name exists already. Choose another name.",
    "Файл с таким именем уже существует. Выберите другое имя.",
};

// The index is capped at max_ui_language, so a larger stored value gives that language's text; the
// cap must stay below the row's three entries.
std::string in_language(const Row& row)
{
    return row[std::min(flags::ui_language.load(), flags::max_ui_language)];
}

} // namespace

platform::FolderDialog folder_dialog()
{
    return {.texts = {in_language(folder_title_row), in_language(cancel_row), in_language(select_row)}};
}

platform::SaveDialog report_save_dialog()
{
    return {.filter_name = "Text",
            .extension = "txt",
            .proposed_name = "Kestrova-report.txt",
            .texts = {in_language(save_title_row), in_language(cancel_row), in_language(save_row)},
            .exists = in_language(exists_row)};
}

std::optional<std::string> pick_folder()
{
    auto folder = platform::desktop().pick_folder(folder_dialog());
    if (!folder)
        return std::nullopt;
    // The conversion can lose information: a folder name with replaced characters no longer leads
    // back to the same folder.
    return utf8_lossy(folder->string());
}

Result<bool> report_export_task(const std::string& text)
{
    auto chosen = platform::desktop().save_file(report_save_dialog());
    // Cancelling is a normal outcome, not an error.
    if (!chosen)
        return false;
    // The comparison is case-sensitive: "report.TXT" and "report" both fail here, before any file
    // is made.
    if (chosen->extension() != ".txt")
        return fail(keys::disk, "the report's name must end in .txt");
    KD_TRY(write_new_file(*chosen, text));
    return true;
}

} // namespace kd::app
