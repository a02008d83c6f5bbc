#include "bridges/happy/bridge/fuzz/bridge_fuzz.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

#include "bridges/happy/bridge/happy_bridge.h"
#include "bridges/happy/bridge/happy_sync_state.h"
#include "bridges/happy/bridge/happy_transcript_translator.h"
#include "bridges/happy/types/happy_pairing_flow.h"
#include "crypto/text_encodings.h"
#include "domain/host_descriptor.h"
#include "domain/message_part.h"
#include "support/base64.h"
#include "support/error.h"
#include "support/json_codec.h"

namespace varn::happy::fuzzing {

namespace {

const SessionEncryption& fuzzKey() {
  static const SessionEncryption key = SessionEncryption::legacy(support::Bytes(32, 0x42));
  return key;
}

void mustBe(bool condition, const char* what) {
  if (!condition) throw std::logic_error(what);
}

}  // namespace

void checkEnvelope(support::ByteView data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const std::optional<support::Json> json = support::tryDecode([&] { return support::parseJson(text); });
  if (!json) return;
  HappySyncState ledger("s", "h", domain::SyncBudgetPolicy::production);
  if (const std::optional<HappyEnvelope> envelope = HappyBridge::decodeMessage(*json, fuzzKey())) {
    mustBe(!envelope->messageID.empty() && envelope->seq >= 1, "a decoded message without id or sequence");
    (void)support::tryDecode([&] { return ledger.ingestLive(*envelope, true); });
  }
  if (const auto replayed = support::tryDecodeJson<HappyReplayEnvelope>(*json)) {
    const HappyReplayEnvelope again = support::decodeJson<HappyReplayEnvelope>(support::parseJson(support::encodeJsonText(*replayed)));
    mustBe(again == *replayed, "a replay envelope that does not survive its own JSON");
    (void)support::tryDecode([&] { return ledger.mergeHistory({replayed->makeEnvelope()}, true); });
  }
}

void checkTranslator(support::ByteView data) {
  HappyTranscriptTranslator translator("s:1", "host");
  std::int64_t seq = 0;
  std::size_t start = 0;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // A line beginning with "~" repeats the previous sequence number.
    const bool repeat = line.starts_with('~');
    if (!repeat) ++seq;
    const std::string id = "m" + std::to_string(seq);
    const support::Date at{static_cast<double>(seq)};
    translator.feed(HappyEnvelope{id, seq, at, at, support::toBytes(repeat ? line.substr(1) : line)},
                    seq % 3 == 0 ? domain::AttentionFactOrigin::history : domain::AttentionFactOrigin::live);
    start = end + 1;
  }
  translator.flush(support::Date{0});
  for (const domain::ChatMessage& message : translator.messages()) {
    mustBe(message.id.starts_with("hmsg-"), "a message id without its prefix");
    mustBe(message.agentID == "s:1", "a message of another session");
    for (const domain::MessagePart& part : message.parts) {
      if (const auto* call = part.asToolCall()) mustBe(call->callID.starts_with("tc-"), "a tool call id without its prefix");
    }
  }
  for (const domain::ChatTurn& turn : translator.turns()) {
    mustBe(turn.id.starts_with("h-turn:3:s:1:"), "a turn id without its prefix");
  }
}

void checkPairing(support::ByteView data) {
  const std::string text(reinterpret_cast<const char*>(data.data()), data.size());
  const HappyPairingFlow flow("https://api.example");
  const std::optional<domain::PairingPayload> payload = flow.parse(text);
  if (!payload) return;
  const auto* secret = std::get_if<domain::pairing::HappySecret>(&payload->value);
  mustBe(secret != nullptr, "a pairing payload of another kind");
  const std::optional<support::Bytes> bytes = support::base64Decode(secret->secret);
  mustBe(bytes && bytes->size() == 32, "a secret that is not 32 bytes");
  std::string encoded = crypto::base32Encode(*bytes);
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  std::string grouped;
  for (std::size_t i = 0; i < encoded.size(); i += 4) {
    if (!grouped.empty()) grouped += '-';
    grouped += encoded.substr(i, 4);
  }
  mustBe(flow.parse(grouped) == payload, "a secret that does not parse back from its groups");
}

}  // namespace varn::happy::fuzzing
