#include "platform/linux/linux_platform.h"

#include "common/text_keys.h"
#include "platform/linux/lookup.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// The single-instance guard: a Unix socket named after the guard in the runtime folder. A process that
// finds a listener there signals it by connecting; otherwise it binds the socket itself. The check and
// the bind happen under an flock on a lock file beside the socket, so two processes starting together
// cannot both become the first, and a socket left behind by a process that died (nobody listens; the
// connect is refused) is taken over. The listener, like the Windows event it stands for, exists as long
// as its process.
namespace kd::platform {

namespace {

Error socket_error(std::string_view what, const Path& path, int error)
{
    std::string detail(what);
    if (!path.empty())
        detail += " " + path.string();
    const char* text = ::strerrordesc_np(error);
    detail += ": " + (text ? std::string(text) : "errno " + std::to_string(error));
    return fail(keys::disk, std::move(detail));
}

// $XDG_RUNTIME_DIR when it is set and is what the XDG rules promise (a folder of this user that nobody
// else may enter), else the private temporary folder.
Result<Path> runtime_dir(LinuxPlatform& platform)
{
    if (auto runtime = platform.env("XDG_RUNTIME_DIR"); runtime && runtime->starts_with('/')) {
        lookup::Fd folder(::open(runtime->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info {};
        if (folder.get() >= 0 && ::fstat(folder.get(), &info) == 0 && S_ISDIR(info.st_mode)
            && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0)
            return Path(*runtime);
    }
    return platform.temp_dir();
}

Result<sockaddr_un> socket_address(const Path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path)
        return fail(keys::disk, "single-instance socket path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

} // namespace

Result<SingleInstance> LinuxPlatform::claim_instance(const std::string& name)
{
    auto folder = runtime_dir(*this);
    if (!folder)
        return std::move(folder).error();
    const Path socket_path = *folder / name;
    const Path lock_path = *folder / (name + ".lock");
    auto address = socket_address(socket_path);
    if (!address)
        return std::move(address).error();

    lookup::Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (lock.get() < 0)
        return socket_error("open", lock_path, errno);
    // Held only for the check and the bind, which take no time; released when `lock` closes.
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            return socket_error("lock", lock_path, errno);

    lookup::Fd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (peer.get() < 0)
        return socket_error("socket", {}, errno);
    const auto* raw = reinterpret_cast<const sockaddr*>(&*address);
    // A full backlog (EAGAIN) means the holder has signals pending already; this start merges into them.
    if (::connect(peer.get(), raw, sizeof *address) == 0 || errno == EAGAIN)
        return SingleInstance{InstanceClaim::signalled, Handle()};
    if (errno != ECONNREFUSED && errno != ENOENT)
        return socket_error("connect", socket_path, errno);

    struct stat info {};
    if (::lstat(socket_path.c_str(), &info) == 0) {
        // Only a socket left behind is replaced; anything else at that name is not ours to remove.
        if (!S_ISSOCK(info.st_mode))
            return fail(keys::disk, "not a socket: " + socket_path.string());
        if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
            return socket_error("remove", socket_path, errno);
    }
    lookup::Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0)
        return socket_error("socket", {}, errno);
    if (::bind(listener.get(), raw, sizeof *address) != 0)
        return socket_error("bind", socket_path, errno);
    if (::listen(listener.get(), SOMAXCONN) != 0)
        return socket_error("listen", socket_path, errno);
    return SingleInstance{InstanceClaim::first, Handle(listener.release())};
}

Status LinuxPlatform::wait_instance_signal(const Handle& listener)
{
    const int fd = static_cast<int>(listener.native());
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return socket_error("wait for instances", {}, errno);
        }
        if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return fail(keys::disk, "the single-instance socket was shut down");
        bool signalled = false;
        for (;;) {
            int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    break;
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return socket_error("accept an instance", {}, errno);
            }
            lookup::Fd owned(connection);
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer
                && peer.uid == ::geteuid())
                signalled = true;
        }
        if (signalled)
            return {};
    }
}

} // namespace kd::platform
