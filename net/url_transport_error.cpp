/*
 * Sorts a Boost error code into one URL-loading error through a chain of tests in which the first
 * match wins, single codes before whole categories.
 */
#include "net/url_transport_error.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

namespace varn::net {

URLTransportError urlTransportErrorFrom(const boost::system::error_code& ec, bool deadlinePassed) {
  namespace error = boost::asio::error;
  namespace beast = boost::beast;
  using E = URLTransportError;
  const std::string message = ec.message();
  // Tested before `ec` is looked at, so a caller may pass an empty code with `deadlinePassed` set.
  if (deadlinePassed) return E::url(E::timedOut, "The request timed out.");
  if (ec == error::operation_aborted) return E::url(E::cancelled, "cancelled");
  if (ec == beast::error::timeout) return E::url(E::timedOut, message);
  if (ec == error::host_not_found || ec == error::host_not_found_try_again || ec == error::no_data ||
      ec == error::service_not_found) {
    return E::url(E::cannotFindHost, message);
  }
  if (ec == error::no_recovery) return E::url(E::dnsLookupFailed, message);
  // The system's own connect time-out lands here as -1004; only Beast's timer or the caller's
  // deadline gives -1001.
  if (ec == error::connection_refused || ec == error::timed_out || ec == error::host_unreachable) {
    return E::url(E::cannotConnectToHost, message);
  }
  if (ec == error::network_unreachable || ec == error::network_down) return E::url(E::notConnectedToInternet, message);
  // `closed` belongs to the WebSocket category tested below, so it must be caught here or a closed
  // connection would become -1011.
  if (ec == error::eof || ec == error::connection_reset || ec == error::connection_aborted ||
      ec == error::broken_pipe || ec == error::not_connected || ec == beast::websocket::error::closed ||
      ec == boost::asio::ssl::error::stream_truncated) {
    return E::url(E::networkConnectionLost, message);
  }
  if (ec.category() == error::get_ssl_category()) {
    if (ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
      return E::url(E::serverCertificateUntrusted, message);
    }
    return E::url(E::secureConnectionFailed, message);
  }
  // The enumerators only serve to fetch their categories; a declined upgrade, for example, matches
  // and gives -1011.
  if (ec.category() == beast::websocket::make_error_code(beast::websocket::error::closed).category() ||
      ec.category() == beast::http::make_error_code(beast::http::error::end_of_stream).category()) {
    return E::url(E::badServerResponse, message);
  }
  // A code that reports success also ends here, as -1.
  return E::url(E::unknown, message);
}

}  // namespace varn::net
