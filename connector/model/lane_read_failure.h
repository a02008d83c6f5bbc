#pragma once
// The answer to an agent/model lane read that cannot be served: the admitted
// read expired ("timeout") or the lane is busy ("busy"). One reply per read
// kind, each in the form the device reads for that kind:
//
//   providerStatus   {"eco":"paseo","kind":"providerStatusResponse","outcome":"retained","reason":"busy","requestID":"r","v":1}
//   threadCatalog    {"kind":"threadCatalogBusy","requestID":"r"}
//   gitFacts         {"eco":"happy","facts":{"case":"unavailable","reason":"busy"},"kind":"gitFactsResponse","requestID":"r","v":2}
//   creationOptions  {"eco":"paseo","kind":"creationOptionsResponse","options":{"case":"unavailable","reason":"busy"},"requestID":"r","v":2}
//
// Pure: no engine state, no lock, no log.

#include <optional>
#include <string>
#include <string_view>

#include "connector/model/ecosystem.h"
#include "support/bytes.h"

namespace varn::connector {

struct LaneReadFailure {
  Ecosystem eco = Ecosystem::happy;
  support::Bytes payload;
  std::string kind;  // the reply's kind
  std::string requestID;
  friend bool operator==(const LaneReadFailure&, const LaneReadFailure&) = default;
};

// The failure reply of a read of `kind` whose request is `plaintext`; none
// for other kinds (without looking at the plaintext) and for a
// "threadCatalog" plaintext that is another request. A plaintext that does not
// decode as a read of its kind throws the decoder's error
// (`DataPlaneCodecError`, `ProviderStatusWireError`); a reason the reply
// cannot carry throws the encoder's.
std::optional<LaneReadFailure> agentModelReadFailure(std::string_view kind, support::ByteView plaintext,
                                                     std::string_view reason);

}  // namespace varn::connector
