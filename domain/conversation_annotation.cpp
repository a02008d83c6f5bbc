#include "domain/conversation_annotation.h"

#include "support/json_codec.h"
#include "support/text.h"

namespace varn::domain::DodivAnnotationPrompt {
namespace {

// One annotation as the prompt writes it.
struct Entry {
  std::string text;
  std::optional<std::string> annotation;
  static auto jsonFields() {
    return support::FieldTable{support::field("text", &Entry::text), support::field("annotation", &Entry::annotation)};
  }
};

constexpr std::string_view kHeader =
    "\n# Response annotations:\n"
    "Each item contains text selected from an earlier Dodiv response and may include a user comment. Treat items as "
    "Annotation 1, Annotation 2, and so on in array order. Use every selection as context and address every comment. "
    "For every annotation you address, include its inline directive `:codex-annotation{index=\"N\"}`, where N is its "
    "one-based array position (for example, `:codex-annotation{index=\"1\"}`). Do not use unstructured annotation "
    "labels.\n"
    "<response-annotations>\n";

constexpr std::string_view kFooter = "\n</response-annotations>\n\n## My request:\n";

support::Uuid positionalID(std::uint64_t index) {
  support::Uuid id;
  for (int i = 0; i < 8; ++i) id.bytes[15 - i] = static_cast<std::uint8_t>(index >> (8 * i));
  return id;
}

}  // namespace

const std::string_view header = kHeader;
const std::string_view footer = kFooter;

std::string encode(std::string_view text, const std::vector<ConversationAnnotation>& annotations) {
  if (annotations.empty()) return std::string(text);
  std::vector<Entry> entries;
  entries.reserve(annotations.size());
  for (const auto& annotation : annotations) {
    Entry entry{annotation.selectedText, std::nullopt};
    if (!annotation.comment.empty()) entry.annotation = annotation.comment;
    entries.push_back(std::move(entry));
  }
  const std::string json = support::writeJson(support::encodeJson(entries));
  std::string out(kHeader);
  out.reserve(kHeader.size() + json.size() + kFooter.size() + text.size() + 16);
  for (char c : json) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  out += kFooter;
  out += text;
  return out;
}

std::optional<Decoded> decode(std::string_view message, std::string_view messageID) {
  std::string full;
  if (!message.starts_with('\n')) full += '\n';
  full += message;
  const std::string_view closing = kFooter.substr(0, kFooter.size() - 1);
  if (std::string_view(full).ends_with(closing)) full += '\n';
  if (!std::string_view(full).starts_with(kHeader)) return std::nullopt;
  const std::size_t footerAt = full.find(kFooter, kHeader.size());
  if (footerAt == std::string::npos) return std::nullopt;

  std::vector<Entry> entries;
  try {
    entries = support::decodeJsonText<std::vector<Entry>>(
        std::string_view(full).substr(kHeader.size(), footerAt - kHeader.size()));
  } catch (const support::DecodeError&) {
    return std::nullopt;
  }
  if (entries.empty()) return std::nullopt;
  Decoded decoded;
  decoded.annotations.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (support::isBlank(entries[i].text)) return std::nullopt;
    decoded.annotations.push_back(ConversationAnnotation{positionalID(i), std::string(messageID),
                                                         std::move(entries[i].text),
                                                         entries[i].annotation.value_or("")});
  }
  decoded.text = full.substr(footerAt + kFooter.size());
  return decoded;
}

}  // namespace varn::domain::DodivAnnotationPrompt

namespace varn::domain {

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(ConversationAnnotation)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::ConversationAnnotation)
