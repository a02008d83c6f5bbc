#pragma once
// The durable side of the store's receipt book, for permission and question
// answers: what the store's owner passes in to keep answers across restarts.

#include <functional>
#include <optional>
#include <string>

#include "domain/domain_command.h"
#include "store/domain_vocabulary.h"
#include "support/task.h"

namespace varn::store {

// Both callbacks may be called from any task and may fail.
struct PermissionReceiptWriter {
  // When a receipt is stored under the key, answers it and stores nothing;
  // otherwise stores the pending receipt and answers no value.
  std::function<support::Task<std::optional<CommandReceipt>>(std::string key, CommandReceipt pending)> reserve;
  // Stores the final receipt under the key, replacing the pending one.
  std::function<support::Task<void>(std::string key, CommandReceipt receipt)> finish;
};

}  // namespace varn::store
