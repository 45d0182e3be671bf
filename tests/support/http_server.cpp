#include "support/http_server.h"

#include "support/test_certificates.h"

#include <gtest/gtest.h>

namespace kd::test {

namespace {

host::ServerOptions options_for(Tls tls)
{
    if (tls == Tls::none)
        return {};
    const Issuer issuer = tls == Tls::trusted ? Issuer::test_ca
        : tls == Tls::other_name              ? Issuer::test_ca_other_name
                                              : Issuer::untrusted;
    SSL_CTX* context = make_server_context(issuer);
    if (!context)
        ADD_FAILURE() << "test server: TLS context could not be made";
    return {.tls = context};
}

} // namespace

HttpServer::HttpServer(Tls tls) : host::HttpServer(options_for(tls))
{
    if (!setup_error().empty())
        ADD_FAILURE() << "test server: " << setup_error();
}

} // namespace kd::test
