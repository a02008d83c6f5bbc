#include "ui/conversation/composer/attention_deck_model.h"

#include <algorithm>
#include <chrono>

#include "support/clock.h"
#include "ui/conversation/cards/permission_card_rules.h"
#include "ui/conversation/composer/composer_rules.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/shown_text_rules.h"

#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

namespace {

QVariantMap keyMap(const domain::ConversationKey& key) {
  return QVariantMap{{"hostID", qs(key.hostID)}, {"agentID", qs(key.agentID)}};
}

}  // namespace

AttentionDeckModel::AttentionDeckModel(QObject* parent) : QObject(parent) { relayout(); }

void AttentionDeckModel::setQualified(const std::vector<domain::ConversationKey>& keys) {
  const AttentionPresentation before = presentation_;
  if (presentation_.keys.empty() && !presentation_.currentKey && !bookmark_) {
    presentation_ = AttentionPresentation(keys);
  } else {
    presentation_.reconcile(keys);
    // The first page to qualify is shown when nothing is (and the user is
    // not away on a conversation's full screen).
    if (!presentation_.currentKey && !bookmark_) {
      if (!presentation_.keys.empty()) presentation_.select(presentation_.keys.front());
    }
  }
  if (presentation_ == before) return;
  relayout();
}

void AttentionDeckModel::setOwnKey(domain::ConversationKey key) { own_ = std::move(key); }

void AttentionDeckModel::setPages(bool ownDocked, std::vector<AttentionPage> others) {
  const std::vector<domain::ConversationKey> order = attentionOrder(own_, ownDocked, others);
  // A page that stops qualifying while shown keeps what it drew.
  std::unordered_map<domain::ConversationKey, AttentionPage> entries;
  if (presentation_.currentKey) {
    const auto kept = entries_.find(*presentation_.currentKey);
    if (kept != entries_.end()) entries.insert(*kept);
  }
  for (AttentionPage& page : others) {
    if (page.key != own_) entries.insert_or_assign(page.key, std::move(page));
  }
  const bool drawn = entries != entries_;
  entries_ = std::move(entries);
  const AttentionPresentation before = presentation_;
  setQualified(order);
  if (drawn && presentation_ == before) relayout();
}

void AttentionDeckModel::restore(const AttentionAway& away) {
  presentation_ = away.presentation;
  bookmark_.reset();
  presentation_.restoreFromFull(away.bookmark);
  relayout();
}

bool AttentionDeckModel::openCurrent() {
  if (!presentation_.currentKey || *presentation_.currentKey == own_ || !onOpenFull) return false;
  auto bookmark = presentation_.leaveForFull();
  if (!bookmark) return false;
  bookmark_ = bookmark;
  // The owner hears first: the card stays drawn until its screen goes.
  onOpenFull(bookmark->key, AttentionAway{presentation_, *bookmark});
  relayout();
  return true;
}

ShownText AttentionDeckModel::titleOf(const domain::ConversationKey& key) const {
  const auto entry = entries_.find(key);
  return ShownTextRules::shownThreadTitle(entry != entries_.end() ? entry->second.title : key.agentID);
}

QVariantMap AttentionDeckModel::currentPage() const {
  if (!presentation_.currentKey) return {};
  const domain::ConversationKey& key = *presentation_.currentKey;
  QVariantMap page = keyMap(key);
  page["own"] = key == own_;
  const ShownText title = titleOf(key);
  page["title"] = qs(title.withEllipsis());
  page["titleMarks"] = QVariant::fromValue(shownMarks(title));
  const auto entry = entries_.find(key);
  // What the request asks, as its permission card draws its title.
  const ShownText request = PermissionCard::shownTitle(entry != entries_.end() ? entry->second.request : std::string());
  page["request"] = qs(request.withEllipsis());
  page["requestMarks"] = QVariant::fromValue(shownMarks(request));
  page["requestCount"] = entry != entries_.end() ? static_cast<int>(entry->second.requestCount) : 0;
  return page;
}

void AttentionDeckModel::setQualifiedKeys(const QVariantList& keys) {
  std::vector<domain::ConversationKey> out;
  for (const QVariant& key : keys) {
    const QVariantMap map = key.toMap();
    out.push_back(domain::ConversationKey{us(map.value("hostID").toString()), us(map.value("agentID").toString())});
  }
  setQualified(out);
}

bool AttentionDeckModel::take(double width, double header, double composer, double bodyLine) {
  if (width == availableWidth_ && header == header_ && composer == composer_ && bodyLine == bodyLine_) return false;
  availableWidth_ = width;
  header_ = header;
  composer_ = composer;
  bodyLine_ = bodyLine;
  return true;
}

void AttentionDeckModel::measured(double availableWidth, double availableHeight, double header, double composer,
                                  double bodyLine) {
  const bool moved = dock_.measured || availableHeight != availableHeight_;
  dock_ = {};
  availableHeight_ = availableHeight;
  if (take(availableWidth, header, composer, bodyLine) || moved) relayout();
}

void AttentionDeckModel::measuredDock(const QVariantMap& pieces) {
  const auto length = [&](const char* name) { return pieces.value(QLatin1String(name), 0.0).toDouble(); };
  Dock dock{true,
                  length("screenHeight"),
                  length("room"),
                  length("capsule"),
                  length("margin"),
                  pieces.value(QStringLiteral("composerFocused"), false).toBool(),
                  length("natural"),
                  length("whole"),
                  length("rest"),
                  length("compactRest"),
                  length("records"),
                  length("above"),
                  pieces.value(QStringLiteral("composerMoving"), false).toBool(),
                  pieces.value(QStringLiteral("postureSettling"), false).toBool()};
  // The composer's focus turns a frame before its height follows: until it
  // does, the pieces mix two postures.
  if (dock_.measured && dock.composerFocused != dock_.composerFocused && length("composer") == composer_) {
    dock.postureSettling = true;
  }
  const bool moved = dock != dock_;
  dock_ = dock;
  if (take(length("width"), length("header"), length("composer"), length("bodyLine")) || moved) relayout();
}

void AttentionDeckModel::setInputMetrics(const QVariantMap& metrics) {
  const AttentionInputMetrics fallback;
  const AttentionInputMetrics next{metrics.value("naturalHeight", fallback.naturalHeight).toDouble(),
                                   metrics.value("visibleHeight", fallback.visibleHeight).toDouble(),
                                   metrics.value("lineHeight", fallback.lineHeight).toDouble(),
                                   metrics.value("measuredLineCount", 0).toLongLong()};
  if (next == input_) return;
  input_ = next;
  relayout();
}

void AttentionDeckModel::relayout() {
  cardWidth_ = AttentionLayout::cardWidth(availableWidth_);
  const bool pages = presentation_.keys.size() > 1;
  if (!dock_.measured) {
    plan_ = {};
    planned_ = false;
    budget_ = AttentionLayout::measuredBudget(availableHeight_, header_, composer_, input_, bodyLine_, pages, true);
    Q_EMIT changed();
    return;
  }
  // The composer at one line focused, and at rest as its pill, from the
  // posture it stands in now.
  const double gap = SpacingTokens{}.inlineGap;
  const double focusedFoot = ComposerLayout::oneLineFoot(true, gap);
  const double restingFoot = ComposerLayout::oneLineFoot(false, gap);
  const double oneLine = dock_.composerFocused ? AttentionLayout::oneLineComposer(composer_, input_)
                                               : composer_ - restingFoot + focusedFoot;
  const double pill = dock_.composerFocused ? oneLine - focusedFoot + restingFoot : composer_;
  const AttentionLayout::DockPieces pieces{dock_.room,
                                           dock_.capsule,
                                           dock_.margin,
                                           header_,
                                           oneLine,
                                           std::max(pill, 0.0),
                                           std::max(dock_.rest, bodyLine_),
                                           std::max(dock_.compactRest, bodyLine_),
                                           pages};
  // What stands above the card (the typing row, the records, the risen
  // queue drawer) keeps its room where the capsule and the margin can give
  // it, all of it, else the records' controls. The composer's heights on
  // the way from one posture to the other are neither posture's: while it
  // moves by its own motion the plan stands; while its posture settles
  // without one (its focus, then its insets, then its input's lines), what
  // yields for the request itself follows at once, and what yields only
  // for what stands above yields no further than it did.
  const AttentionLayout::DockPlan keeping = AttentionLayout::dockPlanKeeping(pieces, {dock_.above, dock_.records});
  if (planned_ && dock_.composerMoving) {
    // the plan stands
  } else if (planned_ && dock_.postureSettling) {
    AttentionLayout::DockPlan plain = AttentionLayout::dockPlan(pieces);
    plain.showsCapsule = plain.showsCapsule && (plan_.showsCapsule || keeping.showsCapsule);
    plain.keepsMargin = plain.keepsMargin && (plan_.keepsMargin || keeping.keepsMargin);
    plan_ = plain;
  } else {
    plan_ = keeping;
    planned_ = true;
  }
  // The card is offered what its pieces take, up to three fifths of the
  // screen, or more (up to the room left) as far as its body needs to hold
  // every control whole without scrolling; no more than leaves what stands
  // above it its room, unless the body would show less than its rest.
  const double header = plan_.showsHeader ? header_ : 0;
  const double composer = composerShown() ? composer_ : 0;
  const double margins = AttentionLayout::kCardMargin + (pages ? AttentionLayout::kPaginationHeight : 0);
  const double room = dock_.room - dockMargin() - (plan_.showsCapsule ? dock_.capsule : 0);
  const double rest = plan_.compact ? pieces.compactRest : pieces.rest;
  availableHeight_ = std::max(std::min({header + dock_.natural + composer + margins,
                                        std::max(dock_.screenHeight * 0.6, header + dock_.whole + composer + margins),
                                        std::max(room - dock_.above + AttentionLayout::kCardMargin,
                                                 header + rest + composer + margins),
                                        room}),
                              0.0);
  // A composer out of the way keeps no input in the card.
  const auto budgetIn = [&](double available) {
    return composerShown()
               ? AttentionLayout::measuredBudget(available, header, composer, input_, rest, pages, true)
               : AttentionLayout::InputBudget{AttentionLayout::budget(available, header, 0, rest, pages, true), 1};
  };
  budget_ = budgetIn(availableHeight_);
  // A remnant of the room too short to show anything whole above the card
  // goes to the card: offered the room with the budget's margin, it stands
  // as tall as the room, or, expanded, takes the room itself.
  const double paging = pages ? AttentionLayout::kPaginationHeight : 0;
  // (The records of other pending questions stand there: a remnant too
  // short for their first record's controls shows none of them.)
  const double remnant = room - budget_.layout.cardHeight - paging;
  if (remnant > 0 && remnant < std::max(AttentionLayout::kLeastRemnant, dock_.records)) {
    const auto filled = budgetIn(room + AttentionLayout::kCardMargin);
    const bool fits = !filled.layout.expanded && filled.layout.cardHeight + paging <= room;
    availableHeight_ = fits ? room + AttentionLayout::kCardMargin : room;
    budget_ = fits ? filled : budgetIn(room);
  }
  Q_EMIT changed();
}

double AttentionDeckModel::paginationWidth() const {
  const auto [first, last] = presentation_.pageWindow(kMaximumPages);
  return AttentionLayout::paginationWidth(static_cast<std::int64_t>(last - first));
}

QVariantList AttentionDeckModel::pages() const {
  QVariantList out;
  const auto [first, last] = presentation_.pageWindow(kMaximumPages);
  for (std::size_t i = first; i < last; ++i) {
    QVariantMap page = keyMap(presentation_.keys[i]);
    page["current"] = presentation_.currentKey == presentation_.keys[i];
    page["title"] = qs(titleOf(presentation_.keys[i]).withEllipsis());
    out.push_back(page);
  }
  return out;
}

QVariantMap AttentionDeckModel::current() const {
  return presentation_.currentKey ? keyMap(*presentation_.currentKey) : QVariantMap();
}

bool AttentionDeckModel::select(const QString& hostID, const QString& agentID) {
  if (!presentation_.select(domain::ConversationKey{us(hostID), us(agentID)})) return false;
  relayout();
  return true;
}

bool AttentionDeckModel::page(bool forward) { return turn(forward, 0); }

bool AttentionDeckModel::turn(bool forward, double releasedAt) {
  const auto next = presentation_.neighbor(forward);
  if (!next || !presentation_.select(*next)) return false;
  relayout();
  // The new page comes in beside where the old one was let go.
  if (!reduceMotion_ && cardWidth_ > 0) {
    Q_EMIT slid(AttentionPaging::slideFrom(forward, releasedAt, cardWidth_, rightToLeft_));
  }
  return true;
}

void AttentionDeckModel::setDrag(bool dragging, double offset) {
  if (dragging == dragging_ && offset == dragOffset_) return;
  dragging_ = dragging;
  dragOffset_ = offset;
  Q_EMIT dragChanged();
}

void AttentionDeckModel::setReduceMotion(bool reduceMotion) {
  if (reduceMotion == reduceMotion_) return;
  reduceMotion_ = reduceMotion;
  if (reduceMotion_) dragOffset_ = 0;
  Q_EMIT dragChanged();
}

void AttentionDeckModel::setRightToLeft(bool rightToLeft) {
  if (rightToLeft == rightToLeft_) return;
  rightToLeft_ = rightToLeft;
  Q_EMIT dragChanged();
}

void AttentionDeckModel::dragMoved(double dx, double /*dy*/) {
  const bool beyond = presentation_.neighbor(AttentionPaging::towardNext(dx, rightToLeft_)).has_value();
  setDrag(true, AttentionPaging::followOffset(dx, beyond, reduceMotion_));
}

bool AttentionDeckModel::dragEnded(double dx, double dy, double velocityX) {
  const double releasedAt = dragOffset_;
  setDrag(false, 0);
  const AttentionTurn turned = AttentionPaging::dragTurn(dx, dy, velocityX, cardWidth_, rightToLeft_);
  if (turned != AttentionTurn::none && turn(turned == AttentionTurn::forward, releasedAt)) return true;
  // Not turned: the page goes back from where it was let go.
  if (releasedAt != 0) Q_EMIT slid(releasedAt);
  return false;
}

void AttentionDeckModel::dragCancelled() { setDrag(false, 0); }

bool AttentionDeckModel::wheeled(double pixelX, double pixelY, double angleX, double angleY, int phase) {
  if (!clock_) return false;
  const bool inPixels = pixelX != 0 || pixelY != 0;
  const double at = std::chrono::duration<double>(clock_->monotonicNow().time_since_epoch()).count();
  const AttentionPaging::AttentionWheelPhase stage = phase == Qt::ScrollBegin ? AttentionPaging::AttentionWheelPhase::begins
                                    : phase == Qt::ScrollEnd ? AttentionPaging::AttentionWheelPhase::ends
                                    : phase == Qt::NoScrollPhase ? AttentionPaging::AttentionWheelPhase::none
                                                                 : AttentionPaging::AttentionWheelPhase::moves;
  const AttentionTurn turned = AttentionPaging::wheelTurn(wheel_, inPixels ? pixelX : angleX,
                                                          inPixels ? pixelY : angleY, at, stage, cardWidth_,
                                                          rightToLeft_);
  return turned != AttentionTurn::none && page(turned == AttentionTurn::forward);
}

bool AttentionDeckModel::keyPressed(int key, bool rightToLeft) {
  const AttentionPaging::AttentionKey pressed = key == Qt::Key_Left    ? AttentionPaging::AttentionKey::left
                                                : key == Qt::Key_Right ? AttentionPaging::AttentionKey::right
                                                                       : AttentionPaging::AttentionKey::other;
  const AttentionTurn turned = AttentionPaging::keyTurn(pressed, rightToLeft);
  return turned != AttentionTurn::none && page(turned == AttentionTurn::forward);
}

void AttentionDeckModel::leaveForFull() {
  auto bookmark = presentation_.leaveForFull();
  if (!bookmark) return;
  bookmark_ = std::move(bookmark);
  relayout();
}

void AttentionDeckModel::restoreFromFull() {
  if (!bookmark_) return;
  presentation_.restoreFromFull(*bookmark_);
  bookmark_.reset();
  relayout();
}

}  // namespace varn::ui::conversation
