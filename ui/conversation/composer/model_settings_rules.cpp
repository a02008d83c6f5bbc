/*
 * Derives what the composer's settings rows show from one set of Inputs, keeping no state between
 * calls. panel picks a single ModelSlot by testing the cases in order, then works out from that
 * slot whether the row takes a press. The thinking and speed rows are filled separately, and a
 * row's value is set even when its shows flag is false. withComposerLabels is a step of its own on
 * a catalog; panel does not call it and shows the labels it is given.
 */
#include "ui/conversation/composer/model_settings_rules.h"

#include "ui/conversation/localized_text.h"

namespace varn::ui::conversation::ModelSettings {

namespace {

std::string text(const char* key) { return LocalizedText{key, {}}.resolved(); }

std::string providerValue(const Inputs& in) {
  if (in.selectedDraftProviderID) {
    for (const auto& option : in.draftProviderOptions) {
      if (option.id == *in.selectedDraftProviderID) return option.title;
    }
  }
  return text("new_thread.choose_provider");
}

}  // namespace

std::string tierText(domain::SessionServiceTier tier) {
  switch (tier) {
    case domain::SessionServiceTier::standard: return text("composer.draft_settings.standard");
    case domain::SessionServiceTier::fast: return text("composer.menu.fast");
    case domain::SessionServiceTier::ultrafast: return text("composer.menu.ultrafast");
  }
  return text("composer.draft_settings.standard");
}

Panel panel(const Inputs& in) {
  Panel out;
  out.showsAgentRow = in.selectedDraftProviderID && in.draftProviderOptions.size() > 1 && in.hasSelectDraftProvider;
  out.agentValue = providerValue(in);

  std::string current;
  for (const auto& model : in.models) {
    if (in.selectedModelID && model.id == *in.selectedModelID) {
      current = model.displayName;
      break;
    }
  }
  // A selected id that matches no model, or a match with an empty name, falls back to the current
  // title and then to the missing text.
  if (current.empty()) current = in.currentModelTitle ? *in.currentModelTitle : text("composer.model_missing");
  // Order decides: loading wins over retry. With a retry running, no retry handler and models
  // already listed, this test fails and the row falls through to a menu instead of reading as
  // loading.
  if (in.modelsRetrying && (in.hasRetryModels || in.models.empty())) {
    out.modelSlot = ModelSlot::loading;
  } else if (in.hasRetryModels) {
    out.modelSlot = ModelSlot::retry;
    out.modelValue = current;
  } else if (!in.selectedDraftProviderID && !in.draftProviderOptions.empty() && in.hasSelectDraftProvider) {
    out.modelSlot = ModelSlot::providerMenu;
    out.modelValue = text("new_thread.choose_provider");
  } else {
    out.modelSlot = ModelSlot::modelMenu;
    out.modelValue = current;
    out.modelMenuDisabled =
        in.models.empty() || !in.hasSelectModel || in.modelDisabledReason.has_value() || in.writesInFlight;
  }

  // Needs the slot and modelMenuDisabled settled above; that flag is computed for modelMenu alone
  // and stays false for the other slots.
  out.modelRowEnabled = out.modelSlot == ModelSlot::providerMenu || out.modelSlot == ModelSlot::retry ||
                        (out.modelSlot == ModelSlot::modelMenu && !out.modelMenuDisabled);

  out.showsThinkingRow = !in.thinkingCatalog.stops.empty() && in.hasSelectThinkingOption;
  out.thinkingValue = text("composer.draft_settings.default_thinking");
  for (const auto& stop : in.thinkingCatalog.stops) {
    if (in.thinkingCatalog.currentID && stop.id == *in.thinkingCatalog.currentID) {
      out.thinkingValue = stop.label;
      break;
    }
  }
  out.thinkingMenuDisabled = !in.thinkingSelectionEnabled;

  out.showsSpeedCard = !in.serviceTiers.empty() && in.hasSelectServiceTier;
  out.speedValue = in.currentServiceTier ? tierText(*in.currentServiceTier) : text("composer.model_missing");
  out.speedMenuDisabled = in.writesInFlight;
  return out;
}

domain::ThinkingCatalog withComposerLabels(const domain::ThinkingCatalog& catalog,
                                           const std::optional<std::string>& providerID) {
  if (!providerID || *providerID != "dodiv") return catalog;
  domain::ThinkingCatalog out = catalog;
  for (auto& stop : out.stops) {
    // Stops with another id keep the label they came with; "high" takes the text of
    // composer.thinking.high.
    for (const char* id : {"low", "medium", "high", "xhigh", "ultra"}) {
      if (stop.id == id) stop.label = text(("composer.thinking." + std::string(id)).c_str());
    }
  }
  return out;
}

}  // namespace varn::ui::conversation::ModelSettings
