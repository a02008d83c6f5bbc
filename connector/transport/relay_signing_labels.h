#pragma once
// The ASCII labels that open every message the connector's Ed25519 key signs
// for the relay service. Each ends with a colon and names one purpose, so a
// signature made for one purpose never verifies for another. The relay
// service and every verifier (the device-leg token check of the LAN relay,
// the relay test peers) must use exactly these bytes: they never change once
// connectors are registered. docs/ARCHITECTURE.md lists them with the other
// labels of the system.

#include <string_view>

namespace varn::connector::RelaySigningLabels {

inline constexpr std::string_view registration = "varn-tolm relay register v1:";
inline constexpr std::string_view registrationV2 = "varn-tolm relay register v2:";
inline constexpr std::string_view recovery = "varn-tolm relay recover v1:";
inline constexpr std::string_view deregistration = "varn-tolm relay deregister v1:";
inline constexpr std::string_view connectorLegToken = "varn-tolm relay connector leg v1:";
inline constexpr std::string_view deviceLegToken = "varn-tolm relay device leg v1:";

static_assert(registration.size() == 28);
static_assert(registrationV2.size() == 28);
static_assert(recovery.size() == 27);
static_assert(deregistration.size() == 30);
static_assert(connectorLegToken.size() == 33);
static_assert(deviceLegToken.size() == 30);

}  // namespace varn::connector::RelaySigningLabels
