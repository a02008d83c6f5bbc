#pragma once
// The creation-options documents of the data plane: the device's
// "creationOptions" read (v 1) and the connector's "creationOptionsResponse"
// (v 2), with the life of the page served. Compact JSON, keys sorted, no null
// ever written:
//
//   {"eco":"paseo","kind":"creationOptionsResponse","life":{...},"options":[{"id":"claude","isDefault":true}],
//    "requestID":"r1","v":2}
//   {"eco":"happy","kind":"creationOptionsResponse","options":{"case":"unavailable","reason":"opencode-deferred"},
//    "requestID":"r2","v":2}

#include <cstdint>
#include <optional>
#include <string>

#include "connector/model/creation_options.h"
#include "connector/model/ecosystem.h"
#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/json_fwd.h"

namespace varn::connector {

// How fresh the device wants the page.
VARN_ENUM(CreationOptionsRead, cacheAllowed, revalidate, force)

// The life of an option or provider-status page.
struct CreationOptionsLife {
  std::string processInstance;
  std::uint64_t sourceID = 0;
  std::uint64_t resolverEpoch = 0;
  std::string scope;  // "provider" or "model"
  std::optional<std::string> entryID;
  std::uint64_t successVersion = 0;
  std::uint64_t readRevision = 0;
  std::uint64_t verification = 0;
  std::optional<std::int64_t> ageMs;
  std::optional<std::int64_t> remainingMs;
  std::string refresh;
  CreationOptionsAuthority authority = CreationOptionsAuthority::unknown;
  bool forceExecuted = false;
  friend bool operator==(const CreationOptionsLife& a, const CreationOptionsLife& b);
};

struct CreationOptionsRequest {
  Ecosystem eco = Ecosystem::happy;
  std::string requestID;
  std::optional<std::string> provider;
  std::optional<std::string> directory;
  std::optional<CreationOptionsRead> read;
  std::optional<std::uint64_t> remainingMs;
  friend bool operator==(const CreationOptionsRequest& a, const CreationOptionsRequest& b);
};

namespace CreationOptionsWire {

// Every refusal is `DataPlaneCodecError::badEnvelope` with the word of the
// first failed check: "envelope", "eco", "requestID", "remainingMs",
// "provider", "directory" or "read".
CreationOptionsRequest decodeUplink(support::ByteView bytes);
support::Bytes encodeUplink(const CreationOptionsRequest& request);
// Throws `badEnvelope("life")` for a life whose scope and entry break the
// scope rule.
support::Bytes encodeDownlink(const std::string& requestID, Ecosystem eco, const CreationOptionsPayload& payload,
                              const std::optional<CreationOptionsLife>& life);
// "provider" with no entry or "providers"; "model" with no entry or a
// non-empty one other than "providers"; nothing else.
bool acceptsScope(std::string_view scope, const std::optional<std::string>& entryID);
support::Json lifeObject(const CreationOptionsLife& life);

// Shared with the provider-status request: "v" 1, "kind", "eco",
// "requestID", "read" when given and "remainingMs" when given and above 0.
support::Json uplinkObject(std::string_view kind, Ecosystem eco, const std::string& requestID,
                           const std::optional<CreationOptionsRead>& read,
                           const std::optional<std::uint64_t>& remainingMs);
// Reads an optional "read" value (absent: none); false for anything but a
// raw value, null included.
bool readField(const support::Json* value, std::optional<CreationOptionsRead>& read);

}  // namespace CreationOptionsWire

}  // namespace varn::connector
