/*
 * Delegates ask by row index, but models are stored by message ID, so a model survives its row
 * moving to another index. A request makes the model on first use, fills it from the row and
 * records the holder; later refreshes push the row's current state into models that already exist
 * and make none. User actions travel the other way: the callbacks look up the row's section again
 * and write to the list model, with layout changes that must keep the reading position passing
 * through the follow state. The hold counts decide when a model leaves its map, and every message
 * row that goes or changes its selection causes the selection flag to be gathered again.
 */
#include "ui/conversation/timeline/timeline_row_models.h"

#include <QLocale>
#include <QPointer>
#include <QQmlEngine>

#include <utility>

#include "renderer/display_store.h"
#include "ui/conversation/cards/tool_call_rules.h"
#include "ui/conversation/diff/turn_changes_card_model.h"
#include "ui/conversation/timeline/message_row_ref_model.h"

namespace varn::ui::conversation {

// Options are kept by reference, so later reads such as the clock or the callbacks see the owner's
// current values. The locale and the time zone are resolved once here, falling back to the
// system's when the option is empty, and stay fixed for the life of this object.
TimelineRowModels::TimelineRowModels(const TimelineViewModel::Options& options, timeline::TimelineRows& rows,
                                     std::shared_ptr<timeline::TimelineFollow> follow,
                                     std::function<void()> textSelectionChanged)
    : options_(options),
      rows_(rows),
      follow_(std::move(follow)),
      textSelectionChanged_(std::move(textSelectionChanged)),
      locale_(options_.locale.empty() ? QLocale::system().name().toStdString() : options_.locale),
      calendar_(options_.timeZone.empty() ? support::currentTimeZoneId() : options_.timeZone) {}

TimelineRowModels::~TimelineRowModels() {
  // Disconnected first, so that a delegate destroyed later does not reach the release code of an
  // object that is already coming down.
  for (const auto& [holder, holds] : holders_) disconnect(holder, &QObject::destroyed, this, nullptr);
  holders_.clear();
  turnChanges_.clear();
  messageRows_.clear();
}

// Null when the message has no row now. The shared pointer keeps the section alive for the caller
// even if the rows are derived again meanwhile.
std::shared_ptr<const timeline::TurnSection> TimelineRowModels::currentSection(const std::string& messageID) const {
  const std::optional<std::size_t> index = rows_.indexOf(messageID);
  return index ? rows_.row(*index).section : nullptr;
}

// Built anew for each presentation so that the time is current. It carries the address of the
// calendar member, so it must not outlive this object.
timeline::MessageRowRef::ActionSettings TimelineRowModels::actionSettings() const {
  return timeline::MessageRowRef::ActionSettings{options_.allowsMessageShare, options_.showsTimelineTimestamp,
                                                 options_.clock->now(), &calendar_, locale_};
}

namespace {

// The call as the message shows it now (the binding outlives the value it
// was made for); null once the message no longer shows it.
const renderer::ToolCardModel* shownToolCard(const timeline::TimelineListModel& model, const std::string& messageID,
                                             const std::string& callID) {
  const std::shared_ptr<renderer::DisplayEntry> entry = model.entry(messageID);
  if (!entry) return nullptr;
  for (const renderer::RenderNode& node : entry->display().nodes) {
    const renderer::node::ToolCard* card = node.asToolCard();
    if (card && card->model->callID == callID) return &*card->model;
  }
  return nullptr;
}

}  // namespace

std::optional<ToolGroupBinding> TimelineRowModels::toolGroupBinding(const diff::FileEditsAggregation::Group& group,
                                                                    const std::string& messageID) {
  if (group.items.empty()) return std::nullopt;
  // The disclosure is keyed by the message and the first call of the group. A group of calls a, b
  // under message m is stored at (m, a), and stays there when c is appended.
  const std::string firstCallID = group.items.front().model.callID;
  // The binding is handed out to card models and may be called after this object is gone; the
  // guarded pointer then reads as null, giving a default disclosure on reading and nothing on
  // writing.
  const QPointer<TimelineRowModels> self(this);
  ToolGroupBinding binding;
  binding.get = [self, messageID, firstCallID] {
    return self ? self->options_.model->toolGroupDisclosure(messageID, firstCallID) : diff::ToolGroupDisclosure{};
  };
  // Opening a group keeps its message where the reader has it.
  binding.set = [self, messageID, firstCallID](const diff::ToolGroupDisclosure& disclosure) {
    if (!self) return;
    const std::shared_ptr<const timeline::TurnSection> section = self->currentSection(messageID);
    if (!section) return;
    // Closing passes no reading position; the change still goes through the manual layout.
    const std::optional<std::string> reading = disclosure.isExpanded ? std::optional(messageID) : std::nullopt;
    self->follow_->performManualLayout(reading, [self, disclosure, messageID, firstCallID, section] {
      self->options_.model->setToolGroupDisclosure(disclosure, messageID, firstCallID, *section);
    });
  };
  return binding;
}

MessageRowCallbacks TimelineRowModels::messageCallbacks(const std::string& messageID) {
  // Every callback finds the row's section when it runs: the section the
  // row had when its message row was made may have grown since.
  MessageRowCallbacks callbacks;
  const QPointer<TimelineRowModels> self(this);
  const std::string id = messageID;
  if (options_.onResendUnknown) callbacks.onResendUnknown = options_.onResendUnknown;
  callbacks.onThinkingManualToggle = [self, id](bool open) {
    if (!self) return;
    // The manual choice is stored even when the row has no section any more. Only opening goes on
    // to expand the turn; closing the thinking leaves the turn as it is.
    self->options_.model->setThinkingManuallyOpen(id, open);
    if (!open) return;
    if (const std::shared_ptr<const timeline::TurnSection> section = self->currentSection(id)) {
      self->options_.model->expandTurn(*section);
    }
  };
  callbacks.toolDisclosure = [self, id](const renderer::ToolCardModel& tool) -> std::optional<ExpansionBinding> {
    ExpansionBinding binding;
    const std::string callID = tool.callID;
    // Three sources in order: the stored disclosure, the card as shown now, then the copy taken
    // when the binding was made. A stored false closes a card that asked to be expanded; with
    // nothing stored, an expanded card opens unless its verb uses the shell details.
    binding.get = [self, id, callID, made = tool]() {
      if (!self) return false;
      const timeline::TimelineListModel& model = *self->options_.model;
      if (const std::optional<bool> stored = model.toolDisclosure(id, callID)) return *stored;
      // Without a stored disclosure a card opens by itself only when it
      // asked to and its verb does not show the shell block.
      const renderer::ToolCardModel* shown = shownToolCard(model, id, callID);
      const renderer::ToolCardModel& current = shown ? *shown : made;
      return current.expanded && !ToolCallCardRules::usesShellDetails(current, ToolCallCardRules::verb(current));
    };
    binding.set = [self, id, callID](bool open) {
      if (!self) return;
      const std::shared_ptr<const timeline::TurnSection> section = self->currentSection(id);
      if (!section) return;
      // The write holds the section by shared pointer, so the section found above is the one
      // written to, whichever branch below runs it.
      const auto write = [self, open, id, callID, section] {
        self->options_.model->setToolDisclosure(open, id, callID, *section);
      };
      // Opening keeps the message where the reader has it; closing needs no
      // reading position.
      if (open) {
        self->follow_->performManualLayout(id, write);
      } else {
        write();
      }
    };
    return binding;
  };
  callbacks.toolGroupDisclosure = [self, id](const diff::FileEditsAggregation::Group& group) {
    return self ? self->toolGroupBinding(group, id) : std::nullopt;
  };
  callbacks.onStepToggle = [self, id](const std::string& headerID) {
    if (!self) return;
    // Both directions go through the manual layout here, unlike a tool card's closing, and the
    // step is addressed by its header's ID alone.
    self->follow_->performManualLayout(id, [self, headerID] { self->options_.model->toggleStep(headerID); });
  };
  callbacks.annotate = options_.annotate;
  return callbacks;
}


MessageRowRefModel* TimelineRowModels::messageRowRef(std::size_t index, QObject* holder) {
  if (!options_.environment || !options_.tasks || index >= rows_.rowCount()) return nullptr;
  const timeline::TimelineRow& row = rows_.row(index);
  const std::string id = row.messageID;
  MessageRowRefModel* raw = nullptr;
  if (const auto found = messageRows_.find(id); found != messageRows_.end()) {
    raw = found->second.get();
  } else {
    auto made =
        std::make_unique<MessageRowRefModel>(id, options_.environment, *options_.tasks, options_.expansionHistory, this);
    // Parented, so the QML that asked for it never takes it over.
    QQmlEngine::setObjectOwnership(made.get(), QQmlEngine::CppOwnership);
    raw = made.get();
    // The model must be in the map before the update below, which looks it up there and does
    // nothing for a row without one.
    messageRows_.emplace(id, std::move(made));
    updateMessageRow(row);
  }
  // Runs for a model that already existed too, since each further delegate has to be counted.
  hold(holder, &Holds::messageRow, messageRowHolds_, id);
  return raw;
}

// The slot and the counts must belong together: message row with message row counts, changes card
// with changes card counts. A holder has at most one message per slot, so asking for another
// message moves its hold.
void TimelineRowModels::hold(QObject* holder, std::optional<std::string> Holds::*slot,
                             std::unordered_map<std::string, int>& counts, const std::string& messageID) {
  if (!holder) {
    // This overwrites any count reached so far. From then on holders neither raise nor lower it,
    // so the model stays even after the last delegate goes.
    counts[messageID] = -1;  // kept for the life of the list
    return;
  }
  auto [it, isNew] = holders_.try_emplace(holder);
  if (isNew) {
    // Connected once per holder, however many models it asks for; one release then covers both
    // slots.
    connect(holder, &QObject::destroyed, this, [this, holder] { releaseHolder(holder); });
  }
  std::optional<std::string>& held = it->second.*slot;
  // A delegate asking again for the same message must not count twice, as it will release only
  // once.
  if (held == messageID) return;
  const std::optional<std::string> before = std::exchange(held, messageID);
  int& count = counts[messageID];
  if (count >= 0) ++count;
  // The new hold is counted before the old one is let go. A sole holder moving from m1 to m2 takes
  // m2 from 0 to 1, then m1 from 1 to 0, which drops m1's model.
  if (before) release(counts, *before);
}

// The holder is being destroyed, so its pointer serves only as a key and is never dereferenced.
void TimelineRowModels::releaseHolder(QObject* holder) {
  const auto it = holders_.find(holder);
  if (it == holders_.end()) return;
  const Holds holds = std::move(it->second);
  // The entry must go with the holder: a later object at the same address would otherwise pass for
  // a known one and never be connected.
  holders_.erase(it);
  if (holds.messageRow) release(messageRowHolds_, *holds.messageRow);
  if (holds.turnChanges) release(turnChangesHolds_, *holds.turnChanges);
}

void TimelineRowModels::release(std::unordered_map<std::string, int>& counts, const std::string& messageID) {
  const auto count = counts.find(messageID);
  // A negative count returns before the decrement, so a kept model stays at -1. A count of 2 falls
  // to 1 and returns; a count of 1 falls to 0 and goes on to drop the model.
  if (count == counts.end() || count->second < 0 || --count->second > 0) return;
  counts.erase(count);
  // The QML that held it may still read it while its delegate goes: it is
  // deleted from the event loop.
  const auto dropLater = [&](auto& models) {
    const auto found = models.find(messageID);
    if (found == models.end()) return;
    // Ownership passes from the map to the event loop. The entry goes at once, so a request made
    // before the deletion gets a fresh model rather than the departing one.
    found->second.release()->deleteLater();
    models.erase(found);
  };
  // The address of the counts tells which kind of model to drop.
  if (&counts == &messageRowHolds_) {
    dropLater(messageRows_);
    // The row that went may have been the one presenting a selection.
    gatherTextSelection();
  } else {
    dropLater(turnChanges_);
  }
}


void TimelineRowModels::gatherTextSelection() {
  bool gathered = TimelineTextSelectionPresented::defaultValue();
  for (const auto& [id, ref] : messageRows_) {
    const MessageRowModel* row = ref->messageRow();
    if (!row) continue;  // a group's card selects nothing
    gathered = TimelineTextSelectionPresented::reduce(gathered, [row] { return row->textSelectionPresented(); });
  }
  if (gathered == textSelectionPresented_) return;
  // Stored before the callback, so that a listener reading the flag sees the new value.
  textSelectionPresented_ = gathered;
  if (textSelectionChanged_) textSelectionChanged_();
}

void TimelineRowModels::updateMessageRow(const timeline::TimelineRow& row) {
  const auto found = messageRows_.find(row.messageID);
  if (found == messageRows_.end()) return;
  MessageRowRefModel& ref = *found->second;
  std::vector<std::shared_ptr<renderer::DisplayEntry>> entries;
  for (const std::string& id : row.drawnMessageIDs()) {
    // A row can draw several messages; those the list model has no entry for are left out of the
    // watch.
    if (std::shared_ptr<renderer::DisplayEntry> entry = options_.model->entry(id)) entries.push_back(std::move(entry));
  }
  ref.watch(std::move(entries));
  const ArchivedToolFiles archived = row.archivedTools ? *row.archivedTools : ArchivedToolFiles{};
  if (row.toolGroup) {
    const diff::FileEditsAggregation::MessageGroup& group = *row.toolGroup;
    ref.showGroup(
        group.group,
        [this, &group]() -> std::optional<FileEditsCardModel::Binding> {
          // The binding uses the group's anchor message, which need not be taken from the row's
          // own ID. The enclosing callable borrows the group from the row, while the binding it
          // returns holds its own copies of the IDs.
          std::optional<ToolGroupBinding> binding = toolGroupBinding(group.group, group.anchorMessageID);
          if (!binding) return std::nullopt;
          return FileEditsCardModel::Binding{std::move(binding->get), std::move(binding->set)};
        },
        archived);
    return;
  }
  std::optional<timeline::MessageRowRef::Presented> presented =
      timeline::MessageRowRef::present(*options_.model, row, actionSettings());
  if (!presented) {
    ref.showNothing();
    return;
  }
  MessageRowInputs inputs;
  inputs.display = std::move(presented->display);
  inputs.isOpenTail = presented->isOpenTail;
  inputs.aggregatesTools = presented->aggregatesTools;
  inputs.allowsMessageShare = options_.allowsMessageShare;
  // A user's bubble copies its text; a reply's copy text is its actions
  // row's.
  if (inputs.display.role == domain::MessageRole::user && presented->copyText) {
    inputs.userMessageCopyText = presented->copyText->str();
  }
  inputs.replyAnnotations = std::move(presented->replyAnnotations);
  inputs.sentImageChannel = options_.sentImageChannel;
  inputs.sentImageHostID = options_.sentImageHostID;
  inputs.fileChannel = options_.fileChannel;
  inputs.initiallyExpandedThinking = options_.model->isThinkingManuallyOpen(row.messageID);
  inputs.stepPresentation = row.stepPresentation;
  inputs.separatesFinalAnswer = presented->separatesFinalAnswer;
  inputs.rendersProcessText = presented->rendersProcessText;
  inputs.archivedToolFiles = archived;
  ref.showMessage(std::move(inputs), [this, &row] { return messageCallbacks(row.messageID); },
                  std::move(presented->actions));
  // Updates run many times over the same message row; the unique connection keeps them from
  // stacking, so one selection change causes one gathering.
  if (MessageRowModel* shown = ref.messageRow()) {
    connect(shown, &MessageRowModel::textSelectionPresentedChanged, this, &TimelineRowModels::gatherTextSelection,
            Qt::UniqueConnection);
  }
}


TurnChangesCardModel* TimelineRowModels::turnChanges(std::size_t index, QObject* holder) {
  if (!options_.tasks || index >= rows_.rowCount()) return nullptr;
  const timeline::TimelineRow& row = rows_.row(index);
  const std::string id = row.messageID;
  TurnChangesCardModel* raw = nullptr;
  if (const auto found = turnChanges_.find(id); found != turnChanges_.end()) {
    raw = found->second.get();
  } else {
    // Checked only when a card would be made. A card that exists is handed out again whatever the
    // lists hold, since updates keep its contents in step.
    if (row.finalFiles.empty() && row.recordedEdits.empty()) return nullptr;
    auto made = std::make_unique<TurnChangesCardModel>(row.finalFiles, row.recordedEdits, *options_.tasks, this);
    QQmlEngine::setObjectOwnership(made.get(), QQmlEngine::CppOwnership);
    raw = made.get();
    turnChanges_.emplace(id, std::move(made));
  }
  hold(holder, &Holds::turnChanges, turnChangesHolds_, id);
  return raw;
}


void TimelineRowModels::updateTurnChanges(const timeline::TimelineRow& row) {
  const auto found = turnChanges_.find(row.messageID);
  if (found == turnChanges_.end()) return;
  found->second->setFinalFiles(row.finalFiles);
  found->second->setEdits(row.recordedEdits);
}


// The row IDs are gathered into a set first, so a row reached through several changed messages is
// updated once.
void TimelineRowModels::refreshMessageRows(bool all, bool reads, const std::set<std::string>& changed,
                                           const std::set<std::string>& presented) {
  if (messageRows_.empty()) return;
  std::set<std::string> rowIDs;
  if (all) {
    for (const auto& [id, model] : messageRows_) rowIDs.insert(id);
  } else {
    // A message folded into another row shows there.
    const std::map<std::string, std::string>& owners = rows_.displayOwners();
    // With m7 folded into m5, a change to m7 refreshes m5. Rows no delegate has asked for are
    // passed over.
    const auto add = [&](const std::string& id) {
      const auto owner = owners.find(id);
      const std::string& rowID = owner == owners.end() ? id : owner->second;
      if (messageRows_.contains(rowID)) rowIDs.insert(rowID);
    };
    for (const std::string& id : changed) {
      add(id);
      // The replies under a prompt share it and read its annotations.
      const std::optional<std::size_t> index = rows_.indexOf(id);
      const auto& section = index ? rows_.row(*index).section : nullptr;
      // Only a change to the prompt spreads: for prompt p with replies r1 and r2, changing p adds
      // all three, while changing r1 adds r1 alone.
      if (section && section->anchorMessageID == id) {
        for (const std::string& reply : section->messageIDs) add(reply);
      }
    }
    if (reads) {
      // The live tail, the disclosures or the open thinking changed: the
      // rows whose message row would now differ, and every group card,
      // whose disclosure is read when it changes.
      for (const auto& [id, ref] : messageRows_) {
        const MessageRowModel* row = ref->messageRow();
        if (!row) {
          rowIDs.insert(id);
          continue;
        }
        const MessageRowInputs& shown = row->inputs();
        // Tools are aggregated while none is open, so the second test looks for equality:
        // aggregating with an open tool, or not aggregating without one, means the row is out of
        // date.
        if (shown.isOpenTail != options_.model->isStreamingTail(id) ||
            shown.aggregatesTools == options_.model->hasOpenTool(id) ||
            shown.initiallyExpandedThinking != options_.model->isThinkingManuallyOpen(id)) {
          rowIDs.insert(id);
        }
      }
    }
  }
  for (const std::string& id : rowIDs) {
    if (presented.contains(id)) continue;
    // A message that no longer has a row keeps its model unchanged until its holders let go.
    if (const std::optional<std::size_t> index = rows_.indexOf(id)) updateMessageRow(rows_.row(*index));
  }
}

}  // namespace varn::ui::conversation
