/*
 * Feeds arbitrary bytes to the system-error decoder and to the display builder, and requires that
 * the two agree. The decoder's answer picks the branch: an error must become one error node, while
 * other text must survive unchanged and is then cut at successive byte positions.
 */
#include "renderer/fuzz/system_error_fuzz.h"

#include <string>
#include <string_view>

#include "domain/chat_message.h"
#include "renderer/agent_system_error.h"
#include "renderer/display_message.h"
#include "support/tests/fuzz_property.h"

namespace varn::renderer::fuzzing {

namespace {

using support::testing::require;

// Spells out the ASCII ranges, so the verdict does not depend on a locale or on the decoder's own
// test. The longest allowed length passes; an empty code does not.
bool acceptableCode(const std::string& code) {
  if (code.empty() || code.size() > AgentSystemError::kMaxCodeBytes) return false;
  for (const char c : code) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The text is the sole part, so its part index is 0, the key used for the cut-offs below.
domain::ChatMessage agentReply(std::string text) {
  domain::ChatMessage message;
  message.id = "m";
  message.agentID = "a";
  message.role = domain::MessageRole::agent;
  message.state = domain::MessageState::streaming;
  message.parts.push_back(domain::MessagePart::text(std::move(text)));
  return message;
}

}  // namespace

void checkSystemError(support::ByteView data) {
  // Built with an explicit length, so zero bytes inside the input stay part of the text.
  const std::string text(reinterpret_cast<const char*>(data.data()), data.size());
  const auto error = AgentSystemError::decode(text);
  if (error) {
    require(text.starts_with("[System Error]"), "a text without the marker decodes");
    require(error->status || error->code, "an error without status and code");
    require(!error->status || (*error->status >= 400 && *error->status <= 599), "a status outside 400 to 599");
    require(!error->code || acceptableCode(*error->code), "an unacceptable code");
  }

  const DisplayMessage whole = DisplayMessage::make(agentReply(text), {});
  if (error) {
    require(whole.nodes.size() == 1 && whole.nodes[0].asSystemError() &&
                whole.nodes[0].asSystemError()->originalText == text && whole.nodes[0].asSystemError()->error == *error,
            "a system error is not one error node with the whole text");
    return;
  }
  // Empty text must give no node at all, not an empty text block.
  require(text.empty() ? whole.nodes.empty()
                       : whole.nodes.size() == 1 && whole.nodes[0].asTextBlock() &&
                             whole.nodes[0].asTextBlock()->content == text,
          "ordinary text is not one text block holding it unchanged");

  // Cut-offs at every byte of a short prefix, and a few further ones.
  const std::string replacement = "\xEF\xBF\xBD";
  // Starts at 0, where nothing is revealed, and includes the full length of a text shorter than 64
  // bytes.
  for (std::size_t cut = 0; cut <= text.size() && cut < 64; ++cut) {
    const DisplayMessage cutMessage = DisplayMessage::make(agentReply(text), {{0, static_cast<std::int64_t>(cut)}});
    const std::string shown = cutMessage.nodes.empty() ? std::string() : cutMessage.nodes[0].asTextBlock()->content.str();
    const bool prefix = shown.size() <= cut && std::string_view(text).starts_with(shown);
    // The 3 is the byte length of `replacement`. For the two-byte "é" cut at 1, `shown` is the
    // replacement alone: 3 bytes exceed the cut, so it is no prefix, but the 0 bytes before it are
    // a prefix and 0 < 1. The strict comparison demands that the cut took in at least one byte of
    // the broken character.
    const bool replaced = shown.size() >= replacement.size() && shown.ends_with(replacement) &&
                          std::string_view(text).starts_with(std::string_view(shown).substr(0, shown.size() - 3)) &&
                          shown.size() - 3 < cut;
    require(prefix || replaced, "a cut is neither a prefix nor a prefix with one replacement character");
  }
}

}  // namespace varn::renderer::fuzzing
