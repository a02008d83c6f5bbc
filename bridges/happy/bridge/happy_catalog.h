#pragma once
// The new-thread choices a Happy host offers: the agents and models of the
// Happy catalog, one host option per machine of the account, one project
// option per session directory; and the check whether a directory is the
// working directory of one of the host's sessions.
//
// Pure functions; thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/happy/client/happy_records.h"
#include "domain/thread_selection.h"

namespace varn::happy {

namespace HappyAgentCatalog {

struct Model {
  std::string id;
  std::string title;
  friend bool operator==(const Model&, const Model&) = default;
};
struct Agent {
  std::string id;
  std::string title;
  std::vector<Model> models;
  friend bool operator==(const Agent&, const Agent&) = default;
};

// "claude" (five models) and "dodiv" (four), in that order.
const std::vector<Agent>& agents();
std::vector<domain::ThreadOption> providerOptions();
// The models of the first agent with this id; none for none or an unknown id.
std::vector<domain::ThreadOption> modelOptions(const std::optional<std::string>& providerID);

}  // namespace HappyAgentCatalog

namespace HappyCatalogMapping {

// One option per machine ("<host id>|<machine id>", disabled with
// `offlineText` when inactive), or one disabled option "<host id>|" with
// `emptyText` for an account without machines.
std::vector<domain::ThreadOption> hostOptions(const std::string& hostID, const std::string& hostTitle,
                                              const std::vector<HappyMachine>& machines, const std::string& emptyText,
                                              const std::string& offlineText);
// One option per directory, in the order given, titled by its last named
// component (the whole text when it has none).
std::vector<domain::ThreadOption> projectOptions(const std::vector<std::string>& directories);

}  // namespace HappyCatalogMapping

namespace HappyActiveSessionCheck {
// True when `directory` and one of `sessionDirectories`, both normalised
// against `home` ("~" expanded, trailing "/" dropped), are equal.
bool matches(std::string_view directory, const std::vector<std::string>& sessionDirectories, std::string_view home);
}  // namespace HappyActiveSessionCheck

}  // namespace varn::happy
