#pragma once
// The downlink half of the data-plane codec that carries conversation state:
// change envelopes, the snapshot burst of a newly established device, the host
// directory completion and the companion's host directory.
//
//   change envelope  {"change":<TolmChange's own JSON form>,"eco":"paseo","v":2}
//   completion       {"change":{"directoryChanged":{"_0":{"complete":{"agentIDs":[...]}}}},
//                     "eco":"companion","v":2}
//   directory        {"directory":{"case":"hostsChanged","remove":[],"upsert":[]},
//                     "kind":"directory","v":2}
//
// Dates are ISO 8601 UTC without fractions; keys sorted at every level.
// Stateless functions, safe on any thread; encoders throw the JSON writer's
// error, and a list-returning encoder returns nothing partial.

#include <cstddef>
#include <vector>

#include "connector/model/ecosystem.h"
#include "connector/model/thread_catalog_facts_wire.h"
#include "domain/tolm_change.h"
#include "domain/tolm_snapshot.h"
#include "support/bytes.h"

namespace varn::connector::DataPlaneCodec {

// Byte budgets of one plaintext change envelope: history replays, and the rest.
inline constexpr std::size_t historyBatchBudget = 65536;
inline constexpr std::size_t liveBatchBudget = 524288;

// The "eco" of the host directory completion.
inline constexpr std::string_view companionEco = "companion";

// One change envelope ("v" 2).
support::Bytes encodeChange(const domain::TolmChange& change, Ecosystem eco);

// A message upsert split into envelopes of at most the budget (64 KiB for
// source `history`, 512 KiB for `live` and `historyPage`), messages in order,
// each in exactly one envelope, every envelope with the change's source; a
// message whose own envelope is larger goes alone. Sizes are predicted from
// each message encoded once alone: a batch is never re-encoded while it grows.
// Every other change, and an empty upsert, is one envelope however large.
std::vector<support::Bytes> encodeBatches(const domain::TolmChange& change, Ecosystem eco);

// The initial state of one ecosystem's host for a device: the agents (when
// there are any); with `includeHistory`, the last 100 messages of each thread
// as a `history` upsert (when any) and one turn change per turn. Each through
// `encodeBatches`. Nothing else of the snapshot is sent.
std::vector<support::Bytes> snapshotBurst(const domain::TolmSnapshot& snapshot, Ecosystem eco, bool includeHistory);

// Tells a device that its agent directory is complete, after the bursts of all
// ecosystems: eco "companion", `directoryChanged` `complete` with the ids.
support::Bytes encodeHostDirectoryComplete(const domain::TextSet& agentIDs);

// The companion's host directory; `hostsChanged` writes both arrays even when
// empty.
support::Bytes encodeDirectory(const DirectoryMessage& message);

struct DecodedChange {
  Ecosystem eco = Ecosystem::happy;
  domain::TolmChange change;
  friend bool operator==(const DecodedChange& a, const DecodedChange& b);
};

// Reads both envelope versions: "v" 2 is the whole envelope in the change
// vocabulary's JSON form (any failure: badEnvelope "change body v2"); "v" 1
// knows only {"case":"connectionChanged","state":<connection state>}
// (badEnvelope "change body", unsupportedCase for another case, badEnvelope
// "connectionChanged" for another state). The "companion" completion is not
// readable here (badEnvelope "eco").
DecodedChange decodeChangeEnvelope(support::ByteView bytes);

}  // namespace varn::connector::DataPlaneCodec
