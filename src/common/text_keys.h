#pragma once

#include <string_view>

// Every text key the launcher fails with, spelled exactly as the interface expects it.
// Each constant carries the name of its text (protected_ only because the word is reserved).
// Add keys; never rename one or reuse it for a new meaning.
namespace kd::keys {

// Game client manager.
inline constexpr std::string_view signature = "signature";
inline constexpr std::string_view manifest = "manifest";
inline constexpr std::string_view address = "address";
inline constexpr std::string_view expired = "expired";
inline constexpr std::string_view rollback = "rollback";
inline constexpr std::string_view unsafePath = "unsafePath";
inline constexpr std::string_view protected_ = "protected";
inline constexpr std::string_view disk = "disk";
inline constexpr std::string_view space = "space";
inline constexpr std::string_view locked = "locked";
inline constexpr std::string_view source = "source";
inline constexpr std::string_view network = "network";
inline constexpr std::string_view integrity = "integrity";
inline constexpr std::string_view changedPlan = "changedPlan";
inline constexpr std::string_view cancelled = "cancelled";
inline constexpr std::string_view initialConflict = "initialConflict";
inline constexpr std::string_view gameDll623 = "gameDll623";
inline constexpr std::string_view gameRead = "gameRead";
inline constexpr std::string_view gameMismatch = "gameMismatch";
inline constexpr std::string_view gameStart = "gameStart";
inline constexpr std::string_view gameExit = "gameExit";
inline constexpr std::string_view elevation = "elevation";
inline constexpr std::string_view alreadyRunning = "alreadyRunning";
inline constexpr std::string_view noGame = "noGame";
inline constexpr std::string_view badIni = "badIni";
inline constexpr std::string_view badPref = "badPref";
inline constexpr std::string_view profileError = "profileError";
inline constexpr std::string_view badMod = "badMod";
inline constexpr std::string_view modConflict = "modConflict";
inline constexpr std::string_view modVersion = "modVersion";

// Launcher update.
inline constexpr std::string_view version = "version";
inline constexpr std::string_view size = "size";
inline constexpr std::string_view hash = "hash";
inline constexpr std::string_view folder = "folder";
inline constexpr std::string_view restart = "restart";
inline constexpr std::string_view restore = "restore";
inline constexpr std::string_view busy = "busy";

// Self-test mode refusals.
inline constexpr std::string_view test = "test";

// Site content.
inline constexpr std::string_view language = "language";
inline constexpr std::string_view format = "format";
// The website command's own failure, when its work ends abnormally.
inline constexpr std::string_view website = "website";

// The page's own scheme: no file answers the path (not even the page), or a stored file does not
// decode.
inline constexpr std::string_view assetMissing = "assetMissing";
inline constexpr std::string_view assetCorrupt = "assetCorrupt";

} // namespace kd::keys
