#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The few socket calls of the loopback host, over POSIX sockets (socket_posix.cpp) or Winsock
// (socket_windows.cpp). Sockets are plain numbers here; no_socket is none. Every socket is kept from child
// processes (close-on-exec, not inheritable).
namespace kd::host::net {

using Socket = std::intptr_t;
constexpr Socket no_socket = -1;

// A TCP socket listening on 127.0.0.1:port (0: any free port; a fixed port may reuse one in TIME_WAIT),
// with the port it got; no_socket and the reason on failure.
Socket listen_loopback(std::uint16_t port, std::uint16_t& bound, std::string& error);

// A connection waiting on the listening socket (TCP_NODELAY set), or no_socket.
Socket accept_connection(Socket listening);

void close_socket(Socket socket);
// Ends both directions, waking a thread blocked on the socket.
void shutdown_socket(Socket socket);

// Some bytes received (0: closed) or sent; negative on failure. Interrupted calls are retried, and a
// send to a peer that went away fails instead of raising a signal.
long receive_some(Socket socket, char* buffer, std::size_t size);
long send_some(Socket socket, const char* bytes, std::size_t size);

// Waits until one of the sockets is readable (or closed) or the time (ms, -1: no limit) is up: how many
// are, with ready[i] set for each; negative on failure.
int wait_readable(std::span<const Socket> sockets, int timeout_ms, std::span<bool> ready);

// A socket that becomes readable for good once signal() is called: the host's stop signal.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    bool valid() const { return m_read != no_socket; }
    Socket socket() const { return m_read; }
    void signal();

private:
    Socket m_read = no_socket;
    Socket m_write = no_socket;
};

// The name HTTPS clients reach the loopback host by: 127.0.0.1, or on Windows localhost (Schannel under Wine
// fails a certificate's name check against an IP address; the test certificates name both).
const char* tls_loopback_name();

// What the last failed call said.
std::string last_error();

} // namespace kd::host::net
