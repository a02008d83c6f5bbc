/*
 * Reduces URLs to bare HTTPS origins, builds authorised requests from them, and loads answers with
 * transport errors sorted for the relay client. Both origin functions share originOf and differ
 * only in the scheme test.
 */
#include "relay/detail/relay_http.h"

#include <limits>

#include "net/url_transport_error.h"
#include "relay/relay_transport_error.h"
#include "support/url.h"

namespace varn::relay::detail {

namespace {

std::optional<std::string> originOf(std::string_view url, bool strict) {
  const auto parsed = support::Url::parse(url);
  if (!parsed) return std::nullopt;
  // The strict test reads the raw text, so "HTTPS:" fails it; the other compares the parsed
  // scheme.
  if (strict ? !url.starts_with("https:") : (parsed->scheme != "https" && parsed->scheme != "wss")) {
    return std::nullopt;
  }
  if (!parsed->host || parsed->host->empty() || parsed->user || parsed->password || parsed->percentEncodedQuery ||
      parsed->fragment) {
    return std::nullopt;
  }
  if (!parsed->percentEncodedPath.empty() && parsed->percentEncodedPath != "/") return std::nullopt;
  std::string origin = "https://";
  // A colon in the host means an IPv6 address, which needs brackets to keep its colons apart from
  // the port's.
  const bool ipv6 = parsed->host->find(':') != std::string::npos;
  origin += ipv6 ? "[" + *parsed->host + "]" : *parsed->host;
  if (parsed->port) origin += ":" + std::to_string(*parsed->port);
  return origin;
}

}  // namespace

std::optional<std::string> httpsOrigin(std::string_view url) { return originOf(url, false); }
std::optional<std::string> strictHttpsOrigin(std::string_view url) { return originOf(url, true); }

std::string appendPath(std::string_view base, std::initializer_list<std::string_view> segments) {
  std::string out(base);
  // Segments are joined as given, without escaping, so they must already be fit for a path.
  for (const auto segment : segments) {
    out += '/';
    out += segment;
  }
  return out;
}

net::HTTPRequest makeRequest(std::string method, std::string url, std::string_view token, support::Duration timeout) {
  net::HTTPRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.add("Authorization", "Bearer " + std::string(token));
  request.timeout = timeout;
  return request;
}

support::Task<net::HTTPResponse> load(std::shared_ptr<net::HTTPSession> session, net::HTTPRequest request,
                                      std::size_t maxBody) {
  try {
    co_return co_await session->load(std::move(request), maxBody);
  } catch (const support::Error& e) {
    // Only the size error is translated; others reach the caller unchanged.
    if (e.is(net::HTTPClientError::bodyTooLarge)) raise(RelayTransportError::invalidResponse);
    throw;
  }
}

bool isURLError(const std::exception_ptr& error, long code) {
  // Rethrowing a null exception_ptr is undefined, so null is answered first.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const net::URLTransportError& e) {
    return e.isURL(code);
  } catch (...) {
    return false;
  }
}

support::Duration seconds(double value) {
  using D = std::chrono::duration<double>;
  // The negated comparison also sends NaN to the maximum, where the cast below would be undefined.
  if (!(value < D(support::Duration::max()).count())) return support::Duration::max();
  return std::chrono::duration_cast<support::Duration>(D(value));
}

}  // namespace varn::relay::detail
