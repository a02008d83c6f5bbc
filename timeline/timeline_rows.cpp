// The memo of the timeline's rows: each section's rows kept until what they
// read changes (the derivation itself is timeline_row_derivation.cpp).
#include "timeline/timeline_rows.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "domain/chat_message.h"
#include "domain/step_group.h"
#include "renderer/agent_system_error.h"
#include "renderer/display_store.h"
#include "support/text.h"
#include "timeline/turn_header_text.h"

namespace varn::timeline {

// What a section's rows read of one message of text parts alone: the message
// and its display with each text reduced to what the derivation asks of it.
struct TimelineRows::MessageFacts {
  domain::ChatMessage source;
  std::optional<renderer::DisplayMessage> display;
  bool streaming = false;
  bool openTool = false;
  friend bool operator==(const MessageFacts&, const MessageFacts&) = default;
};

namespace {

std::string textFacts(std::string_view text) {
  std::string facts;
  facts += text.empty() ? 'e' : '-';
  facts += support::isBlank(text) ? 'b' : '-';
  facts += renderer::AgentSystemError::decode(text) ? 's' : '-';
  facts += TurnHeaderText::startsWithMarkdownRule(text) ? 'r' : '-';
  return facts;
}

}  // namespace

std::shared_ptr<const TimelineRows::MessageFacts> TimelineRows::factsOf(const std::string& messageID) const {
  const domain::ChatMessage* source = model_.sourceMessage(messageID);
  if (!source) return nullptr;
  for (const domain::MessagePart& part : source->parts) {
    if (!part.asText()) return nullptr;
  }
  auto facts = std::make_shared<MessageFacts>();
  facts->source = *source;
  for (domain::MessagePart& part : facts->source.parts) {
    support::SharedText& content = std::get<domain::part::Text>(part.value).value.content;
    content = support::SharedText(textFacts(content.view()));
  }
  if (const std::shared_ptr<renderer::DisplayEntry> entry = model_.entry(messageID)) {
    facts->display = entry->display();
    for (renderer::RenderNode& node : facts->display->nodes) {
      auto* text = std::get_if<renderer::node::TextBlock>(&node.value);
      if (!text) return nullptr;  // an error report or a card: always derived again
      text->content = support::SharedText(textFacts(text->content.view()));
    }
  }
  facts->streaming = model_.isStreamingTail(messageID);
  facts->openTool = model_.hasOpenTool(messageID);
  return facts;
}

TimelineRows::TimelineRows(const TimelineListModel& model, diff::FileEditsAggregation::KeyText keyText)
    : model_(model), keyText_(std::move(keyText)) {
  if (!keyText_) throw std::invalid_argument("TimelineRows needs the words of its tool groups");
  auto& observable = const_cast<TimelineListModel&>(model_);
  using Member = TimelineListModel::Member;
  modelToken_ = observable.observe([this](Member member) {
    switch (member) {
      case Member::turnSections:
      case Member::messageIDs:
        structureDirty_ = true;
        break;
      case Member::turns:
      case Member::nativeStepGroups:
      case Member::expandedStepIDs:
      case Member::expandedTurns:
      case Member::toolDisclosures:
      case Member::identityMerges:
        allDirty_ = true;
        break;
      case Member::frameVersion:
      case Member::typing:
      case Member::scroll:
      case Member::sources:       // told per message below
      case Member::streamingIDs:  // so is each message that starts or stops streaming
      case Member::appliedTraceCutoffs:
      case Member::manuallyOpenThinking:
      case Member::toolGroupDisclosures:
      case Member::idleHeartbeatSecond:
        break;
    }
  });
  messagesToken_ = observable.observeMessages([this](const std::string* id) {
    if (id) {
      dirtyMessages_.insert(*id);
    } else {
      allDirty_ = true;
    }
  });
}

TimelineRows::~TimelineRows() {
  auto& observable = const_cast<TimelineListModel&>(model_);
  observable.unobserve(modelToken_);
  observable.unobserveMessages(messagesToken_);
}

TimelineRowInputs TimelineRows::inputs() const {
  return TimelineRowInputs{source_, cache_, &createdExpanded_, &completedExpanded_, keyText_};
}

void TimelineRows::setTurnDiff(std::optional<diff::TimelineTurnDiffSource::Identity> source,
                               const diff::TimelineTurnDiffCache* cache) {
  if (source == source_ && cache == cache_) return;
  source_ = std::move(source);
  cache_ = cache;
  allDirty_ = true;
}

void TimelineRows::turnDiffCacheChanged() { allDirty_ = true; }

void TimelineRows::setSubagentExpanded(const std::string& key, bool created, bool expanded) {
  if (subagentExpanded(key, created) == expanded) return;
  (created ? createdExpanded_ : completedExpanded_)[key] = expanded;
  dirtyBlockKeys_.insert(key);
}

bool TimelineRows::subagentExpanded(const std::string& key, bool created) const {
  const std::map<std::string, bool>& map = created ? createdExpanded_ : completedExpanded_;
  const auto it = map.find(key);
  return it != map.end() && it->second;
}

void TimelineRows::rebuildStructure(Update& update) {
  const std::vector<TurnSection>& sections = model_.turnSections();
  std::unordered_map<std::string, std::size_t> oldByAnchor;
  for (std::size_t i = 0; i < memos_.size(); ++i) oldByAnchor.emplace(memos_[i].section->anchorMessageID, i);
  std::vector<Memo> next(sections.size());
  bool moved = sections.size() != memos_.size();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto old = oldByAnchor.find(sections[i].anchorMessageID);
    if (old != oldByAnchor.end() && *memos_[old->second].section == sections[i] &&
        (memos_[old->second].position > 0) == (i > 0)) {
      next[i] = std::move(memos_[old->second]);
      if (old->second != i) moved = true;
    } else {
      next[i].section = std::make_shared<const TurnSection>(sections[i]);
      next[i].dirty = true;
      moved = moved || old == oldByAnchor.end() || old->second != i;
    }
    next[i].position = i;
  }
  memos_ = std::move(next);
  sectionOf_.clear();
  sectionOrigin_ = 0;
  for (std::size_t i = 0; i < memos_.size(); ++i) {
    for (const std::string& id : memos_[i].section->messageIDs) sectionOf_[id] = static_cast<std::ptrdiff_t>(i);
  }
  update.structureChanged = update.structureChanged || moved;
}

namespace {

// The messages the rows' tool groups fold into another row, each with the
// row that displays it.
using Owned = std::vector<std::pair<std::string, std::string>>;
void appendOwned(const std::vector<TimelineRow>& rows, Owned& owned) {
  for (const TimelineRow& row : rows) {
    if (!row.toolGroup) continue;
    for (std::size_t i = 1; i < row.toolGroup->messageIDs.size(); ++i) {
      owned.emplace_back(row.toolGroup->messageIDs[i], row.toolGroup->anchorMessageID);
    }
  }
}

}  // namespace

// After a write that put sections ahead of those the memos follow (an
// older page), those sections get memos of their own in place of the ones
// they replace, and the memos behind them stay as they are, their entries
// in `sectionOf_` too: the work is the page's, not the conversation's.
// False, with nothing changed, for any other write, or for writes the memos
// did not follow one by one.
bool TimelineRows::takePrepend(Update& update, std::vector<std::size_t>& visit,
                               std::vector<std::pair<std::string, std::string>>& ownedGone, std::size_t& keptFrom) {
  const TimelineListModel::TurnSectionsWrite& write = model_.lastTurnSectionsWrite();
  const std::vector<TurnSection>& sections = model_.turnSections();
  if (!write.prepended || write.count != sectionWrites_ + 1 || write.replaced > memos_.size() ||
      sections.size() != write.made + memos_.size() - write.replaced || offsets_.size() != memos_.size() + 1) {
    return false;
  }
  sectionWrites_ = write.count;
  const std::size_t made = write.made;
  const std::size_t replaced = write.replaced;
  for (std::size_t j = 0; j < replaced; ++j) {
    for (const std::string& id : memos_[j].section->messageIDs) sectionOf_.erase(id);
    appendOwned(memos_[j].rows, ownedGone);
  }
  std::vector<Memo> next(made);
  next.reserve(made + memos_.size() - replaced);
  for (std::size_t i = 0; i < made; ++i) {
    next[i].section = std::make_shared<const TurnSection>(sections[i]);
    next[i].position = i;
    visit.push_back(i);
  }
  for (std::size_t j = replaced; j < memos_.size(); ++j) {
    next.push_back(std::move(memos_[j]));
    Memo& memo = next.back();
    if (memo.position == 0) {
      // No longer the list's first section: it opens a turn.
      memo.dirty = true;
      visit.push_back(next.size() - 1);
    }
    memo.position = next.size() - 1;
  }
  memos_ = std::move(next);
  sectionOrigin_ += static_cast<std::ptrdiff_t>(made) - static_cast<std::ptrdiff_t>(replaced);
  for (std::size_t i = 0; i < made; ++i) {
    for (const std::string& id : memos_[i].section->messageIDs) {
      sectionOf_[id] = static_cast<std::ptrdiff_t>(i) - sectionOrigin_;
    }
  }
  std::vector<std::size_t> live;
  live.reserve(liveSections_.size());
  for (const std::size_t i : liveSections_) {
    if (i >= replaced) live.push_back(i - replaced + made);
  }
  liveSections_ = std::move(live);
  update.structureChanged = true;
  keptFrom = replaced == 0 ? made + 1 : made;
  return true;
}

std::optional<std::size_t> TimelineRows::sectionIndex(const std::string& messageID) const {
  const auto it = sectionOf_.find(messageID);
  if (it == sectionOf_.end()) return std::nullopt;
  const std::ptrdiff_t index = it->second + sectionOrigin_;
  if (index < 0 || static_cast<std::size_t>(index) >= memos_.size()) return std::nullopt;
  return static_cast<std::size_t>(index);
}

void TimelineRows::rebuildOffsets() {
  offsets_.assign(memos_.size() + 1, 0);
  for (std::size_t i = 0; i < memos_.size(); ++i) offsets_[i + 1] = offsets_[i] + memos_[i].rows.size();
}

void TimelineRows::rebuildOwners() {
  ++ownersRevision_;
  owners_.clear();
  for (const Memo& memo : memos_) {
    for (const TimelineRow& row : memo.rows) {
      if (!row.toolGroup) continue;
      for (std::size_t i = 1; i < row.toolGroup->messageIDs.size(); ++i) {
        owners_[row.toolGroup->messageIDs[i]] = row.toolGroup->anchorMessageID;
      }
    }
  }
}

TimelineRows::Update TimelineRows::refresh(support::Date now) {
  Update update;
  // The sections to look at: every one after a change of structure or of
  // what all rows read; else those with a changed message or block and the
  // live turns, whose header follows the time. A streamed token at the tail
  // of a long conversation then costs what its section costs, not a walk
  // over every section's memo.
  std::vector<std::size_t> visit;
  Owned ownedGone;  // by the rows of memos an older page replaced
  bool prepended = false;
  std::size_t keptFrom = 0;  // after an older page, the first memo it left as it was
  bool everySection = allDirty_;
  if (structureDirty_) {
    prepended = takePrepend(update, visit, ownedGone, keptFrom);
    if (!prepended) {
      rebuildStructure(update);
      sectionWrites_ = model_.lastTurnSectionsWrite().count;
      everySection = true;
    }
    structureDirty_ = false;
  }
  if (allDirty_) {
    for (Memo& memo : memos_) memo.dirty = true;
    allDirty_ = false;
  }
  if (!everySection) visit.insert(visit.end(), liveSections_.begin(), liveSections_.end());
  if (!dirtyBlockKeys_.empty()) {
    for (std::size_t i = 0; i < memos_.size(); ++i) {
      if (!dirtyBlockKeys_.contains(TimelineRowDerivation::blockKey(*memos_[i].section))) continue;
      memos_[i].dirty = true;
      visit.push_back(i);
    }
    dirtyBlockKeys_.clear();
  }
  for (const std::string& id : dirtyMessages_) {
    const std::optional<std::size_t> section = sectionIndex(id);
    if (!section) continue;
    Memo& memo = memos_[*section];
    memo.changed.push_back(id);
    visit.push_back(*section);
    if (memo.dirty) continue;
    // A message that still reads as it did when the rows were derived
    // leaves them as they are.
    const auto known = memo.facts.find(id);
    if (known != memo.facts.end() && known->second) {
      const std::shared_ptr<const MessageFacts> facts = factsOf(id);
      if (facts && *facts == *known->second) continue;
    }
    memo.dirty = true;
  }
  dirtyMessages_.clear();
  const TimelineRowInputs in = inputs();
  bool countsChanged = false;
  bool groupsChanged = false;
  std::vector<RowRange> ranges;  // per changed section, its rows that differ
  Owned ownedCome;  // by the rows derived anew after an older page
  if (everySection) {
    visit.resize(memos_.size());
    std::iota(visit.begin(), visit.end(), std::size_t{0});
  } else {
    std::sort(visit.begin(), visit.end());
    visit.erase(std::unique(visit.begin(), visit.end()), visit.end());
  }
  for (const std::size_t i : visit) {
    Memo& memo = memos_[i];
    if (!memo.dirty) {
      memo.changed.clear();
      // A live turn's header counts seconds: only the header row follows
      // the time, the rest reads whether the turn is live.
      if (!memo.liveHeader) continue;
      const TurnGroupHeaderState header = model_.header(*memo.section, now);
      if (header == *memo.liveHeader) continue;
      if (!header.isLive()) {
        memo.dirty = true;
      } else {
        memo.liveHeader = header;
        if (memo.rows.empty() || !memo.rows.front().header) continue;
        memo.rows.front().header = header;
        update.changedSections.push_back(i);
        ranges.push_back(RowRange{0, 1});
        continue;
      }
    }
    std::vector<TimelineRow> rows = TimelineRowDerivation::sectionRows(model_, in, memo.section, i, now);
    ++derivations_;
    memo.dirty = false;
    const TurnGroupHeaderState header = model_.header(*memo.section, now);
    memo.liveHeader = header.isLive() ? std::optional(header) : std::nullopt;
    memo.facts.clear();
    for (const std::string& id : memo.changed) memo.facts[id] = factsOf(id);
    memo.changed.clear();
    if (rows == memo.rows) continue;
    RowRange range;
    const std::size_t common = std::min(rows.size(), memo.rows.size());
    while (range.first < common && rows[range.first] == memo.rows[range.first]) ++range.first;
    range.end = rows.size();
    if (rows.size() == memo.rows.size()) {
      while (range.end > range.first && rows[range.end - 1] == memo.rows[range.end - 1]) --range.end;
    }
    countsChanged = countsChanged || rows.size() != memo.rows.size();
    const auto hasGroups = [](const std::vector<TimelineRow>& list) {
      return std::any_of(list.begin(), list.end(), [](const TimelineRow& row) { return row.toolGroup.has_value(); });
    };
    groupsChanged = groupsChanged || hasGroups(rows) || hasGroups(memo.rows);
    if (prepended) {
      appendOwned(memo.rows, ownedGone);
      appendOwned(rows, ownedCome);
    }
    memo.rows = std::move(rows);
    update.changedSections.push_back(i);
    ranges.push_back(range);
  }
  // Every live section was visited, so those still live are among them.
  liveSections_.clear();
  for (const std::size_t i : visit) {
    if (memos_[i].liveHeader) liveSections_.push_back(i);
  }
  if (countsChanged || update.structureChanged || offsets_.size() != memos_.size() + 1) rebuildOffsets();
  if (prepended) {
    // What the rows derived again fold in, in place of what those before
    // them and the memos replaced folded in.
    if (!ownedGone.empty() || !ownedCome.empty()) {
      ++ownersRevision_;
      for (const auto& [id, owner] : ownedGone) owners_.erase(id);
      for (const auto& [id, owner] : ownedCome) owners_.insert_or_assign(id, owner);
    }
  } else if (groupsChanged || update.structureChanged) {
    rebuildOwners();
  }
  if (prepended) {
    // The memos behind the page whose rows this refresh left as they were.
    for (const std::size_t i : update.changedSections) keptFrom = std::max(keptFrom, i + 1);
    keptFrom = std::min(keptFrom, memos_.size());
    update.keptRows = offsets_.back() - offsets_[keptFrom];
  }
  update.changedRows.reserve(ranges.size());
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    const std::size_t offset = offsets_[update.changedSections[k]];
    update.changedRows.push_back(RowRange{offset + ranges[k].first, offset + ranges[k].end});
  }
  return update;
}

const TimelineRow& TimelineRows::row(std::size_t index) const {
  if (index >= rowCount()) throw std::out_of_range("no timeline row at this index");
  const auto it = std::upper_bound(offsets_.begin(), offsets_.end(), index);
  const std::size_t section = static_cast<std::size_t>(it - offsets_.begin()) - 1;
  return memos_[section].rows[index - offsets_[section]];
}

std::optional<std::size_t> TimelineRows::indexOf(const std::string& messageID) const {
  const std::optional<std::size_t> section = sectionIndex(messageID);
  if (!section) return std::nullopt;
  const Memo& memo = memos_[*section];
  // From the end: the rows asked for most are those of a streaming tail.
  for (std::size_t i = memo.rows.size(); i-- > 0;) {
    if (memo.rows[i].messageID == messageID) return offsets_[*section] + i;
  }
  return std::nullopt;
}

std::vector<TimelineRow> TimelineRows::all() const {
  std::vector<TimelineRow> rows;
  rows.reserve(rowCount());
  for (const Memo& memo : memos_) rows.insert(rows.end(), memo.rows.begin(), memo.rows.end());
  return rows;
}

}  // namespace varn::timeline
