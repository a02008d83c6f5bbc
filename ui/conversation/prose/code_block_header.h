#pragma once
// A code block card's header, as the QML type `CodeBlockHeader` of module
// "Varn.Conversation": the language's title at its leading edge and the
// button that copies the code at its trailing edge, both centred in a row
// as tall as the taller of them, below a top inset. A settle makes a card
// for every code block in sight, and each header was six items (the
// header, its row, a Text, the button, a glyph mirrored by a Scale, a
// MouseArea) with some thirty bindings, and the Text's and the glyph's
// nodes for the software renderer to sync, draw and take away. This item
// lays its row out itself, with items made in C++ that have no node: the
// card's ground (a CodeBlockFrame given it as `header`) draws the title and
// the glyph in its own node, as the Text and the glyph draw (the same
// painter calls at the same transforms, so the same pixels).
//
// The title ("code-block.language") and the button ("code-block.copy")
// stay items: the button takes the left button's clicks as a MouseArea
// filling it did, and while an assistive technology is on the title reads
// as its Text read (static text named by it) and the button as a button
// named `copyLabel` that copies as it is pressed. Under another renderer,
// or a render loop off the GUI thread, each makes the item it stands for
// as its child instead (a Text; the glyph, mirrored by a Scale), and the
// ground draws neither.
//   CodeBlockHeader { width: parent.width; text: model.languageTitle; font: model.titleFont
//                     color: ink; copied: model.copied; copyLabel: model.copyLabel
//                     topInset: 2; leadingInset: 16; trailingInset: 6; buttonSide: 44
//                     onCopy: model.copy() }
// Main thread only.

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QString>

#include "ui/conversation/quick_accessible.h"

class QMatrix4x4;
class QPainter;
class QQmlEngine;

namespace varn::ui::conversation {

// The title: a plain, unwrapped line, as large as a Text of it is.
class CodeBlockTitle : public QQuickItem {
  Q_OBJECT
 public:
  explicit CodeBlockTitle(QQuickItem* parent = nullptr);
  ~CodeBlockTitle() override;

  // Lays `text` out in `font` as a Text lays it out; its size is that
  // Text's.
  void setText(const QString& text, const QFont& font);
  // What it may cover, in its own coordinates.
  QRectF covered() const;
  // Draws it in `ink` at `at` (its Text's node's matrix), the painter's
  // state left as found.
  void paint(QPainter& painter, const QMatrix4x4& at, const QColor& ink) const;

 private:
  QList<QGlyphRun> runs_;
  QRectF inked_;
};

// The copy button: its glyph centred in it, mirrored across the middle of
// its size unless the check mark shows. A Tab stop, pressed by Space and
// Return as by a click.
class CodeBlockCopyButton : public QQuickItem {
  Q_OBJECT
 public:
  explicit CodeBlockCopyButton(QQuickItem* parent = nullptr);
  ~CodeBlockCopyButton() override;

  QRectF covered() const;
  // Draws its glyph in `ink` as its item drew at `at` (the button's node's
  // matrix), its image from `engine`'s theme; the painter's state left as
  // found.
  void paint(QPainter& painter, const QMatrix4x4& at, const QColor& ink, bool copied, QQmlEngine& engine) const;

 Q_SIGNALS:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseUngrabEvent() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool pressed_ = false;
};

class CodeBlockHeader : public QQuickItem, public AccessibleDescriber {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
  // The title's and the glyph's ink.
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
  // The check mark shows for the copy glyph.
  Q_PROPERTY(bool copied READ copied WRITE setCopied NOTIFY copiedChanged)
  Q_PROPERTY(QString copyLabel READ copyLabel WRITE setCopyLabel NOTIFY copyLabelChanged)
  Q_PROPERTY(double topInset READ topInset WRITE setTopInset NOTIFY insetsChanged)
  Q_PROPERTY(double leadingInset READ leadingInset WRITE setLeadingInset NOTIFY insetsChanged)
  Q_PROPERTY(double trailingInset READ trailingInset WRITE setTrailingInset NOTIFY insetsChanged)
  // The button's side.
  Q_PROPERTY(double buttonSide READ buttonSide WRITE setButtonSide NOTIFY insetsChanged)

 public:
  explicit CodeBlockHeader(QQuickItem* parent = nullptr);
  ~CodeBlockHeader() override;

  QString text() const { return text_; }
  void setText(const QString& text);
  QFont font() const { return font_; }
  void setFont(const QFont& font);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  bool copied() const { return copied_; }
  void setCopied(bool copied);
  QString copyLabel() const { return copyLabel_; }
  void setCopyLabel(const QString& label);
  double topInset() const { return topInset_; }
  void setTopInset(double inset);
  double leadingInset() const { return leadingInset_; }
  void setLeadingInset(double inset);
  double trailingInset() const { return trailingInset_; }
  void setTrailingInset(double inset);
  double buttonSide() const { return buttonSide_; }
  void setButtonSide(double side);

  // Whether the ground draws the title and the glyph (their items made
  // none).
  bool drawnByGround() const { return !madeTitle_; }
  // What they may cover, in the coordinates of `item`'s parent (the card).
  QRectF covered(const QQuickItem& item) const;
  // Draws them as their items drew, `frame` being the node matrix of an
  // item of the header's parent; the painter's state left as found.
  void paint(QPainter& painter, const QMatrix4x4& frame, const QQuickItem& item) const;

  void describe() override;

 Q_SIGNALS:
  void textChanged();
  void fontChanged();
  void colorChanged();
  void copiedChanged();
  void copyLabelChanged();
  void insetsChanged();
  // The reader clicked the button, or a technology pressed it.
  void copy();
  // What the ground draws of it changed.
  void drawingChanged();

 protected:
  void classBegin() override;
  void componentComplete() override;
  void geometryChange(const QRectF& next, const QRectF& previous) override;
  void itemChange(ItemChange change, const ItemChangeData& data) override;

 private:
  void layOut();
  void place();
  void makeStandIns();

  QString text_;
  QFont font_;
  QColor color_ = Qt::black;
  bool copied_ = false;
  QString copyLabel_;
  double topInset_ = 0;
  double leadingInset_ = 0;
  double trailingInset_ = 0;
  double buttonSide_ = 0;
  bool complete_ = true;
  bool pressConnected_ = false;
  QQuickItem* row_;
  CodeBlockTitle* title_;
  CodeBlockCopyButton* button_;
  QPointer<QQuickItem> madeTitle_;
  QPointer<QQuickItem> madeGlyph_;
};

}  // namespace varn::ui::conversation
