#pragma once
// Which parts of a host snapshot are complete, so the conversation store knows
// what a snapshot may replace: the whole agent directory, and the agents whose
// messages, turns and pending permission requests it carries in full.
//
// JSON: {"directory": bool, "messages": [ids], "turns": [ids],
// "permissions": [ids]}; all four keys always written and required; the
// arrays in no particular order.

#include "domain/value_semantics.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

struct SnapshotCoverage {
  bool directory = false;
  TextSet messages;
  TextSet turns;
  TextSet permissions;

  friend bool operator==(const SnapshotCoverage& a, const SnapshotCoverage& b);
  template <class S = SnapshotCoverage>
  static auto jsonFields() {
    return support::FieldTable{support::field("directory", &S::directory), support::field("messages", &S::messages),
                               support::field("turns", &S::turns), support::field("permissions", &S::permissions)};
  }
};

VARN_DECLARE_JSON(SnapshotCoverage)

}  // namespace varn::domain
