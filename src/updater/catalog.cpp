/*
 * Decides which list of game files the updater may work from, taking either the catalog built into
 * the program or one fetched from an update host. load_catalog drives the work: it passes the
 * bytes to verify_catalog, compares the sequence with the built-in catalog's, and from sequence 4
 * on ties the two formats together through check_catalog_v2. The checks run in a fixed order and
 * the first failure ends the load, so later checks can rely on what earlier ones proved. Paths of
 * component entries are judged by the library set of the initial list, other paths by
 * game_path_allowed.
 */
#include "updater/catalog.h"

#include "common/ascii.h"
#include "common/build_data.h"
#include "common/ed25519.h"
#include "common/sha256.h"
#include "common/strict_json.h"
#include "common/text_keys.h"
#include "game/folder.h"
#include "updater/initial_list.h"
#include "updater/server_address.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace kd::updater {

namespace {

// Kept in lower case, as are the file types and reserved words below, because game_path_allowed
// compares them with a lower-cased path. An entry with a capital would never match.
constexpr std::array<std::string_view, 10> top_folders = {"maps", "music", "voice", "l2text", "sounds", "system",
    "textures", "animations", "systextures", "staticmeshes"};
constexpr std::array<std::string_view, 12> file_types = {"u", "ukx", "utx", "uax", "usx", "unr", "htm", "ogg", "dat",
    "int", "gly", "ttf"};
// Names of backup copies and of anti-cheat files that no catalog may overwrite.
constexpr std::array<std::string_view, 4> reserved_words = {"backup", ".bak", "before_", "gameguard"};
constexpr std::string_view component_layer = "component";

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_ascii_alnum(char c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template<std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view text)
{
    return std::find(set.begin(), set.end(), text) != set.end();
}

// The result is a view into text and must not outlive it. Text of nothing but white space gives an
// empty view, which game_path_allowed refuses as a stem.
std::string_view trim_spaces(std::string_view text)
{
    constexpr std::string_view white = " \t\n\v\f\r";
    auto first = text.find_first_not_of(white);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(white);
    return text.substr(first, last - first + 1);
}

// Windows device names, which open a device instead of a file whatever the extension.
bool is_device_name(std::string_view stem)
{
    if (stem == "con" || stem == "aux" || stem == "prn" || stem == "nul")
        return true;
    // Expects a lower-case stem without its extension: "com1" and "lpt9" match, while "com10" has
    // five characters and does not.
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && is_ascii_digit(stem[3]);
}

// Capitals are refused because digests are compared as plain text, where "AB" and "ab" would count
// as different files.
bool is_lower_hex_digest(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return is_ascii_digit(c) || (c >= 'a' && c <= 'f');
    });
}

Result<Entry> read_entry(const json::Value& value)
{
    Entry entry;
    KD_TRY(json::read_record(value, keys::manifest, json::field("path", entry.path), json::field("size", entry.size),
        json::field("sha256", entry.sha256), json::field("layer", entry.layer)));
    return entry;
}

Status check_header(const Catalog& catalog)
{
    if (catalog.schema != catalog_schema)
        return fail(keys::manifest, "schema " + std::to_string(catalog.schema));
    if (catalog.channel != catalog_channel)
        return fail(keys::manifest, "channel");
    if (catalog.product != catalog_product)
        return fail(keys::manifest, "product");
    if (catalog.sequence == 0)
        return fail(keys::manifest, "sequence 0");
    // The upper bound also matters to check_entries, whose running total relies on it, so this
    // check has to come first.
    if (catalog.files.empty() || catalog.files.size() > catalog_max_files)
        return fail(keys::manifest, std::to_string(catalog.files.size()) + " files");
    return {};
}

Status check_times(const Catalog& catalog, std::uint64_t now)
{
    // now + 300 cannot overflow for any clock reading of the next few billion years.
    if (catalog.created > now + catalog_max_clock_skew)
        return fail(keys::expired, "created in the future");
    // The expiry second itself is already too late: with expires at 1,000, a clock at 999 passes
    // and one at 1,000 fails.
    if (now >= catalog.expires)
        return fail(keys::expired, "expired at " + std::to_string(catalog.expires));
    // Must stay ahead of the subtraction below, which is unsigned and would wrap to a huge number.
    // The case can get this far: now 1,000, created 1,200 and expires 1,100 pass both tests above.
    if (catalog.created >= catalog.expires)
        return fail(keys::expired, "expires before it was created");
    if (catalog.expires - catalog.created > catalog_max_validity)
        return fail(keys::expired, "valid for too long");
    return {};
}

Status check_entries(const Catalog& catalog)
{
    std::unordered_set<std::string> seen;
    seen.reserve(catalog.files.size());
    std::uint64_t total = 0;
    for (const Entry& entry : catalog.files) {
        if (!entry_layer_valid(entry))
            return fail(keys::manifest, "path or layer: " + entry.path);
        // Paths are compared without regard to case because Windows file names ignore it:
        // "maps/A.unr" and "maps/a.unr" would be written to the same file, the second over the
        // first.
        if (!seen.insert(ascii_lower(entry.path)).second)
            return fail(keys::manifest, "path given twice: " + entry.path);
        if (entry.size > catalog_max_file_size)
            return fail(keys::manifest, "size: " + entry.path);
        if (!is_lower_hex_digest(entry.sha256))
            return fail(keys::manifest, "digest: " + entry.path);
        // Each size is at most 8 GiB and there are at most 30,000, so the sum cannot wrap.
        total += entry.size;
        if (total > catalog_max_total_size)
            return fail(keys::manifest, "total size");
    }
    return {};
}

bool has_component(const Catalog& catalog)
{
    return std::any_of(catalog.files.begin(), catalog.files.end(),
        [](const Entry& entry) { return entry.layer == component_layer; });
}

// Component entries belong to second-format catalogs only; a first-format catalog that is used as it
// is (offline, or up to sequence 3 on another host) must not bring any.
Result<Catalog> first_format_only(Catalog catalog)
{
    if (has_component(catalog))
        return fail(keys::manifest, "component entry in a first-format catalog");
    return catalog;
}

} // namespace

// Works by elimination on a lower-case copy, so the case of the original does not matter.
// "Maps/Town.UNR" splits into folder "maps" and name "town.unr", whose type is "unr" and whose
// stem is "town", and it passes.
bool game_path_allowed(std::string_view original)
{
    // The views name and stem below point into this copy, so it has to live until the function
    // returns.
    const std::string path = ascii_lower(original);
    const auto slash = path.find('/');
    if (slash == std::string::npos || !one_of(top_folders, std::string_view(path).substr(0, slash)))
        return false;
    const std::string_view name = std::string_view(path).substr(slash + 1);
    // The last dot decides the type, but the first dot ends the stem further down. For "con.x.dat"
    // the type is "dat" and the stem is "con", which is how the device name is caught behind two
    // extensions.
    const auto last_dot = name.rfind('.');
    if (last_dot == std::string_view::npos || !one_of(file_types, name.substr(last_dot + 1)))
        return false;
    if (name.size() > 180)
        return false;
    // Trimming makes "con .dat" yield "con" instead of "con ", so a space before the dot does not
    // hide a device name from the last test.
    const std::string_view stem = trim_spaces(name.substr(0, name.find('.')));
    if (stem.empty())
        return false;
    if (name.front() == '.' || name.front() == ' ' || name.find("..") != std::string_view::npos)
        return false;
    // This also keeps every catalog file exactly one folder below the root: no further '/'.
    bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return is_ascii_alnum(c) || c == '_' || c == '.' || c == '(' || c == ')' || c == '-' || c == ' ';
    });
    if (!plain)
        return false;
    // The words are searched anywhere in the name, so "mybackup.dat" and "town.bak.dat" are both
    // refused.
    for (std::string_view word : reserved_words)
        if (name.find(word) != std::string_view::npos)
            return false;
    return !is_device_name(stem);
}

bool entry_layer_valid(const Entry& entry)
{
    // Component entries skip game_path_allowed, which would refuse them: "dll" is not among the
    // file types. A library can therefore enter a catalog only under this layer and only with a
    // path of the built-in set.
    if (entry.layer == component_layer)
        return entry.size >= component_min_size && entry.size <= component_max_size && is_component_path(entry.path);
    if (entry.layer == "base" || entry.layer == "patch")
        return game_path_allowed(entry.path);
    return false;
}

std::vector<std::pair<std::string, std::string>> component_entries(std::span<const Entry> files)
{
    std::vector<std::pair<std::string, std::string>> components;
    for (const Entry& entry : files)
        if (entry.layer == component_layer)
            components.emplace_back(entry.path, entry.sha256);
    return components;
}

Result<Catalog> read_catalog(std::string_view bytes)
{
    auto value = json::parse_strict(bytes, keys::manifest);
    if (!value)
        return std::move(value).error();
    Catalog catalog;
    KD_TRY(json::read_record(*value, keys::manifest, json::field("product", catalog.product),
        json::field("schema", catalog.schema), json::field("channel", catalog.channel),
        json::field("sequence", catalog.sequence), json::field("created", catalog.created),
        json::field("expires", catalog.expires), json::list("files", catalog.files, read_entry)));
    return catalog;
}

Result<Catalog> verify_catalog(std::string_view bytes, std::string_view signature, std::uint64_t now)
{
    if (bytes.size() > catalog_max_bytes)
        return fail(keys::manifest, "catalog longer than 8 MiB");
    // Nothing of the text is read before its signature holds.
    if (!ed25519_verify(build_data().catalog_public_key, signature, bytes))
        return fail(keys::signature, signature.size() == ed25519_signature_bytes ? "does not verify" : "not 64 bytes");
    auto catalog = read_catalog(bytes);
    if (!catalog)
        return catalog;
    // The three checks build on each other: the header bounds the number of files before the
    // entries are walked and summed. Their order also fixes which key is reported when several
    // rules are broken.
    KD_TRY(check_header(*catalog));
    KD_TRY(check_times(*catalog, now));
    KD_TRY(check_entries(*catalog));
    return catalog;
}

Result<Catalog> verify_catalog(std::string_view bytes, std::string_view signature)
{
    return verify_catalog(bytes, signature, game::unix_now());
}

bool same_files_ignoring_components(std::span<const Entry> first, std::span<const Entry> second)
{
    // Index of the next entry of first still to be matched; it moves on only for entries of second
    // that are not components. With first A, B and second A, C, B, where C is a component, C is
    // passed over and next ends at 2.
    std::size_t next = 0;
    for (const Entry& entry : second) {
        if (entry.layer == component_layer)
            continue;
        // Second has an ordinary entry more than first; without this test the index below would
        // run past the end.
        if (next == first.size())
            return false;
        const Entry& expected = first[next++];
        if (entry.size != expected.size || entry.path != expected.path || entry.sha256 != expected.sha256
            || entry.layer != expected.layer)
            return false;
    }
    // Anything left over means that second ended early and dropped entries of first.
    return next == first.size();
}

Result<Catalog> check_catalog_v2(const Catalog& first, Catalog second)
{
    if (has_component(first))
        return fail(keys::manifest, "component entry in the first-format catalog");
    // A valid signature does not show that both files belong together, since the second-format
    // catalog of another release verifies under the same key. Comparing the whole header, times
    // included, ties this one to its first-format partner.
    if (first.product != second.product || first.schema != second.schema || first.channel != second.channel
        || first.sequence != second.sequence || first.created != second.created || first.expires != second.expires)
        return fail(keys::manifest, "the second-format catalog is of another release");
    if (!same_files_ignoring_components(first.files, second.files))
        return fail(keys::manifest, "the second-format catalog lists other files");
    return second;
}

std::string release_path(std::string_view digest)
{
    if (digest == build_data().base_release_digest)
        return {};
    return "releases/" + std::string(digest) + "/";
}

Result<LoadedCatalog> load_catalog(const ServerAddress& address)
{
    const BuildData& data = build_data();
    // One reading of the clock for every time rule of this load.
    const std::uint64_t now = game::unix_now();
    // Without a host the built-in catalog goes through the same verification as a fetched one,
    // expiry included, so offline use ends with `expired` once its time is over. No rollback test
    // is needed, as it is itself the measure for that test.
    if (!address.base) {
        auto builtin = verify_catalog(data.builtin_catalog, data.builtin_catalog_signature, now);
        if (!builtin)
            return std::move(builtin).error();
        auto catalog = first_format_only(std::move(builtin).value());
        if (!catalog)
            return std::move(catalog).error();
        return LoadedCatalog{std::move(catalog).value(), sha256_hex(data.builtin_catalog)};
    }

    // This file is fetched from the top of the host, because its digest is what names the release
    // folder of the files that follow.
    auto manifest = fetch_small_file(address, "manifest.json", catalog_max_bytes);
    if (!manifest)
        return std::move(manifest).error();
    const std::string digest = sha256_hex(*manifest);
    // The match is on the exact text of the base. Any other host keeps its signatures and
    // second-format catalog beside manifest.json, with no release folder.
    const bool default_host = *address.base == data.default_update_server;
    const std::string prefix = default_host ? release_path(digest) : std::string();

    // The signature size is also the fetch limit: a longer file fails in the fetch, a shorter one
    // in verify_catalog.
    auto signature = fetch_small_file(address, prefix + "manifest.sig", ed25519_signature_bytes);
    if (!signature)
        return std::move(signature).error();
    auto first = verify_catalog(*manifest, *signature, now);
    if (!first)
        return std::move(first).error();

    // Read without verify_catalog because only its sequence and bytes count here: a built-in
    // catalog that has expired still sets the lowest sequence accepted from a host.
    auto builtin = read_catalog(data.builtin_catalog);
    if (!builtin)
        return std::move(builtin).error();
    if (first->sequence < builtin->sequence)
        return fail(keys::rollback, "sequence " + std::to_string(first->sequence) + " is older than the built-in");
    // One sequence stands for one release, so an equal number is accepted only with identical
    // bytes. If the built-in sequence is 5, a host may serve that same file or a sequence from 6
    // up.
    if (first->sequence == builtin->sequence && *manifest != data.builtin_catalog)
        return fail(keys::rollback, "sequence " + std::to_string(first->sequence) + " differs from the built-in");
    if (default_host && first->sequence < first_second_format_sequence)
        return fail(keys::rollback, "the default host serves no release before sequence 4");

    // Only hosts other than the default one can get here with a sequence of 1 to 3, and their
    // first-format catalog is the final one.
    if (first->sequence < first_second_format_sequence) {
        auto catalog = first_format_only(std::move(first).value());
        if (!catalog)
            return std::move(catalog).error();
        return LoadedCatalog{std::move(catalog).value(), digest};
    }

    auto second_signature = fetch_small_file(address, prefix + "manifest-v2.sig", ed25519_signature_bytes);
    if (!second_signature)
        return std::move(second_signature).error();
    auto second_manifest = fetch_small_file(address, prefix + "manifest-v2.json", catalog_max_bytes);
    if (!second_manifest)
        return std::move(second_manifest).error();
    // Checked in full on its own, with the same reading of the clock, before it is compared with
    // the first.
    auto second = verify_catalog(*second_manifest, *second_signature, now);
    if (!second)
        return std::move(second).error();
    auto catalog = check_catalog_v2(*first, std::move(second).value());
    if (!catalog)
        return std::move(catalog).error();
    // The files come from the second format, but the digest stays that of manifest.json, the one
    // release_path was given above.
    return LoadedCatalog{std::move(catalog).value(), digest};
}

} // namespace kd::updater
