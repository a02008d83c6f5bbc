#include "connector/transport/fuzz/targets.h"

#include <algorithm>
#include <string_view>
#include <variant>

#include "connector/transport/read_relay_v2.h"
#include "connector/transport/relay_error_body.h"
#include "connector/transport/relay_registration.h"
#include "connector/transport/relay_signal.h"
#include "net/leg_probe.h"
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
    // Refused: a sound answer.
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
    // Refused: a sound answer.
  }
}

// A text a relay leg receives: the probe codec's verdict, then the probe
// machine of a leg waiting for readiness and of one with a probe in flight.
void legText(support::ByteView bytes) {
  const std::string_view text = textOf(bytes);
  const net::LegProbeText decoded = net::LegProbeCodec::decode(text);
  if (std::holds_alternative<net::LegProbeTextOversized>(decoded)) {
    require(text.size() > net::LegProbeCodec::maxTextBytes, "oversized only over the limit");
  }
  const auto* probe = std::get_if<net::LegProbeTextProbe>(&decoded);
  const auto* ack = std::get_if<net::LegProbeTextAck>(&decoded);
  if (probe || ack) {
    const net::LegProbeID& id = probe ? probe->id : ack->id;
    const support::Bytes answer = net::LegProbeCodec::encodeAck(id);
    if (answer.size() <= net::LegProbeCodec::maxTextBytes) {
      require(net::LegProbeCodec::decode(textOf(answer)) == net::LegProbeText{net::LegProbeTextAck{id}},
              "ack id round trip");
    }
  }
  const support::Instant start{};
  const net::LegProbeTiming timing = net::LegProbeTiming::production();
  net::LegProbeMachine waiting(1, net::LegProbeMode::enabled, timing, 3);
  (void)waiting.helloStarted(start);
  const net::LegProbeStep ready = waiting.inbound(decoded, start, 1);
  require(std::holds_alternative<net::LegProbeStepSendProbe>(ready) ==
              std::holds_alternative<net::LegProbeTextRelayReady>(decoded),
          "only relay_ready ends the readiness wait");
  net::LegProbeMachine inFlight(1, net::LegProbeMode::enabled, timing, 3);
  (void)inFlight.helloStarted(start);
  (void)inFlight.inbound(net::LegProbeTextRelayReady{}, start, 1);
  const net::LegProbeID sent{"00112233445566778899aabbccddeeff"};
  (void)inFlight.beginRound(sent, start, 1);
  const net::LegProbeStep answered = inFlight.inbound(decoded, start, 1);
  require(std::holds_alternative<net::LegProbeStepConfirmed>(answered) == (ack && ack->id == sent),
          "only the in-flight probe's ack confirms it");
  require(std::holds_alternative<net::LegProbeStepFailed>(answered) ==
              std::holds_alternative<net::LegProbeTextOversized>(decoded),
          "only an oversized text fails a live leg");
}

}  // namespace

void relayDocument(support::ByteView input) {
  if (input.empty()) return;
  const support::ByteView rest = input.subspan(1);
  switch (input[0] % 7) {
    case 0: (void)RelaySignal::parseHello(rest); break;
    case 1: peerClosed(rest); break;
    case 2: readRelayV2Ticket(rest); break;
    case 3: errorBody(rest); break;
    case 4: signingKey(rest); break;
    case 5: deviceToken(rest); break;
    case 6: legText(rest); break;
  }
}

}  // namespace varn::connector::fuzz
