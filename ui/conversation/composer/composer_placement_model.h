#pragma once
// Where the composer's card stands among its owner's views, and what the
// card measured of itself: the owner's views around the card (an accessory
// above it, an overlay over it, a feedback panel over its panel) and how the
// card places them now, the menu top edge the plus popover never passes,
// the input's measurements for the owner's attention layout, the tool row's
// frame, and the lines the input may grow to. The measurements are told
// apart from the card's other changes: they arrive while the card lays
// itself out, and telling the card everything again would make it evaluate
// everything in the middle of its layout.

#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <optional>

#include "ui/conversation/composer/attention_layout.h"

namespace varn::ui::conversation {

class ComposerController;
class ComposerMenusModel;
namespace ComposerLayout {
enum class PanelOverlay;  // composer_rules.h
}

class ComposerPlacementModel : public QObject {
  Q_OBJECT
  // The owner's views around the card (each may be null): `topAccessory`
  // above the card, `topOverlay` over the card with its bottom edge
  // `topOverlayClearance` points above the card's top, `feedbackPanel` over
  // the panel when no suggestion list shows.
  Q_PROPERTY(QQmlComponent* topAccessory READ topAccessory WRITE setTopAccessory NOTIFY accessoriesChanged)
  Q_PROPERTY(QQmlComponent* topOverlay READ topOverlay WRITE setTopOverlay NOTIFY accessoriesChanged)
  Q_PROPERTY(double topOverlayClearance READ topOverlayClearance WRITE setTopOverlayClearance NOTIFY accessoriesChanged)
  Q_PROPERTY(QQmlComponent* feedbackPanel READ feedbackPanel WRITE setFeedbackPanel NOTIFY accessoriesChanged)
  // The environment's menu top edge: a vertical position in the window that
  // the plus popover's top never passes; null: the popover takes its ideal
  // height.
  Q_PROPERTY(QVariant menuTopEdge READ menuTopEdge WRITE setMenuTopEdge NOTIFY accessoriesChanged)
  // How the card places them now: the room kept above the card, whether the
  // top overlay shows, and the panel's overlay ("skills", "slash",
  // "feedback" or "none"; none while dictating, each case also as a
  // finished value), the feedback panel padded at its foot by the
  // accessory's height.
  Q_PROPERTY(double topPadding READ topPadding NOTIFY measurementsChanged)
  Q_PROPERTY(bool topOverlayShown READ topOverlayShown NOTIFY changed)
  Q_PROPERTY(bool skillPanelShown READ skillPanelShown NOTIFY changed)
  Q_PROPERTY(bool slashPanelShown READ slashPanelShown NOTIFY changed)
  Q_PROPERTY(bool feedbackPanelShown READ feedbackPanelShown NOTIFY changed)
  Q_PROPERTY(double topAccessoryHeight READ topAccessoryHeight NOTIFY measurementsChanged)
  // What the input measured of itself, for the owner's attention layout:
  // {naturalHeight, visibleHeight, lineHeight, measuredLineCount}; told only
  // when it changed.
  Q_PROPERTY(QVariantMap inputMetrics READ inputMetrics NOTIFY inputMetricsChanged)
  // The tool row's frame in the card ({x, y, width, height}); null while no
  // tool row shows.
  Q_PROPERTY(QVariant toolRowFrame READ toolRowFrame NOTIFY measurementsChanged)
  // The lines the input on its own line may grow to before its text
  // scrolls (1 to 6; 6 unless the owner's attention budget leaves fewer).
  Q_PROPERTY(int maximumLines READ maximumLines NOTIFY maximumLinesChanged)

 public:
  // `menus`: the menus' model beside this one, whose slash rows decide
  // whether the slash panel shows; it outlives this object.
  ComposerPlacementModel(std::shared_ptr<ComposerController> controller, const ComposerMenusModel& menus,
                         QObject* parent = nullptr);

  QQmlComponent* topAccessory() const { return topAccessory_; }
  void setTopAccessory(QQmlComponent* view);
  QQmlComponent* topOverlay() const { return topOverlay_; }
  void setTopOverlay(QQmlComponent* view);
  double topOverlayClearance() const { return topOverlayClearance_; }
  void setTopOverlayClearance(double clearance);
  QQmlComponent* feedbackPanel() const { return feedbackPanel_; }
  void setFeedbackPanel(QQmlComponent* view);
  QVariant menuTopEdge() const { return menuTopEdge_ ? QVariant(*menuTopEdge_) : QVariant(); }
  void setMenuTopEdge(const QVariant& edge);
  double topPadding() const;
  bool topOverlayShown() const;
  QString panelOverlay() const;
  bool skillPanelShown() const;
  bool slashPanelShown() const;
  bool feedbackPanelShown() const;
  double topAccessoryHeight() const;
  QVariantMap inputMetrics() const;
  QVariant toolRowFrame() const;
  int maximumLines() const { return static_cast<int>(maximumLines_); }
  void setMaximumLines(std::int64_t lines);

  // The card's measurements: the accessory's height, the input's metrics
  // (heights in points), the tool row's frame in the card (`shown` false:
  // no tool row).
  Q_INVOKABLE void topAccessoryMeasured(double height);
  Q_INVOKABLE void inputMeasured(double naturalHeight, double visibleHeight, double lineHeight, int lineCount);
  Q_INVOKABLE void toolRowMeasured(bool shown, double x, double y, double width, double height);
  // The input's height on its own line for its measured text and line
  // limit (`maximumLines`), the scroll that keeps its caret in view and
  // where a page key takes the caret (ComposerLayout).
  Q_INVOKABLE double fieldHeight(double textHeight, int lineCount, double verticalPadding, int maximumLines) const;
  Q_INVOKABLE double fieldScroll(double current, double caretTop, double caretBottom, double viewportHeight,
                                 double contentHeight) const;
  Q_INVOKABLE double fieldPage(double caretMiddle, double viewportHeight, double line, bool up) const;
  Q_INVOKABLE double wholeLinesHeight(double place, double line) const;
  // The plus popover's height limit over a layer whose bottom edge stands at
  // `layerMaxY` in the window (the menu top edge's space); negative: none.
  Q_INVOKABLE double plusPopoverMaximumHeight(double layerMaxY) const;

  void refresh() { Q_EMIT changed(); }

 Q_SIGNALS:
  void changed();
  void accessoriesChanged();
  void measurementsChanged();
  void inputMetricsChanged();
  void maximumLinesChanged();

 private:
  // The panel overlay that shows; none while dictating.
  ComposerLayout::PanelOverlay shownPanelOverlay() const;
  void followView(QPointer<QQmlComponent>& held, QQmlComponent* view);
  void viewsMoved();

  std::shared_ptr<ComposerController> controller_;
  const ComposerMenusModel& menus_;
  QPointer<QQmlComponent> topAccessory_;
  QPointer<QQmlComponent> topOverlay_;
  double topOverlayClearance_ = 0;
  QPointer<QQmlComponent> feedbackPanel_;
  std::optional<double> menuTopEdge_;
  std::int64_t maximumLines_ = kAttentionInputMaximumLines;
};

}  // namespace varn::ui::conversation
