/*
 * Turns each request for a leg into an opened relay leg. The leg methods of
 * URLSessionRelayTransport fill a LegPlan, whose URL starts from wsURL, and pass it to openLeg,
 * which writes the role hello, starts a connection that reports to a new observation, and awaits
 * the leg's opening before returning it. RefreshableRelayTransport sits in front: for each leg
 * call it signs a token, has its factory build a transport around that token, and forwards the
 * request. The members are const and a plan belongs to one call, so concurrent openings do not
 * alter each other's plan.
 */
#include "connector/transport/relay_websocket_transport.h"
#include "support/json_library.h"

#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cctype>

#include "connector/transport/relay_frame_fifo.h"
#include "connector/transport/url_session_relay_leg.h"
#include "net/relay_net_connect_log.h"
#include "net/websocket_connection.h"
#include "pairing/agent_model_lane_wire.h"
#include "support/error.h"

namespace varn::connector {

namespace {

// The longest a leg's connection may take to open.
constexpr std::chrono::seconds relayLegOpenTimeout{60};

// The base goes through the redactor before it enters the detail. A suffix is added as it stands,
// so callers must pass only text that holds no token, such as a leg path.
[[noreturn]] void badRelayURL(std::string_view base, std::string_view suffix = {}) {
  std::string detail = net::RelayNetConnectLog::redactedEndpoint(base);
  if (!suffix.empty()) detail += " " + std::string(suffix);
  support::raise(RelayTransportError::badURL, std::move(detail));
}

std::vector<std::string> connectorLegSegments(const std::string& connectorID) {
  return {"connect", "connector", connectorID};
}

// For error details only: segments are joined without percent-encoding, so {"connect", "device",
// "a/b"} reads "connect/device/a/b" here while the leg URL encodes the last slash.
std::string joinedSegments(const std::vector<std::string>& segments) {
  std::string path;
  for (const auto& segment : segments) path += (path.empty() ? "" : "/") + segment;
  return path;
}

}  // namespace

// What differs between the kinds of leg. Each leg method sets the URL, hello, mode and timing
// itself; only the native read tracing is left at its default by legs other than data legs.
struct URLSessionRelayTransport::LegPlan {
  std::string url;
  std::map<std::string, std::string> hello;
  net::LegProbeMode mode = net::LegProbeMode::legacy;
  net::LegProbeTiming timing = net::LegProbeTiming::production();
  bool tracesNativeReads = false;
};

URLSessionRelayTransport::URLSessionRelayTransport(std::string baseURL, std::string connectorID, std::string token,
                                                   net::LegProbeMode legProbe, RelayWebSocketSettings settings)
    : baseURL_(std::move(baseURL)),
      connectorID_(std::move(connectorID)),
      token_(std::move(token)),
      legProbe_(legProbe),
      settings_(std::move(settings)) {}

net::LegProbeTiming URLSessionRelayTransport::primaryProbeTiming(net::LegProbeTiming timing) {
  // The timing was taken by value, so the longer round stays with the connector leg and the other
  // legs keep the settings' own round.
  timing.round = std::chrono::seconds(600);
  return timing;
}

std::string URLSessionRelayTransport::wsURL(std::string_view base, const std::vector<std::string>& segments,
                                            std::string_view token) {
  auto parsed = boost::urls::parse_uri(base);
  if (!parsed) badRelayURL(base);
  // The parse result is only a view into the base text; editing needs this owning copy.
  boost::urls::url url(*parsed);
  std::string scheme(url.scheme());
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme == "https" || scheme == "wss") {
    url.set_scheme("wss");
  } else if (scheme == "http" || scheme == "ws") {
    url.set_scheme("ws");
  } else {
    badRelayURL(base);
  }
  if (!url.has_authority() || url.host().empty()) badRelayURL(base);
  try {
    url.set_path_absolute(true);
    url.segments().assign(segments.begin(), segments.end());
    // Appending keeps the base's query items: "?a=1" becomes "?a=1&token=…", with the value
    // encoded as needed. The fragment goes afterwards because a WebSocket URL may not carry one.
    url.params().append({"token", token});
    url.remove_fragment();
  } catch (const std::exception&) {
    badRelayURL(base, joinedSegments(segments));
  }
  return std::string(url.buffer());
}

std::string URLSessionRelayTransport::roleHello(std::map<std::string, std::string> members, net::LegProbeMode mode) {
  // Probe members are merged last and overwrite a caller's member of the same name.
  for (auto& [key, value] : net::LegProbeCodec::roleFields(mode)) members[key] = value;
  try {
    nlohmann::json hello = nlohmann::json::object();
    for (const auto& [key, value] : members) hello[key] = value;
    // Serialising is where text that is not valid UTF-8 is detected; the library throws, and the
    // catch turns that into the transport's own error.
    return hello.dump();
  } catch (const nlohmann::json::exception&) {
    support::raise(RelayTransportError::badURL, "role hello");
  }
}

support::Task<std::shared_ptr<RelayLeg>> URLSessionRelayTransport::openLeg(LegPlan plan) const {
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  // Built before the connection is started, so a hello that cannot be written fails without any
  // network traffic.
  const std::string hello = roleHello(plan.hello, plan.mode);
  // The parse result is used unchecked, which relies on the plan's URL coming from wsURL, with or
  // without ticket items. A new leg method must keep to that.
  const auto path = boost::urls::parse_uri(plan.url)->path();
  // Both flags only describe the leg to its observation. The lane leg and both read relay v2 legs
  // count as "agent-model"; connector and device legs are "default".
  const bool agentModel = path.ends_with("/agent-model") || path.find("/read-v2/") != std::string::npos;
  const bool readV2Control = path.ends_with("/read-v2/control");
  auto observation = std::make_shared<RelayConnectionObservation>(agentModel ? "agent-model" : "default",
                                                                  plan.tracesNativeReads, readV2Control,
                                                                  settings_.observationReport, settings_.clock);
  net::WebSocketOptions options;
  // Read the attempt id here, while this function still holds the observation; the pointer is
  // moved into the leg below.
  options.headers = {{"X-Varn-Relay-Attempt", observation->attempt()}};
  options.maxMessageBytes = RelayFrameFIFO::maxMessageBytes;
  options.openTimeout = relayLegOpenTimeout;
  options.clock = settings_.clock;
  options.trust = settings_.trust;
  // The connection's own reports go to the leg's observation while it lives.
  const std::weak_ptr<RelayConnectionObservation> weak = observation;
  // The callbacks hold the observation weakly, so a connection that outlives its leg does not keep
  // the observation alive. Reaching this callback means the upgrade succeeded, hence the fixed
  // HTTP status 101.
  options.onOpened = [weak](const std::optional<std::string>&) {
    if (auto observed = weak.lock()) observed->webSocketOpened(101);
  };
  // Translates the connection's handshake times into the transaction form the observation takes:
  // resolving becomes the domain lookup, TLS the secure connection, and the start and end of the
  // upgrade become request start and response start.
  options.onHandshakeTiming = [weak](const net::WebSocketHandshakeTiming& timing) {
    auto observed = weak.lock();
    if (!observed) return;
    RelayConnectionObservation::TransactionMetrics metrics;
    metrics.domainLookupStart = timing.resolveStart;
    metrics.domainLookupEnd = timing.resolveEnd;
    metrics.connectStart = timing.connectStart;
    metrics.connectEnd = timing.connectEnd;
    metrics.secureConnectionStart = timing.tlsStart;
    metrics.secureConnectionEnd = timing.tlsEnd;
    metrics.requestStart = timing.upgradeStart;
    metrics.responseStart = timing.upgradeEnd;
    observed->nativeMetrics({metrics});
  };
  options.onClosed = [weak](std::uint16_t code) {
    if (auto observed = weak.lock()) observed->webSocketClosed(code);
  };
  options.onCompleted = [weak](std::exception_ptr error, std::optional<int> httpStatus) {
    if (auto observed = weak.lock()) observed->nativeCompleted(std::move(error), httpStatus);
  };
  auto connection = net::WebSocketConnection::start(executor, plan.url, std::move(options));
  auto leg = std::make_shared<URLSessionRelayLeg>(executor, std::move(connection), plan.mode, plan.timing,
                                                  std::move(observation), settings_.clock);
  // If opening throws, the error leaves through this coroutine and its reference to the leg is
  // dropped, so a caller never receives a leg that failed to open.
  co_await leg->open(support::toBytes(hello));
  co_return leg;
}

support::Task<std::shared_ptr<RelayLeg>> URLSessionRelayTransport::connectorLeg() {
  LegPlan plan;
  plan.url = wsURL(baseURL_, connectorLegSegments(connectorID_), token_);
  plan.hello.emplace("role", "connector");
  plan.mode = legProbe_;
  // The long round applies here alone; the probe mode is the one given to the constructor, as it
  // is for device legs.
  plan.timing = primaryProbeTiming(settings_.probeTiming);
  co_return co_await openLeg(std::move(plan));
}

support::Task<std::shared_ptr<RelayLeg>> URLSessionRelayTransport::agentModelConnectorLeg() {
  auto segments = connectorLegSegments(connectorID_);
  segments.emplace_back(pairing::AgentModelLaneWire::path);
  LegPlan plan;
  plan.url = wsURL(baseURL_, segments, token_);
  plan.hello.emplace("role", "connector");
  // Probing is on here whatever mode the constructor was given; the same holds for read relay v2
  // legs.
  plan.mode = net::LegProbeMode::enabled;
  plan.timing = settings_.probeTiming;
  co_return co_await openLeg(std::move(plan));
}

support::Task<std::shared_ptr<RelayLeg>> URLSessionRelayTransport::readRelayV2Leg(
    std::optional<ReadRelayV2Ticket> ticket) {
  auto segments = connectorLegSegments(connectorID_);
  segments.emplace_back(pairing::AgentModelLaneWire::relayV2Path);
  // The ticket alone decides the kind of leg: without one the path ends in "control" and the URL
  // gets no further query items.
  segments.emplace_back(ticket ? "data" : "control");
  LegPlan plan;
  plan.url = wsURL(baseURL_, segments, token_);
  if (ticket) {
    auto parsed = boost::urls::parse_uri(plan.url);
    if (!parsed) support::raise(RelayTransportError::legUnavailable);
    // The finished URL is reopened for editing so that the ticket items follow the token. The leg
    // ids are arbitrary text, and appending them as parameters encodes characters such as "&" that
    // would otherwise split the query.
    boost::urls::url withTicket(*parsed);
    try {
      withTicket.params().append({"conn", ticket->connID.text()});
      withTicket.params().append({"deviceLeg", ticket->deviceLeg});
      withTicket.params().append({"controlLeg", ticket->controlLeg});
    } catch (const std::exception&) {
      // A ticket that cannot be put into the URL is reported as an unavailable leg, not as a bad
      // base URL.
      support::raise(RelayTransportError::legUnavailable);
    }
    plan.url = std::string(withTicket.buffer());
  }
  plan.hello.emplace("role", "connector");
  plan.mode = net::LegProbeMode::enabled;
  plan.timing = settings_.probeTiming;
  plan.tracesNativeReads = ticket.has_value();
  co_return co_await openLeg(std::move(plan));
}

support::Task<std::shared_ptr<RelayLeg>> URLSessionRelayTransport::connectDevice(std::string deviceID) {
  LegPlan plan;
  // The connector id comes before the device id, since the path names the device within its
  // connector. The hello repeats the connector id but leaves out the device id.
  plan.url = wsURL(baseURL_, {"connect", "device", connectorID_, deviceID}, token_);
  plan.hello.emplace("role", "device");
  plan.hello.emplace("connectorID", connectorID_);
  plan.mode = legProbe_;
  plan.timing = settings_.probeTiming;
  co_return co_await openLeg(std::move(plan));
}

// --- refreshable -----------------------------------------------------------------------

RefreshableRelayTransport::RefreshableRelayTransport(std::string baseURL, std::string connectorID,
                                                     TokenSigner tokenSigner, net::LegProbeMode legProbe,
                                                     bool readRelayV2, MakeTransport makeTransport,
                                                     RelayWebSocketSettings settings)
    : baseURL_(std::move(baseURL)),
      connectorID_(std::move(connectorID)),
      legProbe_(legProbe),
      tokenSigner_(std::move(tokenSigner)),
      makeTransport_(makeTransport
                         ? std::move(makeTransport)
                         : MakeTransport([legProbe, settings = std::move(settings)](
                                             const std::string& base, const std::string& id, const std::string& token) {
                             // Runs once per request, so the captured settings are copied, not
                             // moved, and remain for the next leg. A factory supplied by the
                             // caller receives only the three strings; the probe mode and settings
                             // given to the constructor do not reach it.
                             return std::make_shared<URLSessionRelayTransport>(base, id, token, legProbe, settings);
                           })),
      supportsReadRelayV2_(readRelayV2) {}

std::string RefreshableRelayTransport::baseURL() const { return baseURL_; }

std::string RefreshableRelayTransport::connectorID() const { return connectorID_; }

// Nothing is cached: each call runs the signer again and lets its exception through.
std::string RefreshableRelayTransport::signToken() const { return tokenSigner_(); }

std::shared_ptr<RelayTransporting> RefreshableRelayTransport::inner() const {
  // Signing comes first, so when the signer throws no transport is made.
  return makeTransport_(baseURL_, connectorID_, signToken());
}

support::Task<std::shared_ptr<RelayLeg>> RefreshableRelayTransport::connectorLeg() {
  // The local pointer keeps the transport alive across the await, because the forwarded coroutine
  // goes on reading that object's members. Awaiting directly on a temporary held elsewhere would
  // lose this; the other leg methods follow the same pattern.
  auto transport = inner();
  co_return co_await transport->connectorLeg();
}

support::Task<std::shared_ptr<RelayLeg>> RefreshableRelayTransport::agentModelConnectorLeg() {
  auto transport = inner();
  co_return co_await transport->agentModelConnectorLeg();
}

support::Task<std::shared_ptr<RelayLeg>> RefreshableRelayTransport::readRelayV2Leg(
    std::optional<ReadRelayV2Ticket> ticket) {
  // Tested before signing, so a refused request costs no token. This flag is the gate: the wrapped
  // URLSessionRelayTransport reports no support for these legs, yet opens them when asked.
  if (!supportsReadRelayV2_) support::raise(RelayTransportError::legUnavailable);
  auto transport = inner();
  co_return co_await transport->readRelayV2Leg(std::move(ticket));
}

support::Task<std::shared_ptr<RelayLeg>> RefreshableRelayTransport::connectDevice(std::string deviceID) {
  auto transport = inner();
  co_return co_await transport->connectDevice(std::move(deviceID));
}

}  // namespace varn::connector
