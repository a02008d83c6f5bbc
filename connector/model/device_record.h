#pragma once
// A paired device as the key stores keep it. Its id is the fingerprint of its
// public key and nothing else can set it: the one constructor derives it, so a
// record's id always follows from its key.
//
//   fingerprint  the first 8 bytes of SHA-256 of the key as 16 lower-case hex
//                digits (the empty key gives e3b0c44298fc1c14)
//
// A value; equality compares every field. Identified in lists by `id()`.

#include <optional>
#include <string>

#include "support/bytes.h"
#include "support/date.h"

namespace varn::connector {

class DeviceRecord {
 public:
  DeviceRecord(support::Bytes publicKey, std::optional<std::string> deviceName, support::Date pairedAt);

  // The name the hello handler, pairing confirmations and key stores give a
  // device's key.
  static std::string fingerprint(support::ByteView publicKey);

  const std::string& deviceID() const { return deviceID_; }
  const std::string& id() const { return deviceID_; }
  const support::Bytes& publicKey() const { return publicKey_; }  // as received at pairing
  const std::optional<std::string>& deviceName() const { return deviceName_; }
  support::Date pairedAt() const { return pairedAt_; }

  friend bool operator==(const DeviceRecord& a, const DeviceRecord& b);

 private:
  std::string deviceID_;
  support::Bytes publicKey_;
  std::optional<std::string> deviceName_;
  support::Date pairedAt_;
};

}  // namespace varn::connector
