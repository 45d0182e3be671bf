#pragma once

#include "common/result.h"
#include "options/option_ini.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// The game options command: a few keys of the client's Option.ini and the client's interface language
// (a value of the current user's store, which the client reads).
namespace kd::options {

// Where the client keeps its interface language, and the texts it understands.
inline constexpr std::u16string_view language_key = u"Software\\Kestrova Drulk\\Client\\UI\\Language";
inline constexpr std::u16string_view language_value = u"Lang";

// The decoded arguments. A request with changes (even none) or a language is a write request.
struct GameOptionsRequest {
    std::optional<OptionMap> changes;
    std::optional<std::string> lang;
    std::string root; // must be the flow's root, byte for byte
};

struct GameOptions {
    std::optional<TextKey> error;    // the failure of the file stage
    std::optional<OptionMap> fields; // none when error is set
    std::optional<std::string> lang; // "uk", "en" or "ru"; none when the stored value is unusable
};

// Reads, and on request changes, Option.ini below the flow's root and the client's language. Runs with
// the flow state lock held throughout, so no operation starts meanwhile (LockPoisoned propagates).
// Refusals: `alreadyRunning` for a write request while the flow is busy, a game is known or runs, a
// launcher update is applied, or in self-test; `changedPlan` when root is not the flow's root;
// `badPref` for another language; `profileError` when the language cannot be stored. A failure of the
// file stage rejects a request with non-empty changes; otherwise it is answered in `error`.
Result<GameOptions> game_options(const GameOptionsRequest& request);

// The answer as JSON: {"error", "fields", "lang"} with null for what is absent, keys in ascending order.
nlohmann::json game_options_json(const GameOptions& options);

// The stored language as the answer shows it: read through a 32-byte buffer, UTF-16 with trailing NULs
// dropped; "ru" when the key or the value is missing; none for any other failure, another type or text.
std::optional<std::string> read_client_language();

} // namespace kd::options
