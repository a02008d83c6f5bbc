#pragma once
// What the engine's push tap asks of the pairing, a floor above it: whether
// a device was revoked. The pairing book answers it; the composition hands it
// to the engine among the service faces (`EngineServiceFaces::revocations`).

#include <string>

namespace varn::connector {

class DeviceRevocations {
 public:
  virtual ~DeviceRevocations() = default;
  virtual bool isRevoked(const std::string& deviceID) const = 0;
};

}  // namespace varn::connector
