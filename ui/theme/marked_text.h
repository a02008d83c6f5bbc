#pragma once
// How the views draw the marks of a shown text: the runs a view draws in a
// host's text's stead (a control's "⟨U+202E⟩", a fold's "⟨3,000 spaces⟩",
// a pile's "⟨9,996 marks⟩", a look-alike letter's mark), each on the mark
// tint (palette token `shownMark`), which no text from a host draws: the
// views draw host text plain, so nothing but a mark has a tint behind it,
// and a text that imitates a mark's characters draws them bare.
//
// A text reaches the drawing with its marks as UTF-16 ranges, a flat list
// [begin, end, begin, end, ...] in order (QML: a list of numbers):
//   - `MarkedText` (QML, `MarkedTextItem` here): a label of such a text,
//     wrapped or on one line, at most `maximumLineCount` lines, elided at
//     its end, or a one-line text at its start or in its middle ("…",
//     never inside a mark);
//   - `shownMarkFormat()`: the character format of a mark, for a document
//     a view fills itself (a TextEdit's, for text the user selects and
//     copies).
// Main thread only (text layout and painting).

#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>
#include <QString>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QVariant>

#include <memory>
#include <utility>
#include <vector>

namespace varn::ui {

// The ranges of a list of marks as QML or a model hands it over, checked:
// each non-empty, inside a text of `length` UTF-16 units, in order and not
// overlapping (what breaks that is left out).
std::vector<std::pair<int, int>> markRanges(const QVariant& marks, int length);

// A mark's character format: the mark tint behind it, its ink the text's.
QTextCharFormat shownMarkFormat();
// The tint itself, the same in both appearances (a translucent colour over
// whatever surface the text stands on).
QColor shownMarkFill();

class MarkedTextItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(QVariant marks READ marks WRITE setMarks NOTIFY marksChanged)
  Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
  Q_PROPERTY(QColor markColor READ markColor WRITE setMarkColor NOTIFY colorChanged)
  Q_PROPERTY(WrapMode wrapMode READ wrapMode WRITE setWrapMode NOTIFY layoutInputsChanged)
  Q_PROPERTY(int maximumLineCount READ maximumLineCount WRITE setMaximumLineCount NOTIFY layoutInputsChanged)
  Q_PROPERTY(ElideMode elide READ elide WRITE setElide NOTIFY layoutInputsChanged)
  Q_PROPERTY(HAlignment horizontalAlignment READ horizontalAlignment WRITE setHorizontalAlignment NOTIFY
                 layoutInputsChanged)
  // What the last layout drew: its lines, whether it left text out.
  Q_PROPERTY(int lineCount READ lineCount NOTIFY laidOut)
  Q_PROPERTY(bool truncated READ truncated NOTIFY laidOut)
  Q_PROPERTY(double contentWidth READ contentWidth NOTIFY laidOut)
  Q_PROPERTY(double contentHeight READ contentHeight NOTIFY laidOut)

 public:
  enum WrapMode { NoWrap, WordWrap, WrapAnywhere, Wrap };
  Q_ENUM(WrapMode)
  // Qt Quick Text's values; at the start and in the middle for a one-line
  // text (its first line).
  enum ElideMode { ElideLeft = Qt::ElideLeft, ElideRight = Qt::ElideRight, ElideMiddle = Qt::ElideMiddle,
                   ElideNone = Qt::ElideNone };
  Q_ENUM(ElideMode)
  // `AlignNatural`: the start side of the text's own direction.
  enum HAlignment { AlignNatural, AlignLeft, AlignRight, AlignHCenter };
  Q_ENUM(HAlignment)

  explicit MarkedTextItem(QQuickItem* parent = nullptr);
  ~MarkedTextItem() override;

  QString text() const { return text_; }
  void setText(const QString& text);
  QVariant marks() const { return marks_; }
  void setMarks(const QVariant& marks);
  QFont font() const { return font_; }
  void setFont(const QFont& font);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  QColor markColor() const { return markColor_; }
  void setMarkColor(const QColor& color);
  WrapMode wrapMode() const { return wrapMode_; }
  void setWrapMode(WrapMode mode);
  int maximumLineCount() const { return maximumLineCount_; }
  void setMaximumLineCount(int count);
  ElideMode elide() const { return elide_; }
  void setElide(ElideMode mode);
  HAlignment horizontalAlignment() const { return alignment_; }
  void setHorizontalAlignment(HAlignment alignment);

  int lineCount();
  bool truncated();
  double contentWidth();
  double contentHeight();

  // The drawn text (after an elision) and its marks' rectangles in the
  // item, laid out now if an input changed since: for tests and the
  // drawing. (The properties tell the last layout: a new width is laid out
  // in the item's polish.)
  QString drawnText();
  std::vector<QRectF> markRectangles();

  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void textChanged();
  void marksChanged();
  void fontChanged();
  void colorChanged();
  void layoutInputsChanged();
  void laidOut();

 protected:
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void updatePolish() override;
  void componentComplete() override;

 private:
  struct Layout;
  // What a property's new value asks for: a new layout, or only a new paint.
  enum class Redo { layout, paint };
  // Stores a property's new value, says so through `changed` and redoes what
  // it feeds; nothing when the value is the one held.
  template <typename T>
  void assign(T& field, const T& value, void (MarkedTextItem::*changed)(), Redo redo);
  void invalidate();
  void ensureLaidOut();
  const Layout& layout();
  void layOut();

  QString text_;
  QVariant marks_;
  QFont font_;
  QColor color_ = Qt::black;
  QColor markColor_;
  WrapMode wrapMode_ = NoWrap;
  int maximumLineCount_ = 0;  // 0: no limit
  ElideMode elide_ = ElideNone;
  HAlignment alignment_ = AlignNatural;
  std::unique_ptr<Layout> layout_;
  bool stale_ = true;
  bool layingOut_ = false;
};

}  // namespace varn::ui
