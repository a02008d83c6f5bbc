/*
 * Feeds raw bytes to the device path parser as a request target and checks what must hold for each
 * path it admits.
 */
#include "connector/lan/fuzz/targets.h"

#include <string_view>

#include "connector/lan/lan_relay_server.h"
#include "support/tests/fuzz_property.h"

namespace varn::connector::fuzz {

void devicePath(support::ByteView input) {
  const std::string_view target{reinterpret_cast<const char*>(input.data()), input.size()};
  const auto path = LanRelayServer::parseDevicePath(target);
  // Refusing an input is a valid outcome; only admitted paths have properties to keep.
  if (!path) return;
  support::testing::require(!path->connectorID.empty() && !path->deviceID.empty() && !path->token.empty(),
                            "every piece of an admitted path is filled");
  // The token is left out of this check.
  support::testing::require(path->connectorID.find('/') == std::string::npos &&
                                path->deviceID.find('/') == std::string::npos,
                            "a path segment holds no slash");
}

}  // namespace varn::connector::fuzz
