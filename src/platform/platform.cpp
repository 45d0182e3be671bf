/*
 * Keeps the one installed platform object and forwards the work of Handle and File to it, so those
 * types carry just a native number and no system calls. install must come before the first call
 * that reaches current, which includes closing a valid Handle.
 */
#include "platform/platform.h"

#include <cstdlib>

namespace kd::platform {

namespace {
Platform* s_platform = nullptr;
}

Platform& current()
{
    // Using the layer before start-up installed it is a programming error.
    if (!s_platform)
        std::abort();
    return *s_platform;
}

void install(Platform* platform)
{
    // Only the pointer is kept and nothing here deletes it, so the object must outlive its users.
    s_platform = platform;
}

Handle& Handle::operator=(Handle&& other) noexcept
{
    // Without this test, a move onto itself would close the handle.
    if (this != &other) {
        reset();
        m_native = std::exchange(other.m_native, -1);
    }
    return *this;
}

Handle::~Handle()
{
    reset();
}

void Handle::reset()
{
    // The member becomes -1 before the close, so a repeated reset does nothing.
    if (m_native != -1)
        current().close_native(std::exchange(m_native, -1));
}

Result<std::size_t> File::read(std::span<std::byte> buffer)
{
    return current().read(m_handle.native(), buffer);
}

Status File::write(std::span<const std::byte> bytes)
{
    return current().write(m_handle.native(), bytes);
}

Status File::write(std::string_view bytes)
{
    return write(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

Status File::flush()
{
    return current().flush(m_handle.native());
}

Status File::seek(std::uint64_t offset)
{
    return current().seek(m_handle.native(), offset);
}

Result<FileInfo> File::info()
{
    return current().info(m_handle.native());
}

} // namespace kd::platform

namespace kd::platform {

bool same_file_unchanged(const FileInfo& a, const FileInfo& b)
{
    return a.kind == b.kind && a.device == b.device && a.file_id == b.file_id && a.size == b.size
        && a.change_time == b.change_time;
}

} // namespace kd::platform
