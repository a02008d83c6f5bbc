#pragma once
// The pairing of a Happy account host: a Happy account secret typed or
// scanned as dash-separated groups of base32 characters becomes the host's
// pairing payload, and a payload becomes a host descriptor.
//
//   HappyPairingFlow flow("https://api.happy.example");
//   if (auto payload = flow.parse("ABCDE-FGHIJ-...")) descriptor = flow.complete(*payload, "My account");
//
// The grammar: white space and line ends around the text are dropped; the
// text splits at every "-" (empty groups kept, so a doubled or trailing dash
// fails); at least two groups, each of 2 to 5 characters of
// "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567" (upper case only); the groups joined
// decode as base32 to exactly 32 bytes. The payload carries them as standard
// Base64 text (a secret: never logged).
//
// A value; `parse` is safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "domain/host_protocols.h"

namespace varn::happy {

class HappyPairingFlow final : public domain::PairingFlow {
 public:
  explicit HappyPairingFlow(std::string defaultServer);

  const std::string& defaultServer() const noexcept { return defaultServer_; }

  std::optional<domain::PairingPayload> parse(std::string_view raw) const override;
  // A fresh upper-case UUID text as id, the name and payload given, and
  // encryption required.
  domain::HostDescriptor complete(domain::PairingPayload payload, std::string name) override;

 private:
  std::string defaultServer_;  // not read by parse or complete
};

}  // namespace varn::happy
