/*
 * Builds a fresh verifying client context on each call and gives it to the caller.
 */
#include "net/detail/tls_client_context.h"

#include <boost/asio/buffer.hpp>

#include "net/url_transport_error.h"

namespace varn::net::detail {

std::unique_ptr<boost::asio::ssl::context> makeClientTlsContext(const TlsTrust& trust) {
  namespace ssl = boost::asio::ssl;
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  context->set_default_verify_paths();
  context->set_verify_mode(ssl::verify_peer);
  for (const auto& pem : trust.extraAnchorsPem) {
    boost::system::error_code ec;
    // The error-code overload lets a failure be rethrown as the toolkit's own error; one
    // unreadable anchor discards the whole context.
    context->add_certificate_authority(boost::asio::buffer(pem), ec);
    if (ec) {
      throw URLTransportError::url(URLTransportError::secureConnectionFailed, "unreadable trust anchor");
    }
  }
  return context;
}

}  // namespace varn::net::detail
