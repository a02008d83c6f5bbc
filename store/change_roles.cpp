/*
 * Answers from the type of a change alone, not from its contents, whether it goes to storage and
 * whether the directory has to be sent out again.
 */
#include "store/change_roles.h"

#include <variant>

#include "support/visit.h"

namespace varn::store {

ChangeRoles changeRoles(const TolmChange& change) {
  using R = ChangeRoles;
  // Fields that a row leaves out keep their default of false, so R{} means neither persisted nor
  // affecting the directory. The two answers are independent: ConnectionChanged gives persisted
  // false and changesDirectory true, so followers get the directory again but nothing enters a
  // batch, while TurnChanged gives the reverse.
  return std::visit(support::Overloaded{
                        [](const change::MessagesUpserted&) { return R{.persisted = true}; },
                        [](const change::HistoryReplaced&) { return R{.persisted = true}; },
                        [](const change::TurnChanged&) { return R{.persisted = true}; },
                        [](const change::AttentionFactsChanged&) { return R{true, true}; },
                        [](const change::AttentionIssuesChanged&) { return R{true, true}; },
                        [](const change::PermissionsAdded&) { return R{true, true}; },
                        [](const change::PermissionsResolved&) { return R{true, true}; },
                        [](const change::AgentsChanged&) { return R{true, true}; },
                        [](const change::DirectoryChanged&) { return R{true, true}; },
                        [](const change::WireDirectorySnapshot&) { return R{}; },
                        [](const change::CursorAdvanced&) { return R{}; },
                        [](const change::ConnectionChanged&) { return R{.changesDirectory = true}; },
                        [](const change::SyncIssuesChanged&) { return R{}; },
                        [](const change::ControlChanged&) { return R{.changesDirectory = true}; },
                        [](const change::StepGroupsChanged&) { return R{}; },
                        [](const change::LocalMessageRetracted&) { return R{}; },
                    },
                    change.value);
}

}  // namespace varn::store
