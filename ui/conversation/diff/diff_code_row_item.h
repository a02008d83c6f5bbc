#pragma once
// One code row of a hunk drawn by one item, as the QML type `DiffCodeRow` of
// module "Varn.Conversation": the row's tint over the patch's fill, the
// gutter with the line number, and the code at its natural width. A view
// shows thousands of these rows as it scrolls, so a row is not a tree of QML
// items and bindings: it lays its two texts out once and paints them, and
// the looks every row shares come from one `DiffCodeRowStyle`.
//
// `shift` moves the gutter and the code left over the tint, which stays, so
// the diff viewer sheet scrolls a hunk's rows sideways together, each row
// clipping itself, without a scroller per row. The row's clamp of that
// shift is its scroll room: its group's widest row measured so far, or the
// estimate from the group's widest line, past the row's width.
//
// In the diff viewer sheet a row reads its line from the sheet's row model
// itself (`rowModel` and `rowIndex`), at once and as it changes, and tells the
// model its measured width: its delegate then has no properties the
// delegate model must match against each of the model's roles.
//
// Two plain child items stand where the number and the code are drawn
// ("diff-viewer.line-number" and "diff-viewer.code"): they carry the texts
// for accessibility (created as an assistive technology asks, as a Text
// item does) and for the views' tests. Main thread only.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QString>
#include <QTextLayout>

#include <memory>

#include "ui/conversation/quick_accessible.h"

namespace varn::ui::conversation {

class DiffViewerRowsModel;

// The looks the code rows of a view share; its owner binds them to the
// theme once.
class DiffCodeRowStyle : public QObject {
  Q_OBJECT
  Q_PROPERTY(QFont font MEMBER font_ WRITE setFont NOTIFY changed)
  Q_PROPERTY(double textScale MEMBER textScale_ WRITE setTextScale NOTIFY changed)
  // A row's least height, unscaled.
  Q_PROPERTY(double minimumHeight MEMBER minimumHeight_ WRITE setMinimumHeight NOTIFY changed)
  Q_PROPERTY(QColor patchFill MEMBER patchFill_ WRITE setPatchFill NOTIFY changed)
  Q_PROPERTY(QColor addedFill MEMBER addedFill_ WRITE setAddedFill NOTIFY changed)
  Q_PROPERTY(QColor removedFill MEMBER removedFill_ WRITE setRemovedFill NOTIFY changed)
  Q_PROPERTY(QColor gutterFill MEMBER gutterFill_ WRITE setGutterFill NOTIFY changed)
  Q_PROPERTY(QColor addedGutter MEMBER addedGutter_ WRITE setAddedGutter NOTIFY changed)
  Q_PROPERTY(QColor removedGutter MEMBER removedGutter_ WRITE setRemovedGutter NOTIFY changed)
  // The number's ink on context rows, and on added and removed ones.
  Q_PROPERTY(QColor gutterInk MEMBER gutterInk_ WRITE setGutterInk NOTIFY changed)
  Q_PROPERTY(QColor changedGutterInk MEMBER changedGutterInk_ WRITE setChangedGutterInk NOTIFY changed)
  Q_PROPERTY(QColor codeInk MEMBER codeInk_ WRITE setCodeInk NOTIFY changed)
  // Rows show their "+ " or "- " mark (colour must not carry the meaning).
  Q_PROPERTY(bool marked MEMBER marked_ WRITE setMarked NOTIFY changed)
  // The accessibility values of added and removed rows.
  Q_PROPERTY(QString addedValue MEMBER addedValue_ WRITE setAddedValue NOTIFY changed)
  Q_PROPERTY(QString removedValue MEMBER removedValue_ WRITE setRemovedValue NOTIFY changed)

 public:
  using QObject::QObject;

  const QFont& font() const { return font_; }
  double textScale() const { return textScale_; }
  double minimumHeight() const { return minimumHeight_; }
  const QColor& patchFill() const { return patchFill_; }
  const QColor& addedFill() const { return addedFill_; }
  const QColor& removedFill() const { return removedFill_; }
  const QColor& gutterFill() const { return gutterFill_; }
  const QColor& addedGutter() const { return addedGutter_; }
  const QColor& removedGutter() const { return removedGutter_; }
  const QColor& gutterInk() const { return gutterInk_; }
  const QColor& changedGutterInk() const { return changedGutterInk_; }
  const QColor& codeInk() const { return codeInk_; }
  bool marked() const { return marked_; }
  const QString& addedValue() const { return addedValue_; }
  const QString& removedValue() const { return removedValue_; }
  // The font's average character width, for a group's estimated width.
  double averageCharacterWidth() const { return averageCharacterWidth_; }

  void setFont(const QFont& font);
  void setTextScale(double scale);
  void setMinimumHeight(double height);
  void setPatchFill(const QColor& color) { setColor(patchFill_, color); }
  void setAddedFill(const QColor& color) { setColor(addedFill_, color); }
  void setRemovedFill(const QColor& color) { setColor(removedFill_, color); }
  void setGutterFill(const QColor& color) { setColor(gutterFill_, color); }
  void setAddedGutter(const QColor& color) { setColor(addedGutter_, color); }
  void setRemovedGutter(const QColor& color) { setColor(removedGutter_, color); }
  void setGutterInk(const QColor& color) { setColor(gutterInk_, color); }
  void setChangedGutterInk(const QColor& color) { setColor(changedGutterInk_, color); }
  void setCodeInk(const QColor& color) { setColor(codeInk_, color); }
  void setMarked(bool marked);
  void setAddedValue(const QString& value);
  void setRemovedValue(const QString& value);

 Q_SIGNALS:
  void changed();

 private:
  void setColor(QColor& member, const QColor& color);

  QFont font_;
  double averageCharacterWidth_ = 0;
  double textScale_ = 1;
  double minimumHeight_ = 0;
  QColor patchFill_, addedFill_, removedFill_, gutterFill_, addedGutter_, removedGutter_;
  QColor gutterInk_, changedGutterInk_, codeInk_;
  bool marked_ = false;
  QString addedValue_, removedValue_;
};

// Where a row draws its number or its code; `text` is what is drawn there.
class DiffCodeRowPart : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QString text READ text NOTIFY textChanged)

 public:
  using QQuickItem::QQuickItem;
  const QString& text() const { return text_; }
  void setText(const QString& text);

 Q_SIGNALS:
  void textChanged();

 private:
  QString text_;
};

class DiffCodeRowItem : public QQuickPaintedItem, public AccessibleDescriber {
  Q_OBJECT
  Q_PROPERTY(DiffCodeRowStyle* style READ style WRITE setStyle NOTIFY styleChanged)
  // The line's kind; neither for context.
  Q_PROPERTY(bool added READ added WRITE setAdded NOTIFY lineChanged)
  Q_PROPERTY(bool removed READ removed WRITE setRemoved NOTIFY lineChanged)
  Q_PROPERTY(QString number READ number WRITE setNumber NOTIFY lineChanged)
  Q_PROPERTY(bool hasNumber READ hasNumber WRITE setHasNumber NOTIFY lineChanged)
  // The text shown, and the same with its mark ("+ " or "- ") for when
  // colour must not carry the meaning.
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY lineChanged)
  Q_PROPERTY(QString markedText READ markedText WRITE setMarkedText NOTIFY lineChanged)
  // The accessibility label: the line's raw text.
  Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY lineChanged)
  // The gutter's width, unscaled.
  Q_PROPERTY(double gutter READ gutter WRITE setGutter NOTIFY lineChanged)
  // The sideways scroll of the row's group, its widest row measured so far
  // and its widest line in characters.
  Q_PROPERTY(double scrollX READ scrollX WRITE setScrollX NOTIFY scrollChanged)
  Q_PROPERTY(double groupWidth READ groupWidth WRITE setGroupWidth NOTIFY scrollChanged)
  Q_PROPERTY(int groupColumns READ groupColumns WRITE setGroupColumns NOTIFY scrollChanged)
  Q_PROPERTY(double scrollRoom READ scrollRoom NOTIFY scrollChanged)
  Q_PROPERTY(double shift READ shift NOTIFY scrollChanged)
  // The gutter, the code at its natural width and its padding.
  Q_PROPERTY(double naturalWidth READ naturalWidth NOTIFY naturalWidthChanged)
  // The sheet's row model (a DiffViewerRowsModel) and the row shown, whose
  // line sets the properties above.
  Q_PROPERTY(QObject* rowModel READ rowModel WRITE setRowModel NOTIFY rowModelChanged)
  Q_PROPERTY(int rowIndex READ rowIndex WRITE setRowIndex NOTIFY rowModelChanged)

 public:
  explicit DiffCodeRowItem(QQuickItem* parent = nullptr);
  ~DiffCodeRowItem() override;
  // From now on the rows follow an assistive technology coming on (the
  // module does this as it registers the type).
  static void followAccessibility();

  DiffCodeRowStyle* style() const { return style_; }
  void setStyle(DiffCodeRowStyle* style);
  bool added() const { return added_; }
  void setAdded(bool added);
  bool removed() const { return removed_; }
  void setRemoved(bool removed);
  const QString& number() const { return number_; }
  void setNumber(const QString& number);
  bool hasNumber() const { return hasNumber_; }
  void setHasNumber(bool has);
  const QString& text() const { return text_; }
  void setText(const QString& text);
  const QString& markedText() const { return markedText_; }
  void setMarkedText(const QString& text);
  const QString& label() const { return label_; }
  void setLabel(const QString& label);
  double gutter() const { return gutter_; }
  void setGutter(double gutter);
  double scrollX() const { return scrollX_; }
  void setScrollX(double x);
  double groupWidth() const { return groupWidth_; }
  void setGroupWidth(double width);
  int groupColumns() const { return groupColumns_; }
  void setGroupColumns(int columns);
  double scrollRoom() const;
  double shift() const;
  double naturalWidth() const { return naturalWidth_; }
  QObject* rowModel() const;
  void setRowModel(QObject* rows);
  int rowIndex() const { return row_; }
  void setRowIndex(int row);

  void paint(QPainter* painter) override;
  // Hands the parts' texts to accessibility, when an assistive technology
  // is on.
  void describe() override;

 Q_SIGNALS:
  void styleChanged();
  void lineChanged();
  void scrollChanged();
  void naturalWidthChanged();
  void rowModelChanged();

 protected:
  void componentComplete() override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

 private:
  struct Laid;
  // The texts laid out again (after a change of the line or the style),
  // once the row is complete.
  void relayout();
  void placeParts();
  void changedLine();
  void changedScroll();
  void describe(QQuickItem* part, const QString& name, const QString& value, bool ignored);
  // The row's line, or only where its group stands, from the row model.
  void readLine();
  void readPlace();
  const QString& shownText() const;

  // A row the view keeps for reuse, or one deleted later, can outlive the
  // looks it was given: it then has none.
  QPointer<DiffCodeRowStyle> style_;
  QMetaObject::Connection styleConnection_;
  bool added_ = false;
  bool removed_ = false;
  bool hasNumber_ = false;
  QString number_, text_, markedText_, label_;
  double gutter_ = 28;
  double scrollX_ = 0;
  double groupWidth_ = 0;
  int groupColumns_ = 0;
  double naturalWidth_ = 0;
  bool complete_ = false;
  std::unique_ptr<Laid> laid_;
  QPointer<DiffViewerRowsModel> rows_;
  QMetaObject::Connection rowsConnection_;
  int row_ = -1;
  DiffCodeRowPart* numberPart_;
  DiffCodeRowPart* codePart_;
};

}  // namespace varn::ui::conversation
