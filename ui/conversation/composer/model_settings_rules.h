#pragma once
// The composer's model settings panel: which rows it shows (agent, model,
// thinking level, speed), the value each reads, what stands in the model's
// place while the model list is being read or failed, and which menus are
// disabled; and the composer's own labels of one agent's thinking levels.
// Texts are resolved through the localisation tables. Pure; thread-safe.

#include <optional>
#include <string>
#include <vector>

#include "domain/approval_mode.h"
#include "domain/chat_turn.h"
#include "domain/session_service_tier.h"
#include "domain/thread_selection.h"

namespace varn::ui::conversation {

namespace ModelSettings {

struct Inputs {
  std::vector<domain::ModelDescriptor> models;
  std::optional<std::string> selectedModelID;
  std::optional<std::string> currentModelTitle;
  bool isDraft = false;
  std::optional<std::string> modelDisabledReason;
  bool writesInFlight = false;
  std::vector<domain::SessionServiceTier> serviceTiers;
  std::optional<domain::SessionServiceTier> currentServiceTier;
  bool hasSelectModel = false;
  std::vector<domain::ThreadOption> draftProviderOptions;
  std::optional<std::string> selectedDraftProviderID;
  bool hasSelectDraftProvider = false;
  bool hasRetryModels = false;
  bool modelsRetrying = false;
  bool hasSelectServiceTier = false;
  domain::ThinkingCatalog thinkingCatalog;
  bool thinkingSelectionEnabled = false;
  bool hasSelectThinkingOption = false;
};

// What stands in the model's row.
enum class ModelSlot { loading, retry, providerMenu, modelMenu };

struct Panel {
  bool showsAgentRow = false;
  std::string agentValue;  // the chosen agent's title, or "choose provider"
  ModelSlot modelSlot = ModelSlot::modelMenu;
  std::string modelValue;  // empty while loading
  bool modelMenuDisabled = false;
  // The model's row takes a press: a menu to open (the models' only while
  // it is enabled) or a read to retry; not while loading.
  bool modelRowEnabled = false;
  bool showsThinkingRow = false;
  std::string thinkingValue;
  bool thinkingMenuDisabled = false;
  bool showsSpeedCard = false;
  std::string speedValue;
  bool speedMenuDisabled = false;
};

Panel panel(const Inputs& inputs);

// The text of a tier in the speed menu.
std::string tierText(domain::SessionServiceTier tier);

// The catalog with the composer's labels of the stops "low" to "ultra" for the
// agent "dodiv" (exact); unchanged for any other agent.
domain::ThinkingCatalog withComposerLabels(const domain::ThinkingCatalog& catalog,
                                           const std::optional<std::string>& providerID);

}  // namespace ModelSettings

}  // namespace varn::ui::conversation
