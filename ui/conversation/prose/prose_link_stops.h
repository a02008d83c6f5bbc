#pragma once
// The links of a prose label (a paragraph's, a heading's or a table
// cell's, painted or full) as Tab stops, as a browser has them
// (prose_link_rules.h).
//
// A label whose text holds a link that opens something gets one item over
// it, `ProseLinkStops`, which takes Tab in its links' stead until the
// keyboard comes to them: a settle makes a label for every block in sight
// and few of their links are ever reached, so a label pays one item and a
// look at its document's formats as far as its first link, never a
// layout. As Tab (Shift+Tab) comes to it, it reads the links and makes a
// `ProseLinkStop` for each, in the document's order, and hands the focus
// to the first (the last); from then on Tab goes from link to link and on
// past the label along Qt's focus chain, and it is no stop itself. While
// an assistive technology is on, the stops are made at once, so that it
// reads every link.
//
// A stop ("prose.link") stands over its link's text as laid out, the
// bounds of its lines, which it hands the focus ring as the rectangles to
// go round (`focusRingRects`), and follows the label's size. It reads as
// a link named by its text and destination, and opens by Return and Enter
// (and an assistive technology's press) as a click opens it: through the
// label's own open path (ProseLabelSetup::linkActivated), a painted label
// made full first; a TextEdit without that setup (a streaming paragraph,
// a user's prose) by its own `linkActivated`, as a click on the link. Other
// keys go on to the views around it.
//
// A label's text may change after its stops are made (a paragraph that
// streams, a fade that fills its document every frame): they are read
// again from the document and keep their items where they stand for the
// same link. A TextEdit whose document an element fills takes its stops
// in QML, once its text holds a link that opens something:
//
//     TextEdit { id: edit; onLinkActivated: link => ConversationEnvironment.openURL(link)
//                ProseLinks { label: edit } }
//
// Main thread only.

#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <QVariantList>

#include <vector>

#include "ui/conversation/prose/prose_link_rules.h"
#include "ui/conversation/quick_accessible.h"

class QFocusEvent;
class QKeyEvent;
class QTextDocument;

namespace varn::ui::conversation {

class ProseLinkStop;

// Gives `label` (a prose label, painted or full, its document filled) its
// link stops where its text holds a link that opens something; nothing
// otherwise.
void attachLinkStops(QQuickItem& label);

// In QML (`ProseLinks`): gives `label`, a TextEdit, its link stops once
// its document holds a link that opens something (attachLinkStops), as
// often as its document is filled until then.
class ProseLinks : public QObject {
  Q_OBJECT
  Q_PROPERTY(QQuickItem* label READ label WRITE setLabel NOTIFY labelChanged)

 public:
  using QObject::QObject;
  QQuickItem* label() const { return label_; }
  void setLabel(QQuickItem* label);

 Q_SIGNALS:
  void labelChanged();

 private:
  void look();

  QPointer<QQuickItem> label_;
  QMetaObject::Connection filled_;
};

class ProseLinkStops : public QQuickItem, public AccessibleDescriber {
  Q_OBJECT

 public:
  // Over `label`, whose text holds a link that opens something.
  explicit ProseLinkStops(QQuickItem& label);
  ~ProseLinkStops() override;

  QQuickItem* label() const { return label_; }
  // The document the label lays out now (its own, or its full label's).
  QTextDocument* document() const;
  // Makes the stops, if they are not made yet.
  void make();
  // The stops made, in the order Tab goes through them.
  std::vector<ProseLinkStop*> stops() const;

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void updatePolish() override;
  void describe() override;

 private:
  // The label's size or layout changed: each stop placed anew, before
  // the next frame.
  void follow();
  // Follows the document the label lays out now.
  void watch();
  // The document's text changed: its links read again before the next
  // frame (a fill clears the document first: read then, it holds none).
  void reread();
  void readAgain();

  QPointer<QQuickItem> label_;
  QMetaObject::Connection filled_;
  bool made_ = false;
  bool readDue_ = false;
  // The stop the focus was handed to as it came, until the change ends.
  QPointer<ProseLinkStop> entered_;
  Qt::FocusReason enteredReason_ = Qt::TabFocusReason;
};

class ProseLinkStop : public QQuickItem, public AccessibleDescriber {
  Q_OBJECT
  // Where its link's lines stand, in its own coordinates.
  Q_PROPERTY(QVariantList focusRingRects READ focusRingRects NOTIFY placed)
  Q_PROPERTY(double focusRingRadius READ focusRingRadius CONSTANT)
  Q_PROPERTY(QString destination READ destination CONSTANT)

 public:
  ProseLinkStop(ProseLinkStops& stops, ProseLinkRules::LinkStop link);
  ~ProseLinkStop() override;

  QVariantList focusRingRects() const;
  static constexpr double kRingRadius = 3;
  double focusRingRadius() const { return kRingRadius; }
  QString destination() const;
  // What it reads as: its text as the source holds it and where it goes.
  QString accessibleName() const;

  // Stands over its link's text as the label lays it out now.
  void place();
  const ProseLinkRules::LinkStop& link() const { return link_; }
  // Stands for `link` from now on (the label's text changed).
  void setLink(ProseLinkRules::LinkStop link);

 public Q_SLOTS:
  // Opens the link as a click on it does.
  void open();

 Q_SIGNALS:
  void placed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void describe() override;

 private:
  QPointer<ProseLinkStops> stops_;
  ProseLinkRules::LinkStop link_;
  std::vector<QRectF> lines_;  // in its own coordinates
  bool pressConnected_ = false;
};

// The rectangles the document's lines give the positions [start, end):
// one a line, from the first position's edge to the last one's, as high as
// the line, in the document's coordinates. Lays out what is not laid out.
std::vector<QRectF> documentRangeRects(const QTextDocument& document, int start, int end);

}  // namespace varn::ui::conversation
