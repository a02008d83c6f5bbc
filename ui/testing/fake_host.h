#pragma once
// The host behind the views of the views host: it answers what the views ask
// of their owner (a permission's answer, a question's answers, the
// workspace's files, links to open, text to copy) from the fixtures, and
// records each call, so that a test sees exactly what reached the host. With
// a record file, the record is written there whole and atomically after each
// call (JSON, `recordJson`), for a test that drives the host from outside.
//
// A request is answered once: the first answer is accepted, a later one for
// the same request is stale, as a real host would say. Main thread only.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "diff/diff_viewer_content.h"
#include "domain/permission_request.h"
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
  std::vector<std::string> composerRequests;  // "pickImage", "pickFile", "pickPrompt", "retryAttachment <id>"
};

// {"openedURLs": [...], "pasteboardWrites": [...], "permissionAnswers":
// [{"requestID", "actionID"}], "questionAnswers": [{"requestID",
// "selections": {id: [label]}}], "workspaceReads": [...], "searches": [...],
// "sentMessages": [{"conversation", "text", "attachmentIDs": [...],
// "identity"}], "composerRequests": [...]}.
std::string recordJson(const FakeHostRecord& record);

class FakeHost {
 public:
  using SubmitState = conversation::PermissionSubmitState;

  // `recordFile` empty: the record stays in memory.
  explicit FakeHost(std::filesystem::path recordFile = {});

  const FakeHostRecord& record() const { return record_; }
  // Whether the request has had its answer.
  bool answered(const std::string& requestID) const { return answered_.contains(requestID); }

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
  // A request of the composer's pickers and retry.
  void composerRequest(std::string request);
  // One full-text hit per conversation whose messages hold the query
  // (case and accents ignored): its agent id and the matching line as the
  // snippet, in the conversations' order.
  struct SearchHit {
    std::string agentID;
    std::string snippet;
  };
  std::vector<SearchHit> search(const std::string& query, const std::map<std::string, FixtureConversation>& conversations);
  // The conversation's workspace: its fixture files in path order, each read
  // as its text; a path the fixture does not hold is unavailable.
  diff::DiffViewerSheet::WorkspaceFiles workspace(const FixtureConversation& conversation);

 private:
  SubmitState decide(const std::string& requestID);
  void changed();

  std::filesystem::path recordFile_;
  FakeHostRecord record_;
  std::set<std::string> answered_;
  std::set<std::string> sentIdentities_;
};

}  // namespace varn::ui::testing
