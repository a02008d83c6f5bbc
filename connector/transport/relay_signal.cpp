/*
 * Reads and writes the plain JSON signals exchanged beside the sealed traffic. Incoming bytes pass
 * through one object parser and then through member readers that treat a wrong type like a missing
 * key, so a strange optional field never rejects a hello. Outgoing documents are built as JSON
 * objects and share one writer style, apart from ping and pong, which come from the net layer. The
 * parser records the capabilities a device claims; the dependencies between the agent/model ones
 * are applied only when the acknowledgement is written. No state is kept between calls.
 */
#include "connector/transport/relay_signal.h"
#include "support/json_library.h"

#include "net/tolm_net_frame.h"
#include "pairing/agent_model_lane_wire.h"
#include "domain/paseo_plan_mode_wire.h"
#include "pairing/read_budget_wire.h"
#include "support/base64.h"
#include "support/json_fwd.h"

namespace varn::connector::RelaySignal {

namespace {

using support::Json;

constexpr support::JsonWriteStyle kSignalStyle{.pretty = false, .escapeSlashes = true};

// Malformed JSON and valid JSON of another kind, such as an array or a number, give the same empty
// answer, so callers need one test.
std::optional<Json> parseObject(support::ByteView bytes) {
  std::optional<Json> json = support::tryDecode([&] { return support::parseJson(support::toString(bytes)); });
  if (!json || !json->is_object()) return std::nullopt;
  return json;
}

std::optional<std::string> stringMember(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A flag counts only as the JSON string "1".
bool flagMember(const Json& object, std::string_view key) { return stringMember(object, key) == "1"; }

// The result is "1" or nothing, never another text: a device that sends "0" looks the same as one
// that sends no key.
std::optional<std::string> oneOrNone(const Json& object, std::string_view key) {
  if (flagMember(object, key)) return std::string("1");
  return std::nullopt;
}

support::Bytes write(const Json& document) { return support::toBytes(support::writeJson(document, kSignalStyle)); }

// Without a message the key is left out and not written as null. The version is the number 1,
// unlike the flags of a hello, which are strings.
support::Bytes refusal(std::string_view kind, std::optional<std::string_view> message) {
  Json document = Json::object();
  document["kind"] = kind;
  if (message) document["message"] = *message;
  document["v"] = 1;
  return write(document);
}

}  // namespace

// The members are compared by hand, so a field added to DeviceHello must be added here too, or two
// hellos that differ only in it count as equal.
bool operator==(const DeviceHello& a, const DeviceHello& b) {
  return a.publicKey == b.publicKey && a.deviceName == b.deviceName && a.appState == b.appState &&
         a.nonceFingerprint == b.nonceFingerprint && a.creationOptionsFreshness == b.creationOptionsFreshness &&
         a.providerStatus == b.providerStatus && a.gitFactsForce == b.gitFactsForce &&
         a.providerNotice == b.providerNotice && a.gitNotice == b.gitNotice &&
         a.directoryNotice == b.directoryNotice && a.paseoPlanMode == b.paseoPlanMode &&
         a.readBudget == b.readBudget && a.agentModelLane == b.agentModelLane &&
         a.agentModelBudgetSync == b.agentModelBudgetSync && a.projectReads == b.projectReads &&
         a.agentModelReady == b.agentModelReady && a.agentModelReadV2 == b.agentModelReadV2;
}

std::optional<DeviceHello> parseHello(support::ByteView bytes) {
  const auto object = parseObject(bytes);
  if (!object) return std::nullopt;
  const auto publicKeyText = stringMember(*object, "publicKey");
  if (!publicKeyText) return std::nullopt;
  auto publicKey = support::base64Decode(*publicKeyText);
  // This is the only member that can reject a hello. It is read as ordinary base64, without the
  // URL-safe conversion used for key documents, and must decode to exactly 32 bytes.
  if (!publicKey || publicKey->size() != 32) return std::nullopt;

  namespace Lane = pairing::AgentModelLaneWire;
  DeviceHello hello;
  hello.publicKey = std::move(*publicKey);
  hello.deviceName = stringMember(*object, "deviceName");
  hello.appState = stringMember(*object, "appState");
  hello.nonceFingerprint = stringMember(*object, "nf");
  hello.creationOptionsFreshness = oneOrNone(*object, "co");
  hello.providerStatus = oneOrNone(*object, "ps");
  hello.gitFactsForce = oneOrNone(*object, "gf");
  // A notice flag counts only beside its parent: {"pn":"1"} without "ps" leaves providerNotice
  // false. The next line ties "gn" to "gf" in the same way, while "dn" stands alone.
  hello.providerNotice = hello.providerStatus.has_value() && flagMember(*object, "pn");
  hello.gitNotice = hello.gitFactsForce.has_value() && flagMember(*object, "gn");
  hello.directoryNotice = flagMember(*object, "dn");
  hello.paseoPlanMode = flagMember(*object, domain::PaseoPlanModeWire::capability);
  hello.readBudget = flagMember(*object, pairing::ReadBudgetWire::capability);
  hello.agentModelLane = flagMember(*object, Lane::capability);
  // From here on the flags are stored as sent, even when one they build on is absent;
  // helloAckPayload() applies that order.
  hello.agentModelBudgetSync = flagMember(*object, Lane::budgetSyncCapability);
  hello.projectReads = flagMember(*object, Lane::projectReadsCapability);
  hello.agentModelReady = flagMember(*object, Lane::readyCapability);
  hello.agentModelReadV2 = flagMember(*object, Lane::relayV2Capability);
  return hello;
}

support::Bytes helloAckPayload(const HelloAck& ack) {
  namespace Lane = pairing::AgentModelLaneWire;
  Json document = Json::object();
  document["type"] = "hello_ack";
  document["deviceID"] = ack.deviceID;
  if (ack.deviceName) document["deviceName"] = *ack.deviceName;
  if (ack.pushHostPubKey) document["pushHostPubKey"] = *ack.pushHostPubKey;
  // The optional must hold exactly "1". An empty one or one holding "0" leaves the key out, and
  // with it the notice that depends on it.
  const bool freshness = ack.creationOptionsFreshness == "1";
  const bool providerStatus = ack.providerStatus == "1";
  const bool gitForce = ack.gitFactsForce == "1";
  if (freshness) document["co"] = "1";
  if (providerStatus) document["ps"] = "1";
  if (gitForce) document["gf"] = "1";
  if (gitForce && ack.gitNotice) document["gn"] = "1";
  if (providerStatus && ack.providerNotice) document["pn"] = "1";
  if (ack.directoryNotice) document["dn"] = "1";
  if (ack.paseoPlanMode) document[std::string(domain::PaseoPlanModeWire::capability)] = "1";
  if (ack.readBudget) document[std::string(pairing::ReadBudgetWire::capability)] = "1";
  // The epoch switches the whole group on: without it a budget or capability set in the ack is
  // silently left out. There is no separate lane flag in HelloAck, so the epoch's presence also
  // decides that key.
  if (ack.agentModelEpoch) {
    document[std::string(Lane::capability)] = "1";
    document[std::string(Lane::epochField)] = ack.agentModelEpoch->text();
    // The budget is written as decimal text, so 4096 becomes "4096", and a reader that holds JSON
    // numbers as doubles loses no digits of a large value.
    if (ack.agentModelBudget) document[std::string(Lane::initialBudgetField)] = std::to_string(*ack.agentModelBudget);
    // Each capability of the chain needs the one before it.
    const bool budgetSync = ack.readBudget && ack.agentModelBudgetSync;
    // Each step takes in the result before it, so one gap cuts off the rest. With readBudget,
    // agentModelBudgetSync and agentModelReady set but projectReads false, only the budget sync
    // key is written.
    const bool projectReads = budgetSync && ack.projectReads;
    const bool ready = projectReads && ack.agentModelReady;
    const bool readV2 = ready && ack.agentModelReadV2;
    if (budgetSync) document[std::string(Lane::budgetSyncCapability)] = "1";
    if (projectReads) document[std::string(Lane::projectReadsCapability)] = "1";
    if (ready) document[std::string(Lane::readyCapability)] = "1";
    if (readV2) document[std::string(Lane::relayV2Capability)] = "1";
  }
  return write(document);
}

support::Bytes peerClosedPayload(const support::Uuid& connID) {
  Json document = Json::object();
  document["type"] = "peer_closed";
  document["connID"] = connID.text();
  return write(document);
}

std::optional<std::string> parsePeerClosed(support::ByteView bytes) {
  const auto object = parseObject(bytes);
  if (!object) return std::nullopt;
  // One value that is not a string disqualifies the document, even under an unrelated key: adding
  // "v":1 to a peer_closed notice makes it unreadable here. An empty object passes this loop and
  // fails the type test.
  for (const auto& [key, value] : object->items()) {
    if (!value.is_string()) return std::nullopt;
  }
  if (stringMember(*object, "type") != "peer_closed") return std::nullopt;
  // The text is not checked to be a UUID, and a notice without "connID" gives no value, just like
  // a foreign document.
  return stringMember(*object, "connID");
}

support::Bytes pingPayload() { return net::TolmNetControlPayload::ping(); }
support::Bytes pongPayload() { return net::TolmNetControlPayload::pong(); }

support::Bytes deviceRevokedPayload() { return refusal("deviceRevoked", "device revoked on connector"); }

support::Bytes sessionKeyMismatchPayload() {
  // The three escapes are the UTF-8 bytes of the dash. The space after the last one ends it; a hex
  // digit there would be read as part of the escape.
  return refusal("sessionKeyMismatch", "session key mismatch \xE2\x80\x94 re-pairing required");
}

// With no message the document is just {"kind":"pairingWindowClosed","v":1}.
support::Bytes pairingWindowClosedPayload() { return refusal("pairingWindowClosed", std::nullopt); }

support::Bytes nonceMismatchPayload() { return refusal("nonceMismatch", "nonce fingerprint not matched"); }

}  // namespace varn::connector::RelaySignal
