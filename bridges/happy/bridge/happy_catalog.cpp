/*
 * Builds the new-thread choices from a fixed agent list, the account's machines and the session
 * directories, and compares directories for the active-session check. The agent table feeds both
 * the provider and the model options, so an id handed out as a provider option is the one the
 * model lookup accepts. Nothing here keeps state between calls apart from that constant table.
 */
#include "bridges/happy/bridge/happy_catalog.h"

#include "bridges/happy/client/happy_account_link.h"
#include "support/text.h"

namespace varn::happy {

namespace HappyAgentCatalog {

const std::vector<Agent>& agents() {
  // Built on the first call and then shared; a static local is initialised once even when threads
  // race, and the returned reference stays valid afterwards. Options come out in the order written
  // here.
  static const std::vector<Agent> catalog = {
      {"claude",
       "Claude Code",
       {{"claude-fable-5-1", "Fable 5.1"},
        {"claude-fable-5", "Fable 5"},
        {"claude-opus-5", "Opus 5"},
        {"claude-opus-5[1m]", "Opus 5 [1M]"},
        {"claude-sonnet-5", "Sonnet 5"}}},
      {"dodiv",
       "Dodiv",
       {{"openai/gpt-6-astra", "GPT-6 Astra"},
        {"openai/gpt-5.6-sol", "GPT-5.6 Sol"},
        {"openai/gpt-5.6-terra", "GPT-5.6 Terra"},
        {"openai/gpt-5.6-luna", "GPT-5.6 Luna"}}},
  };
  return catalog;
}

namespace {
domain::ThreadOption option(const std::string& id, const std::string& title) {
  domain::ThreadOption o;
  o.id = id;
  o.title = title;
  return o;
}
}  // namespace

std::vector<domain::ThreadOption> providerOptions() {
  std::vector<domain::ThreadOption> options;
  for (const Agent& agent : agents()) options.push_back(option(agent.id, agent.title));
  return options;
}

std::vector<domain::ThreadOption> modelOptions(const std::optional<std::string>& providerID) {
  std::vector<domain::ThreadOption> options;
  // Without a chosen provider the list is empty, the same answer as for an id that matches no
  // agent.
  if (!providerID) return options;
  for (const Agent& agent : agents()) {
    if (agent.id != *providerID) continue;
    for (const Model& model : agent.models) options.push_back(option(model.id, model.title));
    break;
  }
  return options;
}

}  // namespace HappyAgentCatalog

namespace HappyCatalogMapping {

std::vector<domain::ThreadOption> hostOptions(const std::string& hostID, const std::string& hostTitle,
                                              const std::vector<HappyMachine>& machines, const std::string& emptyText,
                                              const std::string& offlineText) {
  std::vector<domain::ThreadOption> options;
  if (machines.empty()) {
    domain::ThreadOption only;
    // Nothing follows the bar, so host "h1" gives "h1|", which cannot equal the id of a machine
    // with a non-empty id, such as "h1|m2".
    only.id = hostID + "|";
    only.title = hostTitle;
    only.disabledReason = emptyText;
    options.push_back(std::move(only));
    return options;
  }
  for (const HappyMachine& machine : machines) {
    domain::ThreadOption o;
    o.id = hostID + "|" + machine.id;
    o.title = hostTitle;
    // Every option carries the same host title, so the machine id in the detail is what tells them
    // apart.
    o.detail = machine.id;
    if (!machine.active) o.disabledReason = offlineText;
    options.push_back(std::move(o));
  }
  return options;
}

std::vector<domain::ThreadOption> projectOptions(const std::vector<std::string>& directories) {
  std::vector<domain::ThreadOption> options;
  for (const std::string& directory : directories) {
    // Later non-empty components overwrite earlier ones: "/home/u/repo/" ends as "repo" despite
    // the empty piece after the last slash, while "/" has no named piece and keeps its full text.
    std::string title = directory;
    for (const std::string_view component : support::splitOn(directory, '/')) {
      if (!component.empty()) title = std::string(component);
    }
    domain::ThreadOption o;
    o.id = directory;
    o.title = std::move(title);
    o.detail = directory;
    options.push_back(std::move(o));
  }
  return options;
}

}  // namespace HappyCatalogMapping

namespace HappyActiveSessionCheck {

bool matches(std::string_view directory, const std::vector<std::string>& sessionDirectories, std::string_view home) {
  // Both sides go through the same normalisation, so with home "/home/u" the directory "~/app/"
  // equals a session's "/home/u/app".
  const std::string wanted = normalized(directory, home);
  for (const std::string& candidate : sessionDirectories) {
    if (normalized(candidate, home) == wanted) return true;
  }
  return false;
}

}  // namespace HappyActiveSessionCheck

}  // namespace varn::happy
