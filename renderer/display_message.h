#pragma once
// The display form of one conversation message: the ordered render nodes a
// message row draws, with the facts the row needs around them. Built by one
// pure function from a `ChatMessage` and, while the message streams, the
// reveal cut-offs its text parts have reached. Values only; nothing here is
// stored or sent.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "domain/conversation_annotation.h"
#include "domain/file_part.h"
#include "domain/indirect.h"
#include "domain/tool_call_part.h"
#include "domain/transcript_vocabulary.h"
#include "domain/value_semantics.h"
#include "renderer/agent_system_error.h"
#include "support/shared_text.h"

namespace varn::domain {
struct ChatMessage;
struct ToolTaskList;
}  // namespace varn::domain

namespace varn::renderer {

// Per text part index, how many leading UTF-8 code units of its content are
// revealed. A part without an entry is shown whole.
using RevealCutoffs = std::map<std::int64_t, std::int64_t>;
// Per text part index, the part's whole content as a shared text (the reveal
// buffer's text of the part), so that its display shares the bytes.
using PartTexts = std::map<std::int64_t, support::SharedText>;

// The card of one tool call, taken field by field from the call.
struct ToolCardModel {
  std::string callID;
  std::string name;
  std::string title;
  std::string description;
  std::optional<std::string> argsSummary;
  std::optional<domain::ToolCallBody> body;
  domain::ToolCallState state = domain::ToolCallState::running;
  bool expanded = false;  // a failed call opens expanded
  std::optional<std::int64_t> exitCode;
  std::optional<std::string> shellCommand;

  static ToolCardModel make(const domain::ToolCallPart& call);

  // The call's task list, when its tool keeps one and the summary reads as one.
  std::optional<domain::ToolTaskList> taskList() const;
  // Whether the card has anything to show when opened. While the call runs
  // only its description counts.
  bool hasDetail() const;

  VARN_DOMAIN_RECORD(ToolCardModel)
  friend bool operator==(const ToolCardModel&, const ToolCardModel&);
};

// The thumbnail of one attached file.
struct FileThumbModel {
  std::string ref;  // the storage reference of the file
  std::string name;
  std::optional<std::string> mimeType;
  std::int64_t byteSize = 0;
  std::optional<std::string> thumbhash;  // absent without image metadata
  bool inlineSquare = false;

  static FileThumbModel make(const domain::FilePart& file);
  friend bool operator==(const FileThumbModel&, const FileThumbModel&);
};

namespace node {
struct TextBlock {
  // Shared with the text it was cut from, so that a streamed text's nodes
  // compare by length while they share its bytes.
  support::SharedText content;
  bool thinking = false;
  friend bool operator==(const TextBlock&, const TextBlock&) = default;
};
struct SystemError {
  AgentSystemError error;
  std::string originalText;  // the whole text of the part
  friend bool operator==(const SystemError&, const SystemError&) = default;
};
struct ToolCard {
  domain::Indirect<ToolCardModel> model;
  friend bool operator==(const ToolCard&, const ToolCard&);
};
struct FileThumb {
  FileThumbModel model;
  friend bool operator==(const FileThumb&, const FileThumb&) = default;
};
struct StatusLine {
  std::string text;
  friend bool operator==(const StatusLine&, const StatusLine&) = default;
};
struct DiffCard {
  domain::Indirect<domain::FileEditPart> edit;  // carried unchanged
  friend bool operator==(const DiffCard&, const DiffCard&);
};
}  // namespace node

// What a message row draws for one part. Equal when the case and then the
// payload are equal.
struct RenderNode {
  using Value = std::variant<node::TextBlock, node::SystemError, node::ToolCard, node::FileThumb, node::StatusLine,
                             node::DiffCard>;
  Value value;

  RenderNode(Value value);  // NOLINT: a case converts to a node
  template <class Case>
    requires std::is_constructible_v<Value, Case&&> && (!std::is_same_v<std::decay_t<Case>, RenderNode>) &&
             (!std::is_same_v<std::decay_t<Case>, Value>)
  RenderNode(Case&& c) : value(std::forward<Case>(c)) {}  // NOLINT: a case converts to a node
  const node::TextBlock* asTextBlock() const { return std::get_if<node::TextBlock>(&value); }
  const node::SystemError* asSystemError() const { return std::get_if<node::SystemError>(&value); }
  const node::ToolCard* asToolCard() const { return std::get_if<node::ToolCard>(&value); }
  const node::FileThumb* asFileThumb() const { return std::get_if<node::FileThumb>(&value); }
  const node::StatusLine* asStatusLine() const { return std::get_if<node::StatusLine>(&value); }
  const node::DiffCard* asDiffCard() const { return std::get_if<node::DiffCard>(&value); }

  VARN_DOMAIN_RECORD(RenderNode)
  friend bool operator==(const RenderNode&, const RenderNode&);
};

struct DisplayMessage {
  std::string id;
  domain::MessageRole role = domain::MessageRole::user;
  std::vector<RenderNode> nodes;  // in part order
  // Entry k: index of the message part that node k was built from.
  std::vector<std::int64_t> sourcePartIndices;
  bool showsCaret = false;  // a streaming caret follows the last text
  std::optional<std::string> rewindPointID;  // the message's source message id
  domain::MessageState state = domain::MessageState::unknown;
  // Decoded from a user's annotated prompt; empty otherwise.
  std::vector<domain::ConversationAnnotation> annotations;

  // Without `sourcePartIndices` the nodes count 0, 1, ... in order.
  DisplayMessage(std::string id, domain::MessageRole role, std::vector<RenderNode> nodes, bool showsCaret,
                 std::optional<std::string> rewindPointID, domain::MessageState state,
                 std::vector<domain::ConversationAnnotation> annotations,
                 std::optional<std::vector<std::int64_t>> sourcePartIndices = std::nullopt);

  // The display form of `message`, text parts cut at `revealCutoffs`: a cut
  // inside a multi-byte character ends in one U+FFFD. Agent text parts that
  // are system-error reports become error nodes from their first appearance;
  // the first text part of a user message that is an annotated prompt gives
  // its request text and the annotations. Empty texts, subagent parts and
  // tool calls that started subagents add no node.
  static DisplayMessage make(const domain::ChatMessage& message, const RevealCutoffs& revealCutoffs);
  // The same, cutting a part's text out of its entry in `texts`, which must
  // hold the part's content (an entry of another length is not used).
  static DisplayMessage make(const domain::ChatMessage& message, const RevealCutoffs& revealCutoffs,
                             const PartTexts& texts);

  bool hasVisibleContent() const { return !nodes.empty() || !annotations.empty(); }

  VARN_DOMAIN_RECORD(DisplayMessage)
  friend bool operator==(const DisplayMessage&, const DisplayMessage&);
};

}  // namespace varn::renderer
