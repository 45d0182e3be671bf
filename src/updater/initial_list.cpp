/*
 * Reads and checks the signed list of initial files that is built into the program, and derives
 * from it the set of library paths that component entries may use. load_initial_manifest checks
 * the signature before read_initial_list parses the text, and initial_dll_set keeps the derived
 * set for the life of the process, where is_component_path looks paths up.
 */
#include "updater/initial_list.h"

#include "common/build_data.h"
#include "common/ed25519.h"
#include "common/strict_json.h"
#include "common/text_keys.h"

#include <algorithm>

namespace kd::updater {

namespace {

constexpr std::string_view guard_prefix = "system/GameGuard/";
constexpr std::string_view system_prefix = "system/";

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

Result<game::Entry> read_entry(const json::Value& value)
{
    game::Entry entry;
    KD_TRY(json::read_record(value, keys::manifest, json::field("path", entry.path), json::field("size", entry.size),
        json::field("sha256", entry.sha256), json::field("layer", entry.layer)));
    return entry;
}

// Takes the entry by reference because it also rewrites the digest to lower case once every check
// has passed.
Status check_entry(game::Entry& entry)
{
    std::string_view path = entry.path;
    std::string_view rest;
    // The longer prefix has to be tried first. "system/GameGuard/x" also starts with "system/",
    // and the rest would then be "GameGuard/x", refused for its slash.
    if (path.starts_with(guard_prefix))
        rest = path.substr(guard_prefix.size());
    else if (path.starts_with(system_prefix))
        rest = path.substr(system_prefix.size());
    else
        return fail(keys::manifest, "initial file outside system/: " + entry.path);
    bool plain = !rest.empty() && rest.front() != '.'
        && std::all_of(rest.begin(), rest.end(), [](char c) {
               // Without the cast, a byte above 0x7F is negative where char is signed and would
               // pass as ASCII.
               return static_cast<unsigned char>(c) < 0x80 && c != '/' && c != '\\' && c != ':';
           });
    if (!plain)
        return fail(keys::manifest, "initial file name: " + entry.path);
    if (entry.layer != "initial")
        return fail(keys::manifest, "initial file layer: " + entry.path);
    if (entry.size < 1 || entry.size > initial_max_size)
        return fail(keys::manifest, "initial file size: " + entry.path);
    if (entry.sha256.size() != 64 || !std::all_of(entry.sha256.begin(), entry.sha256.end(), is_hex_digit))
        return fail(keys::manifest, "initial file digest: " + entry.path);
    // The list may write digests in capitals, but files, plans and markers compare lower-case text.
    std::transform(entry.sha256.begin(), entry.sha256.end(), entry.sha256.begin(),
        [](char c) { return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c; });
    return {};
}

} // namespace

Result<std::vector<game::Entry>> read_initial_list(std::string_view text)
{
    auto value = json::parse_strict(text, keys::manifest);
    if (!value)
        return std::move(value).error();
    std::vector<game::Entry> list;
    KD_TRY(json::read_list(*value, keys::manifest, list, read_entry));
    // The test for an empty list must come first, since back() needs at least one element.
    if (list.empty() || list.back().path != "system/L2.exe")
        return fail(keys::manifest, "the initial-layer list does not end with system/L2.exe");
    for (auto& entry : list)
        KD_TRY(check_entry(entry));
    return list;
}

Result<std::vector<game::Entry>> load_initial_manifest()
{
    const BuildData& data = build_data();
    if (!ed25519_verify(data.catalog_public_key, data.builtin_initial_signature, data.builtin_initial_list))
        return fail(keys::signature, "built-in initial-layer list");
    return read_initial_list(data.builtin_initial_list);
}

std::set<std::string, std::less<>> initial_dll_set_of(std::span<const game::Entry> list)
{
    std::set<std::string, std::less<>> paths;
    // Counting slashes leaves out libraries in system/GameGuard/, which have two.
    for (const auto& entry : list)
        if (std::count(entry.path.begin(), entry.path.end(), '/') == 1 && entry.path.ends_with(".dll"))
            paths.insert(entry.path);
    return paths;
}

const std::set<std::string, std::less<>>& initial_dll_set()
{
    // A failed load is kept as well: the set then stays empty until the program ends, and every
    // catalog with a component entry is refused.
    static const std::set<std::string, std::less<>> set = [] {
        auto list = load_initial_manifest();
        return list ? initial_dll_set_of(*list) : std::set<std::string, std::less<>>{};
    }();
    return set;
}

bool is_component_path(std::string_view path)
{
    // The set's std::less<> comparison lets it search by string_view without building a string.
    return initial_dll_set().contains(path);
}

} // namespace kd::updater
