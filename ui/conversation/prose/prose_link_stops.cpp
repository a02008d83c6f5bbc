#include "ui/conversation/prose/prose_link_stops.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <string>
#include <utility>

#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/prose/markdown_table_model.h"
#include "ui/conversation/prose/painted_prose_label.h"
#include "ui/conversation/prose/prose_label_setup.h"
#include "ui/conversation/styled_text.h"
#include "ui/theme/keyboard_focus.h"
#include "ui/theme/qt_text.h"

namespace varn::ui::conversation {

namespace {

using ProseLinkRules::LinkAction;

LinkAction linkActionOf(const std::string& destination) {
  if (destination.starts_with("varn-annotation:")) return LinkAction::annotation;
  if (destination == MarkdownTableModel::kWholeCellLink) return LinkAction::wholeCell;
  return ConversationEnvironment::opensOutside(destination) ? LinkAction::opensOutside : LinkAction::none;
}

// The document's stretches of one format, each with the link it belongs
// to: the formats alone are read, nothing is laid out.
std::vector<ProseLinkRules::Stretch> linkStretches(const QTextDocument& document) {
  std::vector<ProseLinkRules::Stretch> stretches;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (QTextBlock::iterator at = block.begin(); !at.atEnd(); ++at) {
      const QTextFragment fragment = at.fragment();
      if (!fragment.isValid()) continue;
      const QTextCharFormat format = fragment.charFormat();
      ProseLinkRules::Stretch stretch{fragment.position(), fragment.length(), {}, LinkAction::none};
      if (format.isAnchor() && !format.anchorHref().isEmpty()) {
        stretch.destination = us(format.anchorHref());
        stretch.action = linkActionOf(stretch.destination);
      }
      stretches.push_back(std::move(stretch));
    }
  }
  return stretches;
}

// Whether the document holds a link that opens something: the first
// found is enough.
bool opensSomething(const QTextDocument& document) {
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (QTextBlock::iterator at = block.begin(); !at.atEnd(); ++at) {
      const QTextFragment fragment = at.fragment();
      const QTextCharFormat format = fragment.charFormat();
      if (fragment.length() <= 0 || !format.isAnchor() || format.anchorHref().isEmpty()) continue;
      if (linkActionOf(us(format.anchorHref())) != LinkAction::none) return true;
    }
  }
  return false;
}

// Where the label draws its document: a painted label's text narrower
// than it stands as its alignment puts it.
QPointF documentOffsetIn(const QQuickItem* label) {
  const auto* painted = qobject_cast<const PaintedProseLabel*>(label);
  return painted ? painted->documentOffset() : QPointF();
}

}  // namespace

std::vector<QRectF> documentRangeRects(const QTextDocument& document, int start, int end) {
  std::vector<QRectF> rects;
  QAbstractTextDocumentLayout* layout = document.documentLayout();
  if (!layout || end <= start) return rects;
  for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() < end;
       block = block.next()) {
    // The block's place, laid out first where it is not yet.
    const QPointF origin = layout->blockBoundingRect(block).topLeft();
    const QTextLayout* lines = block.layout();
    if (!lines) continue;
    const int base = block.position();
    for (int i = 0; i < lines->lineCount(); ++i) {
      const QTextLine line = lines->lineAt(i);
      const int from = std::max(start, base + line.textStart());
      const int to = std::min(end, base + line.textStart() + line.textLength());
      if (to <= from) continue;
      const double a = line.cursorToX(from - base);
      const double b = line.cursorToX(to - base);
      rects.emplace_back(origin.x() + std::min(a, b), origin.y() + line.y(), std::abs(b - a), line.height());
    }
  }
  return rects;
}

void attachLinkStops(QQuickItem& label) {
  const QTextDocument* document = proseLabelDocument(&label);
  // The stops are read once the keyboard comes.
  if (document && opensSomething(*document)) new ProseLinkStops(label);
}

// --- ProseLinks -------------------------------------------------------------------

void ProseLinks::setLabel(QQuickItem* label) {
  if (label == label_) return;
  disconnect(filled_);
  label_ = label;
  if (const QTextDocument* document = proseLabelDocument(label)) {
    filled_ = connect(document, &QTextDocument::contentsChanged, this, &ProseLinks::look);
  }
  Q_EMIT labelChanged();
  look();
}

void ProseLinks::look() {
  if (!label_) return;
  if (!label_->findChild<ProseLinkStops*>(QString(), Qt::FindDirectChildrenOnly)) attachLinkStops(*label_);
  // Its stops follow its text from now on.
  if (label_->findChild<ProseLinkStops*>(QString(), Qt::FindDirectChildrenOnly)) disconnect(filled_);
}

// --- ProseLinkStops ---------------------------------------------------------------

ProseLinkStops::ProseLinkStops(QQuickItem& label) : QQuickItem(&label), label_(&label) {
  setParent(&label);
  setActiveFocusOnTab(true);
  setSize(label.size());
  connect(&label, &QQuickItem::widthChanged, this, &ProseLinkStops::follow);
  connect(&label, &QQuickItem::heightChanged, this, &ProseLinkStops::follow);
  if (auto* painted = qobject_cast<PaintedProseLabel*>(&label)) {
    connect(painted, &PaintedProseLabel::promoted, this, &ProseLinkStops::watch);
    connect(painted, &PaintedProseLabel::promoted, this, &ProseLinkStops::follow);
  }
  watch();
  describe();
}

ProseLinkStops::~ProseLinkStops() = default;

QTextDocument* ProseLinkStops::document() const { return proseLabelDocument(label_); }

std::vector<ProseLinkStop*> ProseLinkStops::stops() const {
  std::vector<ProseLinkStop*> out;
  for (QQuickItem* child : childItems()) {
    if (auto* stop = qobject_cast<ProseLinkStop*>(child)) out.push_back(stop);
  }
  return out;
}

void ProseLinkStops::make() {
  if (made_) return;
  made_ = true;
  if (const QTextDocument* read = document()) {
    for (const ProseLinkRules::LinkStop& link : ProseLinkRules::linkStops(linkStretches(*read))) {
      new ProseLinkStop(*this, link);
    }
  }
  // The links take Tab themselves from now on, in the document's order
  // (once the focus has gone on to them, when it came here).
  if (!hasActiveFocus()) setActiveFocusOnTab(false);
  if (accessibilityOn()) {
    if (QObject* accessible = quickAccessibleOf(this)) accessible->setProperty("ignored", true);
  }
}

void ProseLinkStops::focusInEvent(QFocusEvent* event) {
  QQuickItem::focusInEvent(event);
  make();
  // A focus that comes back by no key right after it was handed on goes to
  // the stop that took it: Qt's forceActiveFocus focuses an item again
  // where it lost the focus as it came (OtherFocusReason, QTBUG-89736).
  if (event->reason() != Qt::TabFocusReason && event->reason() != Qt::BacktabFocusReason && entered_) {
    entered_->forceActiveFocus(enteredReason_);
  } else {
    const std::vector<ProseLinkStop*> made = stops();
    const bool forward = event->reason() != Qt::BacktabFocusReason;
    if (const auto entry = ProseLinkRules::entryStop(made.size(), forward)) {
      enteredReason_ = forward ? Qt::TabFocusReason : Qt::BacktabFocusReason;
      entered_ = made[*entry];
      entered_->forceActiveFocus(enteredReason_);
      // Only while the focus change that brought it runs.
      QMetaObject::invokeMethod(this, [this] { entered_.clear(); }, Qt::QueuedConnection);
    }
  }
  if (!hasActiveFocus()) setActiveFocusOnTab(false);
}

void ProseLinkStops::describe() {
  // An assistive technology reads every link.
  if (accessibilityOn()) make();
}

void ProseLinkStops::follow() {
  if (label_) setSize(label_->size());
  // Placed once the label has laid its text out at its new size, before
  // the frame: it lays it out after it tells of the change.
  if (made_) polish();
}

void ProseLinkStops::watch() {
  disconnect(filled_);
  if (const QTextDocument* read = document()) {
    filled_ = connect(read, &QTextDocument::contentsChanged, this, &ProseLinkStops::reread);
  }
}

void ProseLinkStops::reread() {
  readDue_ = true;
  polish();
}

void ProseLinkStops::readAgain() {
  const QTextDocument* read = document();
  if (!read) return;
  if (!made_) {
    // A stop while its text holds a link that opens something.
    if (!hasActiveFocus()) setActiveFocusOnTab(opensSomething(*read));
    return;
  }
  // The stops made keep their items, each standing for the link at its
  // place in the order; those past the last link go.
  const std::vector<ProseLinkRules::LinkStop> links = ProseLinkRules::linkStops(linkStretches(*read));
  const std::vector<ProseLinkStop*> made = stops();
  for (std::size_t at = 0; at < links.size(); ++at) {
    if (at < made.size()) {
      made[at]->setLink(links[at]);
    } else {
      new ProseLinkStop(*this, links[at]);
    }
  }
  for (std::size_t at = links.size(); at < made.size(); ++at) {
    made[at]->setParentItem(nullptr);
    made[at]->deleteLater();
  }
}

void ProseLinkStops::updatePolish() {
  if (std::exchange(readDue_, false)) readAgain();
  for (ProseLinkStop* stop : stops()) stop->place();
}

// --- ProseLinkStop ----------------------------------------------------------------

ProseLinkStop::ProseLinkStop(ProseLinkStops& stops, ProseLinkRules::LinkStop link)
    : QQuickItem(&stops), stops_(&stops), link_(std::move(link)) {
  setParent(&stops);
  setObjectName(QStringLiteral("prose.link"));
  setActiveFocusOnTab(true);
  place();
  describe();
}

ProseLinkStop::~ProseLinkStop() = default;

QString ProseLinkStop::destination() const { return qs(link_.destination); }

QVariantList ProseLinkStop::focusRingRects() const {
  QVariantList rects;
  for (const QRectF& line : lines_) rects.push_back(line);
  return rects;
}

QString ProseLinkStop::accessibleName() const {
  const QTextDocument* document = stops_ ? stops_->document() : nullptr;
  const std::string text = document ? us(sourceText(*document, link_.start, link_.end)) : std::string();
  return qs(ProseLinkRules::accessibleName(link_, text).resolved());
}

void ProseLinkStop::place() {
  const QTextDocument* document = stops_ ? stops_->document() : nullptr;
  if (!document) return;
  const QPointF offset = documentOffsetIn(stops_->label());
  std::vector<QRectF> lines = documentRangeRects(*document, link_.start, link_.end);
  QRectF bounds;
  for (QRectF& line : lines) {
    line.translate(offset);
    bounds = bounds.isNull() ? line : bounds.united(line);
  }
  for (QRectF& line : lines) line.translate(-bounds.topLeft());
  setPosition(bounds.topLeft());
  setSize(bounds.size());
  if (lines == lines_) return;
  lines_ = std::move(lines);
  Q_EMIT placed();
}

void ProseLinkStop::setLink(ProseLinkRules::LinkStop link) {
  if (link == link_) return;
  link_ = std::move(link);
  place();
  describe();
}

void ProseLinkStop::open() {
  QQuickItem* label = stops_ ? stops_->label() : nullptr;
  // A painted label opens its links as its full label does, once made.
  if (auto* painted = qobject_cast<PaintedProseLabel*>(label)) {
    painted->promote();
    label = painted->edit();
  }
  auto* setup = label ? label->findChild<ProseLabelSetup*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  if (setup) {
    setup->linkActivated(destination());
  } else if (label) {
    // A TextEdit of its own: as a click on the link.
    QMetaObject::invokeMethod(label, "linkActivated", Q_ARG(QString, destination()));
  }
}

void ProseLinkStop::keyPressEvent(QKeyEvent* event) {
  if (!opensFocusedLink(event->key(), event->modifiers(), event->isAutoRepeat())) {
    QQuickItem::keyPressEvent(event);
    return;
  }
  event->accept();
  open();
}

void ProseLinkStop::describe() {
  if (!accessibilityOn()) return;
  QObject* accessible = quickAccessibleOf(this);
  if (!accessible) return;
  accessible->setProperty("role", QVariant::fromValue(QAccessible::Link));
  accessible->setProperty("name", accessibleName());
  if (!pressConnected_) pressConnected_ = connect(accessible, SIGNAL(pressAction()), this, SLOT(open()));
}

}  // namespace varn::ui::conversation
