#pragma once
// The OpenSSL client context of a TLS connection: peer verification against
// the system's store and the trust's extra anchors. Includes Asio's SSL
// headers: for .cpp files of net/ only.

#include <boost/asio/ssl/context.hpp>

#include <memory>

#include "net/tls_trust.h"

namespace varn::net::detail {

// Throws URLTransportError (secureConnectionFailed) for an anchor that is no
// readable certificate.
std::unique_ptr<boost::asio::ssl::context> makeClientTlsContext(const TlsTrust& trust);

}  // namespace varn::net::detail
