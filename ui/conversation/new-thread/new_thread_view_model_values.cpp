// The new-thread screen's values for its QML: the presenter's records as
// QVariant maps and lists, with the texts the views show beside them.
#include "ui/conversation/new-thread/environment_picker_model.h"
#include "ui/conversation/new-thread/new_thread_view_model.h"

#include <cmath>

#include "support/enum_names.h"

namespace varn::ui::conversation {

using domain::ThreadField;
using domain::ThreadOption;

namespace {

// No field reads as an empty string, so QML compares plain text and never meets undefined here.
QString fieldName(std::optional<ThreadField> field) {
  return field ? qs(support::rawValue(*field)) : QString();
}

// The part of a selector row that comes from the option itself; selectorListValue() adds the row's
// state to the same map. Optional texts are flattened, so a missing detail and an empty one look
// alike to QML.
QVariantMap optionValue(const ThreadOption& option) {
  QVariantMap value;
  value["id"] = qs(option.id);
  value["title"] = qs(option.title);
  value["detail"] = option.detail ? qs(*option.detail) : QString();
  value["disabledReason"] = option.disabledReason ? qs(*option.disabledReason) : QString();
  value["isDefault"] = option.isDefault;
  return value;
}

}  // namespace

QString NewThreadViewModel::openFieldName() const { return fieldName(state_.openField); }
// Asks visibleSelector() rather than reading state_.openField as openFieldName() does, so the two
// names should not be taken for one another.
QString NewThreadViewModel::visibleSelectorName() const { return fieldName(visibleSelector()); }

// The buttons share one title; the id and axID are what tell them apart.
QVariantList NewThreadViewModel::resumeButtonsValue() const {
  QVariantList list;
  for (const auto& resume : present().resumeButtons()) {
    QVariantMap button;
    button["id"] = qs(resume.id);
    button["title"] = keyText("new_thread.environment.resume");
    button["axID"] = qs(resume.axID);
    list.push_back(button);
  }
  return list;
}

// One entry is fetched and read throughout, so the texts and the loading flag describe the same
// moment. The loading text is sent whether or not `loading` is set, and the view chooses by the
// flag.
QVariantMap NewThreadViewModel::environmentEntryValue() const {
  const auto entry = environmentEntry();
  QVariantMap value;
  value["summary"] = qs(entry.summary);
  value["loading"] = entry.loading;
  value["accessibleName"] = qs(entry.accessibleLabel);
  value["accessibleValue"] = qs(entry.accessibleValue);
  value["hint"] = qs(entry.hint);
  value["loadingText"] = keyText("new_thread.loading_options");
  return value;
}

QVariantList NewThreadViewModel::rowsValue() const {
  QVariantList list;
  for (const Row& row : rows()) {
    QVariantMap value;
    value["field"] = qs(support::rawValue(row.field));
    value["axID"] = qs(row.axID);
    value["glyph"] = qs(row.glyph);
    value["title"] = qs(row.title);
    value["value"] = qs(row.value);
    value["unlocked"] = row.unlocked;
    value["busy"] = row.busy;
    value["enabled"] = row.enabled;
    value["hasError"] = row.hasError;
    // Depends on pinning alone: a busy or disabled row that is not pinned still has its chevron.
    value["chevron"] = !row.pinned;
    value["issue"] = row.issue;
    value["issueTitle"] = qs(row.issueTitle);
    value["issueDetail"] = qs(row.issueDetail);
    value["accessibleName"] = qs(row.accessibleLabel);
    value["accessibleValue"] = qs(row.accessibleValue);
    value["hint"] = qs(row.hint);
    // Of the rows' fields just the project's is not cut in the middle; a long branch name, for
    // one, keeps both its start and its end.
    value["elideMiddle"] = row.field != ThreadField::project;
    list.push_back(value);
  }
  return list;
}

QVariantMap NewThreadViewModel::approvalValue() const {
  // `this->` is required: the local takes the method's name, and a bare approval() would refer to
  // the variable being declared.
  const auto approval = this->approval();
  QVariantMap value;
  value["shown"] = approval.shown;
  value["title"] = keyText("new_thread.approval");
  value["value"] = qs(approval.value);
  QVariantList entries;
  for (const auto& entry : approval.entries) {
    QVariantMap item;
    item["id"] = entry.id ? qs(*entry.id) : QString();
    // The entry without an id stands for the host's default. Its id above is sent as an empty
    // string, so this flag is what identifies the choice.
    item["hostDefault"] = !entry.id.has_value();
    item["title"] = qs(entry.title);
    item["detail"] = entry.detail ? qs(*entry.detail) : QString();
    item["symbol"] = qs(entry.symbol);
    // Compares the optional id, not the flattened string: an entry without an id is selected only
    // when selectedID holds none either.
    item["selected"] = entry.id == approval.selectedID;
    entries.push_back(item);
  }
  value["entries"] = entries;
  return value;
}

QVariantMap NewThreadViewModel::statusValue() const {
  const auto status = this->status();
  QVariantMap value;
  // Both flags come from one progress value, so the line and the card never show together; a value
  // that is neither leaves both false.
  value["showsLine"] = status.progress == Status::Progress::line;
  value["showsCard"] = status.progress == Status::Progress::card;
  value["progressText"] = qs(status.progressText);
  value["cardTitle"] = qs(status.cardTitle);
  value["cardWorktree"] = status.cardWorktree;
  value["cardOpening"] = status.cardOpening;
  value["openingText"] = keyText("new_thread.environment.opening");
  QVariantList stages;
  for (const auto& stage : status.stages) {
    QVariantMap item;
    item["axID"] = qs(stage.axID);
    item["label"] = qs(stage.label);
    item["stateText"] = qs(stage.stateText);
    using StageState = CreationEnvironmentPresentation::StageState;
    // The stage under way spins; the others show a glyph, dimmed while to come.
    item["current"] = stage.state == StageState::current;
    item["pending"] = stage.state == StageState::pending;
    // The current stage gets "circle" as well, so a view has to look at `current` before it draws
    // the glyph. A complete stage gives checkmark with both flags false; one to come gives circle
    // with `pending` true.
    item["glyph"] = stage.state == StageState::complete ? QStringLiteral("checkmark") : QStringLiteral("circle");
    stages.push_back(item);
  }
  value["stages"] = stages;
  // The error texts double as their own flags: an empty string means there is nothing to show.
  value["imageError"] = status.imageError ? qs(*status.imageError) : QString();
  value["hostUnavailable"] = status.hostUnavailable;
  value["hostUnavailableTitle"] = keyText("new_thread.host_not_connected");
  value["hostUnavailableDetail"] = keyText("new_thread.directory.host");
  value["providerError"] = status.providerError ? qs(*status.providerError) : QString();
  // A text despite its name: empty while there is no warning, otherwise the sentence to show.
  value["draftUnsaved"] = status.draftUnsaved ? keyText("new_thread.draft_unsaved") : QString();
  return value;
}

QVariantList NewThreadViewModel::chipsValue() const {
  QVariantList list;
  for (const Chip& chip : chips()) {
    QVariantMap value;
    // A failure chip only reads; the others open their panel or flow.
    const bool tappable = chip.kind != Chip::Kind::failure;
    value["tappable"] = tappable;
    // A chip that can be tapped is described by what tapping does, a failure by the failure
    // itself. The value and the hint are also sent separately below.
    value["description"] = qs(tappable ? chip.hint : chip.value);
    value["label"] = qs(chip.label);
    value["icon"] = chip.icon;
    value["selected"] = chip.selected;
    value["axID"] = qs(chip.axID);
    value["value"] = qs(chip.value);
    value["hint"] = qs(chip.hint);
    value["code"] = chip.code ? qs(support::rawValue(*chip.code)) : QString();
    list.push_back(value);
  }
  return list;
}

QVariantMap NewThreadViewModel::feedbackPanelValue() const {
  const auto panel = feedbackPanel();
  QVariantMap value;
  // The kind becomes two flags, of which at most one is true; for a kind that is neither, both
  // parts of the panel stay hidden.
  value["showsRecovery"] = panel.kind == FeedbackPanel::Kind::recovery;
  value["showsDetail"] = panel.kind == FeedbackPanel::Kind::detail;
  value["heading"] = qs(panel.heading);
  value["detail"] = qs(panel.detail);
  value["canRecreate"] = panel.canRecreate;
  value["listTitle"] = keyText("new_thread.review.list");
  value["recreateTitle"] = keyText("new_thread.review.recreate");
  return value;
}

QVariantMap NewThreadViewModel::forkAttachmentValue() const {
  const auto fork = present().forkAttachment();
  QVariantMap value;
  value["shown"] = fork.shown;
  // Left out instead of emptied: without a text the key is missing and QML reads undefined, unlike
  // the flattened optionals of statusValue().
  if (fork.text) value["text"] = qs(*fork.text);
  value["removeLabel"] = keyText("conversation.fork_remove");
  value["removeEnabled"] = fork.removeEnabled;
  return value;
}

QVariantMap NewThreadViewModel::selectorListValue(const NewThreadPresenter::SelectorListView& view) const {
  using View = NewThreadPresenter::SelectorListView;
  using OptionRow = NewThreadPresenter::OptionRow;
  const auto& list = view.list;
  QVariantMap value;
  value["field"] = qs(support::rawValue(list.field));
  value["cascadeModels"] = list.cascadeModels;
  value["fieldIcon"] = qs(list.fieldIcon);
  value["loading"] = list.loading;
  value["failed"] = list.failed;
  value["emptyText"] = qs(list.emptyText);
  value["switchAgent"] = list.switchAgent;
  value["switchAgentText"] = keyText("new_thread.cascade.switch_agent");
  value["switchAgentTitle"] = list.switchAgentTitle ? qs(*list.switchAgentTitle) : QString();
  value["showsSearch"] = view.showsSearch;
  value["searchPlaceholder"] = keyText("common.search");
  // This is the branch query whichever field is listed, so it means something to the view only
  // together with `showsSearch`.
  value["query"] = qs(state_.branchQuery);
  // Which of the states that stand in for rows shows, if any.
  value["showsFailure"] = view.content == View::Content::failure;
  // An empty list and a search without matches share the message area; this decides between their
  // texts, and only the search case gets an identifier.
  const bool noResults = view.content == View::Content::noResults;
  value["showsMessage"] = view.content == View::Content::empty || noResults;
  value["messageText"] = noResults ? keyText("search.no_results") : qs(list.emptyText);
  value["messageAxID"] = noResults ? QStringLiteral("new-thread.branch.search-empty") : QString();
  // The count is also the flag: 0 draws no placeholder rows.
  value["placeholderCount"] = view.content == View::Content::placeholders ? 3 : 0;
  value["showsLoading"] = view.content == View::Content::loading;
  value["loadingText"] = keyText("new_thread.loading_options");
  // A branch's name is read whole; other titles are cut after two lines.
  value["titleLines"] = list.field == ThreadField::branch ? 100 : 2;

  // The panel read as a list named for its row's field.
  QString title;
  // The title is looked up among the screen's rows so that the panel and its row carry the same
  // name. If no row has the field, it stays empty.
  for (const Row& row : present().rows()) {
    if (row.field == list.field) title = qs(row.title);
  }
  value["title"] = title;
  // Where a keyboard that comes into the list goes: the chosen option
  // when it takes a pick, else the first that does.
  QString entry;
  // Kept across the groups, not per group, so it ends as the first pickable option of the whole
  // list.
  QString firstPickable;
  QVariantList groups;
  for (const auto& group : view.groups) {
    QVariantList rows;
    for (const OptionRow& option : group.rows) {
      // Blocked and placeholder rows are still sent to the view, but neither may receive the
      // keyboard's entry.
      if (!option.blocked && !option.placeholder) {
        if (option.selected) entry = qs(option.axID);
        if (firstPickable.isEmpty()) firstPickable = qs(option.axID);
      }
      QVariantMap row = optionValue(option.option);
      row["selected"] = option.selected;
      row["placeholder"] = option.placeholder;
      row["blocked"] = option.blocked;
      row["axID"] = qs(option.axID);
      row["statusAxID"] = qs(option.statusAxID);
      row["status"] = option.status ? qs(*option.status) : QString();
      row["issueTitle"] = option.issueTitle ? qs(*option.issueTitle) : QString();
      row["subtitle"] = qs(option.subtitle);
      // A provider's status reads in full ink and is found by its own
      // identifier; a reason or a detail is muted.
      const bool status = option.subtitleKind == OptionRow::SubtitleKind::status;
      row["subtitleIsStatus"] = status;
      row["subtitleAxID"] = status ? qs(option.statusAxID) : QString();
      row["accessibleValue"] = qs(option.accessibleValue);
      row["accessibleDescription"] = qs(option.accessibleDescription);
      row["placeholderValue"] = qs(option.placeholderValue);
      rows.push_back(row);
    }
    groups.push_back(QVariantMap{{"header", qs(group.header)}, {"rows", rows}});
  }
  value["groups"] = groups;
  // With A selected but blocked, and B and C free, `entry` stays empty and B is used; with C
  // selected, C is used. If nothing can be picked the result is empty, so the view must allow for
  // having no target.
  value["entryAxID"] = entry.isEmpty() ? firstPickable : entry;

  value["issueInFooter"] = view.issueInFooter;
  value["issueTitle"] = qs(view.issueTitle);
  value["issueDetail"] = keyText("new_thread.directory.catalog");
  value["optionIssueDetail"] = keyText("new_thread.directory.option");
  value["createsBranch"] = list.createsBranch;
  // The keys set in this block exist only for a list that creates branches; QML has to test
  // `createsBranch` before it reads them.
  if (list.createsBranch) {
    value["createTitle"] = keyText("new_thread.branch.create");
    value["base"] = view.base ? qs(*view.base) : QString();
    QVariantList bases;
    for (const auto& base : view.bases) bases.push_back(QVariantMap{{"id", qs(base.id)}, {"title", qs(base.title)}});
    value["bases"] = bases;
    value["baseMenuLabel"] = keyText("new_thread.field.base_branch");
  }
  return value;
}

// `shown` and `placed` come from two separate optionals, so a list can be there without a
// placement. The geometry keys exist only when `placed` is true, and `list` only when `shown` is.
QVariantMap NewThreadViewModel::panelValue() const {
  QVariantMap value;
  const auto list = selectorList();
  const auto placement = present().panelPlacement();
  value["shown"] = list.has_value();
  value["placed"] = placement.has_value();
  if (placement) {
    value["width"] = placement->width;
    value["maxHeight"] = placement->maxHeight;
    value["topOffset"] = placement->topOffset;
    value["opensUpward"] = placement->opensUpward;
    value["spaceAbove"] = placement->spaceAbove;
    value["leading"] = placement->leading;
  }
  if (list) value["list"] = selectorListValue(present().selectorListView(*list));
  return value;
}

QVariantMap NewThreadViewModel::panelMotion(bool reduceMotion, bool closing) const {
  const auto motion = NewThreadPanelMotion::of(reduceMotion, closing);
  QVariantList curve;
  // The control points go first and the end point last, the order a QML bezierCurve expects: four
  // control numbers and the two ones make the six of a single cubic segment.
  for (const double point : motion.curve) curve.push_back(point);
  curve.push_back(1.0);  // a spline ends at (1, 1)
  curve.push_back(1.0);
  // Rounded to whole milliseconds, not cut: 0.1256 s gives 126, where a bare cast would give 125.
  return {{"duration", static_cast<int>(std::lround(motion.seconds * 1000))},
          {"curve", curve},
          {"startScale", motion.startScale}};
}

// The texts and the validity are worked out even while the alert is hidden, so `shown` alone
// decides whether it appears.
QVariantMap NewThreadViewModel::branchAlertValue() const {
  QVariantMap value;
  value["shown"] = state_.showingBranchConfirmation;
  value["title"] = keyText("new_thread.branch.create");
  value["placeholder"] = keyText("new_thread.branch.new_name");
  value["name"] = qs(state_.branchName);
  const auto message = present().branchAlertMessage();
  value["message"] = message ? qs(*message) : QString();
  // Asked anew each time this map is built, so the button follows the name only if the map is read
  // again after an edit.
  value["confirmEnabled"] = present().branchNameValid();
  value["cancelTitle"] = keyText("common.cancel");
  value["confirmTitle"] = keyText("common.create");
  return value;
}

// Hands out the pointer the view model already holds; no object is made per call.
QObject* NewThreadViewModel::environmentPickerObject() const { return picker_; }

}  // namespace varn::ui::conversation
