/*
 * Turns a channel key and a message's place in the protocol into AES-GCM calls. Four of the
 * constructors derive a key and fix the leading part of the authenticated text; the payload cipher
 * keeps its key as given and starts from a fixed label. Each seal or open then appends the
 * message's own fields and ends in sealWith or openWith. Both sides build that text independently,
 * so a pair must join the same fields in the same order, or nothing sealed will open.
 */
#include "relay/relay_ciphers.h"

#include "crypto/aes_gcm.h"
#include "crypto/key_agreement.h"
#include "relay/detail/relay_text.h"
#include "relay/relay_labels.h"
#include "relay/relay_transport_error.h"

namespace varn::relay {

namespace {

// Both the length asked of HKDF and the length the payload cipher demands of a key it uses
// directly.
constexpr std::size_t channelKeyBytes = 32;

// The label is the only input that separates channels here: one session key gives unrelated keys
// for two labels, but the same key for every operation under one label. Telling those operations
// apart is left to the context.
Bytes deriveKey(ByteView sessionKey, std::string_view label) {
  return crypto::hkdfSHA256(sessionKey, {}, support::asBytes(label), channelKeyBytes);
}

// Joins context fields with "|"; refuses fields that hold the separator.
class ContextBuilder {
 public:
  explicit ContextBuilder(std::string_view label) : text_(label) {}

  ContextBuilder& add(std::string_view field) {
    // Without this check, the fields "a|b" and "c" would join to the same text as "a" and "b|c".
    // An empty field is accepted, since its two adjacent separators still mark its place.
    if (field.find('|') != std::string_view::npos) raise(RelayTransportError::invalidConfiguration);
    text_ += '|';
    text_ += field;
    return *this;
  }

  // Moves the text out, so it has to be the last call on a builder.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// The AAD text: the context and further fields, "|"-joined.
template <class... Fields>
std::string aad(std::string_view context, const Fields&... fields) {
  std::string text(context);
  // Only a capacity hint that spares reallocation for short fields; longer ones still grow the
  // string.
  text.reserve(context.size() + 64);
  ((text += '|', text += fields), ...);
  return text;
}

// Sets no size limit of its own; a channel that has one checks it before calling.
Bytes sealWith(const Bytes& key, const std::string& aadText, ByteView plaintext) {
  return crypto::aesGCMSealCombined(plaintext, key, support::asBytes(aadText));
}

Bytes openWith(const Bytes& key, const std::string& aadText, ByteView sealed) {
  // Exactly 28 bytes passes: that is a nonce and a tag around an empty plaintext, which still has
  // to authenticate.
  if (sealed.size() < sealOverheadBytes) raise(RelayTransportError::invalidCiphertext);
  try {
    return crypto::aesGCMOpenCombined(sealed, key, support::asBytes(aadText));
  } catch (const support::Error&) {
    // Whatever the platform says (a changed byte, another key, other
    // authenticated data), nothing unauthenticated comes out.
    raise(RelayTransportError::invalidCiphertext);
  }
}

// The read cipher uses this text twice, as the key derivation label and as the first field of its
// context, so a lane changes both.
std::string laneLabel(RelayReadLane lane) {
  return std::string(labels::lanePrefix) + std::string(support::rawValue(lane)) + std::string(labels::laneSuffix);
}

// These words become part of the authenticated text, so both ends must spell them identically.
std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// --- operation ---

RelayOperationCipher::RelayOperationCipher(ByteView sessionKey, std::string_view connector, std::string_view device,
                                           std::string_view fingerprint, const support::Uuid& operation)
    : key_(deriveKey(sessionKey, labels::operation)),
      context_(ContextBuilder(labels::operation)
                   .add(connector)
                   .add(device)
                   .add(fingerprint)
                   .add(detail::lowerUuid(operation))
                   .take()) {}

// The purpose becomes the last field after the context, so bytes sealed for one purpose do not
// open under another.
Bytes RelayOperationCipher::seal(ByteView plaintext, std::string_view purpose) const {
  return sealWith(key_, aad(context_, purpose), plaintext);
}

Bytes RelayOperationCipher::open(ByteView sealed, std::string_view purpose) const {
  return openWith(key_, aad(context_, purpose), sealed);
}

Bytes RelayOperationCipher::sealRequest(ByteView plaintext) const { return seal(plaintext, labels::requestTag); }
Bytes RelayOperationCipher::openRequest(ByteView sealed) const { return open(sealed, labels::requestTag); }

// Binding the count as well as the index fixes a part's place in one particular split: part 0 of 3
// ends in "|0|3" and will not open as part 0 of 4. The numbers are not range-checked here.
Bytes RelayOperationCipher::sealPart(ByteView plaintext, std::int64_t index, std::int64_t count) const {
  return sealWith(key_, aad(context_, labels::partTag, std::to_string(index), std::to_string(count)), plaintext);
}

Bytes RelayOperationCipher::openPart(ByteView sealed, std::int64_t index, std::int64_t count) const {
  return openWith(key_, aad(context_, labels::partTag, std::to_string(index), std::to_string(count)), sealed);
}

// The terminal flag is authenticated with the sequence. Event 7 sealed as the last one ends in
// "|7|true", so opening it with false fails, and a changed end marker cannot go unnoticed.
Bytes RelayOperationCipher::sealEvent(ByteView plaintext, std::uint32_t sequence, bool terminal) const {
  return sealWith(key_, aad(context_, labels::eventTag, std::to_string(sequence), flag(terminal)), plaintext);
}

Bytes RelayOperationCipher::openEvent(ByteView sealed, std::uint32_t sequence, bool terminal) const {
  return openWith(key_, aad(context_, labels::eventTag, std::to_string(sequence), flag(terminal)), sealed);
}

// --- read ---

RelayReadCipher::RelayReadCipher(ByteView sessionKey, std::string_view connector, std::string_view device,
                                 std::string_view fingerprint, RelayReadLane lane)
    : key_(deriveKey(sessionKey, laneLabel(lane))),
      context_(ContextBuilder(laneLabel(lane)).add(connector).add(device).add(fingerprint).take()) {}

// The operation is added per message rather than in the constructor, so one cipher serves many
// operations on its lane. The direction keeps a request from opening as the reply to the same
// operation.
Bytes RelayReadCipher::seal(ByteView plaintext, const support::Uuid& operation, Direction direction) const {
  return sealWith(key_, aad(context_, detail::lowerUuid(operation), support::rawValue(direction)), plaintext);
}

Bytes RelayReadCipher::open(ByteView sealed, const support::Uuid& operation, Direction direction) const {
  return openWith(key_, aad(context_, detail::lowerUuid(operation), support::rawValue(direction)), sealed);
}

// --- terminal ---

RelayTerminalCipher::RelayTerminalCipher(ByteView key, std::string_view connector, std::string_view device,
                                         std::string_view fingerprint, const support::Uuid& id)
    : key_(deriveKey(key, labels::terminal)),
      scope_(ContextBuilder(labels::terminal)
                 .add(connector)
                 .add(device)
                 .add(fingerprint)
                 .add(detail::lowerUuid(id))
                 .take()) {}

Bytes RelayTerminalCipher::seal(ByteView plaintext, std::uint64_t ordinal, Direction direction) const {
  // The upper bound follows from the overhead: 262,116 + 28 = 262,144, the largest sealed size
  // that open accepts. Raise one limit and the other must move with it.
  if (plaintext.empty() || plaintext.size() > maxPlaintextBytes) raise(RelayTransportError::invalidResponse);
  return sealWith(key_, aad(scope_, support::rawValue(direction), std::to_string(ordinal)), plaintext);
}

Bytes RelayTerminalCipher::open(ByteView sealed, std::uint64_t ordinal, Direction direction) const {
  // Stricter than openWith, which lets 28 bytes through: that length means an empty plaintext,
  // which seal refuses to produce. The upper bound turns away oversized input before any
  // decryption.
  if (sealed.size() <= sealOverheadBytes || sealed.size() > maxSealedBytes) {
    raise(RelayTransportError::invalidCiphertext);
  }
  // With the direction in the text, both directions may use the same ordinal without their
  // messages being interchangeable.
  return openWith(key_, aad(scope_, support::rawValue(direction), std::to_string(ordinal)), sealed);
}

// --- timeline ---

RelayTimelineCipher::RelayTimelineCipher(ByteView key, std::string_view connector, std::string_view device,
                                         const support::Uuid& stream, bool homeJournal)
    : key_(deriveKey(key, homeJournal ? labels::homeTimeline : labels::timeline)),
      context_(ContextBuilder(homeJournal ? labels::homeTimeline : labels::timeline)
                   .add(connector)
                   .add(device)
                   .add(detail::lowerUuid(stream))
                   .add(labels::downlinkMarker)
                   .take()) {}

// Takes no direction, because the constructor already put the downlink marker in the context. Only
// the sequence varies, so the opener must count exactly as the sealer did.
Bytes RelayTimelineCipher::seal(ByteView plaintext, std::uint64_t sequence) const {
  return sealWith(key_, aad(context_, std::to_string(sequence)), plaintext);
}

Bytes RelayTimelineCipher::open(ByteView sealed, std::uint64_t sequence) const {
  return openWith(key_, aad(context_, std::to_string(sequence)), sealed);
}

// --- payload ---

RelayPayloadCipher::RelayPayloadCipher(ByteView key) : key_(key.begin(), key.end()) {
  // The key is already copied when this runs, but a throw here means no object comes into being,
  // so seal and open can rely on 32 bytes.
  if (key.size() != channelKeyBytes) raise(RelayTransportError::invalidConfiguration);
}

// The label stands where other ciphers have their context, so no connector or device is bound: any
// two instances with the same key can open each other's messages, given the same operation and
// direction.
Bytes RelayPayloadCipher::seal(ByteView plaintext, const support::Uuid& operation, Direction direction) const {
  return sealWith(key_, aad(labels::probe, detail::lowerUuid(operation), support::rawValue(direction)), plaintext);
}

Bytes RelayPayloadCipher::open(ByteView sealed, const support::Uuid& operation, Direction direction) const {
  return openWith(key_, aad(labels::probe, detail::lowerUuid(operation), support::rawValue(direction)), sealed);
}

}  // namespace varn::relay
