#pragma once
// herdr's pairing texts: "herdr://<absolute socket path>", a bare absolute
// path ending in ".sock", or "herdr+ssh://<host>[:<port>]/<remote socket
// path>" (port 22 when absent or not a number). Tests are exact and
// case-sensitive; nothing is percent-decoded. A descriptor of an SSH payload
// requires encryption.

#include <optional>
#include <string>
#include <string_view>

#include "domain/host_descriptor.h"
#include "domain/host_protocols.h"

namespace varn::herdr {

class HerdrPairingFlow final : public domain::PairingFlow {
 public:
  std::optional<domain::PairingPayload> parse(std::string_view raw) const override;
  domain::HostDescriptor complete(domain::PairingPayload payload, std::string name) override;
};

}  // namespace varn::herdr
