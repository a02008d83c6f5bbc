#pragma once
// The keys a device's host-setup mutation is known by: the action key that
// keeps two of them from running at once and the delivery journal key that
// runs each at most once begin with the same prefix. Both are stored in the
// journal's files and compared across restarts: never change them.
//
// Journal key: prefix, the device's fingerprint, ":", the kind key
// ("provisioning:" and the mutation id in upper case, "decision:" or
// "credential:" and the request id), ":", and the standard Base64 (padded)
// of HMAC-SHA256 over the mutation's payload. The MAC is keyed with a key of
// its own, derived from the connector's private key by HKDF-SHA256 under
// `hostSetupMacLabel`, never with the private key itself (layout in
// connector/model/WIRE.md).

#include <string>
#include <string_view>

#include "support/bytes.h"

namespace varn::connector {

inline constexpr std::string_view hostSetupKeyPrefix = "host-setup:";
static_assert(hostSetupKeyPrefix.size() == 11 && hostSetupKeyPrefix.back() == ':');

// The HKDF info of the MAC key (no salt, 32 bytes).
inline constexpr std::string_view hostSetupMacLabel = "varn host-setup journal mac v1";

// The MAC key of the journal key, from the connector's raw private key.
support::Bytes hostSetupMacKey(support::ByteView connectorPrivateKey);
// The 32-byte MAC of a mutation's payload under that key.
support::Bytes hostSetupMac(support::ByteView macKey, support::ByteView payload);
std::string hostSetupJournalKey(std::string_view fingerprint, std::string_view kindKey, support::ByteView mac);

}  // namespace varn::connector
