#pragma once

#include "host/http_server.h"

// The loopback HTTP(S) peer of the tests: the shared host (tools/host/http_server.h, where its natural
// answers and the Reply script are described) with the test certificates for its TLS modes.
namespace kd::test {

using host::Header;
using host::Reply;
using host::ServedRequest;

enum class Tls {
    none,      // plain HTTP
    trusted,   // HTTPS with a leaf of the test authority (see test_certificates.h, trust_test_ca)
    untrusted, // HTTPS with a leaf of an authority nobody trusts
    other_name, // HTTPS with a leaf of the test authority that names another host than 127.0.0.1
};

class HttpServer : public host::HttpServer {
public:
    // Binds and starts accepting at once. Fails the test (ADD_FAILURE) and serves nothing when the
    // socket or the TLS context cannot be set up.
    explicit HttpServer(Tls tls = Tls::none);
};

} // namespace kd::test
