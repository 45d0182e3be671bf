#pragma once

#include "platform/platform.h"

#include <string>
#include <utility>

// Path lookup on Linux that never follows a link, at any component. Every file operation of the Linux
// platform acts on the last component relative to the folder descriptor this lookup reaches, so a link
// put in place of a folder on the path (also one the caller holds open) is refused, never followed.
namespace kd::platform::lookup {

// An owned descriptor of this layer. Move-only; closes in its destructor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) { }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

// The folder holding a path's last component, open as an O_PATH descriptor, and that component. A path
// without a last component (the file-system root, or an empty relative path) gives its own folder and ".".
struct Parent {
    Fd folder;
    std::string name;
};

// 0 and the parent, or the lookup's errno: ELOOP when a link stands on the way, ENOENT or ENOTDIR when a
// folder of the path is missing or is no folder. Relative paths start at the working folder.
int open_parent(const Path& path, Parent& out);

// Tests: looks paths up by a walk of single components (the way taken where the system lacks openat2)
// while set.
void use_component_walk_for_testing(bool on);

} // namespace kd::platform::lookup
