#include "ui/theme/keyboard_focus.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QQmlIncubationController>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "ui/theme/focus_chain.h"
#include "ui/theme/rows_tab.h"
#include "ui/theme/scroll_room_rules.h"
#include "ui/theme/shown_watch.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui {

bool FocusRingRules::input(Input input) {
  const bool before = shown_;
  keyboardLast_ = input != Input::pointer;
  if (input == Input::pointer) shown_ = false;
  if (input == Input::navigation) shown_ = true;
  return shown_ != before;
}

bool FocusRingRules::focusMoved() {
  const bool before = shown_;
  shown_ = keyboardLast_;
  return shown_ != before;
}

FocusRingRules::Input FocusRingRules::inputOfKey(int key) {
  switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Escape:
      return Input::navigation;
    default:
      return Input::key;
  }
}

ArrowStep arrowStep(int key, Qt::LayoutDirection direction) {
  const bool mirrored = direction == Qt::RightToLeft;
  switch (key) {
    case Qt::Key_Down: return ArrowStep::next;
    case Qt::Key_Up: return ArrowStep::previous;
    case Qt::Key_Right: return mirrored ? ArrowStep::previous : ArrowStep::next;
    case Qt::Key_Left: return mirrored ? ArrowStep::next : ArrowStep::previous;
    default: return ArrowStep::none;
  }
}

GroupStep groupStep(int key, Qt::KeyboardModifiers modifiers, Qt::LayoutDirection direction) {
  if ((modifiers & ~Qt::KeypadModifier) != Qt::NoModifier) return GroupStep::none;
  switch (key) {
    case Qt::Key_Home: return GroupStep::first;
    case Qt::Key_End: return GroupStep::last;
    default: break;
  }
  switch (arrowStep(key, direction)) {
    case ArrowStep::next: return GroupStep::next;
    case ArrowStep::previous: return GroupStep::previous;
    case ArrowStep::none: return GroupStep::none;
  }
  return GroupStep::none;
}

std::optional<std::size_t> groupTarget(const std::vector<ReadingPlace>& places, std::size_t from, GroupStep step,
                                       bool wraps) {
  if (places.empty() || step == GroupStep::none) return std::nullopt;
  const auto first = [&] { return static_cast<std::size_t>(std::min_element(places.begin(), places.end()) - places.begin()); };
  const auto last = [&] { return static_cast<std::size_t>(std::max_element(places.begin(), places.end()) - places.begin()); };
  if (step == GroupStep::first) return first();
  if (step == GroupStep::last) return last();
  const bool forward = step == GroupStep::next;
  if (from >= places.size()) return forward ? first() : last();
  // The nearest place beyond `from` that way; items at one place are
  // passed as one.
  std::optional<std::size_t> best;
  for (std::size_t at = 0; at < places.size(); ++at) {
    const bool beyond = forward ? places[at] > places[from] : places[at] < places[from];
    if (!beyond) continue;
    if (!best || (forward ? places[at] < places[*best] : places[at] > places[*best])) best = at;
  }
  if (best || !wraps) return best;
  const std::size_t round = forward ? first() : last();
  return round == from ? std::nullopt : std::optional<std::size_t>(round);
}

bool opensContextMenu(int key, Qt::KeyboardModifiers modifiers) {
  const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
  return (key == Qt::Key_Menu && held == Qt::NoModifier) || (key == Qt::Key_F10 && held == Qt::ShiftModifier);
}

Qt::LayoutDirection layoutDirectionOf(const QQuickItem& item) {
  for (const QQuickItem* up = item.parentItem(); up; up = up->parentItem()) {
    const QVariant laidOut = up->property("effectiveLayoutDirection");
    if (laidOut.isValid()) return laidOut.value<Qt::LayoutDirection>();
  }
  // The attached mirroring reads its effective value, inherited or set.
  const QQmlProperty mirroring(const_cast<QQuickItem*>(&item), QStringLiteral("LayoutMirroring.enabled"),
                               qmlContext(&item));
  return mirroring.isValid() && mirroring.read().toBool() ? Qt::RightToLeft : Qt::LeftToRight;
}

bool pressesFocusedControl(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat) {
  if (autoRepeat || (modifiers & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
  return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool opensFocusedLink(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat) {
  // Space is the page's: it scrolls, as in a browser.
  return key != Qt::Key_Space && pressesFocusedControl(key, modifiers, autoRepeat);
}

// --- KeyboardFocus -------------------------------------------------------------

KeyboardFocus& KeyboardFocus::application() {
  static KeyboardFocus* one = new KeyboardFocus(QCoreApplication::instance());
  return *one;
}

KeyboardFocus::KeyboardFocus(QObject* parent) : QObject(parent) {
  QCoreApplication::instance()->installEventFilter(this);
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(gui, &QGuiApplication::focusObjectChanged, this, &KeyboardFocus::focusMoved);
  }
}

namespace {
// Whether `item` stands in a popup, whose own focus chain goes round it.
bool inPopup(const QQuickItem& item) {
  for (const QQuickItem* up = &item; up; up = up->parentItem()) {
    if (up->inherits("QQuickPopupItem")) return true;
  }
  return false;
}
}  // namespace

bool KeyboardFocus::eventFilter(QObject* watched, QEvent* event) {
  // The platform's own input (what it hands a window, which Qt Quick then
  // hands on to items), and a test's synthesised keys, which come to the
  // window as a user's would.
  const bool toWindow = watched && watched->isWindowType();
  // Each window's own moves of the focus, the application's focus object
  // following only the active window's.
  if (auto* quick = toWindow ? qobject_cast<QQuickWindow*>(watched) : nullptr;
      quick && !quick->property("varnKeyboardFocusFollowed").toBool()) {
    quick->setProperty("varnKeyboardFocusFollowed", true);
    connect(quick, &QQuickWindow::activeFocusItemChanged, this,
            [this, quick] { focusMovedTo(quick->activeFocusItem()); });
  }
  std::optional<FocusRingRules::Input> input;
  switch (event->type()) {
    case QEvent::KeyPress:
      if (toWindow) input = FocusRingRules::inputOfKey(static_cast<QKeyEvent*>(event)->key());
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
      if (toWindow) input = FocusRingRules::Input::pointer;
      break;
    default:
      break;
  }
  if (input && rules_.input(*input)) Q_EMIT ringShownChanged();
  if (input == FocusRingRules::Input::pointer) rowsTab_.pointerPressed();
  if (input) escapedPopup_.clear();
  if (input) {
    lastTab_.reset();
    const int code = event->type() == QEvent::KeyPress ? static_cast<QKeyEvent*>(event)->key() : 0;
    if (code == Qt::Key_Tab || code == Qt::Key_Backtab) {
      lastTab_ = code == Qt::Key_Tab && !(static_cast<QKeyEvent*>(event)->modifiers() & Qt::ShiftModifier);
    }
  }
  if (event->type() == QEvent::KeyPress && toWindow && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    if (auto* window = qobject_cast<QQuickWindow*>(watched)) {
      for (QQuickItem* up = window->activeFocusItem(); up; up = up->parentItem()) {
        if (up->inherits("QQuickPopupItem")) escapedPopup_ = up;
      }
    }
    // Once the key has done what it does.
    QTimer::singleShot(0, this, [this, window = QPointer<QQuickWindow>(qobject_cast<QQuickWindow*>(watched))] {
      if (window) restoreAfterEscape(window);
    });
  }
  // Qt Quick Controls' buttons take Space alone: Return and the keypad's
  // Enter press them too, as Space (its release the one of the Return
  // that pressed).
  if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && toWindow) {
    auto* key = static_cast<QKeyEvent*>(event);
    auto* window = qobject_cast<QQuickWindow*>(watched);
    if (window && isReturnForAButton(*key, event->type() == QEvent::KeyPress ? window->activeFocusItem() : nullptr)) {
      QKeyEvent space(event->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat(),
                      static_cast<quint16>(key->count()));
      QCoreApplication::sendEvent(window, &space);
      return true;
    }
  }
  // Tab in a fence (a panel or a sheet over the page) goes round its own
  // controls.
  if (event->type() == QEvent::KeyPress && toWindow) {
    auto* key = static_cast<QKeyEvent*>(event);
    auto* window = qobject_cast<QQuickWindow*>(watched);
    QQuickItem* focused = window ? window->activeFocusItem() : nullptr;
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && focused && !inPopup(*focused)) {
      if (QQuickItem* fence = TabOrder::fenceOf(focused)) {
        finishMaking(*window);
        const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
        if (QQuickItem* next = nextInFence(*fence, *focused, forward)) {
          next->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        }
        return true;
      }
    }
  }
  // Tab in a window where nothing holds the focus yet goes to its first
  // control (Shift+Tab to its last), as in every desktop window.
  if (event->type() == QEvent::KeyPress && toWindow) {
    const int code = static_cast<QKeyEvent*>(event)->key();
    auto* window = qobject_cast<QQuickWindow*>(watched);
    if (window && (code == Qt::Key_Tab || code == Qt::Key_Backtab)) {
      finishMaking(*window);
      const bool forward = code == Qt::Key_Tab && !(static_cast<QKeyEvent*>(event)->modifiers() & Qt::ShiftModifier);
      if (rowsTab_.take(*window, forward)) return true;
      QQuickItem* focused = window->activeFocusItem();
      if (!focused || focused == window->contentItem()) {
        QQuickItem* first = window->contentItem()->nextItemInFocusChain(forward);
        if (first && first != window->contentItem()) {
          first->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
          return true;
        }
      }
    }
  }
  return false;
}

void KeyboardFocus::finishMaking(QQuickWindow& window) {
  QQmlIncubationController* maker = window.incubationController();
  if (!maker) return;
  // A bound only stops a maker that never ends.
  for (int round = 0; round < 20 && maker->incubatingObjectCount() > 0; ++round) maker->incubateFor(10);
}

bool KeyboardFocus::isReturnForAButton(const QKeyEvent& key, QQuickItem* focused) {
  if ((key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter) ||
      (key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
    return false;
  }
  if (key.type() == QEvent::KeyRelease) {
    if (key.isAutoRepeat()) return returnPressedAButton_;
    return std::exchange(returnPressedAButton_, false);
  }
  if (!key.isAutoRepeat()) returnPressedAButton_ = focused && focused->inherits("QQuickAbstractButton");
  return returnPressedAButton_;
}

QQuickItem* KeyboardFocus::lastHeld(QQuickWindow* window, const QQuickItem* besides, const QQuickItem* outside) const {
  for (auto held = held_.rbegin(); held != held_.rend(); ++held) {
    QQuickItem* item = held->data();
    if (item && item != besides && (!outside || !outside->isAncestorOf(item)) && item->window() == window &&
        item->activeFocusOnTab() && item->isEnabled() && ShownWatch::canBeSeen(*item)) {
      return item;
    }
  }
  return nullptr;
}

void KeyboardFocus::restoreAfterEscape(QQuickWindow* window) {
  QQuickItem* at = window->activeFocusItem();
  if (at && at->activeFocusOnTab()) return;
  if (QQuickItem* item = lastHeld(window, at)) item->forceActiveFocus(Qt::OtherFocusReason);
}

namespace {
// Whether `item` says it approves what its card asks (`approves`: an
// Allow, an approving action's button).
bool approves(const QQuickItem& item) {
  const QVariant says = item.property("approves");
  return says.isValid() && says.toBool();
}

// The first control that stands along the way Tab (`forward`) or
// Shift+Tab goes from `from`, while the way stays `inside`, past those
// that approve when `passApproving`; none where it leaves it or comes
// round to `from` first (a bound only stops a chain that never closes).
template <class Inside>
QQuickItem* nextStanding(QQuickItem& from, bool forward, Inside inside, bool passApproving = false) {
  QQuickItem* at = &from;
  for (int step = 0; step < 500; ++step) {
    QQuickItem* next = at->nextItemInFocusChain(forward);
    if (!next || next == &from || next == at || !inside(*next)) return nullptr;
    if (KeyboardFocus::standsAsControl(*next) && !(passApproving && approves(*next))) return next;
    at = next;
  }
  return nullptr;
}
}  // namespace

bool KeyboardFocus::within(QQuickItem* scope, QQuickItem* item) {
  return scope && item && (scope == item || scope->isAncestorOf(item));
}

bool KeyboardFocus::standsAsControl(const QQuickItem& item) {
  if (!item.window() || !item.isVisible() || !item.isEnabled() || !item.activeFocusOnTab()) return false;
  if (const QVariant enabled = item.property("enabled"); enabled.isValid() && !enabled.toBool()) return false;
  for (const QQuickItem* up = &item; up; up = up->parentItem()) {
    if (up->opacity() <= 0) return false;
  }
  return true;
}

bool KeyboardFocus::restsNowhere(QQuickItem* item) {
  if (!item) return true;
  if (inPopup(*item) || takesKeysOfItsRows(*item)) return false;
  return !standsAsControl(*item);
}

QQuickItem* KeyboardFocus::focusAfterLoss(QQuickItem* focused, QQuickItem* held, QQuickItem* card,
                                          QQuickItem* fallback) const {
  if (!restsNowhere(focused)) return nullptr;
  if (held) {
    // An approving control that stands again (for the request that took
    // its place) did not let the focus go itself: it went.
    if (within(fallback, held) || inPopup(*held) || (standsAsControl(*held) && !approves(*held))) return nullptr;
    // Tab came to a control that went as the focus came (what it changed
    // covered it): the way goes on past it.
    if (held == focused && lastTab_ && held->window()) {
      if (QQuickItem* next = nextStanding(*held, *lastTab_, [](QQuickItem&) { return true; })) return next;
    }
  }
  // The card's controls follow it in the chain, the first of them first,
  // past those that approve: a key pressed again must not approve the
  // request that came (a card's own stop, its text, comes first). A card
  // still making them has none yet.
  if (card && card->window() && card->isVisible()) {
    return nextStanding(*card, true, [card](QQuickItem& item) { return within(card, &item); }, true);
  }
  return fallback;
}

namespace {
// The controls in `scope`, in the order of the focus chain from it (a
// bound only stops a chain that never closes).
std::vector<QQuickItem*> controlsIn(QQuickItem& scope) {
  std::vector<QQuickItem*> controls;
  QQuickItem* at = &scope;
  for (int step = 0; step < 500; ++step) {
    QQuickItem* next = at->nextItemInFocusChain(true);
    if (!next || next == at || next == &scope || !scope.isAncestorOf(next)) break;
    if (std::find(controls.begin(), controls.end(), next) != controls.end()) break;
    if (KeyboardFocus::standsAsControl(*next)) controls.push_back(next);
    at = next;
  }
  return controls;
}
}  // namespace

QQuickItem* KeyboardFocus::entryControlIn(QQuickItem* scope, const QString& preferred) {
  if (!scope || !scope->window()) return nullptr;
  const std::vector<QQuickItem*> controls = controlsIn(*scope);
  if (!preferred.isEmpty()) {
    const auto named = std::find_if(controls.begin(), controls.end(),
                                    [&](const QQuickItem* item) { return item->objectName() == preferred; });
    if (named != controls.end()) return *named;
  }
  return controls.empty() ? nullptr : controls.front();
}

bool KeyboardFocus::stepsInGroup(int key, int modifiers) {
  return groupStep(key, Qt::KeyboardModifiers(modifiers), Qt::LeftToRight) != GroupStep::none;
}

double KeyboardFocus::sideScroll(int key, int modifiers, double contentX, double contentWidth, double width,
                                 bool rightToLeft) {
  const double furthest = std::max(0.0, contentWidth - width);
  // Home and End go to a line's start and end; Left and Right toward
  // their side, whatever the direction; Up and Down are not this view's.
  std::optional<double> to;
  switch (groupStep(key, Qt::KeyboardModifiers(modifiers), Qt::LeftToRight)) {
    case GroupStep::first: to = rightToLeft ? furthest : 0; break;
    case GroupStep::last: to = rightToLeft ? 0 : furthest; break;
    case GroupStep::next:
      if (key == Qt::Key_Right) to = contentX + kSideStep;
      break;
    case GroupStep::previous:
      if (key == Qt::Key_Left) to = contentX - kSideStep;
      break;
    case GroupStep::none: break;
  }
  return to ? std::clamp(*to, 0.0, furthest) : -1;
}

int KeyboardFocus::trackStep(int key, int modifiers, int count, int current, bool rightToLeft) {
  const GroupStep step =
      groupStep(key, Qt::KeyboardModifiers(modifiers), rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
  // The levels along one line, read from its start.
  std::vector<ReadingPlace> levels;
  for (int at = 0; at < count; ++at) levels.emplace_back(0.0, static_cast<double>(at));
  const std::size_t from = current >= 0 && current < count ? static_cast<std::size_t>(current) : levels.size();
  const auto target = groupTarget(levels, from, step, /*wraps=*/false);
  return target && *target != from ? static_cast<int>(*target) : -1;
}

QQuickItem* KeyboardFocus::nextInFence(QQuickItem& fence, QQuickItem& focused, bool forward) {
  const std::vector<QQuickItem*> controls = controlsIn(fence);
  // The controls one after another, the fence round them.
  std::vector<ReadingPlace> order;
  for (std::size_t at = 0; at < controls.size(); ++at) order.emplace_back(static_cast<double>(at), 0.0);
  const auto from = static_cast<std::size_t>(std::find(controls.begin(), controls.end(), &focused) - controls.begin());
  const auto target = groupTarget(order, from, forward ? GroupStep::next : GroupStep::previous, /*wraps=*/true);
  return target ? controls[*target] : nullptr;
}

void KeyboardFocus::focusMoved() { focusMovedTo(qobject_cast<QQuickItem*>(QGuiApplication::focusObject())); }

void KeyboardFocus::focusMovedTo(QQuickItem* item) {
  // The popup Escape closed handed the focus on: back to the control that
  // held it before the popup took it, once the popup is done closing.
  if (QPointer<QQuickItem> popup = escapedPopup_; popup && item && item != popup && !popup->isAncestorOf(item)) {
    escapedPopup_.clear();
    QQuickItem* before = item->window() ? lastHeld(item->window(), nullptr, popup) : nullptr;
    if (before && before != item) {
      QTimer::singleShot(0, this, [popup, opener = QPointer<QQuickItem>(before)] {
        if (opener && (!popup || !popup->isVisible()) && ShownWatch::canBeSeen(*opener)) {
          opener->forceActiveFocus(Qt::OtherFocusReason);
        }
      });
    }
  }
  watchFocused(item);
  if (item && item->activeFocusOnTab() && (held_.empty() || held_.back() != item)) {
    std::erase_if(held_, [item](const QPointer<QQuickItem>& held) { return !held || held == item; });
    held_.emplace_back(item);
    if (held_.size() > 8) held_.erase(held_.begin());
  }
  if (rules_.focusMoved()) Q_EMIT ringShownChanged();
  if (rules_.shown() && item) revealInScrollingViews(*item);
}

void KeyboardFocus::watchFocused(QQuickItem* item) {
  if (item == watched_) return;
  QObject::disconnect(watchedVisible_);
  QObject::disconnect(watchedEnabled_);
  watched_ = item;
  if (!item || !approves(*item)) return;
  // An approving control that goes (hidden, disabled) while it holds the
  // focus gives it up: Qt Quick leaves the focus on a hidden item, which
  // takes it back as it shows again, for the request that took its place.
  const auto went = [this, item] {
    if (watched_ == item && item->hasActiveFocus() && !standsAsControl(*item)) item->setFocus(false);
  };
  watchedVisible_ = connect(item, &QQuickItem::visibleChanged, this, went);
  watchedEnabled_ = connect(item, &QQuickItem::enabledChanged, this, went);
}

bool revealBeyond(QQuickItem& item, bool forward) {
  QQuickItem* view = focus_chain::scrollingViewOf(item);
  if (!view) return false;
  const QRectF at = focus_chain::frameIn(item, *view);
  const double contentY = focus_chain::contentYOf(*view);
  const ScrollRoom room = focus_chain::roomOf(*view);
  const double moved = focus_chain::boundsOf(*view).clamped(
      forward ? contentY + std::max(0.0, at.bottom() + at.height() - room.bottom)
              : contentY + std::min(0.0, at.top() - at.height() - room.top));
  if (moved != contentY) {
    focus_chain::scrollTo(*view, moved);
    return true;
  }
  // At its end as far as it knows: a list still makes what it shows now
  // (a row it had begun to make over later frames).
  if (view->metaObject()->indexOfMethod("forceLayout()") < 0) return false;
  QMetaObject::invokeMethod(view, "forceLayout");
  return true;
}

void revealInScrollingViews(QQuickItem& item) {
  for (QQuickItem* view = item.parentItem(); view; view = view->parentItem()) {
    if (!view->inherits("QQuickFlickable")) continue;
    const QRectF at = focus_chain::frameIn(item, *view);
    // A view that scrolls its items sideways (a wide table's, which reads
    // in a direction: `readsRightToLeft`) shows one across: as little as
    // shows it whole. One wider than the view stays where it is.
    if (view->property("flickableDirection").toInt() == 1 /* Flickable.HorizontalFlick */ &&
        view->metaObject()->indexOfProperty("readsRightToLeft") >= 0) {
      const double contentX = view->property("contentX").toDouble();
      const double left = view->property("originX").toDouble();
      const double furthest = left + std::max(0.0, view->property("contentWidth").toDouble() - view->width());
      double across = contentX;
      if (at.width() > view->width()) {
        continue;
      } else if (at.left() < 0) {
        across = contentX + at.left();
      } else if (at.right() > view->width()) {
        across = contentX + at.right() - view->width();
      }
      across = std::clamp(across, left, std::max(left, furthest));
      if (across != contentX) view->setProperty("contentX", across);
      continue;
    }
    const double contentY = focus_chain::contentYOf(*view);
    const double moved =
        revealedOffset(at.top(), at.bottom(), focus_chain::roomOf(*view), contentY, focus_chain::boundsOf(*view));
    if (moved == contentY) continue;
    // A list makes the rows it now shows at once, not at its next frame, so
    // that the next arrow finds the row after this one.
    focus_chain::scrollTo(*view, moved);
  }
}

bool KeyboardFocus::focusLeftRoom(QQuickItem* view) {
  QQuickItem* focused = view && view->window() ? view->window()->activeFocusItem() : nullptr;
  if (!focused || focused == view || !view->isAncestorOf(focused)) return false;
  const QRectF at = focus_chain::frameIn(*focused, *view);
  return !focus_chain::roomOf(*view).holds(at.top(), at.bottom());
}

bool KeyboardFocus::takesKeysOfItsRows(const QQuickItem& item) { return followsRows(item); }

void KeyboardFocus::focusOnView(QQuickItem* view) {
  if (!view) return;
  // A view is a focus scope, which hands a focus it takes to the item in it
  // that held it last.
  if (QQuickItem* inside = view->scopedFocusItem()) inside->setFocus(false);
  view->forceActiveFocus(Qt::OtherFocusReason);
}

namespace focus_chain {
std::vector<QQuickItem*> controlsAlong(QQuickItem& scope) { return controlsIn(scope); }
QQuickItem* nextControlFrom(QQuickItem& from, bool forward) {
  return nextStanding(from, forward, [](QQuickItem&) { return true; });
}
}  // namespace focus_chain

// --- KeyPress ------------------------------------------------------------------

namespace {
// Whether the item takes presses: enabled, and a mouse area enabled as one
// too (its own `enabled` stops the mouse only, not the item).
bool takesPresses(const QQuickItem& item) { return item.isEnabled() && item.property("enabled").toBool(); }
}  // namespace

KeyPress::KeyPress(QObject* attachee) : QObject(attachee) {
  auto* item = qobject_cast<QQuickItem*>(attachee);
  if (!item) return;
  // A Tab stop while it takes presses: Tab goes past a disabled control.
  item->setActiveFocusOnTab(takesPresses(*item));
  connect(item, &QQuickItem::enabledChanged, this, &KeyPress::followEnabled);
  connect(item, &QQuickItem::activeFocusChanged, this, &KeyPress::followEnabled);
  const QMetaObject* type = item->metaObject();
  const QMetaProperty enabled = type->property(type->indexOfProperty("enabled"));
  if (enabled.hasNotifySignal()) {
    connect(item, enabled.notifySignal(), this, metaObject()->method(metaObject()->indexOfSlot("followEnabled()")));
  }
  item->installEventFilter(this);
}

void KeyPress::followEnabled() {
  auto* item = qobject_cast<QQuickItem*>(parent());
  if (!item) return;
  // The focused control keeps its stop until the focus leaves it.
  const bool takes = takesPresses(*item);
  if (!takes && item->hasActiveFocus()) return;
  item->setActiveFocusOnTab(takes);
}

KeyPress* KeyPress::qmlAttachedProperties(QObject* object) { return new KeyPress(object); }

void KeyPress::setGroup(const QString& group) {
  if (group == group_) return;
  group_ = group;
  Q_EMIT groupChanged();
}

void KeyPress::setWraps(bool wraps) {
  if (wraps == wraps_) return;
  wraps_ = wraps;
  Q_EMIT wrapsChanged();
}

QQuickItem* KeyPress::neighbour(QQuickItem& from, GroupStep step, Qt::LayoutDirection direction) const {
  // The group's items as they stand on screen, not as the focus chain has
  // them (a list's rows are in the order it made them, a moved row too).
  const double along = direction == Qt::RightToLeft ? -1 : 1;
  const auto place = [along](const QQuickItem& item) {
    const QRectF at = item.mapRectToScene(QRectF(0, 0, item.width(), item.height()));
    return ReadingPlace{at.top(), along * (along > 0 ? at.left() : at.right())};
  };
  std::vector<QQuickItem*> items{&from};
  std::vector<ReadingPlace> places{place(from)};
  int steps = 0;
  for (QQuickItem* at = from.nextItemInFocusChain(true); at && at != &from && steps < 2000;
       at = at->nextItemInFocusChain(true), ++steps) {
    auto* press = qobject_cast<KeyPress*>(qmlAttachedPropertiesObject<KeyPress>(at, false));
    if (!press || press->group() != group_ || !at->isVisible()) continue;
    items.push_back(at);
    places.push_back(place(*at));
  }
  const auto target = groupTarget(places, 0, step, wraps_);
  return target && *target != 0 ? items[*target] : nullptr;
}

bool KeyPress::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  auto* item = qobject_cast<QQuickItem*>(watched);
  if (!item || !takesPresses(*item) || !item->isVisible()) return false;
  if (opensContextMenu(key->key(), key->modifiers()) && isSignalConnected(QMetaMethod::fromSignal(&KeyPress::contextMenu))) {
    if (!key->isAutoRepeat()) Q_EMIT contextMenu();
    return true;
  }
  if (!group_.isEmpty()) {
    const int code = key->key();
    const Qt::LayoutDirection direction =
        code == Qt::Key_Left || code == Qt::Key_Right ? layoutDirectionOf(*item) : Qt::LeftToRight;
    if (const GroupStep step = groupStep(code, key->modifiers(), direction); step != GroupStep::none) {
      const bool forward = step == GroupStep::next || step == GroupStep::last;
      QQuickItem* next = neighbour(*item, step, direction);
      // At the edge of what a list has made: it scrolls on by the item's
      // height and makes what comes into view (rows it had begun to make
      // over later frames finished now), then the item there.
      if (!next && !wraps_ && (step == GroupStep::next || step == GroupStep::previous) && revealBeyond(*item, forward)) {
        if (QQuickWindow* window = item->window(); window && window->incubationController()) {
          window->incubationController()->incubateFor(100);
          revealBeyond(*item, forward);
        }
        next = neighbour(*item, step, direction);
      }
      if (next) next->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  if (!pressesFocusedControl(key->key(), key->modifiers(), key->isAutoRepeat())) {
    // A repeat of a key that presses stays with the control.
    return key->isAutoRepeat() && pressesFocusedControl(key->key(), key->modifiers(), false);
  }
  Q_EMIT pressed();
  return true;
}

// --- TabOrder -----------------------------------------------------------------

bool stackInReadingOrder(QQuickItem& parent) {
  const QList<QQuickItem*> children = parent.childItems();
  QList<QQuickItem*> ordered = children;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const QQuickItem* a, const QQuickItem* b) { return a->y() < b->y(); });
  if (ordered == children) return false;
  // Each child after the one above it: once the last is placed, the
  // children stand as `ordered` has them.
  for (qsizetype at = 1; at < ordered.size(); ++at) ordered[at]->stackAfter(ordered[at - 1]);
  return true;
}

TabOrder::TabOrder(QObject* attachee) : QObject(attachee) {}

void TabOrder::setFence(bool fence) {
  if (fence == fence_) return;
  fence_ = fence;
  Q_EMIT fenceChanged();
}

QQuickItem* TabOrder::fenceOf(QQuickItem* item) {
  for (QQuickItem* up = item; up; up = up->parentItem()) {
    auto* order = qobject_cast<TabOrder*>(qmlAttachedPropertiesObject<TabOrder>(up, false));
    if (order && order->fence() && up->isVisible()) return up;
  }
  return nullptr;
}

TabOrder* TabOrder::qmlAttachedProperties(QObject* object) { return new TabOrder(object); }

QQuickItem* TabOrder::rowsParent() const {
  auto* item = qobject_cast<QQuickItem*>(parent());
  if (!item) return nullptr;
  if (auto* content = item->property("contentItem").value<QQuickItem*>()) return content;
  return item;
}

void TabOrder::setFollowsRows(bool follows) {
  if (follows == followsRows_) return;
  followsRows_ = follows;
  QObject::disconnect(children_);
  children_ = {};
  if (QQuickItem* rows = followsRows_ ? rowsParent() : nullptr) {
    children_ = connect(rows, &QQuickItem::childrenChanged, this, &TabOrder::followRows);
    followRows();
  }
  Q_EMIT followsRowsChanged();
}

void TabOrder::followRows() {
  QQuickItem* rows = rowsParent();
  if (!followsRows_ || !rows) return;
  // A row the list places once it made it, or moves as rows above it
  // change, is put in order as it moves.
  for (QQuickItem* row : rows->childItems()) {
    connect(row, &QQuickItem::yChanged, this, &TabOrder::arrange, Qt::UniqueConnection);
  }
  arrange();
}

void TabOrder::arrange() {
  QQuickItem* rows = rowsParent();
  if (!followsRows_ || !rows || arranging_) return;
  arranging_ = true;
  stackInReadingOrder(*rows);
  arranging_ = false;
}

// --- FocusRingFrame ------------------------------------------------------------

FocusRingFrame::FocusRingFrame(QQuickItem* parent) : QQuickItem(parent) {
  ringShown_ = connect(&KeyboardFocus::application(), &KeyboardFocus::ringShownChanged, this, &FocusRingFrame::follow);
}

FocusRingFrame::~FocusRingFrame() {
  for (QMetaObject::Connection* connection : {&focusItem_, &frameTick_, &ringShown_}) QObject::disconnect(*connection);
}

void FocusRingFrame::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  if (change == ItemSceneChange || change == ItemParentHasChanged) followWindow();
}

void FocusRingFrame::followWindow() {
  if (window() != window_) {
    QObject::disconnect(focusItem_);
    QObject::disconnect(frameTick_);
    focusItem_ = frameTick_ = {};
    window_ = window();
    if (window_) focusItem_ = connect(window_, &QQuickWindow::activeFocusItemChanged, this, &FocusRingFrame::follow);
  }
  follow();
}

void FocusRingFrame::follow() {
  QQuickItem* focused = window_ ? window_->activeFocusItem() : nullptr;
  QQuickItem* scope = parentItem();
  if (focused && (!scope || !scope->isAncestorOf(focused))) focused = nullptr;
  QQuickItem* ringed = focused;
  double radius = tokens::focus_ring::radius;
  if (focused) {
    if (auto* named = focused->property("focusRingItem").value<QQuickItem*>()) ringed = named;
    const QVariant corner = focused->property("focusRingRadius");
    if (corner.isValid()) radius = corner.toDouble();
  }
  // A focus the keyboard moved into a scrolling view brings it into view,
  // and keeps it there while the rows around it settle (a row above it
  // taking its measured height, its text laid out late): where the item
  // moved in the view's content while the view stood still. A move of the
  // view itself (the reader's wheel or drag) is left as it is.
  if (focused && KeyboardFocus::application().ringShown()) {
    QQuickItem* view = focus_chain::scrollingViewOf(*focused);
    QQuickItem* content = view ? view->property("contentItem").value<QQuickItem*>() : nullptr;
    const double contentY = view ? focus_chain::contentYOf(*view) : 0;
    const double top = content ? focused->mapToItem(content, QPointF(0, 0)).y() : 0;
    const bool movedInContent = focused == lastFocused_ && view && view == keptView_ &&
                                std::abs(contentY - keptContentY_) < 0.5 && std::abs(top - keptTop_) >= 0.5;
    if (focused != lastFocused_ || movedInContent) revealInScrollingViews(*focused);
    keptView_ = view;
    keptContentY_ = view ? focus_chain::contentYOf(*view) : 0;
    keptTop_ = content ? focused->mapToItem(content, QPointF(0, 0)).y() : 0;
  }
  lastFocused_ = focused;
  const bool watching = ringed && KeyboardFocus::application().ringShown();
  const bool looking = watching && ShownWatch::canBeSeen(*ringed);
  // A look at every frame while the ring shows, or would but for the item
  // (one that shows once it holds the focus): what moves the item (a
  // scroll, a layout, an animation) or shows it draws one.
  if (watching && !frameTick_ && window_) {
    frameTick_ = connect(window_, &QQuickWindow::afterAnimating, this, &FocusRingFrame::follow);
  }
  if (!watching && frameTick_) {
    QObject::disconnect(frameTick_);
    frameTick_ = {};
  }
  QRectF frame;
  std::vector<QRectF> more;
  if (looking) {
    const auto sceneRect = [](const QQuickItem& at) {
      return at.mapRectToScene(QRectF(0, 0, at.width(), at.height()));
    };
    const double outset = tokens::focus_ring::outset;
    // A rectangle of the ringed item's, outset and cut by the clipping
    // items above it and by what covers a scrolling view's foot, in this
    // item.
    const auto ringRound = [&](const QRectF& inRinged) {
      QRectF cut = ringed->mapRectToScene(inRinged).adjusted(-outset, -outset, outset, outset);
      for (const QQuickItem* at = ringed->parentItem(); at && at != scope; at = at->parentItem()) {
        if (at->clip()) cut = cut.intersected(sceneRect(*at));
        if (const double covered = focus_chain::lengthNamed(*at, "coveredBottom"); covered > 0) {
          cut = cut.intersected(
              at->mapRectToScene(QRectF(0, 0, at->width(), std::max(0.0, at->height() - covered))));
        }
      }
      return mapRectFromScene(cut);
    };
    const QVariantList pieces =
        ringed == focused ? focused->property("focusRingRects").toList() : QVariantList();
    if (pieces.isEmpty()) frame = ringRound(QRectF(0, 0, ringed->width(), ringed->height()));
    for (const QVariant& piece : pieces) {
      const QRectF cut = ringRound(piece.toRectF());
      if (cut.isEmpty()) continue;
      if (frame.isEmpty()) frame = cut;
      else more.push_back(cut);
    }
  }
  const bool shown = looking && !frame.isEmpty();
  if (!shown) more.clear();
  radius += tokens::focus_ring::outset;
  if (shown == shown_ && frame == frame_ && more == moreFrames_ && radius == radius_ && ringed == ringed_) return;
  shown_ = shown;
  frame_ = frame;
  moreFrames_ = std::move(more);
  radius_ = radius;
  ringed_ = ringed;
  Q_EMIT changed();
}

QVariantList FocusRingFrame::moreFrames() const {
  QVariantList frames;
  for (const QRectF& frame : moreFrames_) frames.push_back(frame);
  return frames;
}

}  // namespace varn::ui
