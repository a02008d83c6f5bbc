#include "ui/theme/rows_tab.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>
#include <QtQml/qqml.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/theme/focus_chain.h"
#include "ui/theme/keyboard_focus.h"
#include "ui/theme/scroll_room_rules.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui {

namespace {
// A list whose rows Tab goes through as they stand that an item is or
// stands in: the list and its rows' parent.
struct RowsView {
  QQuickItem* view = nullptr;
  QQuickItem* rows = nullptr;
};

RowsView rowsViewOf(QQuickItem* item) {
  for (QQuickItem* up = item; up; up = up->parentItem()) {
    if (followsRows(*up)) return {up, up->property("contentItem").value<QQuickItem*>()};
  }
  return {};
}

// The first control along the way Tab (`forward`) or Shift+Tab goes from
// `from` that stands outside `view` (a bound only stops a chain that never
// closes).
QQuickItem* firstOutside(QQuickItem& from, QQuickItem& view, bool forward) {
  QQuickItem* at = &from;
  for (int step = 0; step < 4000; ++step) {
    QQuickItem* next = at->nextItemInFocusChain(forward);
    if (!next || next == &from || next == at) return nullptr;
    if (!KeyboardFocus::within(&view, next) && KeyboardFocus::standsAsControl(*next)) return next;
    at = next;
  }
  return nullptr;
}

// Whether a list can show `item`, a control in its rows, where nothing is
// drawn over it (a fade over its foot still shows it).
bool roomShows(const QQuickItem& view, const QQuickItem& item) {
  return focus_chain::uncoveredOf(view).shows(item.height(), tokens::spacing::minimumHit);
}

// Whether some of `item` stands in `view` (a row shows its parts there).
bool inView(const QQuickItem& item, const QQuickItem& view) {
  const QRectF at = focus_chain::frameIn(item, view);
  return at.bottom() > 0 && at.top() < view.height();
}

bool asksForRowsAbove(const QQuickItem& view) { return view.metaObject()->indexOfMethod("rowsComeAbove()") >= 0; }

bool rowsComeAbove(QQuickItem& view) {
  QVariant comes;
  return asksForRowsAbove(view) && QMetaObject::invokeMethod(&view, "rowsComeAbove", Q_RETURN_ARG(QVariant, comes)) &&
         comes.toBool();
}

// The steps a look takes past the rows shown, a view's height each,
// before it gives up.
constexpr int kSearchSteps = 40;
// How long a look waits for a frame that lays the rows out: a window that
// draws none (hidden) is looked at after a short wait; a shown one after
// its frame, this bound only ending a wait for one that never comes.
constexpr int kNoFrameWaitMs = 100;
constexpr int kFrameWaitBoundMs = 2000;
}  // namespace

bool followsRows(const QQuickItem& item) {
  auto* order = qobject_cast<TabOrder*>(qmlAttachedPropertiesObject<TabOrder>(&item, false));
  return order && order->followsRows() && item.inherits("QQuickFlickable");
}

RowsTab::RowsTab(QObject* parent) : QObject(parent) {
  noFrame_.setSingleShot(true);
  connect(&noFrame_, &QTimer::timeout, this, &RowsTab::frameDrawn);
}

RowsTab::~RowsTab() { QObject::disconnect(frame_); }

bool RowsTab::passWithoutRoom(QQuickWindow& window, bool forward) {
  QQuickItem* focused = window.activeFocusItem();
  QQuickItem* next = focused ? focus_chain::nextControlFrom(*focused, forward) : nullptr;
  const RowsView into = next ? rowsViewOf(next) : RowsView{};
  if (!into.view || !into.rows || !into.rows->isAncestorOf(next) || roomShows(*into.view, *next)) return false;
  QQuickItem* out = firstOutside(*next, *into.view, forward);
  if (!out || out == next) return false;
  out->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

bool RowsTab::take(QQuickWindow& window, bool forward) {
  if (search_) {
    // The keys wait for the look, and go on after it.
    if (search_->window == &window) search_->held.push_back(forward);
    return search_->window == &window;
  }
  if (passWithoutRoom(window, forward)) return true;
  QQuickItem* focused = window.activeFocusItem();
  const RowsView found = rowsViewOf(focused);
  if (!found.view || !found.rows) return false;
  QQuickItem& view = *found.view;
  QQuickItem& rows = *found.rows;
  const bool onView = focused == &view;
  if (!onView && !rows.isAncestorOf(focused)) return false;
  Search search;
  search.window = &window;
  search.view = &view;
  search.rows = &rows;
  search.forward = forward;
  search.onView = onView;
  if (onView) {
    // From the list itself: its room's top (foot) is where the next lies.
    const ScrollRoom room = focus_chain::roomOf(view);
    const double shift = focus_chain::frameIn(rows, view).top();
    search.anchor = forward ? room.top - shift - 0.5 : room.bottom - shift;
    if (QQuickItem* next = beyond(search)) {
      next->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
    search.edge = edgeRow(search);
  } else {
    const std::vector<QQuickItem*> controls = focus_chain::controlsAlong(rows);
    const auto at = std::find(controls.begin(), controls.end(), focused);
    // The next control among the rows in view: the chain takes it (the
    // rows between stand in view too, their parts made).
    if (at != controls.end() && (forward ? std::next(at) != controls.end() : at != controls.begin())) {
      QQuickItem* next = forward ? *std::next(at) : *std::prev(at);
      if (inView(*next, view) && inView(*focused, view)) return false;
    }
    search.from = focused;
    search.edge = focused;
    search.anchor = focus_chain::frameIn(*focused, rows).top() + (forward ? 0.5 : -0.5);
  }
  search.start = focus_chain::contentYOf(view);
  search.asksAbove = !forward && asksForRowsAbove(view);
  search_ = std::move(search);
  step();
  return true;
}

QQuickItem* RowsTab::edgeRow(const Search& search) const {
  if (!search.view || !search.rows) return nullptr;
  QQuickItem* edge = nullptr;
  double edgeAt = 0;
  for (QQuickItem* row : search.rows->childItems()) {
    if (!row->isVisible() || !inView(*row, *search.view)) continue;
    const QRectF at = focus_chain::frameIn(*row, *search.view);
    const double place = search.forward ? at.bottom() : -at.top();
    if (!edge || place > edgeAt) {
      edge = row;
      edgeAt = place;
    }
  }
  return edge;
}

QQuickItem* RowsTab::beyond(const Search& search) const {
  if (!search.view || !search.rows) return nullptr;
  // Only once the view shows the edge of what was looked at already: the
  // rows between it and what the view shows now laid out in view, none of
  // them passed unseen where the frame moved them.
  if (search.edge && !inView(*search.edge, *search.view)) return nullptr;
  std::vector<QQuickItem*> controls = focus_chain::controlsAlong(*search.rows);
  if (!search.forward) std::reverse(controls.begin(), controls.end());
  // Beyond the focused control where it stands now (the rows around it
  // took their heights as the frame laid them out); from the list itself,
  // beyond its room's edge, and, once it moved on, anything in view.
  const double infinite = std::numeric_limits<double>::infinity();
  double anchor = search.anchor;
  if (search.from) {
    anchor = focus_chain::frameIn(*search.from, *search.rows).top() + (search.forward ? 0.5 : -0.5);
  } else if (search.onView && search.steps > 0) {
    anchor = search.forward ? -infinite : infinite;
  }
  // Of two at one height, the one the chain meets first that way.
  QQuickItem* nearest = nullptr;
  double nearestTop = 0;
  for (QQuickItem* control : controls) {
    if (control == search.from || !inView(*control, *search.view)) continue;
    const double top = focus_chain::frameIn(*control, *search.rows).top();
    if (search.forward ? top <= anchor : top >= anchor) continue;
    if (!nearest || (search.forward ? top < nearestTop : top > nearestTop)) {
      nearest = control;
      nearestTop = top;
    }
  }
  return nearest;
}

void RowsTab::step() {
  Search& search = *search_;
  QQuickItem* view = search.view;
  QQuickWindow* window = search.window;
  if (!view || !window) return finish(nullptr);
  // The edge of what was looked at to the far side of the view (its foot
  // at the view's foot going up, its top at the view's top going down), so
  // that the view shows what lies past it; a view's height where that moves
  // it no further (an edge taller than the view).
  const double from = focus_chain::contentYOf(*view);
  const ScrollBounds bounds = focus_chain::boundsOf(*view);
  double to = from;
  bool onward = true;  // the move must go on that way
  if (QQuickItem* edge = search.edge) {
    const QRectF at = focus_chain::frameIn(*edge, *view);
    to = bounds.clamped(search.forward ? from + at.top() : from + at.bottom() - view->height());
    // An edge the last frame moved out of view is brought back, either way.
    onward = inView(*edge, *view);
  }
  if (onward && (search.forward ? to < from + 0.5 : to > from - 0.5)) {
    to = searchStep(view->height(), from, search.forward, bounds);
  }
  const bool moves = std::abs(to - from) >= 0.5;
  // Up at the top of a list that may bring older rows, a push against it.
  if (!search.told && (moves || search.asksAbove)) {
    search.told = true;
    focus_chain::tellReaderMoves(*view, true);
  }
  if (!moves || search.steps++ >= kSearchSteps) return finish(nullptr);
  focus_chain::placeContent(*view, to);
  KeyboardFocus::finishMaking(*window);
  // The rows come into view now make their parts as the next frame lays
  // them out.
  if (!frame_) frame_ = connect(window, &QQuickWindow::afterAnimating, this, &RowsTab::frameDrawn);
  noFrame_.start(window->isExposed() ? kFrameWaitBoundMs : kNoFrameWaitMs);
  window->update();
}

void RowsTab::frameDrawn() {
  QObject::disconnect(frame_);
  frame_ = {};
  noFrame_.stop();
  if (!search_) return;
  if (QQuickItem* next = beyond(*search_)) return finish(next);
  // What the view shows now was looked at: its far row is the next edge
  // (where the frame moved the edge out of view, it is brought in again).
  if (!search_->edge || inView(*search_->edge, *search_->view)) search_->edge = edgeRow(*search_);
  step();
}

void RowsTab::finish(QQuickItem* found) {
  QObject::disconnect(frame_);
  frame_ = {};
  noFrame_.stop();
  if (!search_) return;
  Search search = std::move(*search_);
  search_.reset();
  QQuickItem* view = search.view;
  if (view && search.told) focus_chain::tellReaderMoves(*view, false);
  const Qt::FocusReason reason = search.forward ? Qt::TabFocusReason : Qt::BacktabFocusReason;
  if (found) {
    found->forceActiveFocus(reason);
  } else if (view && search.asksAbove && rowsComeAbove(*view)) {
    // At the top while older rows come: it waits there.
    if (KeyboardFocus::focusLeftRoom(view)) KeyboardFocus::focusOnView(view);
  } else if (view) {
    if (std::abs(focus_chain::contentYOf(*view) - search.start) >= 0.5) focus_chain::scrollTo(*view, search.start);
    // None that way in the list: on to the first control past it.
    QQuickItem* from = search.from ? search.from.data() : view;
    if (QQuickItem* out = firstOutside(*from, *view, search.forward)) out->forceActiveFocus(reason);
  }
  // The keys that waited go on, as the window's own.
  if (QQuickWindow* window = search.window) {
    for (const bool forward : search.held) {
      const int key = forward ? Qt::Key_Tab : Qt::Key_Backtab;
      const Qt::KeyboardModifiers modifiers = forward ? Qt::NoModifier : Qt::ShiftModifier;
      QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, key, modifiers));
      QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyRelease, key, modifiers));
    }
  }
}

void RowsTab::pointerPressed() {
  if (!search_) return;
  QObject::disconnect(frame_);
  frame_ = {};
  noFrame_.stop();
  Search search = std::move(*search_);
  search_.reset();
  if (search.view && search.told) focus_chain::tellReaderMoves(*search.view, false);
}

}  // namespace varn::ui
