#pragma once
// The rows of one conversation timeline: one row per message shown, grouped
// by turn section, each carrying what its view draws (the turn header under
// the prompt, how an agent reply is presented, the rule between a turn's
// process and its answer, tool messages folded into one group row, parts
// hidden behind folded steps, the subagent disclosure, the turn's recorded
// edits and changed files).
//
// The derivation of one section is a pure function of the model's state, the
// turn-diff cache, the subagent expansion of the section and the time. It
// runs at every frame that reveals text, so `TimelineRows` keeps each
// section's rows and derives a section again only when one of its inputs
// changed: one of its messages (stored form or display), the sections
// themselves, a model member every section reads (turns, step groups,
// expansion and disclosure state, streaming ids, identity merges), the
// turn-diff cache or the section's subagent expansion. A section's rows all
// share one `TurnSection` for as long as the section stands, so rows compare
// by its identity, not by its messages.
//
// A streamed token grows a text: of a text the rows read only whether it is
// empty or blank, a system-error report, or opens with a Markdown rule. A
// message of text parts alone keeps, from the derivation it caused, what its
// rows read of it; while that stays the same, a change of it derives nothing
// (a streamed token costs the size of the reply, not of the turn). A live
// turn's header counting seconds changes its first row only.
//
// Main thread only, like the model it observes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "diff/file_edits_aggregation.h"
#include "diff/turn_diff.h"
#include "support/date.h"
#include "timeline/step_presentation.h"
#include "timeline/subagent_projection.h"
#include "timeline/timeline_geometry.h"
#include "timeline/timeline_list_model.h"
#include "timeline/turn_group_header_state.h"

namespace varn::timeline {

enum class ProcessDivider {
  afterHeader,          // right under the header of a folded turn
  afterProcess,         // after the last process row
  insideAnswerMessage,  // inside the answer message, before its closing prose
};

enum class ReplyPresentation { ordinary, process, conclusion };

struct TimelineRow {
  std::string messageID;
  std::shared_ptr<const TurnSection> section;  // shared by the section's rows
  std::optional<TurnGroupHeaderState> header;  // drawn under the row's message; only on a section's first row
  bool startsTurn = false;                     // opens a section that is not the conversation's first
  bool followsUserWithoutHeader = false;
  std::optional<SubagentTurnBlock> disclosure;
  bool showsHairline = false;
  std::optional<ProcessDivider> processDivider;
  std::optional<std::string> daySeparator;
  std::optional<diff::FileEditsAggregation::MessageGroup> toolGroup;
  std::vector<diff::RecordedTurnFileEdit> recordedEdits;
  std::optional<diff::TimelineTurnDiffLookup> turnDiffLookup;
  // The turn's archived maps, shared by its rows; empty maps without a projection.
  std::shared_ptr<const diff::ArchivedToolFiles> archivedTools;
  std::shared_ptr<const domain::TextMap<std::string>> archivedCommandKinds;
  std::vector<diff::RecordedTurnFileEdits> finalFiles;
  bool showsTurnDiffRetry = false;
  ReplyPresentation replyPresentation = ReplyPresentation::ordinary;
  TimelineStepPresentation::Row stepPresentation;
  std::optional<std::int64_t> visibleFromPart;  // the first part shown while the turn is folded

  // The messages the row draws: its group's, or its own.
  std::vector<std::string> drawnMessageIDs() const;
  friend bool operator==(const TimelineRow& a, const TimelineRow& b);
};

// What the derivation reads besides the model.
struct TimelineRowInputs {
  // The identity of the embedding screen's turn-diff source; none without one.
  std::optional<diff::TimelineTurnDiffSource::Identity> turnDiffSource;
  const diff::TimelineTurnDiffCache* turnDiffCache = nullptr;  // none: no projections
  // Per block key (the turn id, else the anchor id): whether the subagent
  // disclosure's created and completed rows are open.
  const std::map<std::string, bool>* createdExpanded = nullptr;
  const std::map<std::string, bool>* completedExpanded = nullptr;
  diff::FileEditsAggregation::KeyText keyText;  // required: words of the tool groups
};

namespace TimelineRowDerivation {

// The rows of one section at position `position` (0 for the first).
std::vector<TimelineRow> sectionRows(const TimelineListModel& model, const TimelineRowInputs& inputs,
                                     const TurnSection& section, std::size_t position, support::Date now);
// The same, the rows sharing `section`.
std::vector<TimelineRow> sectionRows(const TimelineListModel& model, const TimelineRowInputs& inputs,
                                     std::shared_ptr<const TurnSection> section, std::size_t position,
                                     support::Date now);
// Every section's rows, in order, derived afresh.
std::vector<TimelineRow> rows(const TimelineListModel& model, const TimelineRowInputs& inputs, support::Date now);
// Whether a section's computed header is drawn.
bool drawsHeader(const TimelineListModel& model, const TurnGroupHeaderState& header, const TurnSection& section);
// The subagent disclosure block of a section.
SubagentTurnBlock subagentBlock(const TimelineListModel& model, const TimelineRowInputs& inputs,
                                const TurnSection& section);
// The key the subagent expansion of a section is stored under.
const std::string& blockKey(const TurnSection& section);

}  // namespace TimelineRowDerivation

// For every message folded into another row's tool group, the row that
// displays it.
std::map<std::string, std::string> displayOwners(const std::vector<TimelineRow>& rows);

// History rows and the tail row: while the agent types every row is history
// (the typing row closes the list); otherwise the last row stands alone.
struct TimelineLayoutPlan {
  std::size_t historyCount = 0;
  bool hasTailRow = false;
  static TimelineLayoutPlan make(std::size_t rowCount, bool hasTyping);
};

// The scroll identifiers of the list's bottom elements.
inline constexpr std::string_view kBottomAccessoryID = "timeline-bottom-accessory";
inline constexpr std::string_view kTypingAnchorID = "timeline-typing-anchor";
inline constexpr std::string_view kBottomAnchorID = "timeline-bottom-anchor";
// The element a pin scrolls to the bottom: the bottom accessory, else the
// typing row, else the last row, else the bottom anchor.
std::string tailScrollID(bool hasBottomAccessory, bool hasTyping, const std::string* lastRowMessageID);

// The turns whose diffs to load: walking the rows from the bottom, the
// lookups of rows whose frame meets the viewport, without repeats, at most
// two (the lowest first).
std::vector<diff::TimelineTurnDiffLookup> visibleTurnDiffLookups(const std::vector<const TimelineRow*>& rows,
                                                                 const std::map<std::string, Rect>& frames,
                                                                 const Rect& viewport);

// The memoised rows of one model.
class TimelineRows {
 public:
  // Observes the model until destroyed; the model must outlive it.
  TimelineRows(const TimelineListModel& model, diff::FileEditsAggregation::KeyText keyText);
  ~TimelineRows();
  TimelineRows(const TimelineRows&) = delete;
  TimelineRows& operator=(const TimelineRows&) = delete;

  // The turn-diff source and cache changed: every section is derived again.
  // The cache must outlive this object or be replaced first.
  void setTurnDiff(std::optional<diff::TimelineTurnDiffSource::Identity> source,
                   const diff::TimelineTurnDiffCache* cache);
  void turnDiffCacheChanged();
  // Opens or closes a row of a section's subagent disclosure.
  void setSubagentExpanded(const std::string& blockKey, bool created, bool expanded);
  bool subagentExpanded(const std::string& blockKey, bool created) const;

  // Brings the rows up to `now`; answers the sections whose rows changed
  // (their positions after the update) and, for each, the rows that differ
  // from before (`changedRows`, the same order; row indices after the
  // update), or every section after a structural change (`structureChanged`).
  struct RowRange {
    std::size_t first = 0;
    std::size_t end = 0;  // one past the last
    friend bool operator==(const RowRange&, const RowRange&) = default;
  };
  struct Update {
    bool structureChanged = false;  // sections were added, removed or moved
    // Sections came ahead of the others (an older page): the last
    // `keptRows` rows are those that were last before, as they were (none
    // of them derived again by this refresh).
    std::optional<std::size_t> keptRows;
    std::vector<std::size_t> changedSections;
    std::vector<RowRange> changedRows;
  };
  Update refresh(support::Date now);

  std::size_t rowCount() const { return offsets_.empty() ? 0 : offsets_.back(); }
  const TimelineRow& row(std::size_t index) const;
  std::optional<std::size_t> indexOf(const std::string& messageID) const;
  std::size_t sectionCount() const { return memos_.size(); }
  // The first row index of a section, and its row count.
  std::size_t sectionOffset(std::size_t section) const { return offsets_[section]; }
  std::size_t sectionRowCount(std::size_t section) const { return memos_[section].rows.size(); }
  std::vector<TimelineRow> all() const;
  const std::map<std::string, std::string>& displayOwners() const { return owners_; }
  // Rises each time `displayOwners` is rebuilt.
  std::uint64_t ownersRevision() const { return ownersRevision_; }

  // How many section derivations ran, for tests of the memo.
  std::uint64_t derivations() const { return derivations_; }

 private:
  struct MessageFacts;  // what a section's rows read of one message
  struct Memo {
    std::shared_ptr<const TurnSection> section;
    std::size_t position = 0;
    bool dirty = true;
    std::optional<TurnGroupHeaderState> liveHeader;  // set while the computed header is live
    std::vector<TimelineRow> rows;
    // For the messages whose change caused the last derivation, what the
    // rows read of them then (none for a message that is not text alone).
    std::unordered_map<std::string, std::shared_ptr<const MessageFacts>> facts;
    std::vector<std::string> changed;  // the messages changed in this refresh
  };
  std::shared_ptr<const MessageFacts> factsOf(const std::string& messageID) const;
  TimelineRowInputs inputs() const;
  void rebuildStructure(Update& update);
  bool takePrepend(Update& update, std::vector<std::size_t>& visit,
                   std::vector<std::pair<std::string, std::string>>& ownedGone, std::size_t& keptFrom);
  std::optional<std::size_t> sectionIndex(const std::string& messageID) const;
  void rebuildOffsets();
  void rebuildOwners();

  const TimelineListModel& model_;
  diff::FileEditsAggregation::KeyText keyText_;
  std::optional<diff::TimelineTurnDiffSource::Identity> source_;
  const diff::TimelineTurnDiffCache* cache_ = nullptr;
  std::map<std::string, bool> createdExpanded_;
  std::map<std::string, bool> completedExpanded_;

  std::vector<Memo> memos_;
  std::vector<std::size_t> liveSections_;  // the memos whose header is live, ascending
  std::vector<std::size_t> offsets_;                       // per section its first row, then the total
  // Message id → its section's index less `sectionOrigin_`, so that the
  // sections behind an older page keep their entries as their indices move.
  std::unordered_map<std::string, std::ptrdiff_t> sectionOf_;
  std::ptrdiff_t sectionOrigin_ = 0;
  std::uint64_t sectionWrites_ = 0;  // the model's writes of its sections the memos follow
  std::map<std::string, std::string> owners_;
  bool structureDirty_ = true;
  bool allDirty_ = true;
  std::unordered_set<std::string> dirtyMessages_;
  std::unordered_set<std::string> dirtyBlockKeys_;
  std::uint64_t derivations_ = 0;
  std::uint64_t ownersRevision_ = 0;
  TimelineListModel::Token modelToken_ = 0;
  TimelineListModel::Token messagesToken_ = 0;
};

}  // namespace varn::timeline
