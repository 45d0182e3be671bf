/*
 * Carries out the socket calls on POSIX descriptors, held as Socket and narrowed back to int for
 * each system call. Accepted sockets come from the listening one, and the caller closes either
 * kind with close_socket(). The stop signal is a descriptor too, so one wait_readable() call can
 * watch it beside connections. Failures leave their reason in errno, so last_error() has to run
 * before another call changes it.
 */
#include "host/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <vector>

namespace kd::host::net {

Socket listen_loopback(std::uint16_t port, std::uint16_t& bound, std::string& error)
{
    static std::once_flag sigpipe_once;
    // TLS writes go through write(), which would raise SIGPIPE on a connection the client dropped.
    std::call_once(sigpipe_once, [] { std::signal(SIGPIPE, SIG_IGN); });

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "socket: " + last_error();
        return no_socket;
    }
    if (port != 0) {
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The text is built before close(), which may overwrite errno.
        error = "bind 127.0.0.1:" + std::to_string(port) + ": " + last_error();
        ::close(fd);
        return no_socket;
    }
    // getsockname() has rewritten address, so for port 0 this is the port the system picked.
    bound = ntohs(address.sin_port);
    return fd;
}

Socket accept_connection(Socket listening)
{
    // The flag sets close-on-exec as the descriptor is made, leaving no moment in which another
    // thread's fork and exec could pass it on.
    int fd = ::accept4(static_cast<int>(listening), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return no_socket;
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

void close_socket(Socket socket)
{
    ::close(static_cast<int>(socket));
}

void shutdown_socket(Socket socket)
{
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

long receive_some(Socket socket, char* buffer, std::size_t size)
{
    long got = 0;
    do
        got = ::recv(static_cast<int>(socket), buffer, size, 0);
    while (got < 0 && errno == EINTR);
    return got;
}

long send_some(Socket socket, const char* bytes, std::size_t size)
{
    long sent = 0;
    do
        sent = ::send(static_cast<int>(socket), bytes, size, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
}

int wait_readable(std::span<const Socket> sockets, int timeout_ms, std::span<bool> ready)
{
    std::vector<pollfd> entries;
    for (Socket socket : sockets)
        entries.push_back({static_cast<int>(socket), POLLIN, 0});
    int count = 0;
    do
        count = ::poll(entries.data(), entries.size(), timeout_ms);
    while (count < 0 && errno == EINTR);
    // poll() reports hang-ups and errors unasked, so any event counts as ready and the next
    // receive tells which it was. On a timeout or failure every entry becomes false. ready needs
    // at least as many elements as sockets.
    for (std::size_t i = 0; i < entries.size(); ++i)
        ready[i] = count > 0 && entries[i].revents != 0;
    return count;
}

StopSignal::StopSignal()
{
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Both members hold one descriptor, which is why the destructor closes only m_read.
    if (fd >= 0)
        m_read = m_write = fd;
}

StopSignal::~StopSignal()
{
    if (m_read != no_socket)
        ::close(static_cast<int>(m_read));
}

void StopSignal::signal()
{
    // An eventfd takes an eight-byte integer and adds it to its counter. Nothing here reads the
    // counter back, so it stays above zero and the descriptor stays readable.
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(static_cast<int>(m_write), &one, sizeof one);
}

const char* tls_loopback_name()
{
    return "127.0.0.1";
}

std::string last_error()
{
    return std::strerror(errno);
}

} // namespace kd::host::net
