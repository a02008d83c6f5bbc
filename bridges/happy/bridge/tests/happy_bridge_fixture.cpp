/*
 * Wires a bridge, its client and its HTTP session to the scripted service on one io_context, which
 * runs only while a helper here turns it. A test fills the service with sealed sessions and
 * messages, then connects, bootstraps and pushes frames; waits go through until(), which turns the
 * loop until a condition holds and then lets it settle. Events reach the shared `events` list only
 * after subscribe() has spawned the collector, so push(), which waits for that list to grow, needs
 * subscribe() first.
 */
#include "bridges/happy/bridge/tests/happy_bridge_fixture.h"
#include "support/json_library.h"

#include "crypto/box.h"
#include "domain/host_descriptor.h"
#include "support/base64.h"
#include "support/tests/async_test_support.h"

namespace varn::happy::testing {

// run() keeps its result in a std::optional<T>, which cannot hold void, so a void task is wrapped
// in one that yields true. What the inner task throws passes through the co_await to run().
support::Task<bool> completesVoid(support::Task<void> task) {
  co_await std::move(task);
  co_return true;
}

BridgeFixture::BridgeFixture() {
  net::HTTPSessionConfiguration config;
  config.trust = service.trust();
  config.clock = clock;
  session = net::HTTPSession::make(ioc.get_executor(), config);
  secret = support::Bytes(32);
  // Byte i is 7 + 13i cut to eight bits: 7, 20, 33, and at i = 20 the sum 267 becomes 11. As 13 is
  // odd, the 32 bytes all differ, so a shifted or truncated key would show.
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(7 + i * 13);
  client = HappyClient::make(service.origin(), secret, std::nullopt, session, clock);
  domain::HostDescriptor descriptor{"host-1", "Happy", domain::PairingPayload{domain::pairing::HappySecret{
                                                           support::base64Encode(secret)}},
                                    true};
  bridge = HappyBridge::make(ioc.get_executor(), descriptor, client, std::nullopt,
                             [](const std::string& project) -> std::optional<std::string> { return project; },
                             options());
}

BridgeFixture::~BridgeFixture() {
  // Disconnecting comes first, while the loop, the service and the collector are still there to
  // carry it out. It acts on whatever `bridge` holds now, which may be one a test put in place of
  // the first.
  if (bridge) runVoid(bridge->disconnect());
  collector.cancel();
  bridge.reset();
  client.reset();
  session.reset();
  service.closeSockets();
  // Lets cancelled coroutines and closed sockets run to their end while the members they refer to
  // still exist; the collector writes to `events` through `this`.
  settle();
}

HappyBridge::Options BridgeFixture::options() const {
  HappyBridge::Options options;
  options.socket = HappySocket::Options{service.trust(), clock};
  options.clock = clock;
  options.home = "/home/me";
  return options;
}

std::string BridgeFixture::seal(const support::Json& document, const SessionEncryption& with) const {
  return support::base64Encode(with.seal(support::asBytes(support::writeJson(document))));
}

std::string BridgeFixture::wrapped(const support::Bytes& dataKey) const {
  support::Bytes bytes{0x00};
  // The public key comes from this fixture's client, so the bundle is one that client can unwrap.
  const support::Bytes bundle = crypto::boxSeal(dataKey, client->contentKeypair().publicKey);
  bytes.insert(bytes.end(), bundle.begin(), bundle.end());
  return support::base64Encode(bytes);
}

namespace {

support::Json sessionRecord(const BridgeFixture& f, const std::string& id, const support::Json& metadata,
                            const std::optional<support::Json>& agentState, std::optional<std::int64_t> version,
                            const SessionEncryption& with) {
  support::Json record{{"id", id},       {"seq", 0},          {"active", true},
                       {"createdAt", 1}, {"updatedAt", 2000}, {"metadata", f.seal(metadata, with)}};
  // An absent state or version leaves its key out of the record altogether, rather than writing
  // null.
  if (agentState) record["agentState"] = f.seal(*agentState, with);
  if (version) record["agentStateVersion"] = *version;
  return record;
}

}  // namespace

void BridgeFixture::addSession(const std::string& id, const support::Json& metadata,
                               std::optional<support::Json> agentState, std::optional<std::int64_t> version) {
  service.addSession(sessionRecord(*this, id, metadata, agentState, version, encryption()));
}

void BridgeFixture::addDataKeySession(const std::string& id, const support::Bytes& dataKey,
                                      const support::Json& metadata, std::optional<support::Json> agentState,
                                      std::optional<std::int64_t> version) {
  // The key that seals the documents must be the one wrapped in the record, or the bridge would
  // unwrap a key that opens neither of them.
  support::Json record = sessionRecord(*this, id, metadata, agentState, version, SessionEncryption::dataKey(dataKey));
  record["dataEncryptionKey"] = wrapped(dataKey);
  service.addSession(std::move(record));
}

support::Json BridgeFixture::message(const std::string& id, std::int64_t seq, const support::Json& document,
                                     const SessionEncryption& with) const {
  // The time grows with the sequence number, a millisecond each: seq 42 gives 1'700'000'000'042.
  return support::Json{{"id", id},
                       {"seq", seq},
                       {"createdAt", 1'700'000'000'000 + seq},
                       {"content", {{"t", "encrypted"}, {"c", seal(document, with)}}}};
}

void BridgeFixture::addMessage(const std::string& sessionID, const std::string& id, std::int64_t seq,
                               const support::Json& document) {
  service.addMessage(sessionID, message(id, seq, document));
}

std::string BridgeFixture::eventFrame(const std::string& name, const support::Json& payload) {
  // "42" is the Socket.IO prefix of an event message; the name and the payload follow as a JSON
  // array.
  return "42" + support::writeJson(support::Json::array({name, payload}));
}

std::string BridgeFixture::updateFrame(std::optional<std::int64_t> seq, const support::Json& body) {
  support::Json payload{{"body", body}};
  if (seq) payload["seq"] = *seq;
  return eventFrame("update", payload);
}

void BridgeFixture::push(const std::string& frame) {
  // The count is taken before sending, so an event that arrives at once still counts. A frame that
  // causes no event runs into the bound of until() and fails the test.
  const std::size_t before = events.size();
  service.sendToSockets(frame);
  until([&] { return events.size() > before; });
}

void BridgeFixture::subscribe() {
  // The stream belongs to the bridge held at this moment, so a test that replaces `bridge` has to
  // do so before subscribing.
  auto stream = std::make_shared<support::AsyncStream<domain::SyncEvent>>(bridge->events());
  collector = support::spawn(ioc.get_executor(), [this, stream]() -> support::Task<void> {
    for (;;) {
      std::optional<domain::SyncEvent> event = co_await stream->next();
      if (!event) co_return;
      events.push_back(std::move(*event));
    }
  });
  settle();
}

void BridgeFixture::connect() {
  runVoid(bridge->connect());
  until([&] { return bridge->state() == domain::ConnectionState::online; });
}

domain::TolmSnapshot BridgeFixture::bootstrap() { return run(bridge->bootstrap()); }

void BridgeFixture::runVoid(support::Task<void> task) { run(completesVoid(std::move(task))); }

bool BridgeFixture::until(const std::function<bool()>& condition) {
  // Only a hang reaches the bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The condition is checked before the loop turns, so one that already holds costs only the
  // settling. The deadline is on the real clock because the manual one does not move by itself.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "condition not reached in 120 s";
      return false;
    }
    // An io_context that ran out of work stays stopped, and run_one_for would then return at once
    // without running handlers posted later.
    ioc.restart();
    ioc.run_one_for(std::chrono::milliseconds(5));
  }
  settle();
  return true;
}

void BridgeFixture::settle() {
  // Ends after three pumps in a row that return 0; any other result starts the count again.
  // Results of 2, 0, 0, 1, 0, 0, 0 take seven rounds.
  for (int quiet = 0; quiet < 3;) quiet = support::testing::pump(ioc) == 0 ? quiet + 1 : 0;
}

std::vector<domain::SyncEvent> BridgeFixture::flatEvents() const {
  std::vector<domain::SyncEvent> flat;
  for (const domain::SyncEvent& event : events) {
    if (const auto* record = event.as<domain::sync_event::Record>()) {
      // A record is replaced in place by its events, so the order is kept; only one level is
      // opened.
      flat.insert(flat.end(), record->record.events.begin(), record->record.events.end());
    } else {
      flat.push_back(event);
    }
  }
  return flat;
}

std::vector<ServiceRequest> BridgeFixture::requestsTo(const std::string& path) const {
  std::vector<ServiceRequest> found;
  for (const ServiceRequest& request : service.requests()) {
    // The path is compared whole and carries no query; tests read the query from the request's
    // `target`.
    if (request.path == path) found.push_back(request);
  }
  return found;
}

}  // namespace varn::happy::testing
