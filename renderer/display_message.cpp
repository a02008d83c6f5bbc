/*
 * Converts a chat message into the ordered nodes that a message row draws. DisplayMessage::make
 * visits the parts in order, and each part adds one node or none. Text goes through error
 * detection, then the reveal cut, then annotation decoding, while tool calls and files are copied
 * into card models by their own make functions. A part's index is recorded only when it added a
 * node, which keeps nodes and sourcePartIndices the same length.
 */
#include "renderer/display_message.h"

#include <utility>

#include "domain/chat_message.h"
#include "domain/tool_task_list.h"
#include "renderer/text_prefix.h"
#include "support/text.h"
#include "support/visit.h"

namespace varn::renderer {

VARN_DOMAIN_DEFINE_RECORD(ToolCardModel)
bool operator==(const ToolCardModel&, const ToolCardModel&) = default;

ToolCardModel ToolCardModel::make(const domain::ToolCallPart& call) {
  ToolCardModel card;
  card.callID = call.callID;
  card.name = call.name;
  card.title = call.title;
  card.description = call.description;
  card.argsSummary = call.argsSummary;
  card.body = call.body;
  card.state = call.state;
  card.expanded = call.state == domain::ToolCallState::failed;
  card.exitCode = call.exitCode;
  card.shellCommand = call.shellCommand();
  return card;
}

std::optional<domain::ToolTaskList> ToolCardModel::taskList() const {
  // The tool name decides first, so a summary that merely looks like a task list is ignored for
  // other tools.
  if (!domain::ToolTaskList::supports(name)) return std::nullopt;
  return domain::ToolTaskList::decode(argsSummary);
}

// The answer depends on the state. A running call with a body but a blank description has no
// detail yet. A task list counts only once the call is done, and a failed call goes straight on to
// its body, description, exit code and command. An exit code of 0 counts too, because only its
// presence is tested.
bool ToolCardModel::hasDetail() const {
  const bool describes = !support::trimWhitespaceAndNewlines(description).empty();
  if (state == domain::ToolCallState::running) return describes;
  if (state == domain::ToolCallState::done) {
    if (const auto list = taskList(); list && !list->items.empty()) return true;
  }
  if (body && body->hasVisibleContent()) return true;
  return describes || exitCode.has_value() || shellCommand.has_value();
}

bool operator==(const FileThumbModel&, const FileThumbModel&) = default;

FileThumbModel FileThumbModel::make(const domain::FilePart& file) {
  FileThumbModel thumb;
  thumb.ref = file.ref;
  thumb.name = file.name;
  thumb.mimeType = file.mimeType;
  thumb.byteSize = file.size;
  if (file.image) thumb.thumbhash = file.image->thumbhash;
  thumb.inlineSquare = file.presentation == domain::FilePresentation::inlineSquare;
  return thumb;
}

namespace node {
// Compares the models behind the indirection, so two cards with equal content are equal wherever
// their models are stored.
bool operator==(const ToolCard& a, const ToolCard& b) { return *a.model == *b.model; }
bool operator==(const DiffCard& a, const DiffCard& b) { return *a.edit == *b.edit; }
}  // namespace node

RenderNode::RenderNode(Value value) : value(std::move(value)) {}
VARN_DOMAIN_DEFINE_RECORD(RenderNode)
bool operator==(const RenderNode& a, const RenderNode& b) { return a.value == b.value; }

VARN_DOMAIN_DEFINE_RECORD(DisplayMessage)
bool operator==(const DisplayMessage&, const DisplayMessage&) = default;

DisplayMessage::DisplayMessage(std::string id, domain::MessageRole role, std::vector<RenderNode> nodes,
                               bool showsCaret, std::optional<std::string> rewindPointID,
                               domain::MessageState state, std::vector<domain::ConversationAnnotation> annotations,
                               std::optional<std::vector<std::int64_t>> sourcePartIndices)
    : id(std::move(id)),
      role(role),
      nodes(std::move(nodes)),
      showsCaret(showsCaret),
      rewindPointID(std::move(rewindPointID)),
      state(state),
      annotations(std::move(annotations)) {
  if (sourcePartIndices) {
    this->sourcePartIndices = std::move(*sourcePartIndices);
  } else {
    // The parameter of the same name has already been moved from, so the count must come from the
    // member. Dropping this-> would read the emptied parameter.
    this->sourcePartIndices.reserve(this->nodes.size());
    for (std::size_t k = 0; k < this->nodes.size(); ++k) this->sourcePartIndices.push_back(static_cast<std::int64_t>(k));
  }
}

DisplayMessage DisplayMessage::make(const domain::ChatMessage& message, const RevealCutoffs& revealCutoffs) {
  // With no shared texts supplied, each text part that is not an error report gets a shared text
  // made from its own content.
  return make(message, revealCutoffs, {});
}

DisplayMessage DisplayMessage::make(const domain::ChatMessage& message, const RevealCutoffs& revealCutoffs,
                                    const PartTexts& texts) {
  DisplayMessage display;
  display.id = message.id;
  display.role = message.role;
  display.state = message.state;
  display.rewindPointID = message.sourceMessageID;
  display.nodes.reserve(message.parts.size());
  display.sourcePartIndices.reserve(message.parts.size());
  const bool fromUser = message.role == domain::MessageRole::user;
  bool annotationsTaken = false;

  for (std::size_t i = 0; i < message.parts.size(); ++i) {
    const auto index = static_cast<std::int64_t>(i);
    // Compared after the visit to tell whether this part added a node.
    const std::size_t before = display.nodes.size();
    std::visit(
        support::Overloaded{
            [&](const domain::part::Text& text) {
              const domain::TextPart& part = text.value;
              // Thinking text and text from other roles are never tested for an error report.
              if (message.role == domain::MessageRole::agent && !part.thinking) {
                // The whole content is tested even while it streams, so a
                // report shows as one error node from its first appearance.
                if (auto error = AgentSystemError::decode(part.content)) {
                  // Returns before the reveal cut is applied, so an error node carries the full
                  // text however little has been revealed.
                  display.nodes.emplace_back(node::SystemError{std::move(*error), part.content});
                  return;
                }
              }
              support::SharedText whole;
              // Only the length is compared, which is cheap on each rebuild but cannot detect an
              // entry with other bytes of the same length. Supplying the matching content is up to
              // the caller.
              if (const auto shared = texts.find(index);
                  shared != texts.end() && shared->second.size() == part.content.size()) {
                whole = shared->second;
              } else {
                whole = support::SharedText(part.content);
              }
              support::SharedText content = whole;
              if (const auto cut = revealCutoffs.find(index); cut != revealCutoffs.end()) {
                // A negative cut is taken as 0, since converting it to an unsigned size would give
                // a huge number and reveal everything. A cut of 0 leaves empty text and therefore
                // no node.
                content = utf8Prefix(whole, cut->second < 0 ? 0 : static_cast<std::size_t>(cut->second));
              }
              if (fromUser && !annotationsTaken) {
                // Decoding sees the text after the cut. The flag is set only on success, so when
                // one text part does not decode, the next is still tried. After a success, later
                // text parts are shown as they are.
                if (auto decoded = domain::DodivAnnotationPrompt::decode(content.view(), message.id)) {
                  annotationsTaken = true;
                  content = support::SharedText(decoded->text);
                  display.annotations = std::move(decoded->annotations);
                }
              }
              // Also covers an annotated prompt whose request text is empty: its annotations are
              // kept although no node is added.
              if (!content.empty()) display.nodes.emplace_back(node::TextBlock{std::move(content), part.thinking});
            },
            [&](const domain::part::ToolCall& call) {
              const auto& spawned = call.value->spawnedSubagents();
              // An empty list of subagents is treated like a missing one, and the call still gets
              // its card.
              if (spawned && !spawned->empty()) return;
              display.nodes.emplace_back(node::ToolCard{ToolCardModel::make(*call.value)});
            },
            [&](const domain::part::File& file) {
              display.nodes.emplace_back(node::FileThumb{FileThumbModel::make(*file.value)});
            },
            [&](const domain::part::FileEdit& edit) { display.nodes.emplace_back(node::DiffCard{*edit.value}); },
            [&](const domain::part::Status& status) { display.nodes.emplace_back(node::StatusLine{status.value}); },
            [&](const domain::part::Subagent&) {},
        },
        message.parts[i].value);
    // For the parts empty text, tool card, subagent, text "ok", two nodes result and the indices
    // are 1 and 3.
    if (display.nodes.size() > before) display.sourcePartIndices.push_back(index);
  }
  // Looks at the message's parts and not at the nodes, so the caret can show while the cut still
  // hides all of the text.
  display.showsCaret = message.state == domain::MessageState::streaming && message.lastTextPartIndex().has_value();
  return display;
}

}  // namespace varn::renderer
