#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Where the web view's runtime comes from on Windows: the installed Evergreen runtime, which its updater
// records under a client key of its own (per machine, for 32-bit programs on 64-bit Windows too, or per
// user), or the loader DLL when it stands beside the executable.
namespace kd::platform {

// The Evergreen runtime's keys below a root's software key, as its installer writes them: the client key
// with the installed version ("pv") and the install folder ("location"), and the state key with the folder
// of its web view files ("EBWebView").
inline constexpr std::wstring_view runtime_client_key =
    L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::wstring_view runtime_state_key =
    L"Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

struct WebRuntime {
    std::string version; // the installed runtime's "pv"; empty when only the loader beside the program was found
    std::optional<Path> loader; // WebView2Loader.dll beside the executable
};

// The runtime found, or none.
std::optional<WebRuntime> find_web_runtime(const Path& program_folder);

// The texts of the missing-runtime message, by interface language (0 Ukrainian, 1 English, 2 Russian;
// larger values read as 2).
struct RuntimeMissingText {
    std::string title;
    std::string body;
};
RuntimeMissingText runtime_missing_text(std::uint32_t language);

// The interface language before the page has named one: the user's language of the system when it is one
// of the interface's, else `fallback`.
std::uint32_t system_interface_language(std::uint32_t fallback);

// Tells the player, in a modal message box of its own, that the runtime is missing and where to get it.
// Returns when the box is answered.
void show_runtime_missing(std::uint32_t language);

} // namespace kd::platform
