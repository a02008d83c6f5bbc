/*
 * Gathers the owner's views, the controller's measurements and the menus' state, and hands them to
 * the ComposerLayout and ComposerPlusMenu rules that decide placement. Setters store a value and
 * signal only when it differs, and the three view setters share followView, so a replaced view and
 * a destroyed one are announced alike. Measurements are kept by the controller, whose answer
 * decides whether a signal goes out. Nothing here listens to the controller or the menus, so a
 * change in them reaches the card through `refresh`, called after the menus' `follow` because the
 * slash rows are a snapshot.
 */
#include "ui/conversation/composer/composer_placement_model.h"

#include <algorithm>
#include <cmath>

#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_menus_model.h"

namespace varn::ui::conversation {

ComposerPlacementModel::ComposerPlacementModel(std::shared_ptr<ComposerController> controller,
                                               const ComposerMenusModel& menus, QObject* parent)
    : QObject(parent), controller_(std::move(controller)), menus_(menus) {}

void ComposerPlacementModel::followView(QPointer<QQmlComponent>& held, QQmlComponent* view) {
  // Without this, a view already replaced would still announce a change when it is destroyed
  // later.
  if (held) disconnect(held, &QObject::destroyed, this, nullptr);
  held = view;
  // A view the owner destroys is no view: the card lets go of it too.
  if (view) connect(view, &QObject::destroyed, this, [this] { viewsMoved(); });
  viewsMoved();
}

// One view can affect properties behind three different notify signals, so all three are sent
// whichever view moved.
void ComposerPlacementModel::viewsMoved() {
  Q_EMIT accessoriesChanged();
  Q_EMIT measurementsChanged();  // the room above the card
  Q_EMIT changed();              // what shows over the card and the panel
}

void ComposerPlacementModel::setTopAccessory(QQmlComponent* view) {
  if (topAccessory_ != view) followView(topAccessory_, view);
}

void ComposerPlacementModel::setTopOverlay(QQmlComponent* view) {
  if (topOverlay_ != view) followView(topOverlay_, view);
}

void ComposerPlacementModel::setTopOverlayClearance(double clearance) {
  if (topOverlayClearance_ == clearance) return;
  topOverlayClearance_ = clearance;
  Q_EMIT accessoriesChanged();
}

void ComposerPlacementModel::setFeedbackPanel(QQmlComponent* view) {
  if (feedbackPanel_ != view) followView(feedbackPanel_, view);
}

// Anything but a finite number means no edge: 120 is stored, while null, "abc" and infinity all
// clear it. Letting NaN through would also defeat the comparison below, since NaN never equals
// itself.
void ComposerPlacementModel::setMenuTopEdge(const QVariant& edge) {
  bool number = false;
  const double value = edge.toDouble(&number);
  const std::optional<double> next = edge.isValid() && !edge.isNull() && number && std::isfinite(value)
                                         ? std::optional(value)
                                         : std::nullopt;
  if (next == menuTopEdge_) return;
  menuTopEdge_ = next;
  Q_EMIT accessoriesChanged();
}

void ComposerPlacementModel::setMaximumLines(std::int64_t lines) {
  // Clamped before the comparison, so 0 becomes 1, and a value over the limit is silent when the
  // limit is already set. The range also keeps the getter's cast to int exact.
  const std::int64_t next = std::clamp<std::int64_t>(lines, 1, kAttentionInputMaximumLines);
  if (next == maximumLines_) return;
  maximumLines_ = next;
  Q_EMIT maximumLinesChanged();
}

// The line limit is an argument and not read from maximumLines_, so a QML binding that passes the
// property is evaluated again when the limit changes.
double ComposerPlacementModel::fieldHeight(double textHeight, int lineCount, double verticalPadding,
                                      int maximumLines) const {
  return ComposerLayout::fieldHeight(textHeight, lineCount, verticalPadding, maximumLines);
}

double ComposerPlacementModel::fieldScroll(double current, double caretTop, double caretBottom, double viewportHeight,
                                      double contentHeight) const {
  return ComposerLayout::fieldScroll(current, caretTop, caretBottom, viewportHeight, contentHeight);
}

double ComposerPlacementModel::fieldPage(double caretMiddle, double viewportHeight, double line, bool up) const {
  return ComposerLayout::fieldPage(caretMiddle, viewportHeight, line, up);
}

double ComposerPlacementModel::wholeLinesHeight(double place, double line) const {
  return ComposerLayout::wholeLinesHeight(place, line);
}

double ComposerPlacementModel::plusPopoverMaximumHeight(double layerMaxY) const {
  const auto limit =
      ComposerPlusMenu::maximumHeight(menuTopEdge_, controller_->bindings().fullscreenEditor(), layerMaxY);
  // A plain double cannot say "no limit", so -1 does; 0 would still be a real limit.
  return limit ? *limit : -1;
}

double ComposerPlacementModel::topPadding() const {
  // Nothing in this class resets the measured height when the accessory goes away, so its presence
  // is passed beside the height.
  return ComposerLayout::topPadding(!topAccessory_.isNull(), controller_->topAccessoryHeight());
}

bool ComposerPlacementModel::topOverlayShown() const {
  // Takes the slash commands from the evaluation, not from the menus' rows, which are empty in the
  // full-screen editor even when commands match.
  return ComposerLayout::showsTopOverlay(!topOverlay_.isNull(), !controller_->evaluate().slashCommands.empty(),
                                         menus_.skillSearchShown());
}

ComposerLayout::PanelOverlay ComposerPlacementModel::shownPanelOverlay() const {
  // The dictation panel stands in the composer panel's place, without its overlay.
  if (controller_->sending().dictationState() != ComposerDictationState::idle) {
    return ComposerLayout::PanelOverlay::none;
  }
  return ComposerLayout::panelOverlay(menus_.skillSearchShown(), !menus_.slashRows().isEmpty(),
                                      !feedbackPanel_.isNull());
}

QString ComposerPlacementModel::panelOverlay() const {
  return QString::fromLatin1(ComposerLayout::panelOverlayName(shownPanelOverlay()));
}
// This and the next two getters compare the same single value, so at most one panel shows at a
// time.
bool ComposerPlacementModel::skillPanelShown() const {
  return shownPanelOverlay() == ComposerLayout::PanelOverlay::skillSearch;
}
bool ComposerPlacementModel::slashPanelShown() const {
  return shownPanelOverlay() == ComposerLayout::PanelOverlay::slashCommands;
}
bool ComposerPlacementModel::feedbackPanelShown() const {
  return shownPanelOverlay() == ComposerLayout::PanelOverlay::feedback;
}

double ComposerPlacementModel::topAccessoryHeight() const { return controller_->topAccessoryHeight(); }

QVariantMap ComposerPlacementModel::inputMetrics() const {
  const AttentionInputMetrics& metrics = controller_->attentionInputMetrics();
  return QVariantMap{{"naturalHeight", metrics.naturalHeight},
                     {"visibleHeight", metrics.visibleHeight},
                     {"lineHeight", metrics.lineHeight},
                     {"measuredLineCount", static_cast<qlonglong>(metrics.measuredLineCount)}};
}

QVariant ComposerPlacementModel::toolRowFrame() const {
  const auto& frame = controller_->toolRowFrame();
  // No frame gives an invalid QVariant, while a frame of zero size still gives a map.
  if (!frame) return {};
  return QVariantMap{{"x", frame->x}, {"y", frame->y}, {"width", frame->width}, {"height", frame->height}};
}

void ComposerPlacementModel::topAccessoryMeasured(double height) {
  // The card measures during its layout, so an unchanged height must end here without a signal
  // that would start another pass.
  if (controller_->topAccessoryMeasured(height)) Q_EMIT measurementsChanged();
}

void ComposerPlacementModel::inputMeasured(double naturalHeight, double visibleHeight, double lineHeight, int lineCount) {
  if (controller_->inputMeasured(AttentionInputMetrics{naturalHeight, visibleHeight, lineHeight, lineCount})) {
    Q_EMIT inputMetricsChanged();
  }
}

void ComposerPlacementModel::toolRowMeasured(bool shown, double x, double y, double width, double height) {
  // With `shown` false the four numbers are ignored and the stored frame is cleared.
  if (controller_->toolRowFrameChanged(shown ? std::optional(ComposerLayout::Rect{x, y, width, height})
                                             : std::nullopt)) {
    Q_EMIT measurementsChanged();
  }
}

}  // namespace varn::ui::conversation
