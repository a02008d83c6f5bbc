#pragma once
// The token of one read of a host view by the conversation store, and the
// mutation stamps it copies.
//
// The store renews a unit's stamp (a random UUID) on every change of the
// unit. A read copies the stamps when it begins; a merge of the view it read
// may remove or retire state of a unit only while the read's stamp for it
// still equals the store's, which shows that nothing changed the unit in
// between. An absent stamp equals only an absent stamp.

#include <string_view>

#include "domain/local_message_index.h"
#include "support/uuid.h"

namespace varn::domain {

// Stamps by message, agent or step-group id.
using MutationStamps = CanonicalIDMap<support::Uuid>;

struct SnapshotRead {
  support::Uuid generation;  // the store's attachment when the read began
  support::Uuid requestID;   // registered among the store's open reads while open
  MutationStamps messages;
  MutationStamps transcriptReplacements;
  MutationStamps agentMutations;
  MutationStamps turnMutations;
  MutationStamps permissionMutations;
  MutationStamps stepGroupMutations;
  support::Uuid control;
  bool grantsCheckpoint = false;

  friend bool operator==(const SnapshotRead&, const SnapshotRead&) = default;
};

// Whether the unit `id` is unchanged since a read began: the read's stamp
// (`readStamps`, null for no read, which holds no stamp) equals the store's.
bool stampUnchanged(const MutationStamps* readStamps, const MutationStamps& stamps, std::string_view id);
// The same for the message stamps of the read.
bool messageUnchangedSinceRead(const SnapshotRead* read, const MutationStamps& stamps, std::string_view id);

}  // namespace varn::domain
