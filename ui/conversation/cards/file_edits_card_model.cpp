/*
 * Keeps the state behind one collapsible group of tool calls: a nested card model for each call
 * that has something to open, and a row for each call in the group. The constructor and update()
 * store the group and its archived files, then run syncCards(), which matches cards to calls by id
 * and refills the row model from items(). Open state is read through disclosure() and changed
 * through write(), so a toggle of the header and a toggle of one call take the same path.
 */
#include "ui/conversation/cards/file_edits_card_model.h"

#include <QQmlEngine>
#include <QVariantMap>

#include "ui/conversation/localized_text.h"
#include "ui/conversation/row_estimates.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/shown_text_rules.h"
#include "ui/conversation/variant_list_model.h"
#include "ui/conversation/view_tasks.h"
#include "ui/theme/theme_families.h"

namespace varn::ui::conversation {

namespace FEA = diff::FileEditsAggregation;

namespace {

// What a call not made yet is expected to take: a closed card (its header
// line and padding), or its one line of summary in the footnote's code font.
double estimatedItemHeight(const QVariantMap& item, double /*width*/) {
  constexpr double kClosedCard = 48;
  // Measured once, on the first estimate, and reused for later rows, since estimates are asked for
  // call by call.
  static const double line = [] {
    QFont font = themeFont(typography::footnote, 1);
    font.setFamily(themeFont(typography::code, 1).family());
    return advancesOf(font).laidOutLine;
  }();
  // items() stores a null pointer for a call without a card, so the pointer's value decides here,
  // not whether the key is there.
  return item.value(QStringLiteral("card")).value<QObject*>() ? kClosedCard : line;
}

}  // namespace

// The archive is searched only for a call without a detail. An entry that exists but holds no
// files counts as nothing to show, so such a call stays a one-line summary.
bool showsFullCard(const renderer::ToolCardModel& model, const ArchivedToolFiles& archived) {
  if (model.hasDetail()) return true;
  const auto it = archived.find(model.callID);
  return it != archived.end() && !it->second.empty();
}

FileEditsCardModel::FileEditsCardModel(FEA::Group group, std::optional<Binding> restored, ArchivedToolFiles archived,
                                       ConversationEnvironment* environment, const ViewTasks& tasks,
                                       bool initiallyExpanded, QObject* parent)
    : QObject(parent),
      group_(std::move(group)),
      restored_(std::move(restored)),
      archived_(std::move(archived)),
      environment_(environment),
      tasks_(tasks),
      itemRows_(std::make_unique<EstimatedListModel>(estimatedItemHeight)) {
  // The unique_ptr owns this parentless object. Marking it C++-owned keeps the QML engine's
  // garbage collector from deleting it as well.
  QQmlEngine::setObjectOwnership(itemRows_.get(), QQmlEngine::CppOwnership);
  // These names must match the keys that items() writes into each map.
  itemRows_->declareRoles(
      {QStringLiteral("callID"), QStringLiteral("card"), QStringLiteral("summary"), QStringLiteral("summaryMarks")});
  // Seeds only the card's own state. With a host binding, disclosure() never reads local_, so
  // initiallyExpanded has no effect.
  local_.isExpanded = initiallyExpanded;
  syncCards();
}

FileEditsCardModel::~FileEditsCardModel() = default;

void FileEditsCardModel::update(FEA::Group group, ArchivedToolFiles archived) {
  group_ = std::move(group);
  archived_ = std::move(archived);
  syncCards();
  Q_EMIT changed();
}

diff::ToolGroupDisclosure FileEditsCardModel::disclosure() const { return restored_ ? restored_->get() : local_; }

void FileEditsCardModel::write(const diff::ToolGroupDisclosure& disclosure) {
  if (restored_) {
    restored_->set(disclosure);
  } else {
    local_ = disclosure;
  }
  // The cards read their open state through closures that send no signal, so they are told here,
  // after the new state is stored.
  for (auto& [id, card] : cards_) card->refreshExpansion();
  Q_EMIT changed();
}

// Surviving cards move into `kept` and so stay the same objects for the view. With cards for a and
// b and a new group of b and c, b is updated and moved, c is created, and a is destroyed when
// cards_ is replaced.
void FileEditsCardModel::syncCards() {
  std::map<std::string, std::unique_ptr<ToolCallCardViewModel>> kept;
  for (const auto& item : group_.items) {
    const auto& model = item.model;
    if (!showsFullCard(model, archived_)) continue;
    auto it = cards_.find(model.callID);
    if (it != cards_.end()) {
      it->second->update(model, archived_);
      kept.emplace(model.callID, std::move(it->second));
      continue;
    }
    // A call's card is open while its id is among the disclosure's open calls.
    const std::string callID = model.callID;
    // The closures may hold a plain `this` because cards_ owns the card that holds them. The
    // setter starts from the current disclosure, so opening one call leaves the header and the
    // other calls as they were.
    ExpansionBinding binding{[this, callID] { return disclosure().openCallIDs.contains(callID); },
                             [this, callID](bool open) {
                               auto next = disclosure();
                               if (open) {
                                 next.openCallIDs.insert(callID);
                               } else {
                                 next.openCallIDs.erase(callID);
                               }
                               write(next);
                             }};
    auto card = std::make_unique<ToolCallCardViewModel>(model, std::move(binding), archived_, environment_, tasks_);
    QQmlEngine::setObjectOwnership(card.get(), QQmlEngine::CppOwnership);
    kept.emplace(callID, std::move(card));
  }
  cards_ = std::move(kept);
  // Must follow the replacement of cards_, because items() looks each call's card up there.
  itemRows_->setKeyed(items(), QStringLiteral("callID"));
}

QString FileEditsCardModel::iconName() const { return qs(diff::ToolVerb::iconName(group_.verb)); }

// Argument order matters to the localized text: the display name first if there is one, then the
// count.
QString FileEditsCardModel::summary() const {
  const auto line = FEA::summaryLine(group_.verb, group_.displayName, static_cast<std::int64_t>(group_.items.size()));
  LocalizedText text{line.key, {}};
  if (line.displayName) text.arguments.emplace_back(*line.displayName);
  text.arguments.emplace_back(line.count);
  return qs(text.resolved());
}

QString FileEditsCardModel::accessibilityHint() const {
  return keyText(expanded() ? "file_edits.collapse" : "file_edits.expand");
}

// Built anew on each read, in the group's order. The card pointers are borrowed from cards_ and
// last only until a syncCards() drops that card.
QVariantList FileEditsCardModel::items() const {
  QVariantList list;
  for (const auto& item : group_.items) {
    const auto it = cards_.find(item.model.callID);
    QObject* card = it == cards_.end() ? nullptr : it->second.get();
    // A call's line names what it ran as a command is drawn: its invisible
    // controls and look-alike letters as marks on their tint.
    const ShownText summary = ShownTextRules::shownName(item.summary());
    list.push_back(QVariantMap{{"callID", qs(item.model.callID)},
                               {"card", QVariant::fromValue(card)},
                               {"summary", qs(summary.text)},
                               {"summaryMarks", QVariant::fromValue(shownMarks(summary))}});
  }
  return list;
}

QObject* FileEditsCardModel::itemRows() const { return itemRows_.get(); }

void FileEditsCardModel::toggle() {
  auto next = disclosure();
  next.isExpanded = !next.isExpanded;
  write(next);
}

}  // namespace varn::ui::conversation
