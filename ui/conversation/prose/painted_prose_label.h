#pragma once
// A prose label that only draws until a reader reaches for it. A settle
// makes a label for every paragraph, heading and table cell in sight, and
// a full label (AgentProseLabel.qml: a TextEdit with its own document and
// text control, made through the engine) costs most of a row's making,
// while few labels are ever hovered, pressed or selected. This item lays
// its styled text out in a document of its own, set up as the TextEdit sets
// up its own (the same font, wrapping, alignment, direction and inline
// image sizes, so the same lines and size), and draws it as the label's
// painter does (TextEditPainter), under the software renderer on the GUI
// thread.
//
// It becomes the full label when the reader needs one: the pointer over it,
// a press (handed on to the label, which selects or opens a link as it
// would have), keyboard focus, or a call of the label's own (select,
// selectAll, positionToRectangle and the selection's actions). The label is
// made from the engine's one label component (proseLabelComponent) with
// the properties this item was made with, as this item's child and as wide;
// this item then draws nothing and reads as the label (selectedText,
// selectionOffer). Until then an assistive technology reads it as the
// label reads: static text named by its plain text.
//
// makeProseLabel chooses: this item where the window draws with the
// software renderer on the GUI thread and the label has its view's shared
// settings, else the full label at once. Main thread only.

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ui/conversation/prose/stand_in_item.h"
#include "ui/conversation/quick_accessible.h"

class QQmlEngine;
class QTextDocument;

namespace varn::ui {
struct StyledText;
}

namespace varn::ui::conversation {

class ProseLabelShared;
class RowMarks;

// A prose label in `parent`, given `properties` (those of AgentProseLabel:
// width, styled, plain, selectionPointSize, selectionSemibold,
// horizontalAlignment, shared): painted or full, as above.
// A table cell's label is `measured`: it has the implicit width of its text
// unwrapped, as the full label has once asked for it.
QQuickItem* makeProseLabel(QQmlEngine& engine, QQuickItem* parent,
                           const std::vector<std::pair<const char*, QVariant>>& properties, bool measured = false);

// The document a prose label lays out, painted or full; none for another
// item.
QTextDocument* proseLabelDocument(const QQuickItem* label);

class PaintedProseLabel : public StandInItem, public AccessibleDescriber {
  Q_OBJECT
  Q_PROPERTY(QString plain READ plain CONSTANT)
  Q_PROPERTY(int length READ length CONSTANT)
  Q_PROPERTY(QFont font READ font NOTIFY fontChanged)
  Q_PROPERTY(QColor color READ color NOTIFY colorChanged)
  Q_PROPERTY(QColor selectionColor READ selectionColor NOTIFY colorChanged)
  Q_PROPERTY(QString selectedText READ selectedText NOTIFY selectedTextChanged)
  // The lines laid out, as the full label counts them.
  Q_PROPERTY(int lineCount READ lineCount NOTIFY lineCountChanged)
  // What a selection offers ({annotate, savePrompt, share, any, passage}):
  // nothing while there is no full label, so no selection.
  Q_PROPERTY(QVariantMap selectionOffer READ selectionOffer NOTIFY selectionOfferChanged)
  // The full label, once made.
  Q_PROPERTY(QQuickItem* edit READ edit NOTIFY promoted)

 public:
  PaintedProseLabel(QQmlEngine& engine, QQuickItem* parent, std::vector<std::pair<const char*, QVariant>> properties,
                    bool measured);
  ~PaintedProseLabel() override;

  QString plain() const { return plain_; }
  int length() const;
  QFont font() const { return font_; }
  QColor color() const;
  QColor selectionColor() const;
  QString selectedText() const;
  int lineCount() const;
  QVariantMap selectionOffer() const;
  QQuickItem* edit() const { return edit_; }
  // The document laid out: this item's own, or the full label's once made.
  QTextDocument* document() const;
  // Where this item draws its own document: text narrower than the item
  // stands as its alignment puts it. None once the full label is made.
  QPointF documentOffset() const;

  // Makes the full label, if it is not made yet.
  void promote() override;

  // The marks beside the label that its row has it draw (none: none),
  // under its text, the full label's too once made.
  void setMarks(std::shared_ptr<const RowMarks> marks);
  const RowMarks* marks() const { return marks_.get(); }

  // The label's own calls, made on the full label.
  Q_INVOKABLE void select(int start, int end);
  Q_INVOKABLE void selectAll();
  Q_INVOKABLE void deselect();
  Q_INVOKABLE QRectF positionToRectangle(int position);
  // The plain text between two positions, as a TextEdit gives it.
  Q_INVOKABLE QString getText(int start, int end) const;
  // As the full label's own functions give it: whether the action ran, as a
  // variant, so that a caller reaches both kinds of label alike.
  Q_INVOKABLE QVariant annotateSelection();
  Q_INVOKABLE QVariant saveSelectionAsPrompt();
  Q_INVOKABLE QVariant shareSelection();

 Q_SIGNALS:
  void fontChanged();
  void colorChanged();
  void selectedTextChanged();
  void lineCountChanged();
  void selectionOfferChanged();
  void promoted();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& next, const QRectF& previous) override;
  bool made() const override { return edit_ != nullptr; }
  QQuickItem* handedTo() const override { return edit_; }

  // Gives an assistive technology the label's role and name.
  void describe() override;

 private:
  void layOut(double width);
  QVariant invoke(const char* method);

  QPointer<QQmlEngine> engine_;
  std::vector<std::pair<const char*, QVariant>> properties_;
  QString plain_;
  QFont font_;
  QPointer<ProseLabelShared> shared_;
  std::unique_ptr<QTextDocument> document_;
  int alignment_ = Qt::AlignLeft;  // the effective one
  bool measured_ = false;
  std::optional<double> natural_;  // a measured label's width unwrapped
  // Where its unwrapped lines stand as they would at a width they fit in:
  // left-to-right text aligned left, or aligned right on one line (drawn
  // as far right as the width leaves).
  enum class Unwrapped { moves, stays, staysOnOneLine } unwrapped_ = Unwrapped::moves;
  bool built_ = false;             // laid out at least once
  int lineCount_ = 0;              // the own document's, as last laid out
  QPointer<QQuickItem> edit_;
  std::shared_ptr<const RowMarks> marks_;
};

}  // namespace varn::ui::conversation
