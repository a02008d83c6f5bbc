#pragma once
// What a settled agent turn changed on disk, read from the host on demand
// and cached per conversation and connection.
//
// Two sources feed the turn changes card: the host's answer to a read
// (`TimelineTurnDiff`: one whole git patch, the files each tool call changed,
// the kind of each shell command) and what the transcript recorded (the
// patch-applying calls and the diff bodies of settled calls). The rules here
// pick a turn's settled tool calls and make the request key of its read
// (`TimelineTurnDiffLookup`), keep the answers (`TimelineTurnDiffCache`) and
// project an answer onto the turn's rows. `TurnDiffLoader`
// (diff/turn_diff_loader.h) runs the reads for the turns on screen.
//
// Values, copied freely; texts compare under canonical equivalence. The
// timeline owns one cache and touches it on its main executor only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diff/recorded_turn_file_edits.h"
#include "domain/chat_turn.h"
#include "domain/conversation_key.h"
#include "domain/value_semantics.h"
#include "support/json_fields.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::domain {
struct ChatMessage;
class ToolCallPart;
}  // namespace varn::domain

namespace varn::renderer {
struct DisplayMessage;
}

namespace varn::diff {

// The answer of one read. The whole patch is a text: a reply that carries
// no patch reads as an empty one, which splits into no files exactly as an
// absent patch would.
struct TimelineTurnDiff {
  struct FilePatch {
    std::string path;
    std::string patch;  // that file's unified diff
    friend bool operator==(const FilePatch& a, const FilePatch& b);
    template <class S = FilePatch>
    static auto valueFields() {
      return support::FieldTable{support::field("path", &S::path), support::field("patch", &S::patch)};
    }
  };

  std::string patch;                                          // several files in one text
  domain::TextMap<std::vector<FilePatch>> toolFiles;          // tool-call id → the files it changed
  domain::TextMap<std::string> commandKinds;                  // shell call id → its kind ("read", "search", ...)
  friend bool operator==(const TimelineTurnDiff& a, const TimelineTurnDiff& b);
  template <class S = TimelineTurnDiff>
  static auto valueFields() {
    return support::FieldTable{support::field("patch", &S::patch), support::field("toolFiles", &S::toolFiles),
                               support::field("commandKinds", &S::commandKinds)};
  }
};

using ArchivedToolFiles = domain::TextMap<std::vector<TimelineTurnDiff::FilePatch>>;

// The embedding screen's handle for reading turn diffs.
struct TimelineTurnDiffSource {
  struct Identity {
    domain::ConversationKey scope;
    std::optional<support::Uuid> connection;  // none: nothing is read
    friend bool operator==(const Identity& a, const Identity& b);
    template <class S = Identity>
    static auto valueFields() {
      return support::FieldTable{support::field("scope", &S::scope), support::field("connection", &S::connection)};
    }
  };

  // Runs on the main executor; answers no value when the host has no diff
  // for the calls, or throws.
  using Read = std::function<support::Task<std::optional<TimelineTurnDiff>>(std::vector<std::string> toolIDs)>;

  TimelineTurnDiffSource(domain::ConversationKey scope, std::optional<support::Uuid> connection, Read read)
      : identity{std::move(scope), connection}, read(std::move(read)) {}

  Identity identity;
  Read read;
};

// The key of one turn's read.
struct TimelineTurnDiffLookup {
  std::string anchorMessageID;        // the turn section's anchor message
  std::vector<std::string> toolIDs;  // sent to `read`, in the tool-ID rule's order
  friend bool operator==(const TimelineTurnDiffLookup& a, const TimelineTurnDiffLookup& b);
  template <class S = TimelineTurnDiffLookup>
  static auto valueFields() {
    return support::FieldTable{support::field("anchorMessageID", &S::anchorMessageID),
                               support::field("toolIDs", &S::toolIDs)};
  }
};

// What the cache keeps for one lookup, in one of three shapes: a result
// (`hasResult`), no diff (neither flag) or failed (`readFailed`); the last
// two with empty lists and maps.
struct TimelineTurnDiffProjection {
  std::vector<RecordedTurnFileEdits> finalFiles;  // the split of the answer's whole patch
  ArchivedToolFiles toolFiles;
  bool hasResult = false;
  domain::TextMap<std::string> commandKinds;
  bool readFailed = false;
  friend bool operator==(const TimelineTurnDiffProjection& a, const TimelineTurnDiffProjection& b);
  template <class S = TimelineTurnDiffProjection>
  static auto valueFields() {
    return support::FieldTable{support::field("finalFiles", &S::finalFiles), support::field("toolFiles", &S::toolFiles),
                               support::field("hasResult", &S::hasResult),
                               support::field("commandKinds", &S::commandKinds),
                               support::field("readFailed", &S::readFailed)};
  }

  static TimelineTurnDiffProjection failed() { return TimelineTurnDiffProjection{{}, {}, false, {}, true}; }
};

// The answers of one conversation, read through one connection.
class TimelineTurnDiffCache {
 public:
  // Stores at most this many before each store evicts one lookup that is not
  // visible.
  static constexpr std::size_t capacity = 16;

  // A new conversation drops everything; a new connection drops the failed
  // and no-diff projections, so they are read again. Then both are kept.
  void activate(const std::optional<domain::ConversationKey>& scope, const std::optional<support::Uuid>& connection);

  // The projection stored for `lookup` when `scope` is the stored one.
  const TimelineTurnDiffProjection* projection(const domain::ConversationKey& scope,
                                               const TimelineTurnDiffLookup& lookup) const;

  // Removes a failed projection so that it is read again; true when it did.
  bool retryFailure(const domain::ConversationKey& scope, const TimelineTurnDiffLookup& lookup);

  // Inserts or replaces, first evicting (when full) the oldest stored lookup
  // that is not in `visible`.
  void store(TimelineTurnDiffProjection projection, const TimelineTurnDiffLookup& lookup,
             const std::vector<TimelineTurnDiffLookup>& visible);

  const std::optional<domain::ConversationKey>& scope() const { return scope_; }
  const std::optional<support::Uuid>& connection() const { return connection_; }
  std::size_t size() const { return projections_.size(); }

 private:
  std::optional<domain::ConversationKey> scope_;
  std::optional<support::Uuid> connection_;
  // In insertion order: the order in which `store` looks for a lookup to evict.
  std::vector<std::pair<TimelineTurnDiffLookup, TimelineTurnDiffProjection>> projections_;
};

// The key of the loading pass: a change of any field starts the pass again.
struct TimelineTurnDiffBatch {
  std::optional<TimelineTurnDiffSource::Identity> identity;  // none without a source
  std::vector<TimelineTurnDiffLookup> visible;
  std::int64_t retry = 0;
  friend bool operator==(const TimelineTurnDiffBatch& a, const TimelineTurnDiffBatch& b);
  template <class S = TimelineTurnDiffBatch>
  static auto valueFields() {
    return support::FieldTable{support::field("identity", &S::identity), support::field("visible", &S::visible),
                               support::field("retry", &S::retry)};
  }
};

// The rules over one turn section's messages. Each takes the turn's id (both
// absent counts as equal), its status (none without a turn record) and the
// section's messages; the pointers returned point into those messages.
struct RecordedTurnFileEditRules {
  using Messages = std::span<const domain::ChatMessage* const>;

  // The turn's settled tool calls, first of each call id: done calls, and
  // failed shell calls with a non-zero exit code. None while the turn is
  // active, and none for a turn of unknown status whose last agent message
  // is not done with a non-empty reply text.
  static std::vector<const domain::ToolCallPart*> settledTools(const std::optional<std::string>& turnID,
                                                                std::optional<domain::TurnStatus> status,
                                                                Messages messages);

  // The lookup's tool ids: the done "apply_patch" calls, then the other
  // settled calls that ran a shell command; ids of 1 to 256 bytes of 0x21 to
  // 0x7E only, at most 24.
  static std::vector<std::string> toolIDs(const std::optional<std::string>& turnID,
                                          std::optional<domain::TurnStatus> status, Messages messages);

  // A done "apply_patch" call is among the settled calls.
  static bool hasPatchTool(const std::optional<std::string>& turnID, std::optional<domain::TurnStatus> status,
                           Messages messages);

  // The turn's recorded edits: each done call's archived files, or its own
  // diff body (whole, with a path) when nothing is archived for it.
  static std::vector<RecordedTurnFileEdit> project(const std::optional<std::string>& turnID,
                                                   std::optional<domain::TurnStatus> status, Messages messages,
                                                   const ArchivedToolFiles& archivedTools);

  // The most tool ids one read carries, and the byte limit of one id.
  static constexpr std::size_t maxToolIDs = 24;
  static constexpr std::size_t maxToolIDBytes = 256;
};

// The message with each settled "shell" card whose call the host ran as a
// "read" or a "search" renamed to that kind, so it is drawn as one; other
// nodes unchanged. The message itself when `commandKinds` is empty.
renderer::DisplayMessage applyingArchivedCommandKinds(const renderer::DisplayMessage& message,
                                                      const domain::TextMap<std::string>& commandKinds);

// What the timeline gives each row of a turn section from the cache.
struct TimelineTurnDiffRowFacts {
  std::optional<TimelineTurnDiffLookup> lookup;
  ArchivedToolFiles archivedTools;
  domain::TextMap<std::string> archivedCommandKinds;
  // Only for the row after which the turn's changes are shown:
  std::vector<RecordedTurnFileEdits> finalFiles;
  bool showsTurnDiffRetry = false;  // the read failed and the turn has a done "apply_patch" call
  std::vector<RecordedTurnFileEdit> recordedEdits;

  // The card of the turn's changes shows when either list is not empty.
  bool showsTurnChanges() const { return !finalFiles.empty() || !recordedEdits.empty(); }

  // The facts of one turn section: without a source, or without tool ids,
  // there is no lookup and no projection, but the recorded edits stand.
  static TimelineTurnDiffRowFacts forSection(const std::optional<TimelineTurnDiffSource::Identity>& source,
                                             const TimelineTurnDiffCache& cache, std::string anchorMessageID,
                                             const std::optional<std::string>& turnID,
                                             std::optional<domain::TurnStatus> status,
                                             RecordedTurnFileEditRules::Messages messages);
};

}  // namespace varn::diff

VARN_DOMAIN_HASH(varn::diff::TimelineTurnDiffSource::Identity)
VARN_DOMAIN_HASH(varn::diff::TimelineTurnDiffLookup)
