/*
 * Turns the composer controller's current inputs into plain values and lists for the interface,
 * and turns taps and drags back into calls on the controller or its owner's handlers. Nothing is
 * cached: each getter reads the controller again, and the one state kept here is the effort
 * track's drag. A single change signal stands behind all the properties, so the drag methods raise
 * it just when the knob's position differs. The actions repeat the checks that the drawing used,
 * because a tap can arrive after the inputs have moved on. Leaving the model settings takes two
 * steps in order: close, which records where to return, then finish, which acts on it.
 */
#include "ui/conversation/composer/composer_settings_model.h"
#include "ui/conversation/composer/composer_send_model.h"

#include <QGuiApplication>

#include <algorithm>
#include <cmath>

#include "ui/conversation/composer/approval_presentation.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/effort_track.h"
#include "ui/conversation/composer/model_settings_rules.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

namespace {

// A settings list's row: its id, its title and whether it is the one chosen.
QVariantMap settingsRow(QString id, QString title, bool selected) {
  return {{"id", std::move(id)}, {"title", std::move(title)}, {"selected", selected}};
}

// Builds a menu list by calling the given row function once for each item, in the items' own
// order. No items give an empty list.
template <class Items, class Row>
QVariantList settingsRows(const Items& items, Row row) {
  QVariantList out;
  for (const auto& item : items) out.push_back(row(item));
  return out;
}

// Reads the application's state at the moment of the call, so that finishing the settings sheet
// judges the phase as it is then and not as it was when the sheet opened.
ComposerScenePhase scenePhase() { return composerScenePhase(QGuiApplication::applicationState()); }

// The slot's name as the interface receives it. The switch has no default, so a compiler that
// checks enum switches can point out a new slot; the return below it serves a value outside the
// listed ones.
const char* slotName(ModelSettings::ModelSlot slot) {
  switch (slot) {
    case ModelSettings::ModelSlot::loading: return "loading";
    case ModelSettings::ModelSlot::retry: return "retry";
    case ModelSettings::ModelSlot::providerMenu: return "providerMenu";
    case ModelSettings::ModelSlot::modelMenu: return "modelMenu";
  }
  return "modelMenu";
}

// The tiers' names in the menus (the wire names are the host's own).
const char* tierName(domain::SessionServiceTier tier) {
  switch (tier) {
    case domain::SessionServiceTier::standard: return "standard";
    case domain::SessionServiceTier::fast: return "fast";
    case domain::SessionServiceTier::ultrafast: return "ultrafast";
  }
  return "standard";
}

// The inverse of tierName, found by comparing the name with each tier's own. An unknown name gives
// nothing instead of falling back to standard, so a stray id can't choose a tier. A new tier has
// to be added to this list as well as to tierName, or its menu row could not be chosen.
std::optional<domain::SessionServiceTier> tierNamed(const QString& name) {
  for (const auto tier : {domain::SessionServiceTier::standard, domain::SessionServiceTier::fast,
                          domain::SessionServiceTier::ultrafast}) {
    if (name == QLatin1String(tierName(tier))) return tier;
  }
  return std::nullopt;
}

}  // namespace

// Shares ownership of the controller. The methods here use it without a null check, so it must be
// set.
ComposerSettingsModel::ComposerSettingsModel(std::shared_ptr<ComposerController> controller, QObject* parent)
    : QObject(parent), controller_(std::move(controller)) {}

// --- the gauge ----------------------------------------------------------------------------------

bool ComposerSettingsModel::gaugeEnabled() const { return controller_->sheets().gaugeEnabled(); }
QString ComposerSettingsModel::gaugeLabel() const { return keyText("composer.tier"); }
QString ComposerSettingsModel::gaugeValue() const { return qs(controller_->sheets().gaugeAccessibilityValue()); }

// The list is empty while the model context is unavailable. The id given here is the one that
// chooseGaugeMenu compares with, so the two must stay the same.
QVariantList ComposerSettingsModel::gaugeMenu() const {
  if (!controller_->sheets().modelContextAvailable()) return {};
  return {QVariantMap{{"id", QStringLiteral("modelContext")}, {"title", keyText("composer.model_context")}}};
}

// The card's rule picks the glyph from the current tier, the tiers on offer and the offline state.
// No glyph becomes the empty string.
QString ComposerSettingsModel::speedGlyph() const {
  const auto& in = controller_->inputs();
  const auto glyph = ComposerCard::speedGlyph(in.currentServiceTier, in.serviceTiers, in.isOffline);
  return glyph ? qs(support::rawValue(*glyph)) : QString();
}

// Derived from the glyph so that the two can't disagree: no glyph gives no label, "fast" gives the
// fast text, and whatever else the glyph says gets the ultrafast text.
QString ComposerSettingsModel::speedLabel() const {
  const QString glyph = speedGlyph();
  if (glyph.isEmpty()) return {};
  return keyText(glyph == QLatin1String("fast") ? "composer.menu.fast" : "composer.menu.ultrafast");
}

// --- the effort sheet ---------------------------------------------------------------------------

QString ComposerSettingsModel::effortTitleForm() const {
  switch (controller_->sheets().effortTitleForm()) {
    case ComposerEffort::TitleForm::settingsButton: return QStringLiteral("settingsButton");
    case ComposerEffort::TitleForm::modelMenu: return QStringLiteral("modelMenu");
    case ComposerEffort::TitleForm::plainTitle: return QStringLiteral("plainTitle");
  }
  return QStringLiteral("plainTitle");
}

// Tells whether the title is a control at all, while effortTitleEnabled tells whether it takes a
// press now. A model menu with a disabled reason is pressable here but not enabled there.
bool ComposerSettingsModel::effortTitlePressable() const {
  return controller_->sheets().effortTitleForm() != ComposerEffort::TitleForm::plainTitle;
}

// The way to the settings needs no further condition, but the models' menu also needs the model
// choice to be free of a disabled reason. A plain title meets neither half and is never enabled.
bool ComposerSettingsModel::effortTitleEnabled() const {
  return effortTitleOpensSettings() || (effortTitleOpensMenu() && effortModelMenuEnabled());
}

bool ComposerSettingsModel::effortTitleOpensSettings() const {
  return controller_->sheets().effortTitleForm() == ComposerEffort::TitleForm::settingsButton;
}

bool ComposerSettingsModel::effortTitleOpensMenu() const {
  return controller_->sheets().effortTitleForm() == ComposerEffort::TitleForm::modelMenu;
}

// In the other two forms the sheet's title passes through titleText, which is also told whether
// the thread is new.
QString ComposerSettingsModel::effortTitle() const {
  const auto sheet = controller_->sheets().effortSheet();
  // The plain title never takes the new thread's "choose a model".
  if (controller_->sheets().effortTitleForm() == ComposerEffort::TitleForm::plainTitle) return qs(sheet.title);
  return qs(ComposerEffort::titleText(sheet.title, controller_->inputs().isNewThread));
}

// The selected mark needs a selected id in the sheet. Without one no stop is marked, instead of
// the first being taken as a default.
QVariantList ComposerSettingsModel::effortStops() const {
  const auto sheet = controller_->sheets().effortSheet();
  QVariantList out;
  for (const auto& stop : sheet.stops) {
    QVariantMap map;
    map["id"] = qs(stop.id);
    map["label"] = qs(stop.label);
    map["selected"] = sheet.selectedID && *sheet.selectedID == stop.id;
    out.push_back(map);
  }
  return out;
}

bool ComposerSettingsModel::effortCanSelect() const { return controller_->sheets().effortCanSelect(); }

QVariantList ComposerSettingsModel::effortModels() const {
  QVariantList out;
  for (const auto& model : controller_->inputs().modelContext.modelOptions) {
    QVariantMap map;
    map["id"] = qs(model.id);
    map["title"] = qs(model.displayName);
    out.push_back(map);
  }
  return out;
}

// The presence of a reason is what disables the menu, even if its text is empty. That is why this
// tests the optional and not the hint string.
bool ComposerSettingsModel::effortModelMenuEnabled() const {
  return !controller_->inputs().modelContext.modelSelectDisabledReason.has_value();
}

QString ComposerSettingsModel::effortModelHint() const {
  return qs(controller_->inputs().modelContext.modelSelectDisabledReason.value_or(""));
}

// Gathers what the track's rules need, so that drawing, dragging and tapping all work from the
// same geometry. The caller must pass the same width, inset and knob side for the drag as for the
// layout, or the finger and the knob would disagree.
EffortTrack::Inputs ComposerSettingsModel::effortTrack(double width, double inset, double knobSide,
                                                      bool dragOffered) const {
  EffortTrack::Inputs in;
  in.sheet = controller_->sheets().effortSheet();
  in.canSelect = controller_->sheets().effortCanSelect();
  // A size that is not finite counts as 0, so that a NaN or an infinity does not spread through
  // the layout's sums. A width of NaN becomes 0, while 320 stays 320.
  in.width = std::isfinite(width) ? width : 0;
  in.inset = std::isfinite(inset) ? inset : 0;
  in.knobSide = std::isfinite(knobSide) ? knobSide : 0;
  in.trackHeight = 70;
  in.dragOffered = dragOffered;
  // A track that offers no drag gets no position even while a drag is held, so a second track
  // drawn from this same model does not follow the finger.
  in.dragPosition = dragOffered ? effortDrag_.position() : std::nullopt;
  return in;
}

// An empty QVariant reaches QML as undefined, which keeps "no drag" apart from a drag that stands
// at fraction 0.
QVariant ComposerSettingsModel::effortDragPosition() const {
  return effortDrag_.position() ? QVariant(*effortDrag_.position()) : QVariant();
}

// The press is handed on without any geometry; the track's measures come with the moves and the
// release. The signal is raised only if the position differs, since it makes bindings on all the
// properties read again.
void ComposerSettingsModel::effortDragPress(double x, double y) {
  const auto before = effortDrag_.position();
  effortDrag_.press(x, y);
  if (before != effortDrag_.position()) Q_EMIT changed();
}

// The inputs are built before the move is applied, so they carry the knob position from the
// previous event. Passing true marks the track as one that offers the drag, which is what lets
// that position through.
void ComposerSettingsModel::effortDragMove(double x, double y, double width, double inset, double knobSide) {
  const auto before = effortDrag_.position();
  effortDrag_.move(x, y, effortTrack(width, inset, knobSide, true));
  if (before != effortDrag_.position()) Q_EMIT changed();
}

// Ends the gesture and chooses a level at most once: the drag's own choice comes first, and the
// tap is looked at only when there is none.
void ComposerSettingsModel::effortDragRelease(double x, double y, double width, double inset, double knobSide) {
  // Taken before the release, so the tap below is measured on the track as it stood when the
  // finger lifted, with the sheet and the permission of that moment.
  const EffortTrack::Inputs in = effortTrack(width, inset, knobSide, true);
  const auto before = effortDrag_.position();
  const auto released = effortDrag_.release(x, y, in);
  // The knob's change is announced before a level is chosen, because choosing can call the owner,
  // who may rebuild the inputs.
  if (before != effortDrag_.position()) Q_EMIT changed();
  if (released.choice) {
    controller_->sheets().selectEffort(*released.choice);
  } else if (released.tap) {
    // The result is an index into the stops of the same inputs. Reading the id from a freshly
    // fetched sheet could pair the index with another list. With stops low, medium and high, index
    // 1 chooses medium, and a tap that hits no stop chooses nothing.
    const auto stop = EffortTrack::stopAt(x, y, EffortTrack::layout(in), in);
    if (stop && in.canSelect) controller_->sheets().selectEffort(in.sheet.stops[*stop].id);
  }
}

// Gives up the gesture without choosing a level.
void ComposerSettingsModel::effortDragCancel() {
  const auto before = effortDrag_.position();
  effortDrag_.cancel();
  if (before != effortDrag_.position()) Q_EMIT changed();
}

// Copies the computed layout into values that QML can read. The dot centres and the filled flags
// stay two separate lists, each in the order in which the layout gives it.
QVariantMap ComposerSettingsModel::effortLayout(double width, double inset, double knobSide, bool dragOffered) const {
  const EffortTrack::Layout shape = EffortTrack::layout(effortTrack(width, inset, knobSide, dragOffered));
  QVariantMap out;
  out["knobShown"] = shape.knobShown;
  out["knobX"] = shape.knobX;
  out["bandWidth"] = shape.bandWidth;
  out["knobOpacity"] = shape.knobOpacity;
  QVariantList centres;
  for (const double centre : shape.dotCentres) centres.push_back(centre);
  QVariantList filled;
  for (const bool dot : shape.filled) filled.push_back(dot);
  out["dotCentres"] = centres;
  out["filled"] = filled;
  out["dragEnabled"] = shape.dragEnabled;
  return out;
}

// --- approval -----------------------------------------------------------------------------------

QVariantList ComposerSettingsModel::approvalRows() const {
  const auto& in = controller_->inputs();
  // One reason covers the whole approval context, so each row speaks the same hint.
  const std::string hint = in.approvalContext.disabledReason.value_or("");
  QVariantList out;
  for (const auto& row : SessionApprovalOptions::rows(in.approvalContext, in.approvalProviderID)) {
    QVariantMap map;
    map["modeID"] = qs(row.modeID);
    map["title"] = qs(row.title);
    map["titleMarks"] = QVariant::fromValue(shownMarks(ShownText{.text = row.title, .spans = row.titleMarks}));
    map["detail"] = row.detail ? qs(*row.detail) : QString();
    // What the row speaks after its title: its detail line (its value),
    // then why it takes no tap (its hint).
    const std::string detail = row.detail.value_or("");
    // The separator goes in only between two texts that are both present. "Asks first" and
    // "Offline" give "Asks first. Offline"; with either one empty the other stands alone, and with
    // both empty so does the result.
    map["spoken"] = qs(detail.empty() || hint.empty() ? detail + hint : detail + ". " + hint);
    map["glyph"] = qs(row.symbol);
    map["dangerous"] = row.dangerous;
    map["selected"] = row.selected;
    map["separatorBelow"] = row.separatorBelow;
    out.push_back(map);
  }
  return out;
}

bool ComposerSettingsModel::approvalEnabled() const {
  return !controller_->inputs().approvalContext.disabledReason.has_value();
}

QString ComposerSettingsModel::approvalHint() const {
  return qs(controller_->inputs().approvalContext.disabledReason.value_or(""));
}

bool ComposerSettingsModel::capsuleVisible() const {
  return ApprovalModeCapsule::visible(controller_->inputs().approvalContext);
}

QString ComposerSettingsModel::capsuleText() const {
  return qs(ApprovalModeCapsule::axLabel(controller_->inputs().approvalContext));
}

// The dot follows the mode that the capsule presents. With no such mode the token is empty.
QString ComposerSettingsModel::capsuleDotToken() const {
  const auto mode = ApprovalModeCapsule::presentedMode(controller_->inputs().approvalContext);
  return mode ? QString::fromLatin1(ApprovalModeCapsule::tierColorToken(mode->colorTier)) : QString();
}

// Lists the modes as the approval context holds them. Each id is what chooseCapsuleMode later
// looks up in that same list.
QVariantList ComposerSettingsModel::capsuleItems() const {
  QVariantList out;
  for (const auto& mode : controller_->inputs().approvalContext.modes) {
    QVariantMap map;
    map["id"] = qs(mode.id);
    const ShownText title = ApprovalModeCapsule::shownMenuTitle(mode);
    map["title"] = qs(title.text);
    map["titleMarks"] = QVariant::fromValue(shownMarks(title));
    map["dotToken"] = QString::fromLatin1(ApprovalModeCapsule::tierColorToken(mode.colorTier));
    out.push_back(map);
  }
  return out;
}

// --- model settings -----------------------------------------------------------------------------

bool ComposerSettingsModel::settingsShown() const { return controller_->sheets().showsModelSettings(); }

// Computes the panel once and copies it, so all the values taken from it describe the same moment.
QVariantMap ComposerSettingsModel::settingsPanel() const {
  const ModelSettings::Panel panel = ModelSettings::panel(controller_->sheets().modelSettingsInputs());
  QVariantMap out;
  out["showsAgentRow"] = panel.showsAgentRow;
  out["agentValue"] = qs(panel.agentValue);
  out["modelSlot"] = QString::fromLatin1(slotName(panel.modelSlot));
  out["modelValue"] = qs(panel.modelValue);
  out["modelMenuDisabled"] = panel.modelMenuDisabled;
  // What stands in the model's row, as finished values.
  out["modelOpensAgents"] = panel.modelSlot == ModelSettings::ModelSlot::providerMenu;
  // These four flags compare one and the same slot with different values, so no two of them are
  // true together.
  out["modelOpensModels"] = panel.modelSlot == ModelSettings::ModelSlot::modelMenu;
  out["modelLoading"] = panel.modelSlot == ModelSettings::ModelSlot::loading;
  out["modelRetry"] = panel.modelSlot == ModelSettings::ModelSlot::retry;
  out["modelRowEnabled"] = panel.modelRowEnabled;
  // The reason comes from the controller's inputs and not from the panel, and is empty when there
  // is none.
  out["modelHint"] = qs(controller_->inputs().modelContext.modelSelectDisabledReason.value_or(""));
  out["showsThinkingRow"] = panel.showsThinkingRow;
  out["thinkingValue"] = qs(panel.thinkingValue);
  out["thinkingMenuDisabled"] = panel.thinkingMenuDisabled;
  out["showsSpeedCard"] = panel.showsSpeedCard;
  out["speedValue"] = qs(panel.speedValue);
  out["speedMenuDisabled"] = panel.speedMenuDisabled;
  return out;
}

// The rows for the draft's agents, with the mark on the option whose id equals the selected draft
// provider's.
QVariantList ComposerSettingsModel::settingsAgents() const {
  const auto& in = controller_->inputs();
  return settingsRows(in.draftProviderOptions, [&](const auto& option) {
    return settingsRow(qs(option.id), qs(option.title), in.selectedDraftProviderID == option.id);
  });
}

QVariantList ComposerSettingsModel::settingsModels() const {
  const auto& in = controller_->inputs();
  return settingsRows(in.modelContext.modelOptions, [&](const auto& model) {
    return settingsRow(qs(model.id), qs(model.displayName), in.selectedModelID == model.id);
  });
}

// Uses the thinking catalog's own current id for the mark, whereas effortStops takes it from the
// effort sheet.
QVariantList ComposerSettingsModel::settingsStops() const {
  const auto& catalog = controller_->inputs().thinkingCatalog;
  return settingsRows(catalog.stops, [&](const auto& stop) {
    return settingsRow(qs(stop.id), qs(stop.label), catalog.currentID == stop.id);
  });
}

// The id is the internal tier name, which settingsSelectTier parses back; the title is display
// text and is never parsed.
QVariantList ComposerSettingsModel::settingsTiers() const {
  const auto& in = controller_->inputs();
  return settingsRows(in.serviceTiers, [&](const auto tier) {
    return settingsRow(QString::fromLatin1(tierName(tier)), qs(ModelSettings::tierText(tier)),
                     in.currentServiceTier == tier);
  });
}

// --- provider and feedback ----------------------------------------------------------------------

bool ComposerSettingsModel::providerRowShown() const { return controller_->sheets().showsProviderRow(); }
QString ComposerSettingsModel::providerTitle() const { return qs(controller_->inputs().providerTitle.value_or("")); }
// A locked submission blocks the provider choice, and selectProvider tests the same lock again
// when the tap comes.
bool ComposerSettingsModel::providerEnabled() const { return !controller_->inputs().submissionLocked; }

// Empty unless the sheets allow feedback, whatever the model context has to say.
QVariantList ComposerSettingsModel::feedbackLines() const {
  QVariantList out;
  if (!controller_->sheets().showsModelFeedback()) return out;
  for (const auto& line : ModelContextCapsule::feedbackLines(controller_->inputs().modelContext)) {
    QVariantMap map;
    map["text"] = qs(line.text.resolved());
    map["glyph"] = qs(line.symbol);
    out.push_back(map);
  }
  return out;
}

// --- actions ------------------------------------------------------------------------------------

void ComposerSettingsModel::openEffort() { controller_->sheets().openEffortSheet(); }

void ComposerSettingsModel::chooseGaugeMenu(const QString& id) {
  // The controller opens the details only while the model context is available.
  if (id == QLatin1String("modelContext")) controller_->sheets().openModelDetails();
}
void ComposerSettingsModel::selectEffort(const QString& stopID) { controller_->sheets().selectEffort(us(stopID)); }
void ComposerSettingsModel::selectEffortModel(const QString& modelID) {
  controller_->sheets().selectModelFromEffortTitle(us(modelID));
}

// The sheet's own opening method does not look at the title's form, so the check has to stand
// here. Without it a plain title or the models' menu could open the settings.
void ComposerSettingsModel::openModelSettings() {
  if (controller_->sheets().effortTitleForm() != ComposerEffort::TitleForm::settingsButton) return;
  controller_->sheets().openModelSettings();
}

// Goes through the sheets, which also close the overlay after the choice. The capsule's menu takes
// the other path below.
void ComposerSettingsModel::chooseApprovalMode(const QString& modeID) {
  controller_->sheets().selectApprovalMode(us(modeID));
}

// Calls the owner's handler directly, so an open overlay stays as it is. A disabled context, a
// missing handler or an id that is not among the current modes ends it without a call.
void ComposerSettingsModel::chooseCapsuleMode(const QString& modeID) {
  const auto& in = controller_->inputs();
  if (in.approvalContext.disabledReason || !in.onSelectApprovalMode) return;
  const std::string id = us(modeID);
  const auto& modes = in.approvalContext.modes;
  if (std::none_of(modes.begin(), modes.end(), [&](const auto& mode) { return mode.id == id; })) return;
  // A copy of the handler, because the owner may rebuild the inputs while it runs and so replace
  // the function being called.
  const auto select = in.onSelectApprovalMode;
  select(id);
}

void ComposerSettingsModel::selectProvider() { controller_->sheets().selectProvider(); }

// Accepts a choice only while the settings sheet is shown, the owner has a handler and the id is
// still on offer. An option that left the list after the menu was drawn is ignored.
void ComposerSettingsModel::settingsSelectAgent(const QString& optionID) {
  if (!controller_->sheets().showsModelSettings()) return;
  const auto& in = controller_->inputs();
  const std::string id = us(optionID);
  const auto& options = in.draftProviderOptions;
  if (!in.onSelectDraftProvider ||
      std::none_of(options.begin(), options.end(), [&](const auto& option) { return option.id == id; })) {
    return;
  }
  const auto select = in.onSelectDraftProvider;
  select(id);
}

// Works out the panel again from the current inputs, by the rule that draws it, so a late tap is
// judged by what the sheet would show now.
void ComposerSettingsModel::settingsSelectModel(const QString& modelID) {
  if (!controller_->sheets().showsModelSettings()) return;
  const auto inputs = controller_->sheets().modelSettingsInputs();
  const auto panel = ModelSettings::panel(inputs);
  // While the slot is loading, offers a retry or opens the agents, no model can be chosen, even if
  // its id is in the list.
  if (panel.modelSlot != ModelSettings::ModelSlot::modelMenu || panel.modelMenuDisabled) return;
  const std::string id = us(modelID);
  if (std::none_of(inputs.models.begin(), inputs.models.end(), [&](const auto& model) { return model.id == id; })) {
    return;
  }
  const auto select = controller_->inputs().onSelectModel;
  select(id);
}

// The row must be present and its menu enabled, and the stop must be in the catalog copied with
// these inputs.
void ComposerSettingsModel::settingsSelectThinking(const QString& stopID) {
  if (!controller_->sheets().showsModelSettings()) return;
  const auto inputs = controller_->sheets().modelSettingsInputs();
  const auto panel = ModelSettings::panel(inputs);
  if (!panel.showsThinkingRow || panel.thinkingMenuDisabled) return;
  const std::string id = us(stopID);
  const auto& stops = inputs.thinkingCatalog.stops;
  if (std::none_of(stops.begin(), stops.end(), [&](const auto& stop) { return stop.id == id; })) return;
  const auto select = controller_->inputs().onSelectThinkingOption;
  select(id);
}

void ComposerSettingsModel::settingsSelectTier(const QString& tier) {
  if (!controller_->sheets().showsModelSettings()) return;
  const auto inputs = controller_->sheets().modelSettingsInputs();
  const auto panel = ModelSettings::panel(inputs);
  if (!panel.showsSpeedCard || panel.speedMenuDisabled) return;
  const auto parsed = tierNamed(tier);
  // Knowing the tier is not enough; it must also be offered now. If the inputs list standard and
  // fast, "ultrafast" parses correctly but is still dropped here.
  if (!parsed || std::find(inputs.serviceTiers.begin(), inputs.serviceTiers.end(), *parsed) == inputs.serviceTiers.end()) {
    return;
  }
  const auto select = controller_->inputs().onSelectServiceTier;
  select(*parsed);
}

// A retry counts only while the panel's slot is the retry one, so a second tap after loading has
// begun does nothing.
void ComposerSettingsModel::settingsRetryModels() {
  if (!controller_->sheets().showsModelSettings()) return;
  const auto panel = ModelSettings::panel(controller_->sheets().modelSettingsInputs());
  if (panel.modelSlot != ModelSettings::ModelSlot::retry) return;
  const auto retry = controller_->inputs().onRetryDraftModels;
  retry();
}

// Passing true asks for the effort sheet to return. The finish must come after the close, since it
// reads that wish and then clears it.
void ComposerSettingsModel::settingsBackToEffort() {
  if (!controller_->sheets().showsModelSettings()) return;
  controller_->sheets().closeModelSettings(true);
  finishSettings();
}

void ComposerSettingsModel::settingsDismissed() {
  // Once the sheet no longer counts as shown, a dismissal is ignored, so one that follows the
  // header button does not finish a second time.
  if (!controller_->sheets().showsModelSettings()) return;
  // Passing false records no wish for the effort sheet; the field's focus may still come back in
  // the finish.
  controller_->sheets().closeModelSettings(false);
  finishSettings();
}

// The sheet is gone once closed (it has no closing animation of its own):
// focus and the effort sheet come back now.
void ComposerSettingsModel::finishSettings() { controller_->sheets().finishModelSettings(scenePhase()); }

}  // namespace varn::ui::conversation
