#include "ui/conversation/composer/composer_view_model.h"

#include <QPointer>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

#include "ui/conversation/composer/composer_attachments_model.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_editing_session.h"
#include "ui/conversation/composer/composer_send_model.h"
#include "ui/conversation/composer/composer_settings_model.h"
#include "ui/conversation/composer/model_context_details_model.h"
#include "ui/conversation/composer/skill_selector_model.h"
#include "ui/conversation/composer/skill_catalog_status.h"
#include "ui/theme/l10n.h"

namespace varn::ui::conversation {

namespace {

const char* rowName(ComposerPlusMenu::Row row) {
  switch (row) {
    case ComposerPlusMenu::Row::photos: return "photos";
    case ComposerPlusMenu::Row::file: return "file";
    case ComposerPlusMenu::Row::divider: return "divider";
    case ComposerPlusMenu::Row::plan: return "plan";
    case ComposerPlusMenu::Row::goal: return "goal";
    case ComposerPlusMenu::Row::prompts: return "prompts";
    case ComposerPlusMenu::Row::skill: return "skill";
  }
  return "goal";
}

}  // namespace

ComposerViewModel::ComposerViewModel(std::shared_ptr<ComposerController> controller, ViewTasks tasks, QObject* parent)
    : QObject(parent),
      controller_(std::move(controller)),
      settings_(new ComposerSettingsModel(controller_, this)),
      sending_(new ComposerSendModel(controller_, this)),
      attachments_(new ComposerAttachmentsModel(controller_, std::move(tasks), this)) {
  // The sheets act through the controller's rules; they hold it weakly, as
  // the controller holds no view.
  const std::weak_ptr<ComposerController> weak = controller_;
  skillSelector_ = new SkillSelectorModel(
      {}, [](const std::string&) {},  // in the composer a chosen skill is inserted, never copied
      [weak](const domain::HostSkillEntry& entry) {
        if (auto composer = weak.lock()) composer->sheets().insertSkillFromPicker(entry);
      },
      [weak] {
        if (auto composer = weak.lock()) composer->sheets().dismissSkillPicker();
      },
      QString(), this);
  modelDetails_ = new ModelContextDetailsModel(
      [weak](const std::string& modelID) {
        if (auto composer = weak.lock()) composer->sheets().selectModelFromDetails(modelID);
      },
      {}, this);
  followSheets();
  // The controller outlives no view model that listens to it: the listener
  // checks that this object still stands.
  QPointer<ComposerViewModel> self(this);
  controller_->onChange = [self] {
    if (self) self->refresh();
  };
  catalogStatus_ = SkillCatalogStatus::make(controller_->executor());
  catalogStatus_->onChange = [self] {
    if (self) Q_EMIT self->changed();
  };
  cardMotion_ = computeCardMotion();
  plusRows_ = computePlusRows();
  slashRows_ = computeSlashRows();
  skillRows_ = computeSkillRows();
}

ComposerViewModel::~ComposerViewModel() {
  controller_->onChange = nullptr;
  catalogStatus_->onChange = nullptr;
  catalogStatus_->disappeared();
  // The card is gone: nothing listens on after it.
  controller_->disappeared();
}

QObject* ComposerViewModel::settingsObject() const { return settings_; }
QObject* ComposerViewModel::sendingObject() const { return sending_; }
QObject* ComposerViewModel::attachmentsObject() const { return attachments_; }
QObject* ComposerViewModel::skillSelectorObject() const { return skillSelector_; }
QObject* ComposerViewModel::modelDetailsObject() const { return modelDetails_; }

void ComposerViewModel::followSheets() {
  const auto& in = controller_->inputs();
  // Every skill the composer knows, of any host; copied only when the owner
  // brought another catalogue.
  if (selectorCatalog_ != controller_->menus().catalogRevision()) {
    selectorCatalog_ = controller_->menus().catalogRevision();
    skillSelector_->setEntries(in.skillEntries);
  }
  modelDetails_->setConfig(in.modelContext);
  modelDetails_->setSelectOffered(static_cast<bool>(in.onSelectModel));
}

bool ComposerViewModel::skillPickerShown() const { return controller_->sheets().showsSkillPicker(); }
bool ComposerViewModel::modelDetailsShown() const { return controller_->sheets().showsModelDetails(); }
void ComposerViewModel::dismissSkillPicker() { controller_->sheets().dismissSkillPicker(); }
void ComposerViewModel::openModelDetails() { controller_->sheets().openModelDetails(); }
void ComposerViewModel::closeModelDetails() { controller_->sheets().closeModelDetails(); }

void ComposerViewModel::refresh() {
  controller_->bindings().setSlashPanelVisible(controller_->evaluate().slashPanelVisible);
  const auto follow = [](QVariantList& kept, QVariantList now) {
    if (kept == now) return false;
    kept = std::move(now);
    return true;
  };
  const bool plus = follow(plusRows_, computePlusRows());
  attachments_->follow();
  if (QStringList offered = offeredSuggestions(); offered != offered_) {
    offered_ = std::move(offered);
    suggestionIndex_ = 0;
    suggestionMoved_ = false;
  }
  const bool slash = follow(slashRows_, computeSlashRows());
  const bool skills = follow(skillRows_, computeSkillRows());
  followSheets();
  if (QVariantMap motion = computeCardMotion(); motion != cardMotion_) {
    cardMotion_ = std::move(motion);
    Q_EMIT cardMotionChanged();
  }
  Q_EMIT changed();
  sending_->refresh();
  attachments_->tell();
  settings_->refresh();
  if (plus) Q_EMIT plusRowsChanged();
  if (slash) Q_EMIT slashRowsChanged();
  if (skills) Q_EMIT skillRowsChanged();
}

QString ComposerViewModel::draft() const { return qs(controller_->field().shownText()); }

int ComposerViewModel::selectionStart() const {
  const auto selection = controller_->field().selection();
  return selection ? static_cast<int>(std::max<std::int64_t>(0, selection->location)) : -1;
}

int ComposerViewModel::caretRevision() const { return static_cast<int>(controller_->field().caretRevision()); }

int ComposerViewModel::selectionEnd() const {
  const auto selection = controller_->field().selection();
  return selection ? static_cast<int>(std::max<std::int64_t>(0, selection->end())) : -1;
}
QString ComposerViewModel::placeholder() const { return qs(controller_->evaluate().placeholder.resolved()); }
bool ComposerViewModel::skillWarning() const { return !controller_->evaluate().skillTokensValid; }
bool ComposerViewModel::composing() const { return controller_->field().composing(); }
bool ComposerViewModel::focused() const { return controller_->field().focused(); }
bool ComposerViewModel::entryFocusPending() const { return controller_->field().entryFocusPending(); }
QStringList ComposerViewModel::slashCommands() const {
  QStringList out;
  for (const auto command : controller_->evaluate().slashCommands) out.push_back(qs(support::rawValue(command)));
  return out;
}
QString ComposerViewModel::planNotice() const {
  const auto key = controller_->menus().planNoticeKey();
  return key ? keyText(*key) : QString();
}

QStringList ComposerViewModel::toolPieces() const {
  const auto& in = controller_->inputs();
  const bool focused = controller_->field().focused();
  const bool pairedPill = in.onSetPairedPlan && in.planMode &&
                          (in.planMode->chip == domain::PlanChipPhase::armed || in.planMode->chip == domain::PlanChipPhase::on);
  const auto tools = ComposerCard::postureTools(focused, controller_->menus().showsPlanPill(), in.dictationAdmitted,
                                                controller_->evaluate().slot);
  const auto pieces = controller_->bindings().fullscreenEditor()
                          ? ComposerCard::fullscreenLine()
                          : ComposerCard::rowPieces(tools, focused, in.dictation.has_value(), pairedPill);
  QStringList out;
  for (const auto& piece : pieces) {
    out.push_back(piece.field ? QStringLiteral("field") : qs(support::rawValue(piece.tool)));
  }
  return out;
}

bool ComposerViewModel::fullscreen() const { return controller_->bindings().fullscreenEditor(); }

QVariantMap ComposerViewModel::posture() const {
  const bool full = fullscreen();
  const auto shape = ComposerLayout::posture(full, controller_->field().focused());
  const auto popover = ComposerPlusMenu::metrics(full);
  return QVariantMap{{"inset", shape.inset},
                     {"bottomInset", shape.bottomInset},
                     {"cornerRadius", shape.cornerRadius},
                     {"dictationCornerRadius", ComposerLayout::kDictationCornerRadius},
                     {"fieldOnOwnLine", shape.fieldOnOwnLine},
                     {"fieldTopInset", shape.fieldTopInset},
                     {"lineLeadingInset", shape.lineLeadingInset},
                     {"lineTrailingInset", shape.lineTrailingInset},
                     {"lineBottomInset", shape.lineBottomInset},
                     {"popoverLeadingInset", popover.leadingInset},
                     {"popoverBottomInset", popover.bottomInset}};
}

QVariantMap ComposerViewModel::computeCardMotion() const {
  const ComposerLayout::CardMotion& motion = controller_->field().cardMotion();
  QVariantList curve;
  for (const double point : ComposerLayout::kCardMotionCurve) curve.push_back(point);
  curve.push_back(1.0);  // a spline ends at (1, 1)
  curve.push_back(1.0);
  return QVariantMap{{"duration", static_cast<int>(std::lround(motion.seconds * 1000))},
                     {"curve", curve},
                     {"posture", motion.posture},
                     {"field", motion.field}};
}

bool ComposerViewModel::reduceMotion() const { return controller_->field().reduceMotion(); }

void ComposerViewModel::setReduceMotion(bool reduceMotion) {
  if (controller_->field().reduceMotion() == reduceMotion) return;
  controller_->field().setReduceMotion(reduceMotion);
  Q_EMIT reduceMotionChanged();
}

bool ComposerViewModel::plusFaceShown() const { return !(fullscreen() && overlay() == QLatin1String("plus")); }

ComposerLayout::Surface ComposerViewModel::surfaceCase(bool dark) const {
  const auto& in = controller_->inputs();
  return ComposerLayout::surface(fullscreen(), dark, controller_->field().focused(),
                                 in.fullscreenAvailableHeight.has_value(), in.isNewThread, sending_->dictating());
}

QString ComposerViewModel::surface(bool dark) const {
  return QString::fromLatin1(ComposerLayout::surfaceName(surfaceCase(dark)));
}

QVariantMap ComposerViewModel::surfaces() const {
  return QVariantMap{{"light", surface(false)}, {"dark", surface(true)}};
}

QVariantMap ComposerViewModel::surfaceFills() const {
  const auto fills = [this](bool dark) {
    const ComposerLayout::Surface shown = surfaceCase(dark);
    return QVariantMap{{"fullscreenDark", shown == ComposerLayout::Surface::fullscreenDark},
                       {"focusedDark", shown == ComposerLayout::Surface::focusedDark},
                       {"newThreadFocusedDark", shown == ComposerLayout::Surface::newThreadFocusedDark}};
  };
  return QVariantMap{{"light", fills(false)}, {"dark", fills(true)}};
}

namespace {

// The open panel; none while dictating. The panel comes back when dictation
// ends: the binding keeps its value.
ComposerOverlay openOverlay(ComposerController& controller) {
  if (controller.sending().dictationState() != ComposerDictationState::idle) return ComposerOverlay::none;
  return controller.bindings().composerOverlay();
}

}  // namespace

QString ComposerViewModel::overlay() const { return qs(support::rawValue(openOverlay(*controller_))); }
bool ComposerViewModel::overlayOpen() const { return openOverlay(*controller_) != ComposerOverlay::none; }
bool ComposerViewModel::plusOpen() const { return openOverlay(*controller_) == ComposerOverlay::plus; }
bool ComposerViewModel::effortOpen() const { return openOverlay(*controller_) == ComposerOverlay::effort; }
bool ComposerViewModel::approvalOpen() const { return openOverlay(*controller_) == ComposerOverlay::approval; }

bool ComposerViewModel::plusEnabled() const { return controller_->menus().plusEnabled(); }

QVariantList ComposerViewModel::computePlusRows() const {
  QVariantList out;
  for (const auto& row : controller_->menus().plusRows()) {
    QVariantMap map;
    map["row"] = QString::fromLatin1(rowName(row.row));
    map["divider"] = row.row == ComposerPlusMenu::Row::divider;
    map["glyph"] = qs(row.glyph);
    map["title"] = qs(row.title);
    map["subtitle"] = row.subtitle ? qs(*row.subtitle) : QString();
    map["accessibilityID"] = qs(row.accessibilityID);
    map["enabled"] = row.enabled;
    out.push_back(map);
  }
  return out;
}

bool ComposerViewModel::planPillShown() const { return controller_->menus().showsPlanPill(); }
bool ComposerViewModel::planCloseEnabled() const { return controller_->menus().planCloseEnabled(); }

bool ComposerViewModel::slashSpeedLook() const {
  const auto& in = controller_->inputs();
  return ComposerSlash::showsSpeedCommands(static_cast<bool>(in.onSelectServiceTier), in.serviceTiers);
}

QVariantList ComposerViewModel::computeSlashRows() const {
  const auto& in = controller_->inputs();
  const bool speedLook = slashSpeedLook();
  QVariantList out;
  if (fullscreen()) return out;  // the full-screen editor shows no slash panel
  for (const auto command : controller_->evaluate().slashCommands) {
    QVariantMap map;
    map["command"] = qs(support::rawValue(command));
    map["title"] = keyText(ComposerSlash::titleKey(command, speedLook));
    map["description"] = qs(ComposerSlash::description(command, speedLook, in.currentServiceTier));
    const bool speed = command == ComposerSlashCommand::fast || command == ComposerSlashCommand::ultrafast;
    map["glyph"] = speed ? QStringLiteral("lucide-zap")
                   : command == ComposerSlashCommand::plan ? QStringLiteral("list.bullet")
                                                           : QStringLiteral("tabler-target-arrow");
    map["doubled"] = command == ComposerSlashCommand::ultrafast;
    map["highlighted"] = suggestionMoved_ ? out.size() == suggestionIndex_ : speedLook && out.isEmpty();
    map["selected"] = speed && in.currentServiceTier &&
                      *in.currentServiceTier == (command == ComposerSlashCommand::fast ? domain::SessionServiceTier::fast
                                                                                       : domain::SessionServiceTier::ultrafast);
    map["accessibilityID"] = QStringLiteral("fixture.composer.command.") + qs(support::rawValue(command));
    out.push_back(map);
  }
  return out;
}

bool ComposerViewModel::skillSearchShown() const { return controller_->evaluate().skillQuery.has_value(); }

QVariantList ComposerViewModel::computeSkillRows() const {
  QVariantList out;
  const auto& evaluation = controller_->evaluate();
  if (!evaluation.skillQuery) return out;
  for (const auto& entry : *evaluation.suggestions) {
    QVariantMap map;
    map["name"] = qs(entry.name);
    map["summary"] = entry.summary ? qs(*entry.summary) : QString();
    map["highlighted"] = suggestionMoved_ ? out.size() == suggestionIndex_ : out.isEmpty();
    map["accessibilityID"] = QStringLiteral("composer.skill-suggestion.") + qs(entry.name);
    out.push_back(map);
  }
  return out;
}

bool ComposerViewModel::anyUsableSkill() const {
  const auto& in = controller_->inputs();
  const std::string hostID = in.skillHostID.value_or("");
  return std::any_of(in.skillEntries.begin(), in.skillEntries.end(),
                     [&](const auto& entry) { return ComposerSkills::usable(entry, hostID); });
}

QString ComposerViewModel::skillEmptyText() const {
  const auto& evaluation = controller_->evaluate();
  if (!evaluation.skillQuery || !evaluation.suggestions->empty()) return {};
  if (!anyUsableSkill()) return keyText("library.skills.empty");
  return qs(LocalizedText{"search.no_matching_results", {evaluation.skillQuery->prefix}}.resolved());
}

namespace {

// The catalogue's line under a skill search with no usable skill; none otherwise.
std::optional<SkillCatalogStatus::Shown> catalogLine(bool searching, bool anyUsable, const SkillCatalogStatus& status) {
  if (!searching || anyUsable) return std::nullopt;
  return status.shown();
}

}  // namespace

QString ComposerViewModel::skillCatalogState() const {
  const auto line = catalogLine(controller_->evaluate().skillQuery.has_value(), anyUsableSkill(), *catalogStatus_);
  if (!line) return {};
  switch (*line) {
    case SkillCatalogStatus::Shown::loading: return QStringLiteral("loading");
    case SkillCatalogStatus::Shown::failed: return QStringLiteral("failed");
    case SkillCatalogStatus::Shown::empty: return QStringLiteral("empty");
  }
  return QStringLiteral("empty");
}
bool ComposerViewModel::skillCatalogLoading() const {
  return catalogLine(controller_->evaluate().skillQuery.has_value(), anyUsableSkill(), *catalogStatus_) ==
         SkillCatalogStatus::Shown::loading;
}
bool ComposerViewModel::skillCatalogFailed() const {
  return catalogLine(controller_->evaluate().skillQuery.has_value(), anyUsableSkill(), *catalogStatus_) ==
         SkillCatalogStatus::Shown::failed;
}
bool ComposerViewModel::skillCatalogEmpty() const {
  return catalogLine(controller_->evaluate().skillQuery.has_value(), anyUsableSkill(), *catalogStatus_) ==
         SkillCatalogStatus::Shown::empty;
}

void ComposerViewModel::skillCatalogAppeared() {
  if (catalogStatus_->onScreen()) return;
  catalogStatus_->appeared(controller_->inputs().reloadSkills);
}

void ComposerViewModel::skillCatalogDisappeared() { catalogStatus_->disappeared(); }
void ComposerViewModel::retrySkillCatalog() { catalogStatus_->retry(); }

bool ComposerViewModel::queueChipShown() const {
  const auto& in = controller_->inputs();
  return in.showsQueueChip && in.queueEntryCount > 0;
}

QString ComposerViewModel::queueChipText() const {
  return qs(LocalizedText{"composer.queued_count", {controller_->inputs().queuedCount}}.resolved());
}

bool ComposerViewModel::queueChipToggles() const { return static_cast<bool>(controller_->inputs().onToggleQueue); }

bool ComposerViewModel::annotationChipShown() const {
  const auto& in = controller_->inputs();
  return in.editingSession && !in.editingSession->annotations().empty() && in.onOpenAnnotations;
}

QString ComposerViewModel::annotationCountText() const {
  const auto& session = controller_->inputs().editingSession;
  const auto count = session ? static_cast<std::int64_t>(session->annotations().size()) : 0;
  return qs(ui::TolmL10n::plural("annotation.count", count));
}

void ComposerViewModel::toggleQueue() {
  if (const auto& toggle = controller_->inputs().onToggleQueue) toggle();
}

void ComposerViewModel::openAnnotations() {
  if (!annotationChipShown()) return;
  controller_->inputs().onOpenAnnotations();
}

void ComposerViewModel::askRemoveAnnotations() {
  if (!annotationChipShown() || confirmingAnnotationRemoval_) return;
  confirmingAnnotationRemoval_ = true;
  Q_EMIT changed();
}

void ComposerViewModel::confirmRemoveAnnotations() {
  if (!confirmingAnnotationRemoval_) return;
  // The popover closes before the annotations go.
  confirmingAnnotationRemoval_ = false;
  Q_EMIT changed();
  if (const auto& session = controller_->inputs().editingSession) session->setAnnotations({});
  refresh();
}

void ComposerViewModel::cancelRemoveAnnotations() {
  if (!confirmingAnnotationRemoval_) return;
  confirmingAnnotationRemoval_ = false;
  Q_EMIT changed();
}

// --- the owner's views around the card and the card's measurements ----------------

void ComposerViewModel::followView(QPointer<QQmlComponent>& held, QQmlComponent* view) {
  if (held) disconnect(held, &QObject::destroyed, this, nullptr);
  held = view;
  // A view the owner destroys is no view: the card lets go of it too.
  if (view) connect(view, &QObject::destroyed, this, [this] { viewsMoved(); });
  viewsMoved();
}

void ComposerViewModel::viewsMoved() {
  Q_EMIT accessoriesChanged();
  Q_EMIT measurementsChanged();  // the room above the card
  Q_EMIT changed();              // what shows over the card and the panel
}

void ComposerViewModel::setTopAccessory(QQmlComponent* view) {
  if (topAccessory_ != view) followView(topAccessory_, view);
}

void ComposerViewModel::setTopOverlay(QQmlComponent* view) {
  if (topOverlay_ != view) followView(topOverlay_, view);
}

void ComposerViewModel::setTopOverlayClearance(double clearance) {
  if (topOverlayClearance_ == clearance) return;
  topOverlayClearance_ = clearance;
  Q_EMIT accessoriesChanged();
}

void ComposerViewModel::setFeedbackPanel(QQmlComponent* view) {
  if (feedbackPanel_ != view) followView(feedbackPanel_, view);
}

void ComposerViewModel::setMenuTopEdge(const QVariant& edge) {
  bool number = false;
  const double value = edge.toDouble(&number);
  const std::optional<double> next = edge.isValid() && !edge.isNull() && number && std::isfinite(value)
                                         ? std::optional(value)
                                         : std::nullopt;
  if (next == menuTopEdge_) return;
  menuTopEdge_ = next;
  Q_EMIT accessoriesChanged();
}

void ComposerViewModel::setMaximumLines(std::int64_t lines) {
  const std::int64_t next = std::clamp<std::int64_t>(lines, 1, kAttentionInputMaximumLines);
  if (next == maximumLines_) return;
  maximumLines_ = next;
  Q_EMIT maximumLinesChanged();
}

double ComposerViewModel::fieldHeight(double textHeight, int lineCount, double verticalPadding,
                                      int maximumLines) const {
  return ComposerLayout::fieldHeight(textHeight, lineCount, verticalPadding, maximumLines);
}

double ComposerViewModel::fieldScroll(double current, double caretTop, double caretBottom, double viewportHeight,
                                      double contentHeight) const {
  return ComposerLayout::fieldScroll(current, caretTop, caretBottom, viewportHeight, contentHeight);
}

double ComposerViewModel::wholeLinesHeight(double place, double line) const {
  return ComposerLayout::wholeLinesHeight(place, line);
}

double ComposerViewModel::plusPopoverMaximumHeight(double layerMaxY) const {
  const auto limit = ComposerPlusMenu::maximumHeight(menuTopEdge_, fullscreen(), layerMaxY);
  return limit ? *limit : -1;
}

double ComposerViewModel::topPadding() const {
  return ComposerLayout::topPadding(!topAccessory_.isNull(), controller_->topAccessoryHeight());
}

bool ComposerViewModel::topOverlayShown() const {
  return ComposerLayout::showsTopOverlay(!topOverlay_.isNull(), !controller_->evaluate().slashCommands.empty(),
                                         skillSearchShown());
}

ComposerLayout::PanelOverlay ComposerViewModel::shownPanelOverlay() const {
  // The dictation panel stands in the composer panel's place, without its overlay.
  if (sending_->dictating()) return ComposerLayout::PanelOverlay::none;
  return ComposerLayout::panelOverlay(skillSearchShown(), !slashRows_.isEmpty(), !feedbackPanel_.isNull());
}

QString ComposerViewModel::panelOverlay() const {
  return QString::fromLatin1(ComposerLayout::panelOverlayName(shownPanelOverlay()));
}
bool ComposerViewModel::skillPanelShown() const {
  return shownPanelOverlay() == ComposerLayout::PanelOverlay::skillSearch;
}
bool ComposerViewModel::slashPanelShown() const {
  return shownPanelOverlay() == ComposerLayout::PanelOverlay::slashCommands;
}
bool ComposerViewModel::feedbackPanelShown() const {
  return shownPanelOverlay() == ComposerLayout::PanelOverlay::feedback;
}

double ComposerViewModel::topAccessoryHeight() const { return controller_->topAccessoryHeight(); }

QVariantMap ComposerViewModel::inputMetrics() const {
  const AttentionInputMetrics& metrics = controller_->attentionInputMetrics();
  return QVariantMap{{"naturalHeight", metrics.naturalHeight},
                     {"visibleHeight", metrics.visibleHeight},
                     {"lineHeight", metrics.lineHeight},
                     {"measuredLineCount", static_cast<qlonglong>(metrics.measuredLineCount)}};
}

QVariant ComposerViewModel::toolRowFrame() const {
  const auto& frame = controller_->toolRowFrame();
  if (!frame) return {};
  return QVariantMap{{"x", frame->x}, {"y", frame->y}, {"width", frame->width}, {"height", frame->height}};
}

void ComposerViewModel::topAccessoryMeasured(double height) {
  if (controller_->topAccessoryMeasured(height)) Q_EMIT measurementsChanged();
}

void ComposerViewModel::inputMeasured(double naturalHeight, double visibleHeight, double lineHeight, int lineCount) {
  if (controller_->inputMeasured(AttentionInputMetrics{naturalHeight, visibleHeight, lineHeight, lineCount})) {
    Q_EMIT inputMetricsChanged();
  }
}

void ComposerViewModel::toolRowMeasured(bool shown, double x, double y, double width, double height) {
  if (controller_->toolRowFrameChanged(shown ? std::optional(ComposerLayout::Rect{x, y, width, height})
                                             : std::nullopt)) {
    Q_EMIT measurementsChanged();
  }
}

void ComposerViewModel::togglePlus() { controller_->menus().togglePlusPopover(); }
bool ComposerViewModel::plusClosingAnimated() const { return controller_->menus().plusClosingAnimated(); }
void ComposerViewModel::dismissOverlay() { controller_->menus().dismissOverlay(); }

void ComposerViewModel::choosePlusRow(const QString& row) {
  for (const auto& shown : controller_->menus().plusRows()) {
    if (QString::fromLatin1(rowName(shown.row)) == row) {
      controller_->menus().choosePlusRow(shown.row);
      return;
    }
  }
}

void ComposerViewModel::dismissPlanPill() {
  if (controller_->menus().planCloseEnabled()) controller_->menus().dismissPlanPill();
}


void ComposerViewModel::chooseSkill(const QString& name) {
  // The query as it stands at the tap, so a row drawn before an edit inserts
  // over the text the user sees now.
  const auto& evaluation = controller_->evaluate();
  if (!evaluation.skillQuery) return;
  const auto query = *evaluation.skillQuery;
  const std::string wanted = us(name);
  const auto suggestions = evaluation.suggestions;
  const auto found = std::find_if(suggestions->begin(), suggestions->end(),
                                  [&](const auto& entry) { return entry.name == wanted; });
  if (found == suggestions->end()) return;
  const domain::HostSkillEntry entry = *found;
  controller_->menus().insertSkill(entry, query.range);
}

void ComposerViewModel::edit(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  const std::string value(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  if (value == controller_->field().draftText()) return;
  controller_->field().edit(value);
}

void ComposerViewModel::fieldChanged(const QString& text, int selectionStart, int selectionEnd,
                                     const QString& preeditText) {
  const int start = std::clamp(std::min(selectionStart, selectionEnd), 0, static_cast<int>(text.size()));
  const int end = std::clamp(std::max(selectionStart, selectionEnd), start, static_cast<int>(text.size()));
  controller_->field().fieldChanged(us(text), domain::TextRange{start, end - start}, us(preeditText));
}

void ComposerViewModel::setFocused(bool focused) { controller_->field().setFocused(focused); }

void ComposerViewModel::inputMethodChanged(bool composing, const QString& preeditText) {
  controller_->field().setComposing(composing || !preeditText.isEmpty());
}


void ComposerViewModel::cardShown() { controller_->cardShown(reduceMotion()); }
void ComposerViewModel::cardHidden() { controller_->field().cardHidden(); }
void ComposerViewModel::holdEntryFocus(bool held) { controller_->field().holdEntryFocus(held); }
void ComposerViewModel::rearmEntryFocus() { controller_->field().rearmEntryFocus(); }
bool ComposerViewModel::focusedByEntry() const { return controller_->field().focusedByEntry(); }

void ComposerViewModel::selectSlashCommand(const QString& command) {
  const QByteArray raw = command.toUtf8();
  if (const auto parsed = support::enumFromRaw<ComposerSlashCommand>(std::string_view(raw.constData(), static_cast<std::size_t>(raw.size())))) {
    controller_->menus().selectSlashCommand(*parsed);
  }
}


}  // namespace varn::ui::conversation
