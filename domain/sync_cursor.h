#pragma once
// The opaque position in a host's event feed, made by the bridge that serves
// the feed and never interpreted elsewhere. JSON: {"opaque": text}.

#include <string>

#include "domain/value_semantics.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

struct SyncCursor {
  std::string opaque;

  friend bool operator==(const SyncCursor& a, const SyncCursor& b);
  static auto jsonFields() { return std::tuple{support::field("opaque", &SyncCursor::opaque)}; }
};

VARN_DECLARE_JSON(SyncCursor)

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::SyncCursor)
