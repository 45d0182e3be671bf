#pragma once

#include "common/result.h"
#include "resume/update_plugin.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// The download of a launcher package into memory, resumable within one call and across calls and runs:
// what has arrived stays in "kd-<sha256>.part" in the private temporary folder, and each attempt writes
// "kd-<sha256>.incoming" there, which replaces the part file once it holds at least as much.
namespace kd::resume {

// The launcher executable a release names.
struct Package {
    std::uint64_t size = 0;
    std::string sha256;    // as the release gives it (a valid one is 64 lowercase hexadecimal digits)
    std::string signature; // the Base64 of its minisign signature, which the plugin verifies
};

// Time limits and pauses of one call; tests shorten them.
struct ResumeLimits {
    std::chrono::milliseconds budget{600'000};      // the whole download loop
    std::chrono::milliseconds read{60'000};         // each wait for bytes (and for the response head)
    std::chrono::milliseconds connect{12'000};
    std::chrono::milliseconds first_pause{500};     // doubled after each further failed attempt
};

inline constexpr unsigned max_attempts = 4;
inline constexpr std::size_t read_bytes = 65'536;

// Origin of the launcher's files: the build's launcher update base, else the default update host's.
std::string launcher_update_origin();
// <origin>/launcher/current.json
std::string release_document_url();
// <origin>/launcher/<version>/<this platform's package name>
std::string package_url(std::string_view version);

// The package's bytes: exactly `size` bytes with its SHA-256 and a signature the plugin accepts. A part
// file that already holds them is used without a request. Progress goes to `apply_progress` (received
// bytes × 98 / size). Blocks the caller for up to the budget, with pauses through kd::clock().
// Failures: `manifest` (a digest that is not 64 hexadecimal digits; the plugin cannot make its updater
// or description), `network`, `size`, `hash` (retried while attempts remain; the last one's key),
// `folder` (a file operation on the part or incoming file), `unsafePath`, `disk` (the temporary
// folder's paths), `version` (the plugin finds the release not newer), `signature`.
Result<std::string> resume_download(const UpdatePlugin& plugin, std::string_view version, const Package& package,
    const ResumeLimits& limits = {});

} // namespace kd::resume
