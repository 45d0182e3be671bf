#include "platform/linux/linux_platform.h"
#include "platform/linux/value_status.h"

#include "common/ascii.h"
#include "common/hex.h"
#include "common/utf8.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The current user's value store: the stand-in for the registry under the current user. One JSON file,
// <config>/kestrova-drulk/values.json, where <config> is $XDG_CONFIG_HOME or else $HOME/.config. Keys and
// value names match ignoring ASCII letter case, as the registry's do. A value's data are kept as the exact
// UTF-16 code units given (a terminating NUL only when the writer included one), so that a value reads
// back unit for unit; they are stored as hexadecimal UTF-16LE because JSON text cannot hold lone
// surrogates.
//
//     {"software\\microsoft\\windows\\currentversion\\run": {"kestrova drulk": {"data": "...", "type": "string"}}}
//
// Every change rewrites the file through a temporary file that is flushed and then renamed over it.
// The game client's own keys are not here but in the Wine prefix's registry, where the client reads them
// (wine_registry.cpp).
namespace kd::platform {

namespace {

constexpr std::uint32_t status_ok = value_status::ok;
constexpr std::uint32_t status_value_missing = value_status::value_missing;
constexpr std::uint32_t status_key_missing = value_status::key_missing;
constexpr std::uint32_t status_write_fault = value_status::write_fault;
constexpr std::uint32_t status_bad_store = value_status::bad_store;

// The store holds a few short values; anything larger is not ours.
constexpr std::size_t max_store_bytes = 1024 * 1024;

// Serialises the read-modify-write of the one file within the process.
std::mutex s_store_mutex;

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) { }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Closes now and reports whether the close succeeded (a late write error shows up here).
    bool close()
    {
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

std::string fold(std::u16string_view text)
{
    return ascii_lower(utf16_to_utf8(text));
}

std::string encode_units(std::u16string_view units)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t unit : units) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return hex_lower(bytes);
}

std::optional<std::u16string> decode_units(std::string_view hex)
{
    auto bytes = hex_decode(hex);
    if (!bytes || bytes->size() % 2 != 0)
        return std::nullopt;
    std::u16string units;
    for (std::size_t i = 0; i < bytes->size(); i += 2)
        units.push_back(static_cast<char16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8)));
    return units;
}

struct StoreFiles {
    std::string config; // $XDG_CONFIG_HOME or $HOME/.config
    std::string folder;
    std::string file;
};

std::optional<StoreFiles> store_files(LinuxPlatform& platform)
{
    std::string config;
    // Relative settings are ignored, as the XDG base directory rules ask.
    if (auto xdg = platform.env("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/'))
        config = *xdg;
    else if (auto home = platform.env("HOME"); home && home->starts_with('/'))
        config = *home + "/.config";
    else
        return std::nullopt;
    std::string folder = config + "/kestrova-drulk";
    return StoreFiles{config, folder, folder + "/values.json"};
}

enum class Loaded { ok, absent, unreadable };

Loaded load_store(const StoreFiles& files, nlohmann::json& store)
{
    Descriptor fd(::open(files.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0)
        return errno == ENOENT ? Loaded::absent : Loaded::unreadable;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return Loaded::unreadable;
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Loaded::unreadable;
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > max_store_bytes)
            return Loaded::unreadable;
    }
    store = nlohmann::json::parse(text, nullptr, false);
    return store.is_object() ? Loaded::ok : Loaded::unreadable;
}

enum class LinkAllowed { no, yes };

bool make_private_dir(const std::string& path, LinkAllowed link)
{
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat info {};
        const int got = link == LinkAllowed::yes ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
        return got == 0 && S_ISDIR(info.st_mode);
    }
    return false;
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool save_store(LinuxPlatform& platform, const StoreFiles& files, const nlohmann::json& store)
{
    // The user's configuration folder is often a link into a dotfiles checkout, and reading already goes
    // through it; only the store's own folder must be a real one.
    if (!make_private_dir(files.config, LinkAllowed::yes) || !make_private_dir(files.folder, LinkAllowed::no))
        return false;
    const std::string bytes = store.dump();
    const std::string temporary = files.folder + "/values." + std::to_string(platform.process_id()) + ".tmp";
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        return false;
    bool written = write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    written = fd.close() && written;
    if (!written || ::rename(temporary.c_str(), files.file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Makes the rename itself durable; the value is in place either way.
    Descriptor folder(::open(files.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
    return true;
}

// The store as read and the values of one key in it. Not copied or moved: `values` points into `store`.
struct OpenKey {
    OpenKey() = default;
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;

    StoreFiles files;
    nlohmann::json store;
    nlohmann::json* values = nullptr;
};

// Reads the store and finds the values of `key`; otherwise the status that a missing store or key, or
// one that cannot be read, answers. The caller holds the store lock.
std::uint32_t open_key(LinuxPlatform& platform, const std::u16string& key, OpenKey& open)
{
    auto files = store_files(platform);
    if (!files)
        return status_key_missing;
    open.files = std::move(*files);
    switch (load_store(open.files, open.store)) {
    case Loaded::absent:
        return status_key_missing;
    case Loaded::unreadable:
        return status_bad_store;
    case Loaded::ok:
        break;
    }
    auto found = open.store.find(fold(key));
    if (found == open.store.end())
        return status_key_missing;
    if (!found->is_object())
        return status_bad_store;
    open.values = &*found;
    return status_ok;
}

} // namespace

std::uint32_t LinuxPlatform::get_value(const std::u16string& key, const std::u16string& name, StoredValue& out)
{
    if (is_game_client_key(key))
        return wine_get_value(key, name, out);
    try {
        std::lock_guard lock(s_store_mutex);
        OpenKey open;
        if (std::uint32_t status = open_key(*this, key, open); status != status_ok)
            return status;
        auto value = open.values->find(fold(name));
        if (value == open.values->end())
            return status_value_missing;
        if (!value->is_object())
            return status_bad_store;
        auto type = value->find("type");
        auto data = value->find("data");
        if (type == value->end() || !type->is_string() || data == value->end() || !data->is_string())
            return status_bad_store;
        auto units = decode_units(data->get_ref<const std::string&>());
        if (!units)
            return status_bad_store;
        out.type = type->get_ref<const std::string&>() == "string" ? ValueType::string : ValueType::other;
        out.text = std::move(*units);
        return status_ok;
    } catch (...) {
        return status_bad_store;
    }
}

std::uint32_t LinuxPlatform::set_value(const std::u16string& key, const std::u16string& name, const StoredValue& value)
{
    if (is_game_client_key(key))
        return wine_set_value(key, name, value);
    try {
        std::lock_guard lock(s_store_mutex);
        auto files = store_files(*this);
        if (!files)
            return status_write_fault;
        nlohmann::json store = nlohmann::json::object();
        // An unreadable store is left as it is rather than replaced by one holding only this value.
        if (load_store(*files, store) == Loaded::unreadable)
            return status_bad_store;
        auto& values = store[fold(key)];
        if (values.is_null())
            values = nlohmann::json::object();
        if (!values.is_object())
            return status_bad_store;
        values[fold(name)] = {
            {"type", value.type == ValueType::string ? "string" : "other"},
            {"data", encode_units(value.text)},
        };
        return save_store(*this, *files, store) ? status_ok : status_write_fault;
    } catch (...) {
        return status_write_fault;
    }
}

std::uint32_t LinuxPlatform::delete_value(const std::u16string& key, const std::u16string& name)
{
    if (is_game_client_key(key))
        return wine_delete_value(key, name);
    try {
        std::lock_guard lock(s_store_mutex);
        OpenKey open;
        if (std::uint32_t status = open_key(*this, key, open); status != status_ok)
            return status;
        if (open.values->erase(fold(name)) == 0)
            return status_value_missing;
        return save_store(*this, open.files, open.store) ? status_ok : status_write_fault;
    } catch (...) {
        return status_write_fault;
    }
}

} // namespace kd::platform
