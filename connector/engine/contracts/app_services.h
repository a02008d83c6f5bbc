#pragma once
// Collaborators the application installs through the engine's setters and
// the request handlers call: the organisation-state store and herdr's pane
// server.

#include <cstdint>
#include <string>
#include <vector>

#include "connector/keys/org_state_storing.h"
#include "domain/git_branch_name_rule.h"
#include "support/task.h"

namespace varn::connector {

// Answers herdr's pane list, pane read and send-text requests (the app's
// pane server; each call opens its own client on herdr's socket). Every
// operation throws the client's error when herdr cannot be reached or
// refuses; a thrown `sendText` may or may not have typed the text.
class HerdrPaneServing {
 public:
  virtual ~HerdrPaneServing() = default;
  // One listing per agent pane.
  virtual support::Task<std::vector<domain::HerdrPaneListing>> listPanes() = 0;
  // The pane's last `lines` lines.
  virtual support::Task<std::string> readPane(std::string paneID, std::int64_t lines) = 0;
  // Types `text` into the pane.
  virtual support::Task<void> sendText(std::string paneID, std::string text) = 0;
};

}  // namespace varn::connector
