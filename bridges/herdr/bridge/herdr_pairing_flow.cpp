/*
 * Turns a pairing text into a payload for a local socket or an SSH tunnel, and a payload into a
 * host descriptor. Parsing tests the trimmed text against one form after another, and a matched
 * scheme decides alone: a malformed remainder gives no payload instead of being tried as the next
 * form. Completing takes the payload as it is given.
 */
#include "bridges/herdr/bridge/herdr_pairing_flow.h"

#include <charconv>
#include <vector>

#include "support/text.h"
#include "support/uuid.h"

namespace varn::herdr {

namespace {

// At most two non-empty parts: the first up to a separator, the rest whole.
std::vector<std::string_view> splitTwo(std::string_view text, char separator) {
  // Leading separators are skipped and a trailing one adds no part: "dev:2222" gives "dev" and
  // "2222", "dev:" gives just "dev", and ":" gives nothing.
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find(separator, at);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(at));
      break;
    }
    if (end > at) {
      parts.push_back(text.substr(at, end - at));
      const std::string_view rest = text.substr(end + 1);
      if (!rest.empty()) parts.push_back(rest);
      break;
    }
    at = end + 1;
  }
  return parts;
}

// The whole text must be a number, after one optional "+": "+2222" gives 2222, while "22x", an
// empty text and a number too large for 64 bits all give 22.
std::int64_t portOf(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 22;
  return port;
}

}  // namespace

std::optional<domain::PairingPayload> HerdrPairingFlow::parse(std::string_view raw) const {
  const std::string_view text = support::trimWhitespaceAndNewlines(raw);
  constexpr std::string_view ssh = "herdr+ssh://";
  constexpr std::string_view local = "herdr://";
  if (text.starts_with(ssh)) {
    const auto parts = splitTwo(text.substr(ssh.size()), '/');
    if (parts.size() != 2) return std::nullopt;
    const auto authority = splitTwo(parts[0], ':');
    if (authority.empty()) return std::nullopt;
    const std::int64_t port = authority.size() == 2 ? portOf(authority[1]) : 22;
    return domain::PairingPayload(
        domain::pairing::HerdrSSHTunnel{std::string(authority[0]), port, "/" + std::string(parts[1])});
  }
  if (text.starts_with(local)) {
    const std::string_view rest = text.substr(local.size());
    if (!rest.starts_with("/")) return std::nullopt;
    return domain::PairingPayload(domain::pairing::HerdrSocket{std::string(rest)});
  }
  if (text.starts_with("/") && text.ends_with(".sock")) {
    return domain::PairingPayload(domain::pairing::HerdrSocket{std::string(text)});
  }
  return std::nullopt;
}

domain::HostDescriptor HerdrPairingFlow::complete(domain::PairingPayload payload, std::string name) {
  const bool ssh = std::holds_alternative<domain::pairing::HerdrSSHTunnel>(payload.value);
  return domain::HostDescriptor{support::Uuid::random().text(), std::move(name), std::move(payload), ssh};
}

}  // namespace varn::herdr
