/*
 * Turns dash-separated base32 text into a pairing payload and wraps a payload in a host
 * descriptor. `parse` gives up with nullopt at the first rule the text breaks, while `complete`
 * takes its payload as given and checks nothing.
 */
#include "bridges/happy/types/happy_pairing_flow.h"

#include <vector>

#include "crypto/text_encodings.h"
#include "domain/host_descriptor.h"
#include "support/base64.h"
#include "support/text.h"
#include "support/uuid.h"

namespace varn::happy {

namespace {

constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::size_t kSecretBytes = 32;

}  // namespace

HappyPairingFlow::HappyPairingFlow(std::string defaultServer) : defaultServer_(std::move(defaultServer)) {}

std::optional<domain::PairingPayload> HappyPairingFlow::parse(std::string_view raw) const {
  const std::string_view text = support::trimWhitespaceAndNewlines(raw);
  const std::vector<std::string_view> groups = support::splitOn(text, '-');
  // Text without a dash is refused here even when its characters would decode to 32 bytes.
  if (groups.size() < 2) return std::nullopt;
  std::string joined;
  for (const std::string_view group : groups) {
    if (group.size() < 2 || group.size() > 5) return std::nullopt;
    for (const char c : group) {
      if (kBase32Alphabet.find(c) == std::string_view::npos) return std::nullopt;
    }
    joined += group;
  }
  const std::optional<support::Bytes> secret = crypto::base32Decode(joined);
  // A base32 character carries 5 bits, so 32 bytes need 52 characters, such as ten groups of five
  // and one of two; `ABCDE-FGHIJ` holds 50 bits and fails here.
  if (!secret || secret->size() != kSecretBytes) return std::nullopt;
  return domain::PairingPayload{domain::pairing::HappySecret{support::base64Encode(*secret)}};
}

domain::HostDescriptor HappyPairingFlow::complete(domain::PairingPayload payload, std::string name) {
  return domain::HostDescriptor{support::Uuid::random().text(), std::move(name), std::move(payload), true};
}

}  // namespace varn::happy
