#pragma once

#include "common/build_platform.h"
#include "common/result.h"
#include "common/strict_json.h"
#include "previous/previous_launchers.h"
#include "resume/resume_download.h"

#include <cstddef>
#include <string>
#include <vector>

// The launcher's release document, signed by the release key and published by the update host at
// /launcher/current.json, and the web site's release policy and history for that same document.
namespace kd::release {

using kd::launcher_product; // this platform's builds only
inline constexpr std::size_t max_document_bytes = 65'536;
inline constexpr std::size_t max_signature_bytes = 2048;
inline constexpr std::size_t max_notes_characters = 1600;

// The verified payload of a release document.
struct Release {
    std::string product;
    std::string version;
    resume::Package portable;
    std::string notes;
    std::vector<previous::ListedBuild> previous; // as listed, not yet checked
};

// A release and the answer of launcher_check built from it and the site's document
// ({available, history, notes, required, size, version}, keys in ascending order).
struct CheckedRelease {
    Release release;
    json::Value answer;
};

// GET of url with "Cache-Control: no-cache", no redirect, 7 s for the whole request and for each read:
// the body of a 200 answer. `network` for a failed request, another status or a broken body; `size` for
// a body longer than 65,536 bytes.
Result<std::string> release_get(const std::string& url);

// One history object per listed build, valid or not: {"notes": "", "version": its version}.
json::Value previous_history_entries(const std::vector<previous::ListedBuild>& previous);

// Fetches the release document and verifies it: the envelope's Ed25519 signature over the payload before
// the payload is read, then the payload's members and bounds, then its version against the running
// build. The builds it lists join the earlier builds of the process. The site's document is used only
// when its copy of the envelope equals the one just read; its failures are never reported.
// Failures: `network`, `size`, `manifest`, `signature`, `version`. Throws (a fault of the build) when the
// release public key of the build data is not a valid key, and LockPoisoned from the earlier-builds list.
Result<CheckedRelease> release_fetch_manifest();

} // namespace kd::release
