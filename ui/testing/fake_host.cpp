/*
 * Answers what the views ask from fixture data and keeps what was asked in record_. A recording
 * method first adds its entry and then calls changed(), which rewrites the record file as
 * recordJson gives it, if a file was named; a duplicate send or resend returns before both.
 * Answers to permissions and questions share one path: record, decide() whether this is the first
 * answer to the request, write, then outcome(), which may keep the caller waiting until
 * releaseHeld(). Search goes through an index of folded lines that is built once for a map of
 * conversations and reused. Thread creation finishes at once and leaves its draft and progress in
 * creations_ for later lookup by operation id.
 */
#include "ui/testing/fake_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include "domain/conversation_annotation.h"
#include "support/enum_names.h"
#include "support/json_codec.h"
#include "support/planted_files.h"
#include "support/uuid.h"
#include "ui/conversation/text_containment.h"
#include "ui/testing/fixture_conversations.h"

namespace varn::ui::testing {

namespace {

// Starting from an array makes an empty list come out as [], so a reader finds a list under the
// key whether or not anything was recorded.
support::Json strings(const std::vector<std::string>& texts) {
  support::Json list = support::Json::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

}  // namespace

// Every field is written, empty or not, so a new field of the record needs its line here or it
// stays out of the file.
std::string recordJson(const FakeHostRecord& record) {
  support::Json permissions = support::Json::array();
  for (const auto& answer : record.permissionAnswers) {
    permissions.push_back(support::Json{{"requestID", answer.requestID}, {"actionID", answer.actionID}});
  }
  support::Json questions = support::Json::array();
  for (const auto& answer : record.questionAnswers) {
    support::Json selections = support::Json::object();
    // A question that was skipped keeps its key with an empty list, which sets it apart from a
    // question that is missing from the answer.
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
  support::Json created = support::Json::array();
  for (const auto& thread : record.createdThreads) {
    created.push_back(support::Json{{"operationID", thread.operationID},
                                    {"hostID", thread.hostID},
                                    {"machineID", thread.machineID},
                                    {"projectID", thread.projectID},
                                    {"mode", thread.mode},
                                    {"baseRef", thread.baseRef},
                                    {"newBranchName", thread.newBranchName},
                                    {"providerID", thread.providerID},
                                    {"modelID", thread.modelID},
                                    {"approvalModeID", thread.approvalModeID},
                                    {"text", thread.text},
                                    {"agentID", thread.agentID}});
  }
  out["createdThreads"] = std::move(created);
  out["choiceReads"] = record.choiceReads;
  out["queueRequests"] = strings(record.queueRequests);
  out["resentMessages"] = strings(record.resentMessages);
  out["interruptedTurns"] = strings(record.interruptedTurns);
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

// Permissions and questions share the set answered_, so an id used for one kind is stale for the
// other as well. The insertion is both the test and the mark: the first call for "r1" inserts it
// and is accepted, the second finds it there and is stale.
FakeHost::SubmitState FakeHost::decide(const std::string& requestID) {
  // Once answered, a request is no longer the host's to decide.
  return SubmitState::of(answered_.insert(requestID).second ? SubmitState::Kind::accepted : SubmitState::Kind::stale);
}

// An answer that is not held gets its state back at once. A held one parks a continuation in held_
// and waits on the stream's other end; the state decided earlier is then dropped, and the caller
// sees a failure even if the answer had counted as accepted.
support::Task<FakeHost::SubmitState> FakeHost::outcome(std::string requestID, SubmitState state) {
  if (!holding_.contains(requestID)) co_return state;
  auto [wait, release] = support::makeAsyncStream<bool>();
  held_.push_back(std::move(release));
  // Nothing is ever sent on this stream; the wait ends when releaseHeld() finishes it.
  co_await wait.next();
  co_return SubmitState::failed("the host went away");
}

// Ends the current waits only: holding_ keeps its ids, so a later answer to the same request waits
// again for the next release.
void FakeHost::releaseHeld() {
  // The list is taken out before the loop, so an answer that comes to be held during the release
  // lands in the emptied held_ and not in the vector being walked.
  std::vector<support::StreamContinuation<bool>> held = std::move(held_);
  held_.clear();
  for (const support::StreamContinuation<bool>& release : held) release.finish();
}

support::Task<FakeHost::SubmitState> FakeHost::answerPermission(std::string requestID, domain::PermissionAction action) {
  // Recorded before the decision, so a stale answer appears in the record too.
  record_.permissionAnswers.push_back({requestID, action.id});
  const SubmitState state = decide(requestID);
  // The file has to be written before outcome(): a held answer may wait there for the rest of the
  // run, and a test outside could not see that it had arrived.
  changed();
  co_return co_await outcome(std::move(requestID), state);
}

support::Task<FakeHost::SubmitState> FakeHost::answerQuestion(
    std::string requestID, std::map<std::string, std::vector<std::string>> selections) {
  record_.questionAnswers.push_back({requestID, std::move(selections)});
  const SubmitState state = decide(requestID);
  changed();
  co_return co_await outcome(std::move(requestID), state);
}

// Without an identity there is nothing to compare, so two sends of the same text with an empty
// identity are both recorded. With one, the second returns before the record or its file is
// touched. Plain sends and annotated drafts share the set of identities.
void FakeHost::recordSend(FakeHostRecord::SentMessage message) {
  if (!message.identity.empty() && !sentIdentities_.insert(message.identity).second) return;
  record_.sentMessages.push_back(std::move(message));
  changed();
}

support::Task<conversation::ComposerSendOutcome> FakeHost::sendMessage(std::string conversation, std::string text,
                                                                     std::vector<domain::InputAttachment> attachments,
                                                                     std::optional<std::string> identity) {
  FakeHostRecord::SentMessage message{std::move(conversation), std::move(text), {}, identity.value_or("")};
  for (const auto& attachment : attachments) message.attachmentIDs.push_back(attachment.id);
  recordSend(std::move(message));
  co_return conversation::ComposerSendOutcome::delivered;
}

support::Task<conversation::ComposerSendOutcome> FakeHost::sendAnnotatedDraft(std::string conversation,
                                                                            session::ComposerDraft draft) {
  // The fields are initialised in order, so the text is encoded before the revision is moved out;
  // the attachments are still in the draft for the loop below.
  FakeHostRecord::SentMessage message{std::move(conversation),
                                      domain::DodivAnnotationPrompt::encode(draft.text, draft.annotations),
                                      {},
                                      std::move(draft.revision)};
  for (const auto& attachment : draft.attachments) message.attachmentIDs.push_back(attachment.id);
  recordSend(std::move(message));
  co_return conversation::ComposerSendOutcome::delivered;
}

void FakeHost::composerRequest(std::string request) {
  record_.composerRequests.push_back(std::move(request));
  changed();
}

// The steps keep a plain pointer to this host, so the host must outlive the dictation it hands
// out.
conversation::ComposerDictation FakeHost::recordedDictation() {
  conversation::ComposerDictation dictation;
  dictation.start = [this]() -> support::Task<void> {
    composerRequest("dictationStart");
    co_return;
  };
  dictation.finish = [this](std::string draft) -> support::Task<std::string> {
    composerRequest("dictationFinish");
    co_return draft;
  };
  dictation.cancel = [this]() -> support::Task<void> {
    composerRequest("dictationCancel");
    co_return;
  };
  // No level stream at all, as opposed to a stream that stays silent.
  dictation.levels = [] { return std::optional<support::AsyncStream<float>>(); };
  return dictation;
}

void FakeHost::queueRequest(std::string request) {
  record_.queueRequests.push_back(std::move(request));
  changed();
}

support::Task<bool> FakeHost::resendMessage(std::string messageID) {
  // Resends have a set of their own, keyed by message id, so a send recorded under an equal
  // identity does not count as a resend.
  if (!resentMessages_.insert(messageID).second) co_return true;
  record_.resentMessages.push_back(std::move(messageID));
  changed();
  co_return true;
}

support::Task<void> FakeHost::interruptTurn(std::string conversation) {
  record_.interruptedTurns.push_back(std::move(conversation));
  changed();
  co_return;
}

// The conversations' text lines, folded, and where each run of one to three
// bytes of a folded line stands: the lines that hold it, in order.
struct FakeHost::SearchIndex {
  struct Line {
    std::uint32_t conversation = 0;  // its place among the conversations
    std::string folded;
    std::string text;
  };
  // What it was made of: the conversations' map and their count.
  const void* of = nullptr;
  // Compared together with the address: a map that has gained or lost conversations since has
  // another count, and the index is made again.
  std::size_t conversations = 0;
  // These point into the fixture map, which therefore has to stay alive, with its entries, as long
  // as the index is searched.
  std::vector<const std::string*> agentIDs;  // by the conversation's place
  std::vector<Line> lines;  // conversation by conversation, each message's in order
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> lineRuns;  // by `runKey`
};

namespace {

// Three bytes and the length fill the 32 bits of a run's key; a fourth byte would fall on the
// length.
constexpr std::size_t kLongestRun = 3;

// A run's bytes and its length in one key.
std::uint32_t runKey(std::string_view run) {
  // The length sits in the top byte and the run's bytes below it, the first one lowest: "ab" gives
  // 0x02006261. Without the length, "a" and "a" followed by a zero byte would share a key.
  std::uint32_t key = static_cast<std::uint32_t>(run.size()) << 24;
  for (std::size_t i = 0; i < run.size(); ++i) {
    key |= static_cast<std::uint32_t>(static_cast<unsigned char>(run[i])) << (8 * i);
  }
  return key;
}

}  // namespace

void FakeHost::indexSearch(const std::map<std::string, FixtureConversation>& conversations) {
  if (searchIndex_ && searchIndex_->of == &conversations && searchIndex_->conversations == conversations.size()) return;
  // Held by shared_ptr because the header only declares SearchIndex: the pointer learns here,
  // where the type is complete, how to destroy it. It is filled aside and put in place at the end.
  auto made = std::make_shared<SearchIndex>();
  made->of = &conversations;
  made->conversations = conversations.size();
  for (const auto& [name, conversation] : conversations) {
    const auto place = static_cast<std::uint32_t>(made->agentIDs.size());
    made->agentIDs.push_back(&conversation.agentID);
    for (const domain::ChatMessage& message : conversation.messages) {
      for (const domain::MessagePart& part : message.parts) {
        const domain::TextPart* text = part.asText();
        if (!text) continue;
        // Each line is indexed by itself, so a hit lies within one line and the snippet is that
        // line as written, not its folded form.
        std::istringstream lines(text->content);
        for (std::string each; std::getline(lines, each);) {
          const auto at = static_cast<std::uint32_t>(made->lines.size());
          std::string folded = conversation::IgnoringCaseAndDiacriticsQuery::fold(each);
          for (std::size_t length = 1; length <= kLongestRun; ++length) {
            // A line shorter than the run adds nothing for that length, and an empty line has no
            // runs at all. Runs are cut by bytes and may split a UTF-8 character, but the query is
            // cut the same way, so the keys still meet.
            for (std::size_t from = 0; from + length <= folded.size(); ++from) {
              std::vector<std::uint32_t>& holding =
                  made->lineRuns[runKey(std::string_view(folded).substr(from, length))];
              // A run may occur often in one line, as "a" does in "banana", yet the line is listed
              // once. Looking at the last entry is enough because lines are numbered upwards as
              // they come, which also leaves each list sorted, as the search needs.
              if (holding.empty() || holding.back() != at) holding.push_back(at);
            }
          }
          made->lines.push_back({place, std::move(folded), std::move(each)});
        }
      }
    }
  }
  searchIndex_ = std::move(made);
}

std::vector<FakeHost::SearchHit> FakeHost::search(const std::string& query,
                                                  const std::map<std::string, FixtureConversation>& conversations) {
  // An empty query is recorded as well, though it finds nothing and builds no index.
  record_.searches.push_back(query);
  changed();
  std::vector<SearchHit> hits;
  if (query.empty()) return hits;
  indexSearch(conversations);
  const SearchIndex& index = *searchIndex_;
  // The lines that hold the query's rarest run; a query that folds to
  // nothing: every line.
  const std::string folded = conversation::IgnoringCaseAndDiacriticsQuery::fold(query);
  const std::vector<std::uint32_t>* holding = nullptr;
  // A query of one or two bytes is looked up as a single run of that length; a longer one as its
  // overlapping runs of three, "cafe" as "caf" and "afe".
  const std::size_t length = std::min(kLongestRun, folded.size());
  for (std::size_t from = 0; length > 0 && from + length <= folded.size(); ++from) {
    const auto found = index.lineRuns.find(runKey(std::string_view(folded).substr(from, length)));
    if (found == index.lineRuns.end()) return hits;  // no line holds it
    // A line with the query must hold all of its runs, so the shortest list is enough to find
    // every candidate: with "caf" in 40 lines and "afe" in 2, two lines are read.
    if (!holding || found->second.size() < holding->size()) holding = &found->second;
  }
  // Holding a run does not prove a match: "caf afe" holds both runs of "cafe" but not the word, so
  // each candidate is still checked in full.
  const conversation::IgnoringCaseAndDiacriticsQuery matching(query);
  std::optional<std::uint32_t> lastHit;  // the conversation of the last hit
  // Lines in order: a conversation's first line that holds the query is its hit.
  const auto look = [&](std::uint32_t at) {
    const SearchIndex::Line& line = index.lines[at];
    // The lines of a conversation stand together, so comparing with the last hit alone keeps it to
    // one hit each. Before the first hit lastHit is empty and equals no conversation.
    if (line.conversation == lastHit || !matching.foundInFolded(line.folded)) return;
    hits.push_back({*index.agentIDs[line.conversation], line.text});
    lastHit = line.conversation;
  };
  if (holding) {
    for (std::size_t k = 0; k < holding->size() && hits.size() < kSearchHitCap; ++k) look((*holding)[k]);
  } else {
    for (std::size_t at = 0; at < index.lines.size() && hits.size() < kSearchHitCap; ++at) {
      look(static_cast<std::uint32_t>(at));
    }
  }
  return hits;
}

// The closures own copies of the files, so they do not depend on the fixture afterwards, but read
// also keeps a pointer to this host, which must outlive it.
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
    // Recorded before the lookup, so a read of a path that turns out to be unavailable counts too.
    // Listing the paths is not recorded.
    record_.workspaceReads.push_back(path);
    changed();
    const auto found = files.find(path);
    if (found == files.end()) co_return FileContent{FileContent::Unavailable{}};
    co_return FileContent{FileContent::Loaded{found->second}};
  };
  workspace.isAvailable = [] { return true; };
  // Drawn once per call and captured, so one workspace reports the same connection each time it is
  // asked, while another call gives a new one.
  const support::Uuid connection = support::Uuid::random();
  workspace.connectionID = [connection] { return std::optional<support::Uuid>(connection); };
  return workspace;
}

// --- new threads

namespace {

domain::ThreadOption creationOption(std::string id, std::string title, std::optional<std::string> detail = std::nullopt,
                                    bool isDefault = false) {
  domain::ThreadOption option;
  option.id = std::move(id);
  option.title = std::move(title);
  option.detail = std::move(detail);
  option.isDefault = isDefault;
  return option;
}

}  // namespace

// For "h1" this is "h1|h1-machine". It names the option only: threadChoices compares a selection's
// hostID with the bare "h1".
std::string FakeHost::hostOptionID(const std::string& hostID) { return hostID + "|" + hostID + "-machine"; }

// This path is also the project's option id, so it is what a selection's projectID must hold to
// count as chosen.
std::string FakeHost::projectDirectory(const std::string& project) { return "/home/fixture/Projects/" + project; }

bool FakeHost::hasHost(const std::string& hostID, const std::map<std::string, FixtureConversation>& conversations) {
  for (const auto& [name, conversation] : conversations) {
    if (conversation.hostID == hostID) return true;
  }
  return false;
}

domain::ThreadCreationAvailability FakeHost::threadChoices(
    const domain::ThreadSelection& selection, const std::map<std::string, FixtureConversation>& conversations) {
  using domain::ThreadField;
  ++record_.choiceReads;
  changed();
  domain::ThreadCreationAvailability page;
  page.selection = selection;
  // Sets, because several conversations may share a host or a project: each is offered once, in
  // alphabetical order.
  std::set<std::string> hosts;
  std::set<std::string> projects;
  for (const auto& [name, conversation] : conversations) {
    hosts.insert(conversation.hostID);
    // Only projects of the selected host are gathered; with no host selected, the comparison fails
    // for every conversation and no project is offered.
    if (selection.hostID == conversation.hostID && !conversation.project.empty()) projects.insert(conversation.project);
  }
  for (const std::string& host : hosts) {
    page.options[ThreadField::host].push_back(creationOption(hostOptionID(host), host, "online"));
  }
  for (const std::string& project : projects) {
    page.options[ThreadField::project].push_back(
        creationOption(projectDirectory(project), project, "~/Projects/" + project));
  }
  // Checked against the gathered projects, so a projectID left over from another host does not
  // count unless this host has a project of that name; modes and branches are then left out.
  const bool projectChosen =
      selection.projectID && std::any_of(projects.begin(), projects.end(), [&](const std::string& project) {
        return projectDirectory(project) == *selection.projectID;
      });
  if (projectChosen) {
    page.isGit = true;
    page.supportsWorktree = true;
    page.supportsLocalBranchSwitch = true;
    page.currentBranchName = "main";
    page.options[ThreadField::mode] = {creationOption("local", "Local"), creationOption("worktree", "Worktree")};
    page.options[ThreadField::branch] = {
        creationOption("main", "main", std::nullopt, true), creationOption("dev", "dev"),
        creationOption("release", "release"), creationOption("refs/remotes/origin/main", "origin/main"),
        creationOption("refs/remotes/origin/HEAD", "origin/HEAD")};
    // A worktree has the release branch checked out.
    page.options[ThreadField::branch][2].disabledReason = "occupied";
  }
  // Agents depend on the host alone, not on a chosen project. A host id that no fixture has gets
  // none, and the models, nested here, are left out with them.
  if (selection.hostID && hosts.contains(*selection.hostID)) {
    page.providerMembershipKnown = true;
    page.providerChoices = {
        domain::ProviderChoice{creationOption("dodiv", "Dodiv"), domain::ProviderRowPhase::ready, true, true},
        domain::ProviderChoice{creationOption("tolm", "Tolm Agent"), domain::ProviderRowPhase::ready, true, true}};
    if (selection.providerID == "dodiv") {
      page.options[ThreadField::model] = {creationOption("d-large", "Dodiv Large", std::nullopt, true),
                                          creationOption("d-fast", "Dodiv Fast")};
    } else if (selection.providerID == "tolm") {
      page.options[ThreadField::model] = {creationOption("t-1", "Tolm One", std::nullopt, true)};
    }
  }
  return page;
}

// The draft is taken as it is: unset choices become empty strings in the record, and nothing is
// checked against the offered choices.
support::Task<std::string> FakeHost::createThread(domain::NewThreadDraft draft, support::Date at) {
  // Numbered from the record, so the first thread gets "fixture-creation-1" and "agent-created-1".
  // The list only grows, and nothing is awaited before the new entry is added, so no two creations
  // share a number.
  const std::string index = std::to_string(record_.createdThreads.size() + 1);
  const auto& s = draft.selection;
  FakeHostRecord::CreatedThread thread;
  thread.operationID = "fixture-creation-" + index;
  thread.hostID = s.hostID.value_or("");
  thread.machineID = s.machineID.value_or("");
  thread.projectID = s.projectID.value_or("");
  thread.mode = std::string(support::rawValue(s.mode));
  thread.baseRef = s.baseRef.value_or("");
  thread.newBranchName = s.newBranchName.value_or("");
  thread.providerID = s.providerID.value_or("");
  thread.modelID = s.modelID.value_or("");
  thread.approvalModeID = s.approvalModeID.value_or("");
  thread.text = draft.text;
  thread.agentID = "agent-created-" + index;
  session::CreationProgress progress;
  progress.id = thread.operationID;
  progress.startedAt = at;
  progress.phase = session::CreationProgress::Succeeded{{thread.hostID, thread.agentID}};
  domain::ThreadCreationStatus status;
  status.operationID = thread.operationID;
  status.phase = domain::ThreadCreationStatus::Phase::completed;
  status.key = domain::ConversationKey{thread.hostID, thread.agentID};
  progress.status = status;
  // The draft is moved here, and s refers into it, so whatever is read through s has to be read
  // above this line.
  creations_[thread.operationID] = {std::move(draft), std::move(progress)};
  record_.createdThreads.push_back(thread);
  changed();
  co_return thread.operationID;
}

// Gives a copy, or nothing for an operation id that createThread never returned.
std::optional<session::CreationProgress> FakeHost::creation(const std::string& operationID) const {
  const auto found = creations_.find(operationID);
  if (found == creations_.end()) return std::nullopt;
  return found->second.second;
}

std::optional<domain::NewThreadDraft> FakeHost::createdDraft(const std::string& operationID) const {
  const auto found = creations_.find(operationID);
  if (found == creations_.end()) return std::nullopt;
  return found->second.first;
}

// Writes the whole record anew each time, so a failed write is made good by the next one that
// succeeds. Failures are reported and not thrown, and the views' call goes on with the record in
// memory intact.
void FakeHost::changed() {
  if (recordFile_.empty()) return;
  // A bare file name such as "record.json" has an empty parent path, which cannot be opened; the
  // current directory stands in for it.
  const std::filesystem::path parent = recordFile_.parent_path().empty() ? "." : recordFile_.parent_path();
  const int directory = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  try {
    // Thrown inside the try so that a folder that cannot be opened is reported like a failed
    // write. Nothing may come between the open and this line that could change errno.
    if (directory < 0) throw std::system_error(errno, std::generic_category(), "open the record's folder");
    support::writeFileAtomically(directory, recordFile_.filename().string(), recordJson(record_), 0600);
    ::close(directory);
  } catch (const std::system_error& error) {
    // The descriptor is negative when the open itself failed, and then there is nothing to close.
    if (directory >= 0) ::close(directory);
    // The test that reads the file fails on what is missing; say why here.
    std::cerr << "cannot write the host record " << recordFile_ << ": " << error.what() << "\n";
  }
}

}  // namespace varn::ui::testing
