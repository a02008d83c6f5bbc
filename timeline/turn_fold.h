#pragma once
// Which message of a turn is its answer, and where the turn's process (the
// commentary, thinking and tool calls before the answer) is cut off to be
// folded behind the turn's header. Pure functions; any thread.
//
// An answer part is a text part that is not thinking and whose content is not
// blank (white space and line breaks trimmed from both ends).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace varn::domain {
struct ChatMessage;
struct MessagePart;
}  // namespace varn::domain

namespace varn::timeline::TurnFold {

bool isAnswerPart(const domain::MessagePart& part);
// A part that shows something: any part but a text part, or a text part
// (thinking or not) that is not blank.
bool hasContent(const domain::MessagePart& part);

// The index of the message's last answer part; none for a commentary message
// (the role is not looked at).
std::optional<std::size_t> answerIndex(const domain::ChatMessage& message);

struct Split {
  std::vector<std::string> prefix;  // the process messages to fold
  std::vector<std::string> tail;    // the answer message and everything after it
  friend bool operator==(const Split&, const Split&) = default;
};

// The answer is the last final-answer message with an answer part, else the
// last message that is not commentary and has one. Without an answer nothing
// is kept in the tail, and the prefix holds only the messages with content.
Split split(const std::vector<const domain::ChatMessage*>& messages);

}  // namespace varn::timeline::TurnFold
