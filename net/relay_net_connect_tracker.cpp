/*
 * Derives the correlation key, the TLS flag and the host from the endpoint once, at construction,
 * then turns the connect callbacks into records. The callbacks meet in two phase flags: the first
 * challenge sets one, the opening sets the other, and a completion with an error logs only while
 * the socket has not opened. The DNS probe touches neither flag.
 */
#include "net/relay_net_connect_tracker.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/url/parse.hpp>

#include <vector>

#include "net/relay_net_connect_log.h"
#include "observability/logger.h"
#include "support/task_handle.h"
#include "support/text.h"

namespace varn::net {

using observability::public_;

namespace {

constexpr std::size_t corrCharacters = 12;


std::optional<std::string> corrFor(std::string_view endpoint) {
  auto parsed = boost::urls::parse_uri_reference(endpoint);
  if (!parsed) return std::nullopt;
  std::optional<std::string> last;
  for (const auto segment : parsed->segments()) {
    // Each non-empty segment overwrites the one before, so the empty segment after a trailing
    // slash does no harm: "/relay/abc/" gives "abc".
    if (!segment.empty()) last = std::string(segment);
  }
  if (!last) return std::nullopt;
  return std::string(support::graphemePrefix(*last, corrCharacters));
}

bool schemeIsTLS(std::string_view endpoint) {
  auto parsed = boost::urls::parse_uri_reference(endpoint);
  if (!parsed || !parsed->has_scheme()) return false;
  // Schemes are case-insensitive, so "WSS" counts as TLS too, while "https" does not.
  return support::toLowercase(parsed->scheme()) == "wss";
}

std::optional<std::string> hostOf(std::string_view endpoint) {
  auto parsed = boost::urls::parse_uri_reference(endpoint);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  std::string host = parsed->host_address();  // an IPv6 literal without brackets
  if (host.empty()) return std::nullopt;
  return host;
}

}  // namespace

RelayNetConnectTracker::TransportStage RelayNetConnectTracker::classify(const URLTransportError& error) {
  if (!error.isURLError()) return TransportStage::other;
  switch (error.code()) {
    case URLTransportError::notConnectedToInternet:
    case URLTransportError::dnsLookupFailed:
    case URLTransportError::networkConnectionLost:
    case URLTransportError::cannotConnectToHost:
    case URLTransportError::cannotFindHost:
    case URLTransportError::timedOut:
      return TransportStage::network;
    case URLTransportError::cancelled:
      return TransportStage::cancelled;
    default:
      break;
  }
  // Both ends belong to the range: -1200 and -1206 are tls, -1207 is other.
  if (error.code() >= -1206 && error.code() <= -1200) return TransportStage::tls;
  return TransportStage::other;
}

// The later initialisers read `endpoint_`, since the parameter has been moved from. Members are
// initialised in declaration order, so `endpoint_` must stay declared before the three derived
// from it.
RelayNetConnectTracker::RelayNetConnectTracker(std::string endpoint)
    : endpoint_(std::move(endpoint)),
      corr_(corrFor(endpoint_)),
      isTLS_(schemeIsTLS(endpoint_)),
      host_(hostOf(endpoint_)) {}

void RelayNetConnectTracker::probeDNS(const support::Executor& executor) const {
  if (!host_) return;
  // Copies the host and the key instead of capturing `this`, because the detached probe may
  // outlast the tracker.
  support::spawn(executor, [host = *host_, corr = corr_]() -> support::Task<void> {
    std::optional<std::vector<std::string>> ips;
    try {
      boost::asio::ip::tcp::resolver resolver(co_await boost::asio::this_coro::executor);
      const auto results = co_await resolver.async_resolve(host, "", boost::asio::use_awaitable);
      std::vector<std::string> texts;
      for (const auto& entry : results) {
        boost::system::error_code ignored;
        std::string text = entry.endpoint().address().to_string(ignored);
        if (!ignored) texts.push_back(std::move(text));
      }
      if (!texts.empty()) ips = std::move(texts);
    } catch (const std::exception& e) {
      // Cancellation is passed on, so a stopped probe writes no record; after any other failure
      // `ips` stays empty and the record says "resolve_failed".
      if (support::isCancellation(e)) throw;
    }
    RelayNetConnectLog::dnsResolved(host, ips, corr);
  });
}

void RelayNetConnectTracker::challengeReceived(bool serverTrust) {
  {
    std::lock_guard lock(mutex_);
    // The flag is set by whichever challenge comes first, so after one without server trust a
    // later one with it writes nothing.
    if (phase_.tcpSignalled) return;
    phase_.tcpSignalled = true;
  }
  if (serverTrust) {
    RelayNetConnectLog::logger().info("relay.connect.tcpConnected", corr_, {{"url", public_(RelayNetConnectLog::hostPath(endpoint_))}});
  }
}

void RelayNetConnectTracker::opened(const std::optional<std::string>& protocol) {
  {
    std::lock_guard lock(mutex_);
    // Set before the records are written, so a failure that completes from now on is left
    // unlogged.
    phase_.opened = true;
  }
  if (isTLS_) RelayNetConnectLog::tlsHandshake(true, std::nullopt, corr_);
  observability::LogFields fields{{"ok", public_("true")}};
  if (protocol) fields.emplace("proto", public_(*protocol));
  RelayNetConnectLog::logger().info("relay.connect.wsUpgrade", corr_, std::move(fields));
}

void RelayNetConnectTracker::completed(const URLTransportError* error) {
  if (error == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    if (phase_.opened) return;
  }
  switch (classify(*error)) {
    case TransportStage::tls:
      RelayNetConnectLog::tlsHandshake(false, error->transportDescription(), corr_);
      break;
    case TransportStage::network:
      RelayNetConnectLog::logger().error("relay.connect.error", corr_, {{"err", public_("network: " + error->transportDescription())}});
      break;
    case TransportStage::other:
      RelayNetConnectLog::logger().warning("relay.connect.wsUpgrade", corr_,
                       {{"ok", public_("false")}, {"err", public_(error->transportDescription())}});
      break;
    // A cancelled connect is no failure and leaves no record.
    case TransportStage::cancelled:
      break;
  }
}

}  // namespace varn::net
