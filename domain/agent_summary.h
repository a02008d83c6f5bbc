#pragma once
// One entry of a host's list of agents: one agent thread as the host reports
// it. Its identity in lists is `id`; equality and hashing cover all twelve
// fields.
//
// JSON: keys are the field names. "id", "hostID", "title", "status" and
// "updatedAt" are required; every optional field is left out when absent and
// read as absent when missing or null. "updatedAt" uses the carrying
// document's date form (the connector's documents: ISO 8601, whole seconds).

#include <optional>
#include <string>

#include "domain/paseo_bindings.h"
#include "domain/project_identity.h"
#include "domain/value_semantics.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

VARN_ENUM(AgentStatus, idle, working, blocked, done, unknown)

struct AgentSummary {
  std::string id;
  std::string hostID;
  std::string title;
  AgentStatus status = AgentStatus::unknown;
  support::Date updatedAt;
  std::optional<std::string> modelID;
  std::optional<ProjectAssociation> projectAssociation;
  std::optional<std::string> projectDirectory;
  std::optional<std::string> openCodeAgent;
  std::optional<PaseoThinkingWire::Binding> paseoComposerBinding;
  std::optional<std::string> paseoApprovalModeID;
  std::optional<PaseoServiceTierWire::Binding> paseoServiceTier;

  VARN_DOMAIN_RECORD(AgentSummary)
  friend bool operator==(const AgentSummary& a, const AgentSummary& b);
  template <class S = AgentSummary>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id),
                               support::field("hostID", &S::hostID),
                               support::field("title", &S::title),
                               support::field("status", &S::status),
                               support::field("updatedAt", &S::updatedAt),
                               support::field("modelID", &S::modelID),
                               support::field("projectAssociation", &S::projectAssociation),
                               support::field("projectDirectory", &S::projectDirectory),
                               support::field("openCodeAgent", &S::openCodeAgent),
                               support::field("paseoComposerBinding", &S::paseoComposerBinding),
                               support::field("paseoApprovalModeID", &S::paseoApprovalModeID),
                               support::field("paseoServiceTier", &S::paseoServiceTier)};
  }
};

VARN_DECLARE_JSON(AgentSummary)

// One agent's current activity. No JSON form.
struct SessionActivitySnapshot {
  std::string agentID;
  AgentStatus phase = AgentStatus::unknown;
  std::string summary;
  std::optional<support::Date> startedAt;
  std::optional<double> durationSeconds;

  friend bool operator==(const SessionActivitySnapshot& a, const SessionActivitySnapshot& b);
  template <class Self = SessionActivitySnapshot>
  static auto valueFields() {
    return support::FieldTable{support::field("agentID", &Self::agentID),
                               support::field("phase", &Self::phase),
                               support::field("summary", &Self::summary),
                               support::field("startedAt", &Self::startedAt),
                               support::field("durationSeconds", &Self::durationSeconds)};
  }
};

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::AgentSummary)
VARN_DOMAIN_HASH(varn::domain::SessionActivitySnapshot)
