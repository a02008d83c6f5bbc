/*
 * Sorts a scanned text by its prefix or offer marker and turns two families of links into
 * payloads. Classification and both parse methods first go through one helper that refuses
 * oversized input and trims the rest. Classification runs the Paseo parser itself on offers, so a
 * text classed as an offer is one which that parser can read. Making a host descriptor from a
 * payload is a separate second step, where the encryption flag is chosen.
 */
#include "pairing/pairing_text.h"

#include "pairing/wire_json.h"
#include "pairing/wire_rules.h"
#include "support/text.h"
#include "support/url.h"
#include "support/uuid.h"

namespace varn::pairing {
namespace {

constexpr std::string_view kOfferMarker = "#offer=";

// Changes only A to Z and ignores the locale; other bytes, such as those of UTF-8 letters, stay as
// they are.
std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::optional<std::string_view> trimmed(std::string_view raw) {
  // The limit applies to the raw size, before trimming, so a short link padded with spaces to
  // 65537 bytes is refused too.
  if (raw.size() > maximumPairingTextBytes) return std::nullopt;
  return support::trimWhitespaceAndNewlines(raw);
}

bool isWebSocketAddress(std::string_view text) { return text.starts_with("ws://") || text.starts_with("wss://"); }

// Draws a new id on each call, so completing one payload twice gives two descriptors with
// different ids.
domain::HostDescriptor describe(const domain::PairingPayload& payload, std::string name, bool requiresEncryption) {
  return domain::HostDescriptor{support::Uuid::random().text(), std::move(name), payload, requiresEncryption};
}

// The text split at the first "#offer=", empty parts dropped; the last part
// left is the offer (the whole text when there is no marker).
std::optional<std::string_view> offerPart(std::string_view text) {
  const std::size_t marker = text.find(kOfferMarker);
  if (marker == std::string_view::npos) return text.empty() ? std::nullopt : std::optional(text);
  const std::string_view after = text.substr(marker + kOfferMarker.size());
  if (!after.empty()) return after;
  // Reached when nothing follows the marker: "abc#offer=" gives "abc", and "#offer=" alone gives
  // no value.
  const std::string_view before = text.substr(0, marker);
  if (!before.empty()) return before;
  return std::nullopt;
}

}  // namespace

PairingScan PairingScan::classify(std::string_view raw) {
  const auto text = trimmed(raw);
  // An oversized text comes back whole and untrimmed, unlike in the other results.
  if (!text) return PairingScan{Kind::text, std::string(raw)};
  PairingScan scan{Kind::text, std::string(*text)};
  if (text->empty()) return scan;
  const std::string lower = asciiLower(*text);
  if (isWebSocketAddress(lower)) {
    scan.kind = Kind::directWebSocket;
  } else if (lower.starts_with("varn://pair?")) {
    // The prefix alone decides here. An expired or malformed code still gets this kind;
    // PairingCode::parse is what refuses it.
    scan.kind = Kind::relayPairing;
  } else if (lower.find(kOfferMarker) != std::string::npos && PaseoPairingParser{}.parse(*text)) {
    scan.kind = Kind::paseoOffer;
  }
  return scan;
}

std::optional<domain::PairingPayload> VarnPairingParser::parse(std::string_view raw) const {
  const auto text = trimmed(raw);
  if (!text) return std::nullopt;
  const auto url = support::Url::parse(*text);
  if (!url || url->scheme != "varn" || !url->host || asciiLower(*url->host) != "opencode") return std::nullopt;
  if (!url->percentEncodedQuery) return std::nullopt;
  const auto baseText = url->queryValue("baseURL");
  if (!baseText) return std::nullopt;
  const auto base = support::Url::parse(*baseText);
  if (!base || (base->scheme != "http" && base->scheme != "https")) return std::nullopt;
  domain::pairing::Opencode payload;
  payload.baseURL = base->text;
  payload.username = url->queryValue("username");
  payload.password = url->queryValue("password").value_or("");
  return domain::PairingPayload(std::move(payload));
}

domain::HostDescriptor VarnPairingParser::complete(const domain::PairingPayload& payload, std::string name) const {
  return describe(payload, std::move(name), false);
}

std::optional<domain::PairingPayload> PaseoPairingParser::parse(std::string_view raw) const {
  const auto text = trimmed(raw);
  if (!text) return std::nullopt;
  if (isWebSocketAddress(*text)) return domain::PairingPayload(domain::pairing::DirectWebSocket{std::string(*text)});

  const auto offer = offerPart(*text);
  if (!offer) return std::nullopt;
  const auto bytes = wire::decodePairingBase64(*offer);
  if (!bytes) return std::nullopt;
  const auto document = wire::parseJsonObject(*bytes);
  if (!document) return std::nullopt;
  // These pointers refer to texts held by the document, so it must stay alive until they are
  // copied into the payload.
  const std::string* serverId = wire::stringMember(*document, "serverId");
  const std::string* publicKey = wire::stringMember(*document, "daemonPublicKeyB64");
  const auto relay = document->find("relay");
  // The end test has to come before is_object, because a missing member leaves nothing to
  // dereference.
  if (serverId == nullptr || publicKey == nullptr || relay == document->end() || !relay->is_object()) {
    return std::nullopt;
  }
  const std::string* endpoint = wire::stringMember(*relay, "endpoint");
  if (endpoint == nullptr) return std::nullopt;
  const auto useTls = relay->find("useTls");
  domain::pairing::PaseoOffer payload;
  payload.serverId = *serverId;
  payload.daemonPublicKey = *publicKey;  // carried as text, not decoded
  payload.relayEndpoint = *endpoint;
  // TLS is off only for a JSON false. A missing member, the text "false" and the number 0 all
  // leave it on.
  payload.relayUseTLS = useTls == relay->end() || !useTls->is_boolean() || useTls->get<bool>();
  return domain::PairingPayload(std::move(payload));
}

domain::HostDescriptor PaseoPairingParser::complete(const domain::PairingPayload& payload, std::string name) const {
  return describe(payload, std::move(name), payload.as<domain::pairing::DirectWebSocket>() == nullptr);
}

}  // namespace varn::pairing
