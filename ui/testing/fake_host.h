#pragma once
// The host behind the views of the views host: it answers what the views ask
// of their owner (a permission's answer, a question's answers, the
// workspace's files, links to open, text to copy) from the fixtures, and
// records each call, so that a test sees exactly what reached the host. It
// also offers what a new thread can be made with (the fixture hosts, their
// project folders, branches, agents and their models) and takes the
// creations. With
// a record file, the record is written there whole and atomically after each
// call (JSON, `recordJson`), for a test that drives the host from outside.
//
// A request is answered once: the first answer is accepted, a later one for
// the same request is stale, as a real host would say. The answers to a
// request it holds (`holdAnswersTo`) reach it and are recorded as ever, but
// the views wait for its outcome until the host goes (`releaseHeld`), as
// behind a host that never confirms. Main thread only.

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "diff/diff_viewer_content.h"
#include "domain/chat_message.h"
#include "domain/history_page.h"
#include "domain/permission_request.h"
#include "domain/thread_creation_availability.h"
#include "domain/thread_selection.h"
#include "session/creation_records.h"
#include "session/session_records.h"
#include "support/async_stream.h"
#include "support/task.h"
#include "ui/conversation/cards/permission_card_rules.h"
#include "ui/conversation/composer/composer_inputs.h"

namespace varn::ui::testing {

struct FixtureConversation;

// What the views asked of their host, in the order they asked.
struct FakeHostRecord {
  struct PermissionAnswer {
    std::string requestID;
    std::string actionID;
    friend bool operator==(const PermissionAnswer&, const PermissionAnswer&) = default;
  };
  struct QuestionAnswer {
    std::string requestID;
    std::map<std::string, std::vector<std::string>> selections;  // question id -> chosen labels ([] skipped)
    friend bool operator==(const QuestionAnswer&, const QuestionAnswer&) = default;
  };

  std::vector<std::string> openedURLs;
  std::vector<std::string> pasteboardWrites;
  std::vector<PermissionAnswer> permissionAnswers;
  std::vector<QuestionAnswer> questionAnswers;
  struct SentMessage {
    std::string conversation;
    std::string text;
    std::vector<std::string> attachmentIDs;
    std::string identity;  // the draft's identity; empty: none
    friend bool operator==(const SentMessage&, const SentMessage&) = default;
  };

  std::vector<std::string> workspaceReads;  // paths, one per read
  std::vector<std::string> searches;  // the full-text queries, as asked
  std::vector<SentMessage> sentMessages;
  // "pickImage", "pickFile", "pickPrompt", "retryAttachment <id>", "approvalMode <id>",
  // "thinking <id>", "model <id>", "tier <wire name>", "reloadSkills", "suggestion <prompt id>"
  std::vector<std::string> composerRequests;
  // A thread the new-thread screen had the host create, as its draft chose it.
  struct CreatedThread {
    std::string operationID;
    std::string hostID;
    std::string machineID;
    std::string projectID;
    std::string mode;  // "local" or "worktree"
    std::string baseRef;
    std::string newBranchName;  // empty: none
    std::string providerID;
    std::string modelID;
    std::string approvalModeID;  // empty: the host's default
    std::string text;
    std::string agentID;  // the thread made
    friend bool operator==(const CreatedThread&, const CreatedThread&) = default;
  };
  std::vector<CreatedThread> createdThreads;
  std::int64_t choiceReads = 0;  // pages of creation choices asked for
  // What the pending queue asked of the queue: "retry <id>", "edit <id> <text>",
  // "cancel <id>", "move <id> <id>...", "sendNow <id>", "retryAttachment <id>
  // <attachment>", "removeAttachment <id> <attachment>".
  std::vector<std::string> queueRequests;
  // The messages whose unconfirmed send a row's resend button sent again, by
  // message id.
  std::vector<std::string> resentMessages;
  // The conversations whose running turn the composer's stop interrupted,
  // one entry per interrupt that reached the host.
  std::vector<std::string> interruptedTurns;
};

// {"openedURLs": [...], "pasteboardWrites": [...], "permissionAnswers":
// [{"requestID", "actionID"}], "questionAnswers": [{"requestID",
// "selections": {id: [label]}}], "workspaceReads": [...], "searches": [...],
// "sentMessages": [{"conversation", "text", "attachmentIDs": [...],
// "identity"}], "composerRequests": [...], "createdThreads": [{"operationID",
// "hostID", "machineID", "projectID", "mode", "baseRef", "newBranchName",
// "providerID", "modelID", "approvalModeID", "text", "agentID"}],
// "choiceReads", "queueRequests": [...], "resentMessages": [...],
// "interruptedTurns": [...]}.
std::string recordJson(const FakeHostRecord& record);

class FakeHost {
 public:
  using SubmitState = conversation::PermissionSubmitState;

  // `recordFile` empty: the record stays in memory.
  explicit FakeHost(std::filesystem::path recordFile = {});

  const FakeHostRecord& record() const { return record_; }
  // Whether the request has had its answer.
  bool answered(const std::string& requestID) const { return answered_.contains(requestID); }

  // The answers to that request are held (above).
  void holdAnswersTo(std::string requestID) { holding_.insert(std::move(requestID)); }
  // The held answers come back, each `failed`: the host goes.
  void releaseHeld();

  void openURL(const std::string& url);
  void writePasteboard(const std::string& text);
  support::Task<SubmitState> answerPermission(std::string requestID, domain::PermissionAction action);
  support::Task<SubmitState> answerQuestion(std::string requestID,
                                            std::map<std::string, std::vector<std::string>> selections);
  // A composer's send: recorded and delivered, except a second send of one
  // identity, which the host drops as a duplicate (answered delivered, not
  // recorded again).
  support::Task<conversation::ComposerSendOutcome> sendMessage(std::string conversation, std::string text,
                                                               std::vector<domain::InputAttachment> attachments,
                                                               std::optional<std::string> identity);
  // A composer's send of a draft that carries annotations: recorded as the
  // text that reaches the host (the draft's text behind its annotation block,
  // as the domain writes it) with the draft's attachments and its revision as
  // the identity, and delivered; a second send of one revision is dropped as
  // a duplicate, as above.
  support::Task<conversation::ComposerSendOutcome> sendAnnotatedDraft(std::string conversation,
                                                                      session::ComposerDraft draft);
  // A request of the composer's pickers and retry.
  void composerRequest(std::string request);
  // Dictation that listens at once and hears nothing: each step is recorded
  // as a composer request ("dictationStart", "dictationFinish",
  // "dictationCancel"), and the text sent is the draft as it stood.
  conversation::ComposerDictation recordedDictation();
  // A request of the pending queue to the conversation's queue.
  void queueRequest(std::string request);
  // A message whose send was never confirmed, sent again: recorded and
  // delivered, except a message already resent, which the host drops as a
  // duplicate (answered delivered, not recorded again).
  support::Task<bool> resendMessage(std::string messageID);
  // The composer's stop while the conversation's turn runs: recorded, and
  // answered once the host has it.
  support::Task<void> interruptTurn(std::string conversation);
  // One full-text hit per conversation whose messages hold the query
  // (case and accents ignored): its agent id and the matching line as the
  // snippet, in the conversations' order, at most `kSearchHitCap` of them
  // (the first conversations that hold it), as a host's search caps them.
  // The messages' lines are indexed at the first search of those
  // conversations (their folded lines by the runs of one to three bytes
  // they hold), so a search reads the lines that hold its rarest run, up to
  // its last hit, not every message.
  struct SearchHit {
    std::string agentID;
    std::string snippet;
  };
  static constexpr std::size_t kSearchHitCap = 50;
  // Indexes the conversations' messages for `search` now, as a host does as
  // they come (else the first search of them does). The index stands for
  // one map of conversations (by its place and size) whose messages do not
  // change: the fixtures'.
  void indexSearch(const std::map<std::string, FixtureConversation>& conversations);
  std::vector<SearchHit> search(const std::string& query, const std::map<std::string, FixtureConversation>& conversations);
  // The conversation's workspace: its fixture files in path order, each read
  // as its text; a path the fixture does not hold is unavailable.
  diff::DiffViewerSheet::WorkspaceFiles workspace(const FixtureConversation& conversation);

  // --- new threads
  // The option id of a fixture host ("<host id>|<host id>-machine").
  static std::string hostOptionID(const std::string& hostID);
  // The directory of a fixture project folder on its host.
  static std::string projectDirectory(const std::string& project);
  // The page of choices for a draft's selection: every fixture host; the
  // project folders of the chosen host's conversations; then the local and
  // worktree modes and the git branches (main the default, an occupied
  // release branch, the remote's main and its HEAD); the two agents with the
  // models of the chosen one. Counted in the record.
  domain::ThreadCreationAvailability threadChoices(const domain::ThreadSelection& selection,
                                                   const std::map<std::string, FixtureConversation>& conversations);
  static bool hasHost(const std::string& hostID, const std::map<std::string, FixtureConversation>& conversations);
  // Creates the thread the draft chose: recorded with a new agent id, and
  // answered with its operation id; the creation has succeeded at once.
  support::Task<std::string> createThread(domain::NewThreadDraft draft, support::Date at);
  std::optional<session::CreationProgress> creation(const std::string& operationID) const;
  std::optional<domain::NewThreadDraft> createdDraft(const std::string& operationID) const;

  // --- history (fake_host_history.cpp)
  // A page of what the host holds of the conversation before the messages
  // the thread store keeps: the fixture's `hostOlder` earlier messages. The
  // page is the request's `limit` messages (oldest first) before its cursor
  // ("before-<n>", as the page before answered it in `More`), else before
  // its message when that is one of them (else the newest of them);
  // `Exhausted` once it reaches the conversation's first message,
  // `Unavailable` for a cursor the host never gave.
  support::Task<domain::HistoryPage> history(const FixtureConversation& conversation, domain::HistoryRequest request);

 private:
  struct SearchIndex;
  SubmitState decide(const std::string& requestID);
  // The outcome of an answer to `requestID`, held back while the host holds it.
  support::Task<SubmitState> outcome(std::string requestID, SubmitState state);
  // Records a send unless its identity was sent before (a duplicate).
  void recordSend(FakeHostRecord::SentMessage message);
  void changed();

  std::filesystem::path recordFile_;
  FakeHostRecord record_;
  std::set<std::string> answered_;
  std::set<std::string> holding_;  // request ids
  std::vector<support::StreamContinuation<bool>> held_;  // each ends one held answer's wait
  std::set<std::string> sentIdentities_;
  std::set<std::string> resentMessages_;
  std::map<std::string, std::pair<domain::NewThreadDraft, session::CreationProgress>> creations_;
  std::map<std::string, std::vector<domain::ChatMessage>> earlier_;  // by conversation, made when first read
  std::shared_ptr<const SearchIndex> searchIndex_;  // of the conversations searched last
};

}  // namespace varn::ui::testing
