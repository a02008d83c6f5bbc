#pragma once
// Annotations on passages of earlier agent replies, and the prompt layout that
// carries them to the agent tools in front of the user's request: a fixed
// header, a one-line JSON list and a fixed footer. Transcripts are read back
// by the same layout.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/value_semantics.h"
#include "support/json_fields.h"
#include "support/uuid.h"

namespace varn::domain {

struct ConversationAnnotation {
  support::Uuid id;
  std::string sourceMessageID;  // the message the passage was selected from
  std::string selectedText;
  std::string comment;  // empty when the user gave none

  friend bool operator==(const ConversationAnnotation& a, const ConversationAnnotation& b);
  template <class S = ConversationAnnotation>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id), support::field("sourceMessageID", &S::sourceMessageID),
                               support::field("selectedText", &S::selectedText), support::field("comment", &S::comment)};
  }
};

namespace DodivAnnotationPrompt {

// A line feed, "# Response annotations:", the instruction line and
// "<response-annotations>", each followed by a line feed (496 characters).
extern const std::string_view header;
// "\n</response-annotations>\n\n## My request:\n" (41 characters).
extern const std::string_view footer;

// The text unchanged without annotations; otherwise the header, the
// annotations as compact JSON with sorted keys ({"annotation"?, "text"}, with
// every "<" written as "\u003c"), the footer and the text.
std::string encode(std::string_view text, const std::vector<ConversationAnnotation>& annotations);

struct Decoded {
  std::string text;  // the request text
  std::vector<ConversationAnnotation> annotations;
  friend bool operator==(const Decoded&, const Decoded&) = default;
};

// The request and its annotations from a message text; no value for a text
// that is not a well-formed annotated prompt. The annotations get positional
// ids (position i gives the UUID whose last eight bytes are i) and name
// `messageID` as their source.
std::optional<Decoded> decode(std::string_view message, std::string_view messageID);

}  // namespace DodivAnnotationPrompt

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::ConversationAnnotation)
