#pragma once
// The colours of the conversation views that depend on more than a token's
// appearance (the system fill levels, the colour-scheme contrast, the plan
// card's gradient), as the QML singleton `ConversationStyle` of module
// "Varn.Conversation". It follows the theme's appearance. Main thread only.

#include <QColor>
#include <QObject>
#include <QVariantList>

namespace varn::ui {
class ThemeObject;
}

namespace varn::ui::conversation {

// One device pixel: 1 / max(scale, 1) points; a scale that is not a number
// gives 1.
double hairline(double displayScale);

class ConversationStyle : public QObject {
  Q_OBJECT
  // Increased contrast of the colour scheme (the desktop has no setting:
  // tests and the automation channel set it).
  Q_PROPERTY(bool increasedContrast READ increasedContrast WRITE setIncreasedContrast NOTIFY changed)
  // Differentiate without colour (likewise).
  Q_PROPERTY(bool differentiateWithoutColor READ differentiateWithoutColor WRITE setDifferentiateWithoutColor NOTIFY
                 changed)
  // The floating elevation's translucent material, following the appearance
  // (a binding that reads it is drawn again when the theme turns dark).
  Q_PROPERTY(QColor floating READ floatingMaterial NOTIFY changed)
  // Its ground: what a surface over the scrolling rows draws (the choice
  // dock, the attention card, the jump button, the composer's plus popover,
  // slash panel and effort sheet), opaque.
  Q_PROPERTY(QColor floatingGround READ floatingGround NOTIFY changed)
  // The same for the diff viewer's segment track and thumb and the question
  // card's option divider and pencil, which follow the contrast too.
  Q_PROPERTY(QColor segmentTrack READ segmentTrack NOTIFY changed)
  Q_PROPERTY(QColor segmentThumb READ segmentThumb NOTIFY changed)
  Q_PROPERTY(QColor questionDividerColor READ questionDivider NOTIFY changed)
  Q_PROPERTY(QColor questionPencilColor READ questionPencil NOTIFY changed)
  // The system fill style at levels 1 to 4 (index 0 for level 1), and the
  // plan card's gradient stops, likewise.
  Q_PROPERTY(QVariantList systemFills READ systemFills NOTIFY changed)
  Q_PROPERTY(QVariantList planCardFill READ planCardFillStops NOTIFY changed)

 public:
  explicit ConversationStyle(const ThemeObject& theme, QObject* parent = nullptr);

  bool increasedContrast() const { return increasedContrast_; }
  void setIncreasedContrast(bool increased);
  bool differentiateWithoutColor() const { return differentiateWithoutColor_; }
  void setDifferentiateWithoutColor(bool on);

  // The system fill style at level 1 to 4.
  Q_INVOKABLE QColor systemFill(int level) const;
  QVariantList systemFills() const { return {systemFill(1), systemFill(2), systemFill(3), systemFill(4)}; }
  Q_INVOKABLE QColor questionDivider() const;
  Q_INVOKABLE QColor questionPencil() const;
  // The diff viewer's segment track and thumb.
  Q_INVOKABLE QColor segmentFill(bool selected) const;
  QColor segmentTrack() const { return segmentFill(false); }
  QColor segmentThumb() const { return segmentFill(true); }
  // The plan card's gradient: {position, color} maps, top-leading to bottom-trailing.
  Q_INVOKABLE QVariantList planCardFillStops() const;
  // The floating elevation's translucent material (the timeline's veil).
  Q_INVOKABLE QColor floatingMaterial() const;
  Q_INVOKABLE QColor floatingGround() const;
  // The panel material's ground (the composer's card), the material at an
  // opacity of its own over the canvas.
  Q_INVOKABLE QColor panelGround(double opacity) const;
  // One device pixel, for rules and borders (`hairline`).
  Q_INVOKABLE double hairline(double displayScale) const;

 Q_SIGNALS:
  void changed();

 private:
  const ThemeObject& theme_;
  bool increasedContrast_ = false;
  bool differentiateWithoutColor_ = false;
};

}  // namespace varn::ui::conversation
