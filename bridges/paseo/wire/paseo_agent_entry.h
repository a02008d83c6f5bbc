#pragma once
// One Paseo agent (one thread) as the daemon describes it, with the permission
// requests it waits on: `PaseoAgentEntry`, `PaseoPermissionRequest` and their
// companions. Every reader is total: any object yields a record, with
// defaults for what is missing; a key counts only when its value has exactly
// the kind asked for. Pure functions; any thread.

#include <optional>
#include <string>
#include <vector>

#include "bridges/paseo/wire/paseo_raw_json.h"
#include "domain/paseo_bindings.h"
#include "domain/permission_request.h"
#include "support/date.h"
#include "support/json_fwd.h"

namespace varn::paseo {

// Which provider, model and thinking option a composer for the agent starts
// from: the agent's runtime object wins over its own keys (see the merge in
// paseo_agent_entry.cpp).
struct PaseoComposerConfiguration {
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> thinkingOptionID;

  // From a daemon agent object (raw, or plain as thread creation holds it).
  static PaseoComposerConfiguration read(const PaseoJsonObject& agent);
  static PaseoComposerConfiguration readPlain(const support::Json& agent);

  friend bool operator==(const PaseoComposerConfiguration& a, const PaseoComposerConfiguration& b);
};

struct PaseoProjectInfo {
  std::string projectKey;
  std::string projectName;
  std::optional<std::string> checkoutCWD;
  std::optional<std::string> rootDirectory;

  static PaseoProjectInfo read(const PaseoJsonObject& project);
  friend bool operator==(const PaseoProjectInfo& a, const PaseoProjectInfo& b);
};

struct PaseoModeDefinition {
  std::string id;     // never empty
  std::string label;  // never empty
  std::optional<std::string> description;
  std::optional<std::string> colorTier;
  bool isUnattended = false;
  friend bool operator==(const PaseoModeDefinition& a, const PaseoModeDefinition& b);
};

struct PaseoPermissionAction {
  std::string id;
  std::string label;
  std::string behavior = "allow";
  friend bool operator==(const PaseoPermissionAction& a, const PaseoPermissionAction& b);
};

struct PaseoPermissionRequest {
  std::string id;
  std::string name;
  std::string kind = "other";
  std::optional<std::string> title;
  std::optional<std::string> detail;
  std::optional<std::string> commandPreview;
  std::vector<PaseoPermissionAction> actions;
  // Both present or both absent: the questions of a Dodiv user-input request.
  std::optional<std::vector<domain::PermissionQuestion>> questions;
  std::optional<domain::PermissionQuestionSkip> questionSkip;

  static PaseoPermissionRequest read(const PaseoJsonObject& request);
  friend bool operator==(const PaseoPermissionRequest& a, const PaseoPermissionRequest& b);
};

struct PaseoAgentEntry {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> cwd;
  std::optional<std::string> runtimeModelID;
  std::optional<std::string> currentThinkingOptionID;
  std::optional<std::string> runtimeProvider;
  PaseoComposerConfiguration composerConfiguration;
  bool idleForConfiguration = false;
  std::optional<domain::PaseoServiceTierWire::Binding> serviceTier;
  std::string status = "unknown";
  std::optional<std::string> activeTurnID;
  std::optional<support::Date> activeTurnStartedAt;
  bool reportsNoActiveTurn = false;
  std::optional<support::Date> updatedAt;
  bool requiresAttention = false;
  std::optional<std::string> attentionReason;
  std::vector<PaseoPermissionRequest> pendingPermissions;
  std::optional<PaseoProjectInfo> project;
  std::optional<std::string> runtimeModeID;
  std::vector<PaseoModeDefinition> modes;
  std::optional<std::string> defaultModeID;

  static PaseoAgentEntry read(const PaseoJsonObject& agent);
  friend bool operator==(const PaseoAgentEntry& a, const PaseoAgentEntry& b);
};

// An ISO 8601 internet date and time with fractional seconds and a zone ("Z"
// or a signed "hh:mm" offset); no value for anything else (no fraction
// included).
std::optional<support::Date> parsePaseoTimestamp(std::string_view text);

}  // namespace varn::paseo
