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
  std::vector<std::string> workspaceReads;  // paths, one per read
};

// {"openedURLs": [...], "pasteboardWrites": [...], "permissionAnswers":
// [{"requestID", "actionID"}], "questionAnswers": [{"requestID",
// "selections": {id: [label]}}], "workspaceReads": [...]}.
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
  // The conversation's workspace: its fixture files in path order, each read
  // as its text; a path the fixture does not hold is unavailable.
  diff::DiffViewerSheet::WorkspaceFiles workspace(const FixtureConversation& conversation);

 private:
  SubmitState decide(const std::string& requestID);
  void changed();

  std::filesystem::path recordFile_;
  FakeHostRecord record_;
  std::set<std::string> answered_;
};

}  // namespace varn::ui::testing
