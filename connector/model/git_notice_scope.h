#pragma once
// The scope for which a device session receives git notices, and how a
// git-facts reply describes its write to the downlink.

#include <cstdint>
#include <string>

#include "connector/model/ecosystem.h"

namespace varn::connector {

// How a git-facts reply describes its write to the downlink.
struct GitDownlinkTrace {
  std::string intent;
  std::string scope;
  std::string request;
  std::string force;
  friend bool operator==(const GitDownlinkTrace& a, const GitDownlinkTrace& b);
};

// The scope for which a session receives git notices.
struct GitNoticeScope {
  Ecosystem eco = Ecosystem::happy;
  std::string machineID;           // echoed in the notice
  std::string directory;           // as the device named it, echoed in the notice
  std::string canonicalDirectory;  // what a git change's path is compared with
  std::uint64_t sourceID = 0;      // the creation registration the read was admitted under
  friend bool operator==(const GitNoticeScope& a, const GitNoticeScope& b);
};

}  // namespace varn::connector
