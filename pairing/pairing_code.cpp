#include "pairing/pairing_code.h"

#include <cmath>
#include <limits>

#include "pairing/wire_rules.h"
#include "support/base64.h"
#include "support/url.h"
#include "support/uuid.h"
#include "support/whole_number.h"

namespace varn::pairing {
namespace {

std::string encoded(std::string_view text) { return support::percentEncode(text); }

// The link carries whole seconds, so a fraction in the expiry is lost when a code is written.
std::int64_t wholeUnixSeconds(support::Date date) {
  return support::saturatedInt64(date.unixSeconds());
}

// The pointer refers into `items` and holds only while that vector lives unchanged.
const support::QueryItem* firstItem(const std::vector<support::QueryItem>& items, std::string_view name) {
  for (const auto& item : items) {
    if (item.name == name) return &item;
  }
  return nullptr;
}

// The value of the first item of that name; no value when there is none or it
// has no value.
std::optional<std::string> firstValue(const std::vector<support::QueryItem>& items, std::string_view name) {
  const support::QueryItem* item = firstItem(items, name);
  // The first item decides even without a value: a later item of the same name that has one is not
  // consulted.
  return item ? item->value : std::nullopt;
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Blank parts are dropped, so " a, ,b" gives "a" and "b", while "," alone gives no value rather
// than an empty list.
std::optional<std::vector<std::string>> parseLineage(std::string_view value) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    // For the last part `npos` is passed as the count, which takes everything to the end.
    const std::string_view part = trimBlanks(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!part.empty()) parts.emplace_back(part);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// Counts every item named machineID. No value inside the outer optional
// means the code is invalid.
std::optional<std::optional<std::string>> parseMachineID(const std::vector<support::QueryItem>& items) {
  const support::QueryItem* found = nullptr;
  for (const auto& item : items) {
    if (item.name != "machineID") continue;
    // A second item refuses the code even when it repeats the same value.
    if (found != nullptr) return std::nullopt;
    found = &item;
  }
  // An outer value with nothing inside means absent, which is allowed; a plain `std::nullopt` here
  // would refuse every code without a machine ID.
  if (found == nullptr) return std::optional<std::string>{};
  if (!found->value || found->value->empty()) return std::nullopt;
  const auto uuid = support::Uuid::parse(*found->value);
  // The default-constructed UUID is refused although it parses.
  if (!uuid || *uuid == support::Uuid{}) return std::nullopt;
  std::string canonical = uuid->text();
  for (char& c : canonical) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  // The parser reads either case, but only the lower-case canonical text is accepted, so one
  // upper-case hex digit refuses the code.
  if (canonical != *found->value) return std::nullopt;
  return std::optional<std::string>{canonical};
}

}  // namespace

std::string PairingCode::encode() const {
  std::string out = "varn://pair?v=1";
  out += "&relay=" + encoded(relay);
  out += "&key=" + support::base64UrlEncode(connectorPublicKey);
  out += "&nonce=" + support::base64UrlEncode(nonce);
  out += "&exp=" + std::to_string(wholeUnixSeconds(expiresAt));
  out += "&caps=" + std::to_string(capabilities.rawValue);
  if (const auto* direct = std::get_if<DirectMode>(&mode)) {
    out += "&mode=direct&host=" + encoded(direct->host) + "&port=" + std::to_string(direct->port);
  }
  // An empty token is left out, and `parse` also takes an empty one as absent.
  if (token && !token->empty()) out += "&token=" + encoded(*token);
  if (lineage && !lineage->empty()) {
    std::string joined;
    for (std::size_t i = 0; i < lineage->size(); ++i) {
      if (i > 0) joined += ',';
      joined += (*lineage)[i];
    }
    out += "&lineage=" + encoded(joined);
  }
  if (machineID && !machineID->empty()) out += "&machineID=" + encoded(*machineID);
  return out;
}

std::optional<PairingCode> PairingCode::parse(std::string_view text, support::Date now) {
  if (!text.starts_with(kPrefix)) return std::nullopt;
  const auto url = support::Url::parse(text);
  if (!url || !url->percentEncodedQuery) return std::nullopt;
  const auto& items = url->queryItems;

  // Comparing the optional directly also refuses a link without `v`.
  if (firstValue(items, "v") != "1") return std::nullopt;

  PairingCode code;
  const auto relay = firstValue(items, "relay");
  if (!relay) return std::nullopt;
  code.relay = *relay;

  const auto key = firstValue(items, "key");
  auto keyBytes = key ? wire::decodePairingBase64(*key) : std::nullopt;
  // A missing key, undecodable text and a wrong length all end here; the nonce below follows the
  // same pattern.
  if (!keyBytes || keyBytes->size() != kPublicKeyBytes) return std::nullopt;
  code.connectorPublicKey = std::move(*keyBytes);

  const auto nonce = firstValue(items, "nonce");
  auto nonceBytes = nonce ? wire::decodePairingBase64(*nonce) : std::nullopt;
  if (!nonceBytes || nonceBytes->size() != kNonceBytes) return std::nullopt;
  code.nonce = std::move(*nonceBytes);

  // Only finite seconds within the signed 64-bit range: "inf" or 1e300 would
  // otherwise make a code that never expires.
  const auto exp = firstValue(items, "exp");
  const auto seconds = exp ? wire::parseFiniteDouble(*exp) : std::nullopt;
  // The truncated value serves only as a range check; the expiry keeps the fraction, so 1.5 stays
  // 1.5.
  if (!seconds || !support::truncatedInt64(*seconds)) return std::nullopt;
  code.expiresAt = support::Date::fromUnixSeconds(*seconds);
  // Strictly later: a code that expires exactly at `now` is already refused.
  if (!(code.expiresAt > now)) return std::nullopt;

  const auto caps = firstValue(items, "caps");
  const auto capsValue = caps ? wire::parseUnsignedDecimal(*caps) : std::nullopt;
  if (!capsValue) return std::nullopt;
  code.capabilities = Capabilities(*capsValue);

  // Any other mode, or none, leaves the default in place and `host` and `port` unread; direct mode
  // needs both.
  if (firstValue(items, "mode") == "direct") {
    const auto host = firstValue(items, "host");
    const auto port = firstValue(items, "port");
    const auto portValue = port ? wire::parseSignedDecimal(*port) : std::nullopt;
    if (!host || !portValue) return std::nullopt;
    code.mode = DirectMode{*host, *portValue};
  }

  // Token and lineage never refuse a code: empty ones are treated as absent.
  if (auto token = firstValue(items, "token"); token && !token->empty()) code.token = std::move(*token);
  if (const auto lineage = firstValue(items, "lineage")) code.lineage = parseLineage(*lineage);

  auto machineID = parseMachineID(items);
  // Tests the outer optional only, so an absent machine ID goes on and a malformed one stops here.
  if (!machineID) return std::nullopt;
  code.machineID = std::move(*machineID);
  return code;
}

}  // namespace varn::pairing
