/*
 * Feeds arbitrary bytes to the wire readers and checks the results against rules that must hold
 * for whatever input was read. A refused input ends quietly, while a broken rule throws
 * std::logic_error, which refusedOrRead does not catch, so it reaches the caller. Nothing here
 * keeps state between calls, so the entry points can run in any order.
 */
#include "bridges/paseo/wire/fuzz/wire_decoders.h"
#include "support/json_library.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "bridges/paseo/wire/paseo_agent_entry.h"
#include "bridges/paseo/wire/paseo_capture.h"
#include "bridges/paseo/wire/paseo_catalog.h"
#include "bridges/paseo/wire/paseo_relay_e2ee.h"
#include "bridges/paseo/wire/paseo_wire_codec.h"
#include "support/error.h"
#include "support/json_codec.h"

namespace varn::paseo::fuzzing {

namespace {

std::string_view asText(support::ByteView input) {
  // The view borrows the input's bytes without copying them, so it must not outlive them.
  return std::string_view(reinterpret_cast<const char*>(input.data()), input.size());
}

// Runs `read`; a typed refusal (support::Error) is a clean answer, any
// other exception escapes as the fault it is.
template <class F>
void refusedOrRead(F&& read) {
  try {
    read();
  } catch (const support::Error&) {
  }
}

}  // namespace

void readRawJson(support::ByteView input) {
  const std::optional<PaseoRawJSON> value = PaseoRawJSON::parse(asText(input), kDaemonText);
  if (!value) return;
  const PaseoRawJSON again = PaseoRawJSON::fromJson(value->plainValue());
  if (!(again == *value)) throw std::logic_error("plain round trip changed the value");
  // Equality alone is not enough: a hashed container would lose a value whose equal twin hashes
  // differently.
  if (again.hash() != value->hash()) throw std::logic_error("equal values hash apart");
}

void readInboundSession(support::ByteView input) {
  const std::string_view text = asText(input);
  const auto inbound = PaseoWireCodec::parseInbound(text);
  (void)PaseoFrameLabels::canonicalPayload(text);
  // Text that does not parse as inbound stops here, after canonicalPayload has already run on it.
  if (!inbound) return;
  if (inbound->envelope.type == "session" && inbound->envelope.message && !inbound->session) {
    throw std::logic_error("a session envelope with a message decoded to nothing");
  }
  if (inbound->session) {
    (void)PaseoFrameLabels::agentID(*inbound->session);
    (void)inbound->session->requestId();
  }
}

void readCatalogReply(support::ByteView input) {
  support::Json reply;
  try {
    reply = support::parseJson(asText(input));
  } catch (const support::DecodeError&) {
    return;
  }
  // Each decoder has its own wrapper, so a refusal by one still lets the others run on the same
  // reply.
  refusedOrRead([&] {
    const auto entries = PaseoCatalog::providerEntries(reply);
    for (const PaseoProviderEntry& entry : entries) {
      if (entry.label && entry.label->empty()) throw std::logic_error("a provider label read as empty");
    }
  });
  refusedOrRead([&] {
    for (const PaseoProviderOption& option : PaseoCatalog::providerOptions(reply)) {
      if (option.id.empty()) throw std::logic_error("a provider option without an id");
    }
  });
  refusedOrRead([&] { (void)PaseoCatalog::modelOptions(reply); });
  refusedOrRead([&] { (void)PaseoCatalog::thinkingOptions(reply); });
  refusedOrRead([&] {
    const std::optional<PaseoServiceTiers> tiers = PaseoCatalog::serviceTiers(reply);
    // A reply without tiers passes; once tiers are read, a selector built from the options must be
    // able to show the current one.
    if (tiers && std::find(tiers->options.begin(), tiers->options.end(), tiers->current) == tiers->options.end()) {
      throw std::logic_error("the current service tier is not among the options");
    }
  });
  refusedOrRead([&] { (void)PaseoComposerConfiguration::readPlain(reply); });
  refusedOrRead([&] {
    const auto envelope = support::decodeJson<PaseoReplayEnvelope>(reply);
    if (support::decodeJson<PaseoReplayEnvelope>(support::encodeJson(envelope)) != envelope) {
      throw std::logic_error("a replay envelope changed through its own JSON");
    }
  });
}

void readRelayFrame(support::ByteView input) {
  refusedOrRead([&] { (void)PaseoRelayE2EE::parseOffer(asText(input)); });
  const support::Bytes key(PaseoRelayE2EE::kKeyBytes, 0x5A);
  refusedOrRead([&] { (void)PaseoRelayE2EE::decryptFrame(key, input); });
  const support::Bytes sealed = PaseoRelayE2EE::encryptFrame(key, input);
  // The overhead is the same for every length: 10 bytes must seal to 50, and an empty input to 40.
  if (sealed.size() != input.size() + PaseoRelayE2EE::kNonceBytes + PaseoRelayE2EE::kMacBytes) {
    throw std::logic_error("a sealed frame is not 40 bytes longer than its plaintext");
  }
  // This call is not wrapped: the frame was just sealed under the same key, so even a
  // support::Error counts as a fault and escapes.
  const support::Bytes opened = PaseoRelayE2EE::decryptFrame(key, sealed);
  // The four-iterator form also compares lengths, so a shortened or extended plaintext fails too.
  if (!std::equal(opened.begin(), opened.end(), input.begin(), input.end())) {
    throw std::logic_error("a sealed frame opened to other bytes");
  }
}

}  // namespace varn::paseo::fuzzing
