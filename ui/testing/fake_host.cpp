#include "ui/testing/fake_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <system_error>

#include "support/json_codec.h"
#include "support/planted_files.h"
#include "support/uuid.h"
#include "ui/conversation/text_containment.h"
#include "ui/testing/fixture_conversations.h"

namespace varn::ui::testing {

namespace {

support::Json strings(const std::vector<std::string>& texts) {
  support::Json list = support::Json::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

}  // namespace

std::string recordJson(const FakeHostRecord& record) {
  support::Json permissions = support::Json::array();
  for (const auto& answer : record.permissionAnswers) {
    permissions.push_back(support::Json{{"requestID", answer.requestID}, {"actionID", answer.actionID}});
  }
  support::Json questions = support::Json::array();
  for (const auto& answer : record.questionAnswers) {
    support::Json selections = support::Json::object();
    for (const auto& [question, labels] : answer.selections) selections[question] = strings(labels);
    questions.push_back(support::Json{{"requestID", answer.requestID}, {"selections", std::move(selections)}});
  }
  support::Json out = support::Json::object();
  out["openedURLs"] = strings(record.openedURLs);
  out["pasteboardWrites"] = strings(record.pasteboardWrites);
  out["permissionAnswers"] = std::move(permissions);
  out["questionAnswers"] = std::move(questions);
  out["workspaceReads"] = strings(record.workspaceReads);
  out["searches"] = strings(record.searches);
  support::Json sent = support::Json::array();
  for (const auto& message : record.sentMessages) {
    sent.push_back(support::Json{{"conversation", message.conversation},
                                 {"text", message.text},
                                 {"attachmentIDs", strings(message.attachmentIDs)},
                                 {"identity", message.identity}});
  }
  out["sentMessages"] = std::move(sent);
  out["composerRequests"] = strings(record.composerRequests);
  return support::writeJson(out);
}

FakeHost::FakeHost(std::filesystem::path recordFile) : recordFile_(std::move(recordFile)) {
  if (!recordFile_.empty()) changed();  // a reader finds the empty record from the start
}

void FakeHost::openURL(const std::string& url) {
  record_.openedURLs.push_back(url);
  changed();
}

void FakeHost::writePasteboard(const std::string& text) {
  record_.pasteboardWrites.push_back(text);
  changed();
}

FakeHost::SubmitState FakeHost::decide(const std::string& requestID) {
  // Once answered, a request is no longer the host's to decide.
  return SubmitState::of(answered_.insert(requestID).second ? SubmitState::Kind::accepted : SubmitState::Kind::stale);
}

support::Task<FakeHost::SubmitState> FakeHost::answerPermission(std::string requestID, domain::PermissionAction action) {
  record_.permissionAnswers.push_back({requestID, action.id});
  const SubmitState state = decide(requestID);
  changed();
  co_return state;
}

support::Task<FakeHost::SubmitState> FakeHost::answerQuestion(
    std::string requestID, std::map<std::string, std::vector<std::string>> selections) {
  record_.questionAnswers.push_back({requestID, std::move(selections)});
  const SubmitState state = decide(requestID);
  changed();
  co_return state;
}

support::Task<conversation::ComposerSendOutcome> FakeHost::sendMessage(std::string conversation, std::string text,
                                                                     std::vector<domain::InputAttachment> attachments,
                                                                     std::optional<std::string> identity) {
  if (identity && !identity->empty() && !sentIdentities_.insert(*identity).second) {
    co_return conversation::ComposerSendOutcome::delivered;
  }
  FakeHostRecord::SentMessage message{std::move(conversation), std::move(text), {}, identity.value_or("")};
  for (const auto& attachment : attachments) message.attachmentIDs.push_back(attachment.id);
  record_.sentMessages.push_back(std::move(message));
  changed();
  co_return conversation::ComposerSendOutcome::delivered;
}

void FakeHost::composerRequest(std::string request) {
  record_.composerRequests.push_back(std::move(request));
  changed();
}

std::vector<FakeHost::SearchHit> FakeHost::search(const std::string& query,
                                                  const std::map<std::string, FixtureConversation>& conversations) {
  record_.searches.push_back(query);
  changed();
  std::vector<SearchHit> hits;
  if (query.empty()) return hits;
  const conversation::IgnoringCaseAndDiacriticsQuery folded(query);
  for (const auto& [name, conversation] : conversations) {
    for (const domain::ChatMessage& message : conversation.messages) {
      std::optional<std::string> line;
      for (const domain::MessagePart& part : message.parts) {
        const domain::TextPart* text = part.asText();
        if (!text) continue;
        std::istringstream lines(text->content);
        for (std::string each; !line && std::getline(lines, each);) {
          if (folded.foundIn(each)) line = each;
        }
      }
      if (line) {
        hits.push_back({conversation.agentID, *line});
        break;
      }
    }
  }
  return hits;
}

diff::DiffViewerSheet::WorkspaceFiles FakeHost::workspace(const FixtureConversation& conversation) {
  using FileContent = diff::DiffViewerSheet::FileContent;
  const std::map<std::string, std::string> files = conversation.workspace;
  diff::DiffViewerSheet::WorkspaceFiles workspace;
  workspace.list = [files]() -> support::Task<std::optional<std::vector<std::string>>> {
    std::vector<std::string> paths;
    for (const auto& [path, text] : files) paths.push_back(path);
    co_return paths;
  };
  workspace.read = [this, files](std::string path) -> support::Task<FileContent> {
    record_.workspaceReads.push_back(path);
    changed();
    const auto found = files.find(path);
    if (found == files.end()) co_return FileContent{FileContent::Unavailable{}};
    co_return FileContent{FileContent::Loaded{found->second}};
  };
  workspace.isAvailable = [] { return true; };
  const support::Uuid connection = support::Uuid::random();
  workspace.connectionID = [connection] { return std::optional<support::Uuid>(connection); };
  return workspace;
}

void FakeHost::changed() {
  if (recordFile_.empty()) return;
  const std::filesystem::path parent = recordFile_.parent_path().empty() ? "." : recordFile_.parent_path();
  const int directory = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  try {
    if (directory < 0) throw std::system_error(errno, std::generic_category(), "open the record's folder");
    support::writeFileAtomically(directory, recordFile_.filename().string(), recordJson(record_), 0600);
    ::close(directory);
  } catch (const std::system_error& error) {
    if (directory >= 0) ::close(directory);
    // The test that reads the file fails on what is missing; say why here.
    std::cerr << "cannot write the host record " << recordFile_ << ": " << error.what() << "\n";
  }
}

}  // namespace varn::ui::testing
