#include "connector/transport/fuzz/targets.h"

#include <algorithm>
#include <string_view>
#include <variant>

#include "connector/transport/read_relay_v2.h"
#include "connector/transport/relay_error_body.h"
#include "connector/transport/relay_registration.h"
#include "connector/transport/relay_signal.h"
#include "pairing/relay_frame.h"
#include "support/base64.h"
#include "support/error.h"
#include "support/tests/fuzz_property.h"
#include "support/uuid.h"

namespace varn::connector::fuzz {
namespace {

using support::testing::require;

std::string_view textOf(support::ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool trimmedAndFilled(const std::optional<std::string>& member) {
  if (!member) return true;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  return !member->empty() && !blank(member->front()) && !blank(member->back());
}

void peerClosed(support::ByteView body) {
  const auto connID = RelaySignal::parsePeerClosed(body);
  if (!connID) return;
  // A notice naming a real connection reads back from what we would send.
  if (const auto uuid = support::Uuid::parse(*connID)) {
    require(RelaySignal::parsePeerClosed(RelaySignal::peerClosedPayload(*uuid)) == uuid->text(), "peer closed round trip");
  }
}

void readRelayV2Ticket(support::ByteView frame) {
  const auto decoded = pairing::RelayFrame::decodeView(frame);
  const auto* view = std::get_if<pairing::RelayFrameView>(&decoded);
  if (view == nullptr) return;
  const auto announcement = decodeReadRelayV2Ticket(view->header, view->payload);
  if (!announcement) return;
  require(view->payload.size() <= readRelayV2TicketMaxBytes, "ticket within its bound");
  require(announcement->ticket.connID == view->header.connID, "ticket takes the frame's connection");
}

void errorBody(support::ByteView body) {
  const RelayErrorBody parsed = RelayErrorBody::parse(body);
  require(trimmedAndFilled(parsed.code) && trimmedAndFilled(parsed.reason), "members trimmed and filled");
}

void signingKey(support::ByteView jwk) {
  try {
    const auto pair = RelayRegistration::signingKey(jwk);
    // The document we write for that key reads back as the same key.
    const auto again = RelayRegistration::signingKey(RelayRegistration::jwkJSON(support::ByteView(pair.secretKey).first(32), pair.publicKey));
    require(again.publicKey == pair.publicKey, "signing key round trip");
  } catch (const support::Error&) {
  }
}

void deviceToken(support::ByteView token) {
  try {
    const auto payload = RelayRegistration::deviceTokenPayload(textOf(token));
    // What was read, written back in the one order we sign, reads the same.
    const auto json = RelayRegistration::deviceTokenPayloadJSON(payload.connectorID, payload.deviceID, payload.exp);
    const auto again = RelayRegistration::deviceTokenPayload(support::base64UrlEncode(support::toBytes(json)) + ".s");
    require(again == payload, "device token payload round trip");
  } catch (const support::Error&) {
  }
}

}  // namespace

void relayDocument(support::ByteView input) {
  if (input.empty()) return;
  const support::ByteView rest = input.subspan(1);
  switch (input[0] % 6) {
    case 0: (void)RelaySignal::parseHello(rest); break;
    case 1: peerClosed(rest); break;
    case 2: readRelayV2Ticket(rest); break;
    case 3: errorBody(rest); break;
    case 4: signingKey(rest); break;
    case 5: deviceToken(rest); break;
  }
}

}  // namespace varn::connector::fuzz
