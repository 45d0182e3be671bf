// Build-data generator: development keys and signed data, and the C++ source that carries the
// public part of them into the program.
//
//   kd_gen_build_data develop --data DIR [--game-exe PROGRAM] [shape options]
//       Makes a development key pair in DIR (kept when it exists; the secret key never leaves DIR),
//       the built-in catalog of sequence 3 with its signature, the initial-layer list with its
//       signature, the built-in crest copy and the base release digest, all as the public data files
//       an operator supplies; then DIR/host, a folder that a local update host serves as its root
//       (see `host`), for sequence 4 over the same files. With --game-exe, system/L2.exe is that
//       program padded with zero bytes to its expected size (kept in DIR for `host`).
//   kd_gen_build_data host --data DIR --out HOST [--sequence N] [shape options]
//       A release signed with the development key of DIR, with every blob, laid out as the update
//       host serves it:
//           HOST/updates/manifest.json, manifest.sig     (and manifest-v2.* from sequence 4 on)
//           HOST/updates/releases/<digest>/...           the same signatures and second-format file
//           HOST/updates/blobs/<sha256>                  catalog files
//           HOST/launcher/client/v1/<sha256>             initial-layer files
//       The initial-layer list is the one in DIR (it is built into the program).
//   kd_gen_build_data launcher --data DIR --out HOST --version V --package FILE [--notes TEXT]
//       [--product P] [--package-name N] [--earlier-notes TEXT]
//       A launcher release signed with the development keys of DIR: HOST/launcher/current.json (the
//       signed release document of product P) and HOST/launcher/V/N (a copy of FILE, whose minisign
//       signature the document carries). P and N are those of this platform's builds by default. With
//       --earlier-notes also the web site's document of that release (.../v1/release): no update
//       required, and a history of this release and the program's own version with TEXT as its notes.
//   kd_gen_build_data demo --data DIR --out HOST --server-name NAME [shape options]
//       The web site of a local demo host in HOST, signed with the development key of DIR: the launcher
//       module's content in three languages (HOST/modules/kestrova-launcher/v1/uk, en, ru) naming the
//       server NAME with its Discord and Telegram links, and its mod catalog (.../v1/mods) of four signed
//       mods, one requiring another and one conflicting with another, whose files are in
//       HOST/launcher/mods/blobs. The shape options must be those of the release in HOST. The launcher
//       release of the demo host is written by `launcher`.
//   kd_gen_build_data embed --data DIR --output FILE --update-server URL --site-base URL
//       [--launcher-base URL]
//       Checks the public data files in DIR (sizes, signatures, the list's last entry, the keys) and
//       writes FILE, the source of kd::generated_build_data(). An empty launcher base means the
//       origin of the update server.
//
// Shape options (defaults make a small client): --files N (catalog files, crest copy included),
// --bytes N (their total size), --patch-files N, --initial-bytes N (total of the initial layer,
// system/L2.exe included), --components N (second-format component entries), --created T,
// --expires T, --change-every N (every N-th regular file with other content of the same size: a later
// release that changes a part of the client). The full-scale client: --files 1381 --bytes 6479885859
// --patch-files 212 --initial-bytes 30268650.
//
// Public data files in DIR (the same names for an operator's data):
//   catalog-public-key.bin (32 bytes), builtin-catalog.json, builtin-catalog.sig (64 bytes),
//   initial-list.json, initial-list.sig (64 bytes), base-release-digest.txt (64 lowercase hex digits),
//   crest.utx (673 bytes), release-public-key.hex (the Ed25519 key of launcher release documents, 64
//   hexadecimal digits), launcher-package.pub (the minisign public key file of launcher packages).

#include "catalog_text.h"
#include "common/build_platform.h"
#include "common/version.h"
#include "minisign_text.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* public_key_file = "catalog-public-key.bin";
constexpr const char* secret_key_file = "catalog-key.secret";
constexpr const char* catalog_file = "builtin-catalog.json";
constexpr const char* catalog_signature_file = "builtin-catalog.sig";
constexpr const char* initial_file = "initial-list.json";
constexpr const char* initial_signature_file = "initial-list.sig";
constexpr const char* base_digest_file = "base-release-digest.txt";
constexpr const char* crest_file = "crest.utx";
constexpr const char* release_secret_file = "release-key.secret";
constexpr const char* release_public_file = "release-public-key.hex";
constexpr const char* package_seed_file = "launcher-package.seed";
constexpr const char* package_public_file = "launcher-package.pub";
constexpr const char* game_exe_file = "game-exe.bin";

constexpr std::uint64_t crest_size = 673;
constexpr std::uint64_t game_exe_size = 262144;
constexpr const char* crest_path = "systextures/crest.utx";
constexpr const char* site_module = "modules/kestrova-launcher/v1"; // on the web site

[[noreturn]] void die(const std::string& message)
{
    throw std::runtime_error(message);
}

struct FileEntry {
    std::string path;
    std::string layer;
    std::uint64_t size = 0;
    std::string sha256;
    std::string tag; // selects the content: the same path and size with another tag is another file
};

struct Shape {
    std::size_t files = 24;
    std::uint64_t bytes = 1 << 20;
    std::optional<std::size_t> patch_files;
    std::uint64_t initial_bytes = 0; // 0: small sizes of their own
    std::size_t components = 4;
    std::uint64_t created = 1797161803;
    std::uint64_t expires = 1828697803;
    std::size_t change_every = 0; // every n-th regular file gets other content of the same size (0: none)
};

// ---------------------------------------------------------------------------------------------
// Deterministic content

std::uint64_t fnv1a(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3u;
    }
    return hash;
}

struct SplitMix {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
};

std::string hex(const unsigned char* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

class Sha256 {
public:
    Sha256() : m_context(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
            die("SHA-256 unavailable");
    }
    void update(const void* data, std::size_t size) { EVP_DigestUpdate(m_context.get(), data, size); }
    std::string finish()
    {
        unsigned char digest[32];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context.get(), digest, &length);
        return hex(digest, sizeof digest);
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context;
};

std::string sha256_hex(std::string_view bytes)
{
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.finish();
}

// The client's settings file as the game writes it on its first run (CRLF lines): the launcher's options
// page reads and edits its [Video] and [Audio] keys, and every other line stays as it is.
constexpr std::string_view option_ini_path = "system/Option.ini";
constexpr std::string_view option_ini_text =
    "[Engine]\r\n"
    "Language=en\r\n"
    "\r\n"
    "[Video]\r\n"
    "GamePlayViewportX=1024\r\n"
    "GamePlayViewportY=768\r\n"
    "ColorBits=32\r\n"
    "StartupFullScreen=False\r\n"
    "TextureDetail=1\r\n"
    "ModelDetail=0\r\n"
    "CharacterDetail=1\r\n"
    "PawnShadow=True\r\n"
    "RenderDeco=True\r\n"
    "UseTrilinear=False\r\n"
    "Brightness=0.5\r\n"
    "Gamma=0.8\r\n"
    "\r\n"
    "[Audio]\r\n"
    "MusicVolume=0.6\r\n"
    "SoundVolume=0.8\r\n"
    "EffectVolume=0.8\r\n"
    "UseEAX=False\r\n"
    "\r\n"
    "[Game]\r\n"
    "ShowNameTag=True\r\n"
    "ShowHPBar=True\r\n"
    "CameraReset=True\r\n"
    "ChatFilter=0\r\n";

// The bytes of system/L2.exe when a real program stands in for it (`develop --game-exe`); empty: generated
// like every other file.
std::string g_game_exe;

// Streams the content of a file in chunks: a pseudo-random stream seeded by its path and tag.
template<typename Sink>
void generate_content(const FileEntry& entry, Sink&& sink)
{
    if (entry.path == "system/L2.exe" && entry.layer == "initial" && !g_game_exe.empty()) {
        sink(reinterpret_cast<const unsigned char*>(g_game_exe.data()), g_game_exe.size());
        return;
    }
    if (entry.path == option_ini_path && entry.layer == "initial") {
        sink(reinterpret_cast<const unsigned char*>(option_ini_text.data()), option_ini_text.size());
        return;
    }
    SplitMix random{fnv1a(entry.path + "\n" + entry.tag)};
    std::vector<unsigned char> chunk(1 << 20);
    std::uint64_t left = entry.size;
    while (left > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        for (std::size_t i = 0; i < n; i += 8) {
            std::uint64_t word = random.next();
            std::memcpy(chunk.data() + i, &word, std::min<std::size_t>(8, n - i));
        }
        sink(chunk.data(), n);
        left -= n;
    }
}

std::string content_bytes(const FileEntry& entry)
{
    std::string out;
    generate_content(entry, [&](const unsigned char* data, std::size_t n) { out.append(reinterpret_cast<const char*>(data), n); });
    return out;
}

std::string content_digest(const FileEntry& entry)
{
    Sha256 hash;
    generate_content(entry, [&](const unsigned char* data, std::size_t n) { hash.update(data, n); });
    return hash.finish();
}

// ---------------------------------------------------------------------------------------------
// Files

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        die("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush())
            die("cannot write " + temporary.string());
    }
    fs::rename(temporary, path);
}

// Writes the content of entry to folder/<sha256>; answers the digest.
std::string write_blob(const fs::path& folder, const FileEntry& entry)
{
    fs::create_directories(folder);
    fs::path temporary = folder / ("incoming-" + std::to_string(fnv1a(entry.path + entry.tag)));
    Sha256 hash;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        generate_content(entry, [&](const unsigned char* data, std::size_t n) {
            hash.update(data, n);
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
        });
        if (!out.flush())
            die("cannot write " + temporary.string());
    }
    std::string digest = hash.finish();
    fs::rename(temporary, folder / digest);
    return digest;
}

// ---------------------------------------------------------------------------------------------
// Keys and signatures

struct KeyPair {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
};

void write_secret(const fs::path& path, std::string_view bytes)
{
    write_file(path, bytes);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// The Ed25519 key pair whose secret key is in data/secret_name, made when it is absent.
KeyPair load_or_make_signing_key(const fs::path& data, const char* secret_name)
{
    KeyPair key;
    fs::path secret = data / secret_name;
    if (fs::exists(secret)) {
        std::string bytes = read_file(secret);
        if (bytes.size() != key.secret_key.size())
            die(secret.string() + ": not a secret key");
        std::copy(bytes.begin(), bytes.end(), key.secret_key.begin());
        crypto_sign_ed25519_sk_to_pk(key.public_key.data(), key.secret_key.data());
    } else {
        crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
        write_secret(secret, std::string_view(reinterpret_cast<const char*>(key.secret_key.data()), key.secret_key.size()));
    }
    return key;
}

KeyPair load_or_make_key(const fs::path& data)
{
    KeyPair key = load_or_make_signing_key(data, secret_key_file);
    write_file(data / public_key_file,
        std::string_view(reinterpret_cast<const char*>(key.public_key.data()), key.public_key.size()));
    return key;
}

KeyPair load_key(const fs::path& data)
{
    if (!fs::exists(data / secret_key_file))
        die("no development key in " + data.string() + " (run `develop` first)");
    return load_or_make_key(data);
}

// The development keys of launcher releases: the release document key and the package key.
struct LauncherKeys {
    KeyPair release;
    kd::tools::MinisignKey package;
};

LauncherKeys load_or_make_launcher_keys(const fs::path& data)
{
    LauncherKeys keys;
    keys.release = load_or_make_signing_key(data, release_secret_file);
    write_file(data / release_public_file, hex(keys.release.public_key.data(), keys.release.public_key.size()) + "\n");

    std::array<unsigned char, 32> seed{};
    fs::path seed_path = data / package_seed_file;
    if (fs::exists(seed_path)) {
        std::string bytes = read_file(seed_path);
        if (bytes.size() != seed.size())
            die(seed_path.string() + ": not a key seed");
        std::copy(bytes.begin(), bytes.end(), seed.begin());
    } else {
        randombytes_buf(seed.data(), seed.size());
        write_secret(seed_path, std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size()));
    }
    keys.package = kd::tools::minisign_key_from_seed(seed);
    write_file(data / package_public_file, kd::tools::minisign_public_key_text(keys.package));
    return keys;
}

std::string sign(const KeyPair& key, std::string_view bytes)
{
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), key.secret_key.data());
    return signature;
}

bool verifies(std::string_view public_key, std::string_view signature, std::string_view bytes)
{
    return public_key.size() == crypto_sign_PUBLICKEYBYTES && signature.size() == crypto_sign_BYTES
        && crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
               reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
               reinterpret_cast<const unsigned char*>(public_key.data()))
        == 0;
}

void load_game_exe(const fs::path& data)
{
    g_game_exe = fs::exists(data / game_exe_file) ? read_file(data / game_exe_file) : std::string();
}

// ---------------------------------------------------------------------------------------------
// The client

// The component set: these are the initial-layer `.dll` files directly in system/.
const std::vector<std::string> initial_dlls = {"system/ALAudio.dll", "system/clmods.dll", "system/Core.dll",
    "system/D3DDrv.dll", "system/defopenal32.dll", "system/dsetup.dll", "system/encvag.dll", "system/Engine.dll",
    "system/Fire.dll", "system/ifc23.dll", "system/IpDrv.dll", "system/LineageEnv.dll", "system/msvcr70.dll",
    "system/npkcrypt.dll", "system/npkpdb.dll", "system/npkscrypt.dll", "system/nwindow.dll", "system/ogg.dll",
    "system/vorbis.dll", "system/vorbisfile.dll", "system/Window.dll", "system/WinDrv.dll"};

const std::vector<std::string> initial_others = {"system/l2.ini", "system/Option.ini", "system/User.ini",
    "system/Default.ini", "system/DefUser.ini", "system/Patch.ini", "system/Lang.ini", "system/Bootstrap.des",
    "system/L2Font.ffe", "system/npptnt2.sys", "system/npscan.vxd", "system/Splash.bm",
    "system/GameGuard/GameMon.des", "system/GameGuard/GameMon64.des", "system/GameGuard/ggerror.des",
    "system/GameGuard/ggscan.des", "system/GameGuard/npgg.erl", "system/GameGuard/npggNT.des",
    "system/GameGuard/npggNT64.des", "system/GameGuard/npgm.erl", "system/GameGuard/npgmup.des",
    "system/GameGuard/npsc.des", "system/GameGuard/GameGuard.des", "system/GameGuard/splash.jpg",
    "system/Updater.exe"};

// Splits total over count sizes of at least 1, some much larger than others, deterministically.
std::vector<std::uint64_t> spread_sizes(std::size_t count, std::uint64_t total, std::uint64_t seed)
{
    if (count == 0)
        return {};
    if (total < count)
        die("total size too small for the number of files");
    SplitMix random{seed};
    std::vector<double> weights(count);
    double sum = 0;
    for (double& weight : weights) {
        double r = static_cast<double>(random.next() >> 11) / 9007199254740992.0;
        weight = 1 + 40 * r * r * r;
        sum += weight;
    }
    std::vector<std::uint64_t> sizes(count);
    std::uint64_t spare = total - count, used = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sizes[i] = 1 + static_cast<std::uint64_t>(static_cast<double>(spare) * (weights[i] / sum));
        used += sizes[i];
    }
    // Rounding leaves a little over or under: settle it on the largest files.
    for (std::size_t i = 0; used != total; i = (i + 1) % count) {
        if (used < total) {
            std::uint64_t add = std::min<std::uint64_t>(total - used, 1 + (total - used) / count);
            sizes[i] += add;
            used += add;
        } else if (sizes[i] > 1) {
            std::uint64_t take = std::min<std::uint64_t>({used - total, sizes[i] - 1, 1 + (used - total) / count});
            sizes[i] -= take;
            used -= take;
        }
    }
    return sizes;
}

std::vector<FileEntry> initial_entries(const Shape& shape)
{
    std::vector<std::string> paths = initial_dlls;
    paths.insert(paths.end(), initial_others.begin(), initial_others.end());
    std::vector<FileEntry> entries;
    std::vector<std::uint64_t> sizes;
    // Files of fixed content keep their own size: Option.ini here and system/L2.exe (last).
    if (shape.initial_bytes != 0) {
        const std::uint64_t fixed = game_exe_size + option_ini_text.size();
        if (shape.initial_bytes <= fixed + paths.size())
            die("--initial-bytes must exceed the size of system/L2.exe and Option.ini");
        sizes = spread_sizes(paths.size() - 1, shape.initial_bytes - fixed, 0x1417);
    }
    std::size_t spread = 0;
    for (const std::string& path : paths) {
        std::uint64_t size = 0;
        if (path == option_ini_path)
            size = option_ini_text.size();
        else
            size = sizes.empty() ? 1024 + fnv1a(path) % 7168 : sizes[spread++];
        entries.push_back({path, "initial", size, "", ""});
    }
    entries.push_back({"system/L2.exe", "initial", game_exe_size, "", ""});
    for (FileEntry& entry : entries)
        entry.sha256 = content_digest(entry);
    return entries;
}

FileEntry crest_entry()
{
    FileEntry entry{crest_path, "base", crest_size, "", ""};
    entry.sha256 = content_digest(entry);
    return entry;
}

// Catalog files over every top folder and extension the path rules admit; the crest copy third.
std::vector<FileEntry> catalog_entries(const Shape& shape)
{
    struct Folder {
        const char* name;
        std::vector<const char*> extensions;
    };
    static const Folder folders[] = {{"maps", {"unr"}}, {"music", {"ogg"}}, {"voice", {"ogg"}},
        {"l2text", {"dat", "htm"}}, {"sounds", {"uax"}}, {"system", {"u", "int", "dat", "gly", "ttf"}},
        {"textures", {"utx"}}, {"animations", {"ukx"}}, {"systextures", {"utx"}}, {"staticmeshes", {"usx"}}};
    static const char* words[] = {"Aden", "Giran", "Oren", "Dion", "Gludio", "Heine", "Rune", "Goddard",
        "Schuttgart", "Innadril", "Elven Forest", "Dwarf-Village", "Orc_Barracks", "Talking Island (Old)"};

    if (shape.files < 1 || shape.bytes < crest_size + shape.files - 1)
        die("--files and --bytes leave no room for the crest copy");
    std::size_t regular = shape.files - 1;
    std::size_t patches = shape.patch_files.value_or((regular * 212 + 690) / 1381);
    if (patches > regular)
        die("--patch-files exceeds the number of files");
    std::vector<std::uint64_t> sizes = spread_sizes(regular, shape.bytes - crest_size, 0xc0ffee);

    std::vector<FileEntry> entries;
    for (std::size_t i = 0; i < regular; ++i) {
        const Folder& folder = folders[i % std::size(folders)];
        const char* extension = folder.extensions[(i / std::size(folders)) % folder.extensions.size()];
        std::string stem = std::string(words[(i * 7) % std::size(words)]) + "_" + std::to_string(i);
        bool patch = (i + 1) * patches / regular > i * patches / regular;
        const bool changed = shape.change_every != 0 && i % shape.change_every == 0;
        entries.push_back({std::string(folder.name) + "/" + stem + "." + extension, patch ? "patch" : "base",
            sizes[i], "", changed ? "changed" : ""});
    }
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, entries.size())), crest_entry());
    return entries;
}

// Component entries: new builds of the first initial-layer libraries, spread through the list.
std::vector<FileEntry> with_components(const std::vector<FileEntry>& files, std::size_t count)
{
    if (count > initial_dlls.size())
        die("--components exceeds the number of initial-layer libraries");
    std::vector<FileEntry> out = files;
    for (std::size_t j = 0; j < count; ++j) {
        FileEntry component{initial_dlls[j], "component", 1024 + fnv1a(initial_dlls[j]) % 65536, "", "component"};
        component.sha256 = content_digest(component);
        std::size_t position = std::min(out.size(), j * (files.size() / std::max<std::size_t>(count, 1)) + j);
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(position), component);
    }
    return out;
}

kd::tools::CatalogHeader header(const Shape& shape, std::uint64_t sequence)
{
    kd::tools::CatalogHeader h;
    h.sequence = sequence;
    h.created = shape.created;
    h.expires = shape.expires;
    return h;
}

// ---------------------------------------------------------------------------------------------
// Commands

struct Options {
    std::map<std::string, std::string> values;

    std::optional<std::string> text(const std::string& name) const
    {
        auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    }
    std::string required(const std::string& name) const
    {
        auto value = text(name);
        if (!value)
            die("missing --" + name);
        return *value;
    }
    std::optional<std::uint64_t> number(const std::string& name) const
    {
        auto value = text(name);
        if (!value)
            return std::nullopt;
        std::size_t used = 0;
        std::uint64_t n = std::stoull(*value, &used);
        if (used != value->size() || value->empty() || (*value)[0] == '-')
            die("--" + name + ": not a number");
        return n;
    }
};

Shape shape_of(const Options& options)
{
    Shape shape;
    if (auto n = options.number("files"))
        shape.files = *n;
    if (auto n = options.number("bytes"))
        shape.bytes = *n;
    if (auto n = options.number("patch-files"))
        shape.patch_files = *n;
    if (auto n = options.number("initial-bytes"))
        shape.initial_bytes = *n;
    if (auto n = options.number("components"))
        shape.components = *n;
    if (auto n = options.number("created"))
        shape.created = *n;
    if (auto n = options.number("expires"))
        shape.expires = *n;
    if (auto n = options.number("change-every"))
        shape.change_every = *n;
    return shape;
}

struct InitialList {
    std::vector<FileEntry> entries;
    std::string game_exe_sha256;
};

// Reads the entries of an initial-layer list; the last must be system/L2.exe.
InitialList read_initial_list(const std::string& text)
{
    nlohmann::json list = nlohmann::json::parse(text);
    if (!list.is_array() || list.empty())
        die("initial-layer list: not a non-empty array");
    InitialList out;
    for (const auto& item : list)
        out.entries.push_back({item.at("path").get<std::string>(), item.at("layer").get<std::string>(),
            item.at("size").get<std::uint64_t>(), item.at("sha256").get<std::string>(), ""});
    const FileEntry& last = out.entries.back();
    if (last.path != "system/L2.exe" || last.sha256.size() != 64)
        die("initial-layer list: the last entry is not system/L2.exe with a digest");
    out.game_exe_sha256 = last.sha256;
    std::transform(out.game_exe_sha256.begin(), out.game_exe_sha256.end(), out.game_exe_sha256.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Writes one release to host; answers the digest of its manifest.json.
std::string write_release(const fs::path& host, const KeyPair& key, const Shape& shape, std::uint64_t sequence,
    const std::vector<FileEntry>& initial, const std::string& base_digest)
{
    std::vector<FileEntry> files = catalog_entries(shape);
    fs::path updates = host / "updates";
    for (FileEntry& entry : files)
        entry.sha256 = write_blob(updates / "blobs", entry);
    for (const FileEntry& entry : initial)
        if (write_blob(host / "launcher" / "client" / "v1", entry) != entry.sha256)
            die("initial-layer list: " + entry.path + " was not made by this generator");

    std::string first = kd::tools::catalog_text(header(shape, sequence), files);
    std::string digest = sha256_hex(first);
    std::map<std::string, std::string> release = {{"manifest.sig", sign(key, first)}};
    if (sequence >= 4) {
        std::vector<FileEntry> second_files = with_components(files, shape.components);
        for (const FileEntry& entry : second_files)
            if (entry.layer == "component")
                write_blob(updates / "blobs", entry);
        std::string second = kd::tools::catalog_text(header(shape, sequence), second_files);
        release["manifest-v2.json"] = second;
        release["manifest-v2.sig"] = sign(key, second);
    }
    write_file(updates / "manifest.json", first);
    // The default host keeps a release's files in a folder named by its digest; any other host
    // directly below the base. Both are written so that either kind of host can serve this folder.
    for (const auto& [name, bytes] : release) {
        write_file(updates / name, bytes);
        if (digest != base_digest)
            write_file(updates / "releases" / digest / name, bytes);
    }
    return digest;
}

// Takes the program given with --game-exe as system/L2.exe, padded with zero bytes to the expected size
// and kept in DIR for the later commands; without it any earlier one is forgotten.
void choose_game_exe(const Options& options, const fs::path& data)
{
    if (auto program = options.text("game-exe")) {
        std::string bytes = read_file(*program);
        if (bytes.empty() || bytes.size() > game_exe_size)
            die(*program + ": not a program of 1 to " + std::to_string(game_exe_size) + " bytes");
        bytes.resize(game_exe_size, '\0');
        write_file(data / game_exe_file, bytes);
    } else {
        fs::remove(data / game_exe_file);
    }
    load_game_exe(data);
}

void develop(const Options& options)
{
    fs::path data = options.required("data");
    Shape shape = shape_of(options);
    fs::create_directories(data);
    KeyPair key = load_or_make_key(data);
    choose_game_exe(options, data);

    std::vector<FileEntry> initial = initial_entries(shape);
    std::vector<FileEntry> files = catalog_entries(shape);
    for (FileEntry& entry : files)
        entry.sha256 = content_digest(entry);
    std::string catalog = kd::tools::catalog_text(header(shape, 3), files);
    std::string list = kd::tools::entries_text(initial);
    std::string base_digest = sha256_hex(catalog);

    write_file(data / catalog_file, catalog);
    write_file(data / catalog_signature_file, sign(key, catalog));
    write_file(data / initial_file, list);
    write_file(data / initial_signature_file, sign(key, list));
    write_file(data / base_digest_file, base_digest + "\n");
    write_file(data / crest_file, content_bytes(crest_entry()));
    write_release(data / "host", key, shape, 4, initial, base_digest);
    load_or_make_launcher_keys(data);
}

// The compact text of a launcher release document; keys in ascending order, as the launcher writes.
void launcher(const Options& options)
{
    fs::path data = options.required("data");
    if (!fs::exists(data / release_secret_file))
        die("no development launcher keys in " + data.string() + " (run `develop` first)");
    LauncherKeys keys = load_or_make_launcher_keys(data);
    std::string version = options.required("version");
    std::string package = read_file(options.required("package"));
    std::string signature = kd::tools::minisign_base64(
        kd::tools::minisign_signature_text(keys.package, package, "kestrova-drulk " + version));
    const std::string product = options.text("product").value_or(std::string(kd::launcher_product));
    const std::string package_name = options.text("package-name").value_or(std::string(kd::launcher_package_name));
    nlohmann::json release = {{"product", product}, {"version", version},
        {"notes", options.text("notes").value_or("")},
        {"portable", {{"size", package.size()}, {"sha256", sha256_hex(package)}, {"signature", signature}}}};
    std::string payload = release.dump();
    std::string envelope = nlohmann::json{{"payload", payload},
        {"signature", hex(reinterpret_cast<const unsigned char*>(sign(keys.release, payload).data()), crypto_sign_BYTES)}}
                               .dump();
    fs::path host = options.required("out");
    write_file(host / "launcher" / version / package_name, package);
    write_file(host / "launcher" / "current.json", envelope);
    if (auto earlier = options.text("earlier-notes")) {
        // The site's document for this same release: nothing required, and the history the about page lists.
        nlohmann::json history = nlohmann::json::array({{{"version", version}, {"notes", release["notes"]}},
            {{"version", std::string(kd::program_version)}, {"notes", *earlier}}});
        nlohmann::json document = {{"envelope", nlohmann::json::parse(envelope)},
            {"policy", {{"required", false}}}, {"history", std::move(history)}};
        write_file(host / site_module / "release", document.dump());
    }
}

void host(const Options& options)
{
    fs::path data = options.required("data");
    KeyPair key = load_key(data);
    load_game_exe(data);
    Shape shape = shape_of(options);
    std::uint64_t sequence = options.number("sequence").value_or(4);
    if (sequence < 3)
        die("--sequence below the built-in catalog's");
    std::string base_digest = read_file(data / base_digest_file).substr(0, 64);
    InitialList initial = read_initial_list(read_file(data / initial_file));
    std::string digest = write_release(options.required("out"), key, shape, sequence, initial.entries, base_digest);
    std::cout << "release " << sequence << " " << digest << "\n";
}

// ---------------------------------------------------------------------------------------------
// The demo host's web site: content in three languages and a mod catalog

struct SiteTexts {
    const char* locale;
    const char* notice;
    const char* news_title[3];
    const char* news_excerpt[3];
};

const SiteTexts site_texts[] = {
    {"uk", "Це демонстраційний сервер: клієнт, новини й моди надходять з локального вузла.",
        {"Демонстраційний сервер відкрито", "Чотири моди для спроби", "Перевірка файлів клієнта"},
        {"Встановіть клієнт, перевірте його й запустіть гру: усе надходить з 127.0.0.1.",
            "На сторінці модів чотири підписані моди: дві теми музики, що не ставляться разом, і текстури з доповненням, якому потрібна основа.",
            "Повна перевірка порівнює кожен файл клієнта з підписаним каталогом."}},
    {"en", "This is a demo server: the client, the news and the mods come from a local host.",
        {"The demo server is open", "Four mods to try", "Checking the client's files"},
        {"Install the client, check it and start the game: everything comes from 127.0.0.1.",
            "The mods page offers four signed mods: two music themes that exclude each other, and textures with an add-on that needs them.",
            "A full check compares every file of the client with the signed catalog."}},
    {"ru", "Это демонстрационный сервер: клиент, новости и моды приходят с локального узла.",
        {"Демонстрационный сервер открыт", "Четыре мода для пробы", "Проверка файлов клиента"},
        {"Установите клиент, проверьте его и запустите игру: всё приходит с 127.0.0.1.",
            "На странице модов четыре подписанных мода: две темы музыки, которые не ставятся вместе, и текстуры с дополнением, которому нужна основа.",
            "Полная проверка сравнивает каждый файл клиента с подписанным каталогом."}},
};

void write_site(const fs::path& host, const std::string& server_name)
{
    static const char* slugs[] = {"demo-open", "demo-mods", "demo-check"};
    static const char* dates[] = {"2026-12-28", "2026-12-20", "2026-12-12"};
    for (const SiteTexts& texts : site_texts) {
        nlohmann::json news = nlohmann::json::array();
        for (int i = 0; i < 3; ++i)
            news.push_back({{"title", texts.news_title[i]}, {"path", std::string("/") + texts.locale + "/news/" + slugs[i]},
                {"date", dates[i]}, {"excerpt", texts.news_excerpt[i]}, {"cover", ""}});
        nlohmann::json content = {
            {"version", 1},
            {"locale", texts.locale},
            {"server", {{"name", server_name}, {"state", "online"}, {"players", 42}}},
            {"news", std::move(news)},
            {"design", {{"notice", texts.notice}, {"menu", nlohmann::json::array({
                {{"kind", "news"}}, {{"kind", "about"}}, {{"kind", "forum"}}})}}},
            // The two built-in network buttons; the page accepts only the networks' own hosts.
            {"social", {{"discord", "https://discord.gg/kestrova-demo"}, {"telegram", "https://t.me/kestrova_demo"}}},
        };
        write_file(host / site_module / texts.locale, content.dump());
    }
}

struct DemoMod {
    const char* id;
    const char* extension; // of the catalog file it replaces
    std::size_t nth;       // which file of that extension (0: the first; never the crest copy)
    const char* title;
    const char* description;
    std::vector<std::string> required;    // ids that must be installed as well
    std::vector<std::string> conflicting; // ids that must not be installed
};

// Four mods over files of the catalog, in the order of their ids (the order of the mods page): a music mod
// and another theme that conflicts with it, a texture mod and a finer one that requires it.
void write_mods(const fs::path& host, const KeyPair& key, const std::vector<FileEntry>& catalog)
{
    static const DemoMod mods[] = {
        {"demo-music", ".ogg", 0, "Demo music", "Another theme for the first map's music.", {}, {}},
        {"demo-music-night", ".ogg", 1, "Demo night music",
            "A night theme for the first maps. It cannot be installed beside Demo music.", {}, {"demo-music"}},
        {"demo-textures", ".utx", 0, "Demo textures", "Other textures for the first texture package.", {}, {}},
        {"demo-textures-fine", ".utx", 1, "Demo fine textures",
            "Finer textures for the second texture package; needs Demo textures.", {"demo-textures"}, {}},
    };
    nlohmann::json packages = nlohmann::json::array();
    for (const DemoMod& mod : mods) {
        std::vector<const FileEntry*> candidates;
        for (const FileEntry& entry : catalog)
            if (entry.path != crest_path && entry.path.ends_with(mod.extension))
                candidates.push_back(&entry);
        if (candidates.size() <= mod.nth)
            die(std::string("the catalog has too few ") + mod.extension + " files for mod " + mod.id);
        const FileEntry& replaced = *candidates[mod.nth];
        FileEntry file{replaced.path, "mod", std::min<std::uint64_t>(replaced.size, 65536) + 17, "",
            std::string("mod ") + mod.id};
        file.sha256 = write_blob(host / "launcher" / "mods" / "blobs", file);
        nlohmann::json payload = {{"product", "kestrova-c4-mod-v1"}, {"id", mod.id}, {"version", 1},
            {"title", mod.title}, {"description", mod.description}, {"minRelease", 0}, {"maxRelease", 0},
            {"requires", mod.required}, {"conflicts", mod.conflicting},
            {"files", nlohmann::json::array({{{"path", file.path}, {"layer", file.layer}, {"size", file.size},
                {"sha256", file.sha256}}})}};
        std::string text = payload.dump();
        std::string signature = sign(key, text);
        packages.push_back({{"envelope", {{"payload", text},
                                {"signature", hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size())}}},
            {"enabled", true}, {"image", ""}});
    }
    write_file(host / site_module / "mods", nlohmann::json{{"packages", std::move(packages)}}.dump());
}

// The web site of the local demo host beside the release that `develop` or `host` wrote to HOST: the
// content in three languages and a catalog of four signed mods with their files.
void demo(const Options& options)
{
    fs::path data = options.required("data");
    fs::path host = options.required("out");
    KeyPair key = load_key(data);
    Shape shape = shape_of(options);
    write_site(host, options.required("server-name"));
    write_mods(host, key, catalog_entries(shape));
}

std::string byte_array(const std::string& name, std::string_view bytes)
{
    // A byte array rather than a literal, which some compilers cap in length; one NUL more so that
    // an empty value still makes a valid array.
    std::string out = "const unsigned char " + name + "[] = {";
    char number[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(number, sizeof number, "%u,", static_cast<unsigned char>(bytes[i]));
        if (i % 32 == 0)
            out += "\n    ";
        out += number;
    }
    return out + "\n    0};\n";
}

// An address of the build: https, or plain http on 127.0.0.1 alone (the local demo host).
void check_address(const std::string& name, const std::string& address)
{
    if (address.empty() || address.back() == '/')
        die(name + ": an address without a trailing /");
    const std::string loopback = "http://127.0.0.1";
    const bool on_loopback = address.starts_with(loopback)
        && (address.size() == loopback.size() || address[loopback.size()] == ':' || address[loopback.size()] == '/');
    if (!address.starts_with("https://") && !on_loopback)
        die(name + ": https, or plain http only on 127.0.0.1: " + address);
}

void embed(const Options& options)
{
    fs::path data = options.required("data");
    std::string update_server = options.required("update-server");
    std::string site_base = options.required("site-base");
    std::string launcher_base = options.text("launcher-base").value_or("");
    check_address("--update-server", update_server);
    check_address("--site-base", site_base);
    if (!launcher_base.empty())
        check_address("--launcher-base", launcher_base);

    std::string public_key = read_file(data / public_key_file);
    std::string catalog = read_file(data / catalog_file);
    std::string catalog_signature = read_file(data / catalog_signature_file);
    std::string list = read_file(data / initial_file);
    std::string list_signature = read_file(data / initial_signature_file);
    std::string base_digest = read_file(data / base_digest_file);
    std::string crest = read_file(data / crest_file);
    std::string release_key = read_file(data / release_public_file);
    std::string package_key = read_file(data / package_public_file);

    while (!release_key.empty() && std::isspace(static_cast<unsigned char>(release_key.back())))
        release_key.pop_back();
    if (release_key.size() != 64 || release_key.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        die(std::string(release_public_file) + ": not 64 hexadecimal digits");
    if (!package_key.starts_with("untrusted comment: ") || std::count(package_key.begin(), package_key.end(), '\n') != 2)
        die(std::string(package_public_file) + ": not a minisign public key file");
    while (!base_digest.empty() && std::isspace(static_cast<unsigned char>(base_digest.back())))
        base_digest.pop_back();
    if (public_key.size() != crypto_sign_PUBLICKEYBYTES)
        die(std::string(public_key_file) + ": not 32 bytes");
    if (!verifies(public_key, catalog_signature, catalog))
        die(std::string(catalog_signature_file) + ": does not verify the built-in catalog");
    if (!verifies(public_key, list_signature, list))
        die(std::string(initial_signature_file) + ": does not verify the initial-layer list");
    if (base_digest.size() != 64 || base_digest.find_first_not_of("0123456789abcdef") != std::string::npos)
        die(std::string(base_digest_file) + ": not 64 lowercase hexadecimal digits");
    if (crest.size() != crest_size)
        die(std::string(crest_file) + ": not 673 bytes");
    InitialList initial = read_initial_list(list);

    std::string source = "// Generated by kd_gen_build_data from " + data.generic_string() + "; do not edit.\n"
        "#include \"common/build_data.h\"\n\n#include <cstring>\n\nnamespace kd {\n\nnamespace {\n\n";
    source += byte_array("catalog_public_key", public_key);
    source += byte_array("builtin_catalog", catalog);
    source += byte_array("builtin_catalog_signature", catalog_signature);
    source += byte_array("builtin_initial_list", list);
    source += byte_array("builtin_initial_signature", list_signature);
    source += byte_array("crest_texture", crest);
    source += byte_array("default_update_server", update_server);
    source += byte_array("site_base", site_base);
    source += byte_array("launcher_update_base", launcher_base);
    source += "\ntemplate<std::size_t N>\nstd::string text(const unsigned char (&bytes)[N])\n{\n"
              "    return std::string(reinterpret_cast<const char*>(bytes), N - 1);\n}\n\n} // namespace\n\n"
              "BuildData generated_build_data()\n{\n    BuildData data;\n"
              "    data.game_exe_sha256 = \"" + initial.game_exe_sha256 + "\";\n"
              "    std::memcpy(data.catalog_public_key.data(), catalog_public_key, data.catalog_public_key.size());\n"
              "    data.builtin_catalog = text(builtin_catalog);\n"
              "    data.builtin_catalog_signature = text(builtin_catalog_signature);\n"
              "    data.builtin_initial_list = text(builtin_initial_list);\n"
              "    data.builtin_initial_signature = text(builtin_initial_signature);\n"
              "    data.base_release_digest = \"" + base_digest + "\";\n"
              "    data.default_update_server = text(default_update_server);\n"
              "    data.site_base = text(site_base);\n"
              "    data.release_public_key_hex = \"" + release_key + "\";\n"
              "    data.launcher_package_key = \"" + kd::tools::minisign_base64(package_key) + "\";\n"
              "    data.launcher_update_base = text(launcher_update_base);\n"
              "    data.crest_texture = text(crest_texture);\n"
              "    return data;\n}\n\n} // namespace kd\n";
    fs::path output = options.required("output");
    // Unchanged output keeps its time stamp, so that nothing recompiles after a rerun.
    if (!fs::exists(output) || read_file(output) != source)
        write_file(output, source);
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc < 2)
            die("usage: kd_gen_build_data develop|host|launcher|demo|embed --option value ...");
        if (sodium_init() < 0)
            die("libsodium unavailable");
        std::string command = argv[1];
        Options options;
        for (int i = 2; i < argc; i += 2) {
            std::string name = argv[i];
            if (!name.starts_with("--") || i + 1 >= argc)
                die("expected --option value at " + name);
            options.values[name.substr(2)] = argv[i + 1];
        }
        if (command == "develop")
            develop(options);
        else if (command == "host")
            host(options);
        else if (command == "embed")
            embed(options);
        else if (command == "launcher")
            launcher(options);
        else if (command == "demo")
            demo(options);
        else
            die("unknown command " + command);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "kd_gen_build_data: " << error.what() << "\n";
        return 1;
    }
}
