/*
 * Carries out the same socket calls over Winsock, turning SOCKET handles into Socket numbers and
 * back at the edges. Winsock has to be started before a socket is made, so both listen_loopback()
 * and the StopSignal constructor go through started(), whichever runs first. The stop signal is a
 * real socket because WSAPoll() accepts nothing else, which lets wait_readable() watch it beside
 * connections. Failure reasons come from Winsock's per-thread error code, so last_error() belongs
 * on the failing thread, right after the failed call.
 */
#include "host/socket.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <vector>

namespace kd::host::net {

namespace {

// Winsock is started once for the process and left running until it ends.
bool started()
{
    // A local static is initialised once even when several threads arrive together; a failed start
    // is remembered as well and not tried again.
    static const bool ok = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

SOCKET native(Socket socket)
{
    return static_cast<SOCKET>(socket);
}

Socket own(SOCKET socket)
{
    // SOCKET is unsigned, so its failure value is mapped by name to the -1 that callers compare
    // with.
    return socket == INVALID_SOCKET ? no_socket : static_cast<Socket>(socket);
}

SOCKET new_socket(int type, int protocol)
{
    // The no-inherit flag applies from creation, so a child process started meanwhile by another
    // thread cannot receive the handle.
    return WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

} // namespace

Socket listen_loopback(std::uint16_t port, std::uint16_t& bound, std::string& error)
{
    if (!started()) {
        error = "WSAStartup: " + last_error();
        return no_socket;
    }
    SOCKET socket = new_socket(SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
        error = "socket: " + last_error();
        return no_socket;
    }
    // Windows lets a second socket bind a port in use unless told not to; SO_REUSEADDR here would mean
    // that, so a fixed port is claimed exclusively (a port in TIME_WAIT still binds).
    BOOL on = TRUE;
    ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    int length = sizeof address;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(socket, 64) != 0
        || ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The text is built before closesocket(), which may replace the error code.
        error = "bind 127.0.0.1:" + std::to_string(port) + ": " + last_error();
        ::closesocket(socket);
        return no_socket;
    }
    // For port 0 this is the port the system chose, written into address by getsockname().
    bound = ntohs(address.sin_port);
    return own(socket);
}

Socket accept_connection(Socket listening)
{
    SOCKET socket = ::accept(native(listening), nullptr, nullptr);
    if (socket == INVALID_SOCKET)
        return no_socket;
    // Accepted sockets inherit the listening socket's attributes, not its no-inherit flag.
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    BOOL on = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return own(socket);
}

void close_socket(Socket socket)
{
    ::closesocket(native(socket));
}

void shutdown_socket(Socket socket)
{
    ::shutdown(native(socket), SD_BOTH);
}

long receive_some(Socket socket, char* buffer, std::size_t size)
{
    // recv() takes an int length, so a request is capped at 1 << 30 bytes: asking for 3 GiB yields
    // at most 1 GiB per call, and the count also fits the 32-bit long of Windows.
    return ::recv(native(socket), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
}

long send_some(Socket socket, const char* bytes, std::size_t size)
{
    // The cap of receive_some() applies here too; the result can be less than size, and the caller
    // goes on from there.
    return ::send(native(socket), bytes, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
}

int wait_readable(std::span<const Socket> sockets, int timeout_ms, std::span<bool> ready)
{
    std::vector<WSAPOLLFD> entries;
    for (Socket socket : sockets)
        entries.push_back({native(socket), POLLRDNORM, 0});
    int count = WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), timeout_ms);
    // revents also carries hang-ups and errors, so a closed connection counts as ready. With a
    // count of zero or below, every entry is set to false.
    for (std::size_t i = 0; i < entries.size(); ++i)
        ready[i] = count > 0 && entries[i].revents != 0;
    return count;
}

// A datagram socket on loopback that sends itself one datagram, which stays unread: readable for good.
StopSignal::StopSignal()
{
    if (!started())
        return;
    SOCKET socket = new_socket(SOCK_DGRAM, IPPROTO_UDP);
    if (socket == INVALID_SOCKET)
        return;
    // The port stays zero, so bind() picks a free one and getsockname() fills it in. Connecting
    // the socket to that same address makes a plain send() arrive at itself and keeps out
    // datagrams from other senders.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(socket);
        return;
    }
    // Set only after every step has succeeded, so valid() stays false on any earlier return. Both
    // members name one socket, closed once by the destructor.
    m_read = m_write = own(socket);
}

StopSignal::~StopSignal()
{
    if (m_read != no_socket)
        ::closesocket(native(m_read));
}

void StopSignal::signal()
{
    const char one = 1;
    ::send(native(m_write), &one, 1, 0);
}

const char* tls_loopback_name()
{
    return "localhost";
}

std::string last_error()
{
    // Read first, because FormatMessageA() can change the thread's error code.
    const int code = WSAGetLastError();
    char text[256] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    // System messages end in a line break, trimmed here so the text can sit inside a longer one.
    // When no message is found length is 0, and code 10048 gives just "error 10048".
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' '))
        --length;
    return "error " + std::to_string(code) + (length ? ": " + std::string(text, length) : std::string());
}

} // namespace kd::host::net
