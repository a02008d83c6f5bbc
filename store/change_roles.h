#pragma once
// What each kind of change means to the store's consumers, decided once per
// case in one exhaustive table: adding a case to `TolmChange` does not compile
// until this table says what happens to it.

#include "domain/tolm_change.h"
#include "store/domain_vocabulary.h"

namespace varn::store {

struct ChangeRoles {
  // Enters persistence batches: it changes what a reopened store must show
  // (not feed positions, connections, sync issues or thread controls).
  bool persisted = false;
  // Changes the conversation directory, which its followers then get again.
  bool changesDirectory = false;
};

ChangeRoles changeRoles(const TolmChange& change);

}  // namespace varn::store
