#pragma once

#include <string>

// Settings and data that come with the build. One provider for the whole process; tests replace it
// before any thread starts. A plain record: fields are added as modules need them.
namespace kd {

struct BuildData {
    // SHA-256 of the expected system/L2.exe, 64 lowercase hexadecimal digits (the `system/L2.exe`
    // entry of the built-in initial-file list).
    std::string game_exe_sha256;
    // Base address of the default update host: https, path /updates, no trailing separator. The
    // default host cannot resolve, so a build that sets no host never reaches anybody.
    std::string default_update_server = "https://updates.kestrova.invalid/updates";
};

const BuildData& build_data();

// Replaces the build data of the process. Only before any thread that reads it starts (tests).
void replace_build_data(BuildData data);

} // namespace kd
