#pragma once
// The opaque position in a host's event feed, made by the bridge that serves
// the feed and never interpreted elsewhere. JSON: {"opaque": text}.

#include <string>

#include "domain/value_semantics.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

// Where a feed announces a position (`sequenceAdvanced`) among its events.
// `afterEvents`: after the events that reach it (opencode), or alone for a
// duplicate (Paseo), or a feed that drops repeats itself (Happy); the event
// after a repeated position is a new one. `beforeEvents`: before the events it
// names; the content event after a repeated position is a replay and is
// dropped.
VARN_ENUM(SyncPositionOrder, afterEvents, beforeEvents)

struct SyncCursor {
  std::string opaque;

  friend bool operator==(const SyncCursor& a, const SyncCursor& b);
  template <class Self = SyncCursor>
  static auto jsonFields() { return support::FieldTable{support::field("opaque", &Self::opaque)}; }
};

VARN_DECLARE_JSON(SyncCursor)

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::SyncCursor)
