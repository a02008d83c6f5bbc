#pragma once
// The model behind one conversation timeline on screen. It follows the
// conversation through the store's changes and whole host snapshots, keeps its
// own copy of the messages, turns and step groups, and maintains what the
// timeline draws: one display entry per message in a display store, the
// ordered message ids, the turn sections that group them under the prompt that
// opened each turn, the typing row, the reveal buffer that paces streamed
// text, and a frame version that only grows. Around that it answers the views'
// questions about one section (its header, its fold, its visible replies, its
// step headers) and keeps what the user opened and closed.
//
// Observation: observers are told which member changed. A whole-value write
// that equals the stored value tells nobody; an edit made in place (one key of
// a map, one element of a set, a raised frame version) always tells.
//
// `frameVersion` rises by exactly 1 at each change of what the timeline shows
// outside the streamed-text reveal, at each frame that revealed text and at
// each once-a-second beat of a live turn; streamed text upserts never raise
// it, the frame advance shows them.
//
// Main thread only, like the views that read it; no locks (the reveal buffer
// has its own). Time comes from the injected clock: the reveal buffer counts
// the clock's seconds since 2001, and so does the frame gateway that calls
// `advanceFrame`.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "renderer/observers.h"
#include "renderer/scroll_state.h"
#include "renderer/typing_indicator.h"
#include "support/shared_text.h"
#include "timeline/step_presentation.h"
#include "timeline/timeline_texts.h"
#include "timeline/turn_group_header_state.h"

namespace varn::domain {
struct TolmChange;
struct TolmSnapshot;
struct StepGroup;
struct ConversationAnnotation;
}  // namespace varn::domain

namespace varn::diff {
struct ToolGroupDisclosure;
}

namespace varn::renderer {
class DisplayEntry;
class DisplayStore;
class RevealBuffer;
}  // namespace varn::renderer

namespace varn::support {
class Clock;
}

namespace varn::timeline {

// The rows of one turn: the prompt (or the agent message that opened the
// turn) first, then its replies, in display order.
struct TurnSection {
  std::optional<std::string> turnID;  // absent until one of its messages names a turn
  std::string anchorMessageID;
  std::vector<std::string> messageIDs;  // starts with the anchor

  // The key of the section's fold and expansion: its turn id, else its anchor.
  const std::string& key() const { return turnID ? *turnID : anchorMessageID; }
  friend bool operator==(const TurnSection&, const TurnSection&) = default;
};

// What the display shows after a change: the messages as drawn (a streaming
// text part cut at the reveal it has reached) and the turns whose change caused
// it (empty for message changes).
struct DisplayAppliedTrace {
  std::int64_t frameVersion = 0;
  std::vector<std::string> messageIDs;
  std::vector<domain::ChatMessage> messages;
  std::vector<domain::ChatTurn> turns;
  friend bool operator==(const DisplayAppliedTrace&, const DisplayAppliedTrace&);
};

// Where a collapsed section's visible answer begins.
struct FoldPoint {
  std::string messageID;
  std::int64_t index = 0;
  friend bool operator==(const FoldPoint&, const FoldPoint&) = default;
};

class TimelineListModel {
 public:
  enum class Member {
    frameVersion,
    typing,
    scroll,
    sources,
    streamingIDs,
    identityMerges,
    appliedTraceCutoffs,
    messageIDs,
    turnSections,
    turns,
    nativeStepGroups,
    expandedStepIDs,
    expandedTurns,
    manuallyOpenThinking,
    toolDisclosures,
    toolGroupDisclosures,
    idleHeartbeatSecond,
  };
  using Observer = std::function<void(Member)>;
  using Token = renderer::Observers<Member>::Token;

  // A new row counts as unread while the reader is anchored further than this
  // from the bottom, in points.
  static constexpr double kNewBelowThreshold = 140.0;

  struct Options {
    std::optional<std::string> agentID;  // none: items of every agent are taken
    bool followsProseInput = false;      // streamed agent prose shows as it arrives
    std::function<void(const DisplayAppliedTrace&)> onDisplayApplied;
    std::shared_ptr<const support::Clock> clock;  // required
    TextLookup texts;                             // required (step headers' summaries)
  };

  // Empty; throws std::invalid_argument without a clock or a text lookup.
  explicit TimelineListModel(Options options);
  ~TimelineListModel();
  TimelineListModel(const TimelineListModel&) = delete;
  TimelineListModel& operator=(const TimelineListModel&) = delete;

  Token observe(Observer observer);
  void unobserve(Token token);
  // Told the id of each message whose stored form or display changed, and
  // null when the whole conversation was replaced at once: what lets a
  // reader keep per-message work instead of redoing all of it.
  using MessageObserver = std::function<void(const std::string* messageID)>;
  Token observeMessages(MessageObserver observer);
  void unobserveMessages(Token token);

  // --- what the views read ---
  std::int64_t frameVersion() const;
  const std::optional<renderer::TypingIndicator>& typing() const;
  // The presented scroll state with the last measured distance from the
  // bottom. Writing stores the distance without telling anyone; the rest tells
  // observers only when it changes, and leaving anchored mode for
  // follow-bottom clears the new-below count.
  renderer::ScrollState scroll() const;
  void setScroll(const renderer::ScrollState& state);
  void modifyScroll(const std::function<void(renderer::ScrollState&)>& change);
  renderer::DisplayStore& display() const;
  const std::shared_ptr<renderer::DisplayStore>& displayStore() const;
  const std::shared_ptr<renderer::RevealBuffer>& revealBuffer() const;
  const std::vector<domain::TranscriptIdentityMerge>& identityMerges() const;
  const std::vector<std::string>& messageIDs() const;
  const std::vector<TurnSection>& turnSections() const;
  // The last write of the turn sections: every write is counted, and one
  // that put sections ahead of the others (an older page) says how many it
  // made in place of how many of the first ones before it; the rest stand
  // as they were.
  struct TurnSectionsWrite {
    std::uint64_t count = 0;
    bool prepended = false;
    std::size_t made = 0;
    std::size_t replaced = 0;
  };
  const TurnSectionsWrite& lastTurnSectionsWrite() const;
  const std::unordered_map<std::string, domain::ChatTurn>& turns() const;
  // Keyed by turn id, "" for groups without one; each list oldest start first.
  const std::map<std::string, std::vector<domain::StepGroup>>& nativeStepGroups() const;

  // --- following the conversation ---
  // Changes of the five kinds the timeline shows; every other change, items
  // of other agents and older pages (which come through the window) are
  // ignored.
  void apply(const domain::TolmChange& change);
  // A whole snapshot: turns replayed, step groups replaced (or kept), the
  // display mirrored.
  void apply(const domain::TolmSnapshot& snapshot, bool preservingStepGroups);
  // The same, taking the snapshot's messages instead of copying them.
  void apply(domain::TolmSnapshot&& snapshot, bool preservingStepGroups);
  // An older page (oldest first) above the messages held: what the whole
  // window presented again with the page ahead of it shows, turns and step
  // groups as they are, but as a change of its own. The messages held keep
  // their display (a streamed reply its reveal) and their turn sections but
  // for the one the page's last message may join; observers are told the
  // page's messages alone. A page that names a message held already, names
  // one twice or holds a denied call's legacy or canonical row is presented
  // with the whole window instead.
  void prepend(std::vector<domain::ChatMessage> page);
  // One message enters or changes; see timeline_upsert.cpp.
  void upsert(const domain::ChatMessage& message, bool countsAsUnread, bool refreshLiveRow);

  // One display frame at `now` (seconds since 2001 on the clock the reveal
  // buffer counts): reveals streamed text, or beats once a second while a turn
  // is live.
  void advanceFrame(double now);

  // --- step groups ---
  // Per turn the host's groups, else those synthesized from its messages;
  // oldest start first.
  std::vector<domain::StepGroup> stepGroupsForDisplay() const;

  // --- one section ---
  TurnGroupHeaderState header(const TurnSection& section, support::Date now) const;
  std::optional<FoldPoint> foldPartIndices(const TurnSection& section) const;
  std::vector<std::string> visibleReplyIDs(const TurnSection& section, support::Date now) const;
  bool hasOpenTool(const std::string& messageID) const;
  const domain::ChatMessage* sourceMessage(const std::string& messageID) const;
  std::shared_ptr<renderer::DisplayEntry> entry(const std::string& messageID) const;
  // The message's reply text: its non-thinking texts joined by a blank line,
  // without agent system-error reports.
  // A message of one such text shares its buffer.
  std::optional<support::SharedText> shareableText(const std::string& messageID) const;
  // The text of the user prompt that opened the message's turn, as its
  // author wrote it (an annotated prompt without its annotations' header).
  std::optional<support::SharedText> turnUserPrompt(const std::string& messageID) const;
  std::vector<domain::ConversationAnnotation> turnAnnotations(const std::string& messageID) const;
  bool isStreamingTail(const std::string& messageID) const;

  // --- disclosure and expansion ---
  void toggleCollapsed(const TurnSection& section);
  void expandTurn(const TurnSection& section);
  std::optional<bool> toolDisclosure(const std::string& messageID, const std::string& callID) const;
  void setToolDisclosure(bool open, const std::string& messageID, const std::string& callID,
                         const TurnSection& section);
  diff::ToolGroupDisclosure toolGroupDisclosure(const std::string& messageID, const std::string& firstCallID) const;
  void setToolGroupDisclosure(const diff::ToolGroupDisclosure& disclosure, const std::string& messageID,
                              const std::string& firstCallID, const TurnSection& section);
  bool isThinkingManuallyOpen(const std::string& messageID) const;
  void setThinkingManuallyOpen(const std::string& messageID, bool open);
  void toggleStep(const std::string& stepGroupID);
  bool isStepExpanded(const std::string& stepGroupID) const;
  // The message of the tool card opened last; not observable.
  const std::optional<std::string>& lastOpenedToolMessageID() const;

  // --- turn folds and step presentation ---
  std::optional<std::string> finalReplyID(const TurnSection& section) const;
  TimelineStepPresentation::Rows stepPresentation(const TurnSection& section) const;

 private:
  struct State;
  std::unique_ptr<State> state_;

  // Incoming messages are normalised before they are stored or shown.
  static domain::ChatMessage timelineMessage(const domain::ChatMessage& message);
  static void normaliseInPlace(domain::ChatMessage& message);
  void applySnapshotTurnsAndGroups(const domain::TolmSnapshot& snapshot, bool preservingStepGroups);

  void notify(Member member);
  void tellMessage(const std::string* messageID);
  void raiseFrameVersion();
  void setTyping(std::optional<renderer::TypingIndicator> typing);
  void writeScrollPresentation(const renderer::ScrollState& state);
  void syncMessageIDs(const std::string* appendedID = nullptr);
  void placeNewMessage(const domain::ChatMessage& message);
  void groupAppendedMessage(const domain::ChatMessage& message);
  void countNewBelow();
  void refreshIdentityMerges();
  std::map<std::int64_t, std::int64_t> currentCutoffs(const domain::ChatMessage& message) const;
  bool representedByStoredMerge(const domain::ChatMessage& message) const;
  void replaceDisplay(std::vector<domain::ChatMessage> messages);
  void refreshTyping();
  void rebuildTurnSections();
  void rebuildTurnSections(const std::vector<const domain::ChatMessage*>& ordered);
  bool prependPlainPage(std::vector<domain::ChatMessage>& page);
  void prependTurnSections(std::size_t pageSize);
  void wroteTurnSections(bool prepended = false, std::size_t made = 0, std::size_t replaced = 0);
  void traceDisplay(const std::vector<std::string>& messageIDs, const std::vector<domain::ChatTurn>& changedTurns);
  void applyTurnChanged(const domain::ChatTurn& turn);
  void applyStepGroups(const std::vector<domain::StepGroup>& groups);
  bool isBeyondKnownTail(const domain::ChatMessage& message) const;
  std::optional<std::string> matchingPaseoToolRow(const domain::ChatMessage& message) const;
  std::optional<std::size_t> settledCutIndex(const TurnSection& section, const std::vector<std::string>& replies) const;
  bool hasAnswer(const std::string& messageID) const;
  std::vector<const domain::ChatMessage*> messagesOf(const std::vector<std::string>& ids) const;
  bool matchesAgent(const std::string& agentID) const;
};

}  // namespace varn::timeline
