/*
 * Answers the game options command: it stores a new client language, edits Option.ini, and reports
 * the resulting fields and language. game_options holds the flow lock and checks the refusals,
 * then writes the language, runs file_stage and finally reads the language back through
 * read_client_language. A plain read takes the same path with an empty set of changes. The
 * language is stored before the file stage and is not rolled back when that stage fails.
 */
#include "options/game_options.h"

#include "common/process_flags.h"
#include "common/same_path.h"
#include "common/shell_link.h"
#include "common/text_keys.h"
#include "common/utf8.h"
#include "flow/flow_state.h"
#include "game/folder.h"
#include "game/launch.h"
#include "options/option_file.h"
#include "platform/platform.h"

namespace kd::options {

namespace {

// The store answers like the registry: these two mean nothing is stored.
constexpr std::uint32_t status_value_missing = 2;
constexpr std::uint32_t status_key_missing = 3;
// The client reads its language into a buffer of this size; a longer value cannot be one of ours.
constexpr std::size_t language_buffer_bytes = 32;

// Compares exactly, so "UK" is refused. It guards both directions: the language a request wants to
// store and the text found in the store.
bool known_language(std::string_view lang)
{
    return lang == "uk" || lang == "en" || lang == "ru";
}


// The fields of the file after the changes, writing the file when they change it.
Result<OptionMap> file_stage(const platform::Path& root, const OptionMap& changes, game::Strict strict)
{
    auto valid = game::validate_root(root, strict);
    if (!valid)
        return std::move(valid).error();

    // Both folders stay pinned until the stage ends.
    auto root_dir = game::open_dir_handle(root, game::Create::no);
    if (!root_dir)
        return std::move(root_dir).error();
    // Two different failures: an error from the open keeps its own key, while a successful answer
    // without a handle means the folder is absent and becomes noGame.
    if (!*root_dir)
        return fail(keys::noGame, "no game folder");
    auto system_dir = game::open_dir_handle(root / "system", game::Create::no);
    if (!system_dir)
        return std::move(system_dir).error();
    if (!*system_dir)
        return fail(keys::noGame, "no system folder");
    auto exe = game::probe_path(root / "system" / "L2.exe", game::Expect::file);
    if (!exe)
        return std::move(exe).error();
    if (*exe == game::Probe::absent)
        return fail(keys::noGame, "no system/L2.exe");

    auto old_bytes = read_option_ini(root / "system" / "Option.ini");
    if (!old_bytes)
        return std::move(old_bytes).error();
    auto edit = edit_option_ini(*old_bytes, changes);
    if (!edit)
        return std::move(edit).error();
    // An edit that leaves the bytes as they were does not touch the file, for instance when the
    // requested values are already there.
    if (edit->bytes != *old_bytes)
        KD_TRY(write_option_ini(root, *old_bytes, edit->bytes));

    // A second pass without changes reads the fields out of the new bytes, so the answer reflects
    // the edited text; the file is not read again.
    auto result = edit_option_ini(edit->bytes, {});
    if (!result)
        return std::move(result).error();
    return std::move(result->fields);
}

} // namespace

std::optional<std::string> read_client_language()
{
    platform::StoredValue value;
    const auto status = platform::current().get_value(std::u16string(language_key), std::u16string(language_value), value);
    if (status == status_value_missing || status == status_key_missing)
        return std::string("ru");
    if (status != 0 || value.type != platform::ValueType::string)
        return std::nullopt;
    // Measured before the NULs are trimmed, so they count: the limit is 16 units. "uk" with its
    // NUL takes 3 units, or 6 bytes; "uk" padded with NULs to 17 units is refused.
    if (value.text.size() * sizeof(char16_t) > language_buffer_bytes)
        return std::nullopt;
    std::u16string_view units = value.text;
    // Drops only trailing NULs; one inside the text stays and makes known_language refuse the
    // value.
    while (!units.empty() && units.back() == u'\0')
        units.remove_suffix(1);
    std::string lang = utf16_to_utf8(units);
    if (!known_language(lang))
        return std::nullopt;
    return lang;
}

Result<GameOptions> game_options(const GameOptionsRequest& request)
{
    // Held for the whole command, file and store work included: the write refusals below and the flow's
    // start of an operation are then decided under one lock.
    auto held = flow::flow_state().lock();
    const platform::Path root = held->root;

    const bool write_request = request.changes.has_value() || request.lang.has_value();
    // Tests presence, not content: an empty set of changes is still a write request and meets the
    // refusals below.
    if (write_request) {
        if (held->busy || held->game_pid || flags::launcher_applying.load())
            return fail(keys::alreadyRunning, "the flow is busy");
        if (game::game_running(root))
            return fail(keys::alreadyRunning, "the game client runs");
        if (shell::is_self_test())
            return fail(keys::alreadyRunning, "self-test mode");
    }
    // Applies to reads as well. It follows the write refusals, so a write with a stale root during
    // a running operation gets alreadyRunning, not changedPlan.
    if (request.root != path_utf8(root))
        return fail(keys::changedPlan, "root is not the flow's root");

    if (request.lang) {
        if (!known_language(*request.lang))
            return fail(keys::badPref, "unknown language");
        // REG_SZ with its terminating NUL, as the client expects.
        std::u16string data = utf8_to_utf16(*request.lang);
        data.push_back(u'\0');
        const auto status = platform::current().set_value(std::u16string(language_key), std::u16string(language_value),
            {platform::ValueType::string, data});
        if (status != 0)
            return fail(keys::profileError, "language not stored: status " + std::to_string(status));
    }

    // Narrower than write_request: with an empty set of changes, or only a language, a failing
    // file stage does not reject the request but is reported in the answer's error.
    const bool strict = request.changes && !request.changes->empty();
    auto fields = file_stage(root, request.changes.value_or(OptionMap{}), strict ? game::Strict::yes : game::Strict::no);
    if (!fields && strict)
        return std::move(fields).error();

    // Exactly one of fields and error gets set, which game_options_json relies on for its nulls.
    GameOptions answer;
    if (fields)
        answer.fields = std::move(*fields);
    else
        answer.error = fields.key();
    // Read from the store after any write above, so the answer shows what is really stored, not
    // what was asked for.
    answer.lang = read_client_language();
    return answer;
}

nlohmann::json game_options_json(const GameOptions& options)
{
    nlohmann::json answer = nlohmann::json::object();
    answer["error"] = options.error ? nlohmann::json(std::string(*options.error)) : nlohmann::json(nullptr);
    if (options.fields) {
        // Starts as an object because a default JSON value is null: an empty map must give {},
        // which the caller can tell from the null of a failed file stage.
        nlohmann::json fields = nlohmann::json::object();
        for (const auto& [key, value] : *options.fields)
            fields[key] = value;
        answer["fields"] = std::move(fields);
    } else {
        answer["fields"] = nullptr;
    }
    answer["lang"] = options.lang ? nlohmann::json(*options.lang) : nlohmann::json(nullptr);
    return answer;
}

} // namespace kd::options
