#pragma once
// How later copies of a tool call fold into the one stored tool message.
//
// A tool call first arrives while it runs (a provisional title, no output,
// state running); later copies bring its arguments summary, body, exit code
// and final state, and a replay or a snapshot may carry it again under
// another message id. These rules fold such copies into the one stored tool
// message; they neither add a second message nor turn the newer copy away.
// Also here: the stored local messages that an echoed user message with an
// inline image represents, and the stored canonical message owning a
// replayed id.
//
// Every rule is a pure function of its arguments and never fails. A message
// list and its index are passed together and must be in step.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/chat_message.h"
#include "store/domain_vocabulary.h"
#include "store/local_message_index.h"

namespace varn::store {

// The outcome of folding an incoming message into the stored tool messages.
namespace wire_tool_fold {
// It continues a stored tool message but brings nothing: store nothing.
struct KeepExisting {
  ChatMessage message;  // the stored message, unchanged
  friend bool operator==(const KeepExisting&, const KeepExisting&) = default;
};
// The stored tool message becomes `message`, which keeps the stored id.
struct Update {
  ChatMessage message;
  friend bool operator==(const Update&, const Update&) = default;
};
// No stored tool message matches: merge the message by the caller's rules.
struct NotTool {
  friend bool operator==(const NotTool&, const NotTool&) = default;
};
}  // namespace wire_tool_fold
using WireToolFold = std::variant<wire_tool_fold::KeepExisting, wire_tool_fold::Update, wire_tool_fold::NotTool>;

namespace TolmRules {

// The call id of a single-tool-call message, unless empty or a timeline call
// id (the agent id, "-tl-" and a line number).
const std::string* wireToolCallID(const ChatMessage& message);

// Folds `message` into the first stored tool message (list order) of its
// agent with its wire call id and a compatible position scope. The scanning
// form looks at the whole list; the indexed form at the messages the index
// lists for the call id (`messages` may hold entries the index no longer
// lists; they are not looked at).
WireToolFold foldWireTool(const ChatMessage& message, const MessageList& messages);
WireToolFold foldWireTool(const ChatMessage& message, const MessageList& messages,
                          const LocalMessageIndex& index);
// The indexed form on a message the caller no longer needs once it folds:
// the folded copy is made of it instead of a copy of it. The message is left
// as it was when the answer is NotTool; after any other answer it may have
// been moved from.
WireToolFold foldWireTool(ChatMessage&& message, const MessageList& messages, const LocalMessageIndex& index);

// `current` updated from `candidate`, if they differ in tool-call parts
// alone and each such part may be updated; otherwise (not allowed this way,
// or no change) none.
std::optional<ChatMessage> toolPresentationRefresh(const ChatMessage& current, const ChatMessage& candidate,
                                                   bool newerVersion);

// May the incoming tool-call part replace the existing one?
bool toolPartCanRefresh(const ToolCallPart& existing, const ToolCallPart& incoming, std::string_view agentID,
                        bool newerVersion);

// Offsets (at most two) of the stored local messages with an inline image
// that an echoed user message stands for; only `indices` are looked at when
// given, in their order. Only messages of the echo's agent that show an
// inline image can match, so `LocalMessageIndex::inlineImageOffsets` of its
// agent gives the same answer as looking at every message.
std::vector<std::size_t> inlineEchoMatches(const ChatMessage& message, const MessageList& messages,
                                           const std::vector<std::size_t>* indices = nullptr);

// The stored canonical message whose identity merge covers `id` as a
// replayed source.
struct AliasOwner {
  std::size_t offset = 0;          // of the owner in the message list
  TranscriptIdentityMerge proof;   // the owner's merge that names the id
  friend bool operator==(const AliasOwner&, const AliasOwner&) = default;
};
// Walks `merges` in order; `index` finds the canonical messages in `messages`.
std::optional<AliasOwner> aliasOwner(std::string_view id, const std::vector<TranscriptIdentityMerge>& merges,
                                     const LocalMessageIndex& index, const MessageList& messages);
// The same over the merges of the stored messages, in message order, found
// through the index.
std::optional<AliasOwner> aliasOwner(std::string_view id, const LocalMessageIndex& index,
                                     const MessageList& messages);

}  // namespace TolmRules
}  // namespace varn::store
