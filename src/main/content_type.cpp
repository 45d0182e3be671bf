#include "main/content_type.h"

#include "common/ascii.h"

#include <string>

namespace kd::app {

namespace {

struct Magic {
    std::string_view prefix;
    std::string_view type;
    std::string_view at_eight = {}; // a second mark at offset 8 (RIFF containers)
};

using namespace std::string_view_literals;

// Signatures of the binary kinds a page loads.
constexpr Magic magics[] = {
    {"\x89PNG\r\n\x1a\n"sv, "image/png"},
    {"RIFF"sv, "image/webp", "WEBP"sv},
    {"\xFF\xD8\xFF"sv, "image/jpeg"},
    {"GIF87a"sv, "image/gif"},
    {"GIF89a"sv, "image/gif"},
    {"\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    {"\x00\x01\x00\x00"sv, "font/ttf"},
    {"OTTO"sv, "font/otf"},
    {"wOFF"sv, "font/woff"},
    {"wOF2"sv, "font/woff2"},
    {"glTF"sv, "model/gltf-binary"},
    {"\x00" "asm"sv, "application/wasm"},
};

struct Extension {
    std::string_view name;
    std::string_view type;
};

constexpr Extension extensions[] = {
    {"css", "text/css; charset=utf-8"},
    {"gif", "image/gif"},
    {"glb", "model/gltf-binary"},
    {"gltf", "model/gltf+json"},
    {"htm", "text/html; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"ico", "image/vnd.microsoft.icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"otf", "font/otf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
};

constexpr std::string_view octet_stream = "application/octet-stream";

bool matches(const Magic& magic, std::string_view bytes)
{
    if (!bytes.starts_with(magic.prefix)) return false;
    return magic.at_eight.empty() || (bytes.size() >= 8 && bytes.substr(8).starts_with(magic.at_eight));
}

std::string extension_of(std::string_view path)
{
    const auto name = path.substr(path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return ascii_lower(name.substr(dot + 1));
}

std::string_view type_of_extension(std::string_view extension)
{
    for (const auto& known : extensions)
        if (known.name == extension) return known.type;
    return octet_stream;
}

} // namespace

std::string_view content_type_of(std::string_view path, std::string_view bytes)
{
    const auto extension = extension_of(path);
    if (extension == "svg") return type_of_extension(extension);
    for (const auto& magic : magics)
        if (matches(magic, bytes)) return magic.type;
    return type_of_extension(extension);
}

} // namespace kd::app
