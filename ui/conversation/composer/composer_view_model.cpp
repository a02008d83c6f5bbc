/*
 * Turns the composer controller's state into values for QML and hands the field's actions back to
 * the controller. Most getters compute their answer on demand, so little is stored here besides
 * the last card motion and the skill catalogue revision already handed on. Changes come in through
 * the controller's `onChange` hook, which runs refresh(): the parts take the new state, the
 * signals go out, then the parts tell their own readers. Construction order matters, as some parts
 * need others, and the destructor undoes the hook before anything else.
 */
#include "ui/conversation/composer/composer_view_model.h"

#include <QPointer>
#include <QVariantList>

#include <algorithm>
#include <cmath>

#include "ui/conversation/composer/composer_annotations_model.h"
#include "ui/conversation/composer/composer_attachments_model.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_menus_model.h"
#include "ui/conversation/composer/composer_placement_model.h"
#include "ui/conversation/composer/composer_send_model.h"
#include "ui/conversation/composer/composer_settings_model.h"
#include "ui/conversation/composer/model_context_details_model.h"
#include "ui/conversation/composer/skill_selector_model.h"
#include "ui/theme/qt_text.h"

namespace varn::ui::conversation {

// The parameter is moved into `controller_` first, so the later initialisers read the member.
// Members are initialised in the order the class declares them, which must keep `controller_`
// first and `menus_` ahead of `placement_`, since the placement takes a reference to the menus.
ComposerViewModel::ComposerViewModel(std::shared_ptr<ComposerController> controller, ViewTasks tasks, QObject* parent)
    : QObject(parent),
      controller_(std::move(controller)),
      settings_(new ComposerSettingsModel(controller_, this)),
      sending_(new ComposerSendModel(controller_, this)),
      menus_(new ComposerMenusModel(controller_, this)),
      attachments_(new ComposerAttachmentsModel(controller_, std::move(tasks), this)),
      placement_(new ComposerPlacementModel(controller_, *menus_, this)) {
  // The controller outlives no view model that listens to it: each listener
  // checks that this object still stands.
  QPointer<ComposerViewModel> self(this);
  annotations_ = new ComposerAnnotationsModel(
      controller_,
      [self] {
        if (self) self->refresh();
      },
      this);
  // The sheets act through the controller's rules; they hold it weakly, as
  // the controller holds no view.
  const std::weak_ptr<ComposerController> weak = controller_;
  // `controller_` already owns the view side's share of the controller; a strong copy in these
  // callbacks would be a second one held by a child model. If the controller is gone, lock() gives
  // null and the action does nothing.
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
  // Fills the sheets with the state the controller already has; refresh() does so again on later
  // changes.
  followSheets();
  // The hook is a single slot, so this assignment replaces whatever handler was set before.
  controller_->onChange = [self] {
    if (self) self->refresh();
  };
  // Seeds the stored motion without a signal, so the first refresh() announces a motion only if it
  // differs from this one.
  cardMotion_ = computeCardMotion();
}

ComposerViewModel::~ComposerViewModel() {
  // The hook goes first: the QPointer in it is cleared only in ~QObject, so during this body its
  // check would still pass and a change reported by disappeared() would run refresh() on an object
  // being torn down. The later explicit delete also takes the placement off the child list, so
  // ~QObject does not delete it again.
  controller_->onChange = nullptr;
  // The card is gone: nothing listens on after it.
  controller_->disappeared();
  // The placement reads the menus' rows whenever one of the owner's views
  // goes: it goes before the menus do.
  delete placement_;
}

// These getters are defined here because the header only forward-declares the models, and
// converting one to QObject* needs its full type.
QObject* ComposerViewModel::settingsObject() const { return settings_; }
QObject* ComposerViewModel::sendingObject() const { return sending_; }
QObject* ComposerViewModel::menusObject() const { return menus_; }
QObject* ComposerViewModel::attachmentsObject() const { return attachments_; }
QObject* ComposerViewModel::annotationsObject() const { return annotations_; }
QObject* ComposerViewModel::placementObject() const { return placement_; }
QObject* ComposerViewModel::skillSelectorObject() const { return skillSelector_; }
QObject* ComposerViewModel::modelDetailsObject() const { return modelDetails_; }

void ComposerViewModel::followSheets() {
  const auto& in = controller_->inputs();
  // Every skill the composer knows, of any host; copied only when the owner
  // brought another catalogue.
  if (selectorCatalog_ != controller_->menus().catalogRevision()) {
    // The stored revision starts empty and an empty optional equals no number, so the first call
    // always hands over the entries, even at revision 0.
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

// Runs on each change the controller reports. The order is the contract: follow() and
// followSheets() bring the menus, attachments and sheets up to date in silence, then the signals
// go out, and tell() comes last for the two parts that followed earlier. A new part whose rows
// others read belongs in the same two-step scheme.
void ComposerViewModel::refresh() {
  controller_->bindings().setSlashPanelVisible(controller_->evaluate().slashPanelVisible);
  // Every part takes the new state before any is told, so that what one
  // part's readers see agrees with the others'.
  menus_->follow();
  attachments_->follow();
  followSheets();
  // The whole map is compared, so an unchanged duration, curve and pair of flags emits nothing.
  // This block must stay above `changed`, or the card would start moving with the previous motion.
  if (QVariantMap motion = computeCardMotion(); motion != cardMotion_) {
    cardMotion_ = std::move(motion);
    Q_EMIT cardMotionChanged();
  }
  Q_EMIT changed();
  sending_->refresh();
  placement_->refresh();
  annotations_->refresh();
  settings_->refresh();
  menus_->tell();
  attachments_->tell();
}

QString ComposerViewModel::draft() const { return qs(controller_->field().shownText()); }

// A negative location is raised to 0, which keeps -1 free to mean that there is no selection: a
// location of -3 is reported as 0.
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

QStringList ComposerViewModel::toolPieces() const {
  const auto& in = controller_->inputs();
  const bool focused = controller_->field().focused();
  // The paired pill needs the owner's setter as well as a plan mode whose chip is armed or on;
  // with any other chip phase it is left out of the row.
  const bool pairedPill = in.onSetPairedPlan && in.planMode &&
                          (in.planMode->chip == domain::PlanChipPhase::armed || in.planMode->chip == domain::PlanChipPhase::on);
  const auto tools = ComposerCard::postureTools(focused, controller_->menus().showsPlanPill(), in.dictationAdmitted,
                                                controller_->evaluate().slot);
  // The full-screen editor has a fixed line of its own, so there the tools worked out above have
  // no effect.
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
  // The popover's insets depend on full screen alone, while the card's own shape also changes with
  // focus.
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
  // The constants hold the control points without the end point, which an easing curve in QML
  // expects as its last pair.
  for (const double point : ComposerLayout::kCardMotionCurve) curve.push_back(point);
  curve.push_back(1.0);  // a spline ends at (1, 1)
  curve.push_back(1.0);
  // Seconds become whole milliseconds, 0.35 giving 350. Rounding matters because a product that
  // lands just under a whole number would lose a millisecond if it were cut off.
  return QVariantMap{{"duration", static_cast<int>(std::lround(motion.seconds * 1000))},
                     {"curve", curve},
                     {"posture", motion.posture},
                     {"field", motion.field}};
}

bool ComposerViewModel::reduceMotion() const { return controller_->field().reduceMotion(); }

void ComposerViewModel::setReduceMotion(bool reduceMotion) {
  // Stopping at an equal value keeps a QML binding that writes the same setting again from
  // signalling.
  if (controller_->field().reduceMotion() == reduceMotion) return;
  controller_->field().setReduceMotion(reduceMotion);
  Q_EMIT reduceMotionChanged();
}

// Goes through overlay(), which reads "none" during dictation, so the face is shown then even if
// the plus panel is still stored as open.
bool ComposerViewModel::plusFaceShown() const { return !(fullscreen() && overlay() == QLatin1String("plus")); }

// The one place that gathers what decides the surface; surface() and surfaceFills() both use it
// and so cannot disagree. Of the available height, only its presence counts.
ComposerLayout::Surface ComposerViewModel::surfaceCase(bool dark) const {
  const auto& in = controller_->inputs();
  return ComposerLayout::surface(fullscreen(), dark, controller_->field().focused(),
                                 in.fullscreenAvailableHeight.has_value(), in.isNewThread, sending_->dictating());
}

QString ComposerViewModel::surface(bool dark) const {
  return QString::fromLatin1(ComposerLayout::surfaceName(surfaceCase(dark)));
}

// Both schemes are worked out on every read, so a switch between light and dark needs nothing new
// from here. Since a single case is compared with three names, at most one flag per scheme is
// true.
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
  // Dictation is tested before the binding and nothing is written, so the stored panel is hidden
  // and not closed. The overlay getters below all pass through here; reading the binding directly
  // would show a panel over the dictation.
  if (controller.sending().dictationState() != ComposerDictationState::idle) return ComposerOverlay::none;
  return controller.bindings().composerOverlay();
}

}  // namespace

QString ComposerViewModel::overlay() const { return qs(support::rawValue(openOverlay(*controller_))); }
bool ComposerViewModel::overlayOpen() const { return openOverlay(*controller_) != ComposerOverlay::none; }
bool ComposerViewModel::plusOpen() const { return openOverlay(*controller_) == ComposerOverlay::plus; }
bool ComposerViewModel::effortOpen() const { return openOverlay(*controller_) == ComposerOverlay::effort; }
bool ComposerViewModel::approvalOpen() const { return openOverlay(*controller_) == ComposerOverlay::approval; }

bool ComposerViewModel::queueChipShown() const {
  const auto& in = controller_->inputs();
  return in.showsQueueChip && in.queueEntryCount > 0;
}

// The number shown is `queuedCount`, an input separate from the `queueEntryCount` that decides
// whether the chip appears.
QString ComposerViewModel::queueChipText() const {
  return qs(LocalizedText{"composer.queued_count", {controller_->inputs().queuedCount}}.resolved());
}

bool ComposerViewModel::queueChipToggles() const { return static_cast<bool>(controller_->inputs().onToggleQueue); }

void ComposerViewModel::toggleQueue() {
  if (const auto& toggle = controller_->inputs().onToggleQueue) toggle();
}

void ComposerViewModel::edit(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  // Built with an explicit size, so a NUL character inside the text does not cut it short.
  const std::string value(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  // When the field reports back a draft it was just given, the texts match and the round trip ends
  // here instead of counting as an edit.
  if (value == controller_->field().draftText()) return;
  controller_->field().edit(value);
}

void ComposerViewModel::fieldChanged(const QString& text, int selectionStart, int selectionEnd,
                                     const QString& preeditText) {
  // The ends may come in either order and may lie outside the text. Positions 5 and 2 in ten
  // characters give start 2 and end 5, passed on as location 2 with length 3; positions 2 and 9 in
  // four characters give 2 and 4. Clamping the end no lower than the start keeps the length from
  // going negative. Positions count UTF-16 units, as QString does.
  const int start = std::clamp(std::min(selectionStart, selectionEnd), 0, static_cast<int>(text.size()));
  const int end = std::clamp(std::max(selectionStart, selectionEnd), start, static_cast<int>(text.size()));
  controller_->field().fieldChanged(us(text), domain::TextRange{start, end - start}, us(preeditText));
}

void ComposerViewModel::setFocused(bool focused) { controller_->field().setFocused(focused); }

void ComposerViewModel::inputMethodChanged(bool composing, const QString& preeditText) {
  // Either sign is enough: leftover preedit text counts as composing even when the flag is already
  // false.
  controller_->field().setComposing(composing || !preeditText.isEmpty());
}

// Showing goes through the controller and takes the current reduced-motion setting along, so that
// setting should be in place before the card is shown. Hiding and the entry focus calls go
// straight to the field.
void ComposerViewModel::cardShown() { controller_->cardShown(reduceMotion()); }
void ComposerViewModel::cardHidden() { controller_->field().cardHidden(); }
void ComposerViewModel::holdEntryFocus(bool held) { controller_->field().holdEntryFocus(held); }
void ComposerViewModel::deferEntryFocus(bool deferred) { controller_->field().deferEntryFocus(deferred); }
void ComposerViewModel::rearmEntryFocus() { controller_->field().rearmEntryFocus(); }
bool ComposerViewModel::focusedByEntry() const { return controller_->field().focusedByEntry(); }

}  // namespace varn::ui::conversation
