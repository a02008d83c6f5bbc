// The screens of the message rows, each row built by its owner here as the
// timeline builds it:
//
//   message-rows   the user's side: a message sent with two photos whose
//                  send the host never confirmed (its strip, its bubble, the
//                  note and its resend button), one with two annotations
//                  (their chip), and one in Markdown (a table, a fenced
//                  block under it and inline code)
//   message-long   a user's message of 45 lines, cut to 40 with its
//                  read-full button
//   message-cards  the agent's side: a step header, a thinking section, a
//                  shell card with its output, a body card with a diff, a
//                  task list, a folded run of reads, a system error, a
//                  status line and the final answer after its divider; a
//                  reply whose thinking stands outside a step, opened under
//                  its disclosure line; and a reply with two files as
//                  attachment cells
//   message-citations  a user's message with two annotations and the agent's
//                  reply that cites them, the first citation's popover
//                  opened where the reader clicked it
//   transcript-cards  the transcript's smaller cards: progress steps, usage,
//                  the blocked pill, a day row, tags, the navigation title
//                  and prompt suggestions
//
// The photos and files are the host's images, served at once by the
// screen's channel and decoded off the interface thread as the rows decode
// them; a grab waits until every photo and file has loaded.
//
// Actions of message-rows:
//   retryQueuedInput  {"id"}: the message row's resend button; the fake host
//                     takes the message again and confirms it, and the row
//                     shows it sent (no note, no button); "target_not_found"
//                     for a message not on screen, "action_rejected" without
//                     an id or when the row offers no resend
#include <QPointer>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "renderer/agent_system_error.h"
#include "renderer/display_message.h"
#include "support/task.h"
#include "surfaces/resource_channel.h"
#include "ui/conversation/cards/progress_usage_models.h"
#include "ui/conversation/cards/transcript_card_models.h"
#include "ui/conversation/composer/attachment_rules.h"
#include "ui/conversation/composer/attachment_strip_model.h"
#include "ui/conversation/composer/suggestion_chips_model.h"
#include "ui/conversation/message/message_row_model.h"
#include "ui/conversation/message/sent_image_models.h"
#include "ui/conversation/message/user_message_model.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/host_images.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

namespace {

using namespace varn::ui::conversation;
using domain::MessageRole;
using domain::MessageState;
using observability::SemanticActionKind;
using observability::SemanticActionRequest;
using observability::SemanticActionResult;
using observability::SemanticFailureCode;

renderer::RenderNode textNode(std::string text, bool thinking = false) {
  return renderer::node::TextBlock{std::move(text), thinking};
}

renderer::RenderNode fileNode(std::string ref, std::string name, std::string type, bool inlineSquare) {
  renderer::FileThumbModel file;
  file.ref = std::move(ref);
  file.name = std::move(name);
  file.mimeType = std::move(type);
  file.inlineSquare = inlineSquare;
  return renderer::node::FileThumb{file};
}

renderer::ToolCardModel toolCall(std::string id, std::string name, domain::ToolCallState state, std::string args) {
  renderer::ToolCardModel call;
  call.callID = std::move(id);
  call.name = std::move(name);
  call.title = call.name;
  call.state = state;
  call.argsSummary = std::move(args);
  return call;
}

renderer::RenderNode toolNode(renderer::ToolCardModel call) {
  return renderer::node::ToolCard{domain::Indirect<renderer::ToolCardModel>(std::move(call))};
}

domain::ConversationAnnotation annotation(std::string selected, std::string comment) {
  domain::ConversationAnnotation note;
  note.id = support::Uuid::random();
  note.sourceMessageID = "msg-reply";
  note.selectedText = std::move(selected);
  note.comment = std::move(comment);
  return note;
}

MessageRowInputs userInputs(std::string id, std::vector<renderer::RenderNode> nodes, MessageState state,
                            std::vector<domain::ConversationAnnotation> annotations = {}) {
  MessageRowInputs inputs;
  inputs.display = renderer::DisplayMessage(std::move(id), MessageRole::user, std::move(nodes), false, std::nullopt,
                                            state, std::move(annotations));
  return inputs;
}

// The owner of the screen's rows, as the timeline owns its rows: it builds
// each row and hands it newer inputs. A resend goes to the fake host; once
// the host has confirmed the message, its row shows it sent. One resend of a
// message runs at a time.
class MessageRowsOwner : public QObject {
 public:
  MessageRowsOwner(ViewsHost& host, std::shared_ptr<surfaces::AttachmentResourceChannel> channel)
      : fake_(host.fakeHost()),
        environment_(host.environment()),
        tasks_(host.tasks()),
        channel_(std::move(channel)),
        history_(std::make_shared<UserMessageExpansionHistory>(domain::ConversationKey{"host-1", "agent-rows"})) {}

  // A row of the screen; `resends`: it offers a resend when its images' fate
  // is unknown.
  std::unique_ptr<MessageRowModel> row(MessageRowInputs inputs, bool resends) {
    inputs.sentImageChannel = channel_;
    inputs.sentImageHostID = "host-1";
    MessageRowCallbacks callbacks;
    const QPointer<MessageRowsOwner> owner(this);
    callbacks.toolDisclosure = [owner](const renderer::ToolCardModel& call) -> std::optional<ExpansionBinding> {
      if (!owner || !owner->toolOpen_.contains(call.callID)) return std::nullopt;
      const std::string id = call.callID;
      return ExpansionBinding{[owner, id] { return owner && owner->toolOpen_[id]; },
                              [owner, id](bool open) {
                                if (owner) owner->toolOpen_[id] = open;
                              }};
    };
    if (resends) {
      const QPointer<MessageRowsOwner> self(this);
      callbacks.onResendUnknown = [self](const std::string& messageID) {
        if (self) self->resend(messageID);
      };
    }
    const std::string id = inputs.display.id;
    auto made = std::make_unique<MessageRowModel>(std::move(inputs), std::move(callbacks), &environment_, tasks_, history_);
    rows_[id] = made.get();
    return made;
  }

  // The tool card keeps its disclosure here, open to begin with.
  void openTool(const std::string& callID) { toolOpen_[callID] = true; }

  MessageRowModel* find(const std::string& messageID) const {
    const auto found = rows_.find(messageID);
    return found == rows_.end() ? nullptr : found->second.data();
  }
  bool resending(const std::string& messageID) const { return resending_.contains(messageID); }

 private:
  void resend(const std::string& messageID) {
    if (!resending_.insert(messageID).second) return;
    const QPointer<MessageRowsOwner> self(this);
    FakeHost* fake = &fake_;
    support::spawn(tasks_.main, [self, fake, messageID]() -> support::Task<void> {
      std::string id = messageID;
      const bool delivered = co_await fake->resendMessage(std::move(id));
      if (!self) co_return;  // the screen closed meanwhile
      self->resending_.erase(messageID);
      MessageRowModel* shown = self->find(messageID);
      if (!delivered || !shown) co_return;
      MessageRowInputs inputs = shown->inputs();
      inputs.display.state = MessageState::done;
      shown->update(std::move(inputs));
    });
  }

  FakeHost& fake_;
  ConversationEnvironment& environment_;
  ViewTasks tasks_;
  std::shared_ptr<surfaces::AttachmentResourceChannel> channel_;
  std::shared_ptr<UserMessageExpansionHistory> history_;
  std::map<std::string, QPointer<MessageRowModel>> rows_;
  std::set<std::string> resending_;
  std::map<std::string, bool> toolOpen_;  // by call id: the disclosures this owner keeps
};

// Every photo of the rows' strips has its preview, and every picture among
// the attachment cells has loaded or failed (a cell of another kind loads
// nothing).
bool imagesLoaded(const std::vector<MessageRowModel*>& rows) {
  for (const MessageRowModel* row : rows) {
    if (const SentImageStripModel* strip = row->sentImageStrip()) {
      for (const auto& square : strip->squareModels()) {
        if (!square->hasPreview()) return false;
      }
    }
    for (const QVariant& entry : row->rows()) {
      const auto* files = qobject_cast<const AttachmentStripModel*>(entry.toMap().value("model").value<QObject*>());
      if (!files) continue;
      for (const auto& cell : files->cellModels()) {
        const bool picture = AttachmentStrip::isImageContent(cell->item().mimeType);
        if (picture && cell->loadState() == AttachmentLoadState::loading) return false;
      }
    }
  }
  return true;
}

ViewsScreenModels messageRowsModels(ViewsHost& host) {
  ViewsScreenModels models;
  auto channel = hostImageChannel();
  MessageRowsOwner* owner = models.keep(std::make_unique<MessageRowsOwner>(host, channel));
  std::vector<std::unique_ptr<MessageRowModel>> rows;
  rows.push_back(owner->row(userInputs("msg-photos",
                                       {fileNode("photo-desk", "desk.png", "image/png", true),
                                        fileNode("photo-window", "window.png", "image/png", true),
                                        textNode("Which of these two is the right shelf?")},
                                       MessageState::unknown),
                            true));
  rows.push_back(owner->row(userInputs("msg-annotated", {textNode("Can you look at these two places?")},
                                       MessageState::done,
                                       {annotation("retries = 3", "Why three and not five?"),
                                        annotation("the flaky assertion", "")}),
                            true));
  // Markdown in a bubble: a table, a fenced block under it and inline code.
  rows.push_back(owner->row(userInputs("msg-markdown",
                                       {textNode("Compare the two runs:\n\n| run | retries |\n| --- | --- |\n"
                                                 "| before | 3 |\n| after | 5 |\n\n```\nctest -R retry\n```\n\n"
                                                 "Then set `retries` in `src/retry.ts`.")},
                                       MessageState::done),
                            true));
  const std::vector<MessageRowModel*> shown = models.exposeList("messageRows", std::move(rows));
  models.settled = [shown] { return imagesLoaded(shown); };

  models.onAction(SemanticActionKind::retryQueuedInput, [owner](const SemanticActionRequest& request) {
    const auto found = request.params.find("id");
    if (found == request.params.end()) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "retryQueuedInput needs params.id");
    }
    MessageRowModel* row = owner->find(found->second);
    if (!row) return SemanticActionResult::refused({}, SemanticFailureCode::targetNotFound, "no message " + found->second);
    if (!row->showsResend() || owner->resending(found->second)) {
      return SemanticActionResult::refused({}, SemanticFailureCode::actionRejected, "the message offers no resend now");
    }
    row->resendUnknown();  // the row's resend button
    SemanticActionResult result;
    result.ok = true;
    result.detail = "resending";
    return result;
  });
  return models;
}

ViewsScreenModels longMessageModels(ViewsHost& host) {
  ViewsScreenModels models;
  MessageRowsOwner* owner = models.keep(std::make_unique<MessageRowsOwner>(host, nullptr));
  std::string text;
  for (int line = 1; line <= 45; ++line) {
    text += (line > 1 ? "\n" : "") + std::string("Step ") + std::to_string(line) + " of the release checklist";
  }
  MessageRowInputs inputs = userInputs("msg-long", {textNode(text)}, MessageState::done);
  inputs.userMessageCopyText = text;
  std::vector<std::unique_ptr<MessageRowModel>> rows;
  rows.push_back(owner->row(std::move(inputs), true));
  models.exposeList("messageRows", std::move(rows));
  return models;
}

ViewsScreenModels messageCardsModels(ViewsHost& host) {
  using domain::ToolCallBody;
  using domain::ToolCallState;
  ViewsScreenModels models;
  auto channel = hostImageChannel();
  MessageRowsOwner* owner = models.keep(std::make_unique<MessageRowsOwner>(host, channel));

  auto shell = toolCall("call-test", "Bash", ToolCallState::done, "npm test");
  shell.shellCommand = "npm test";
  shell.exitCode = 0;
  shell.body = ToolCallBody{};
  shell.body->text = "> test\nPASS src/retry.test.ts\nPASS src/queue.test.ts\nTests: 2 passed";
  auto edit = toolCall("call-edit", "Edit", ToolCallState::done, "src/retry.ts");
  edit.body = ToolCallBody{};
  edit.body->style = ToolCallBody::Style::diff;
  edit.body->text = "@@ -1,2 +1,2 @@\n-const retries = 3;\n+const retries = 5;\n export { retries };\n";
  edit.expanded = true;
  auto todos = toolCall(
      "call-todos", "todo_write", ToolCallState::done,
      R"({"todos":[{"content":"Read the failing test","status":"completed"},{"content":"Raise the retries","status":"in_progress"}]})");
  renderer::AgentSystemError error;
  error.status = 404;
  error.code = "model_not_found";
  MessageRowInputs work;
  work.display = renderer::DisplayMessage(
      "msg-work", MessageRole::agent,
      {textNode("**Checking the tests**\nThe suite is small.", true), toolNode(shell), toolNode(edit), toolNode(todos),
       toolNode(toolCall("call-read-1", "Read", ToolCallState::done, "src/retry.ts")),
       toolNode(toolCall("call-read-2", "Read", ToolCallState::done, "src/queue.ts")),
       renderer::node::SystemError{error, "[System Error]"}, renderer::node::StatusLine{"Context compacted"},
       textNode("Both tests pass now with five retries.")},
      false, std::nullopt, MessageState::done, {});
  work.aggregatesTools = true;
  work.separatesFinalAnswer = true;
  work.stepPresentation.headers[0] = {"step-tests", "Checked the tests", true};

  // Thinking outside a step: its own disclosure line, opened.
  MessageRowInputs thought;
  thought.display = renderer::DisplayMessage(
      "msg-thought", MessageRole::agent,
      {textNode("**Weighing the retry budget**\nFive retries cover the *slowest* runner; `retries` stays a "
                "constant.\n\n**Choosing the order**\n- [x] read the failing test\n- [ ] raise the retries",
                true),
       textNode("I will raise the retries first.")},
      false, std::nullopt, MessageState::done, {});
  thought.initiallyExpandedThinking = true;

  MessageRowInputs files;
  files.display = renderer::DisplayMessage("msg-files", MessageRole::agent,
                                           {fileNode("file-plan", "plan.png", "image/png", false),
                                            fileNode("file-notes", "notes.pdf", "application/pdf", false),
                                            textNode("Here are the plan and the notes.")},
                                           false, std::nullopt, MessageState::done, {});
  files.fileChannel = AttachmentSource{channel, "host-1", "codex"};

  owner->openTool("call-test");
  std::vector<std::unique_ptr<MessageRowModel>> rows;
  rows.push_back(owner->row(std::move(work), false));
  rows.push_back(owner->row(std::move(thought), false));
  rows.push_back(owner->row(std::move(files), false));
  const std::vector<MessageRowModel*> shown = models.exposeList("messageRows", std::move(rows));
  models.settled = [shown] { return imagesLoaded(shown); };
  return models;
}

// A user's annotated message and the reply that cites both annotations; the
// reply's prose gets the turn's annotations as the timeline hands them over.
ViewsScreenModels citationModels(ViewsHost& host) {
  ViewsScreenModels models;
  MessageRowsOwner* owner = models.keep(std::make_unique<MessageRowsOwner>(host, nullptr));
  const std::vector<domain::ConversationAnnotation> notes = {
      annotation("retries = 3", "Why three and not five?"), annotation("the flaky assertion", "")};
  std::vector<std::unique_ptr<MessageRowModel>> rows;
  rows.push_back(owner->row(userInputs("msg-annotated", {textNode("Can you look at these two places?")},
                                       MessageState::done, notes),
                            false));
  MessageRowInputs reply;
  reply.display = renderer::DisplayMessage(
      "msg-cited", MessageRole::agent,
      {textNode("Three retries cover the slow runners :codex-annotation{index=\"1\"}; five only hid the race.\n\n"
                "The assertion waited on the old timer :codex-annotation{index=\"2\"}, so it now waits on the "
                "queue's own signal.")},
      false, std::nullopt, MessageState::done, {});
  reply.replyAnnotations = notes;
  rows.push_back(owner->row(std::move(reply), false));
  models.exposeList("messageRows", std::move(rows));
  return models;
}

// The transcript's smaller cards: progress steps, the usage indicator (wide
// and stacked), the blocked pill, a day row, tags, the conversation's
// navigation title with its more label, and prompt suggestions (a pick
// reaches the fake host as a composer request).
ViewsScreenModels transcriptCardsModels(ViewsHost& host) {
  ViewsScreenModels models;
  models.expose("progressSteps",
                std::make_unique<ProgressStepsModel>(ProgressSteps::fromStatusTexts(
                    {"Reading the project", "Running the tests", "Fixing the failing test", "Running the tests again"},
                    2)));
  domain::UsageSample usage;
  usage.inputTokens = 12840;
  usage.outputTokens = 932;
  usage.cacheReadTokens = 4096;
  models.expose("usageWide", std::make_unique<UsageIndicatorModel>(UsageIndicator(usage, 200000)));
  models.expose("usageNarrow", std::make_unique<UsageIndicatorModel>(UsageIndicator(usage, 200000)));
  // The pill counts the wait from its start to now: only their distance shows.
  const std::chrono::system_clock::time_point now{std::chrono::seconds(1'767'225'600)};
  models.expose("blockedPill",
                BlockedStatusPillModel::make(domain::AgentStatus::blocked, now - std::chrono::seconds(75), now));
  std::vector<domain::PromptTemplate> templates;
  for (const char* title : {"Review this diff", "Write tests", "Summarise the turn"}) {
    domain::PromptTemplate prompt;
    prompt.id = "prompt-" + std::to_string(templates.size() + 1);
    prompt.title = title;
    templates.push_back(std::move(prompt));
  }
  FakeHost* fake = &host.fakeHost();
  models.expose("suggestions", std::make_unique<SuggestionChipsModel>(
                                   templates, false, [fake](const domain::PromptTemplate& prompt) {
                                     fake->composerRequest("suggestion " + prompt.id);
                                   }));
  return models;
}

}  // namespace

void registerMessageScreens(ViewsScreenRegistry& registry) {
  registry.add(ViewsScreen{"message-rows",
                           "the user's message rows: sent photos whose send was never confirmed, annotations",
                           560, 900, "MessageRowsScreen.qml", messageRowsModels});
  registry.add(ViewsScreen{"message-long", "a user's message of 45 lines, cut to 40 with its read-full button", 560,
                           1300, "MessageRowsScreen.qml", longMessageModels});
  registry.add(ViewsScreen{"message-citations",
                           "an annotated message and the reply citing it, a citation's popover open", 560, 700,
                           "MessageCitationsScreen.qml", citationModels});
  registry.add(ViewsScreen{"transcript-cards",
                           "the transcript's smaller cards: progress steps, usage, the blocked pill, a day row, tags, "
                           "the navigation title and prompt suggestions",
                           520, 620, "TranscriptCardsScreen.qml", transcriptCardsModels});
  registry.add(ViewsScreen{"message-cards",
                           "the agent's message rows: steps, thinking, tool cards, a task list, an error, a status "
                           "line, the final answer after its divider, file attachments",
                           600, 1000, "MessageRowsScreen.qml", messageCardsModels});
}

}  // namespace varn::ui::testing
