/*
 * Finds "{{name}}" placeholders in a prompt's body, fills them in under a size limit, and places a
 * finished prompt into a draft. The scan in `referencedPlaceholders` feeds both the list of
 * effective placeholders and the replacement in `resolve`, so both work on the same names.
 * Failures to resolve are raised as errors, while inserting into a draft falls back to appending.
 */
#include "domain/prompt_template.h"

#include "support/error.h"
#include "support/json_hooks_impl.h"

namespace varn::domain {

namespace {

bool isNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The placeholder that starts at `pos`: its name and the offset after it.
std::optional<std::pair<std::string_view, std::size_t>> placeholderAt(std::string_view text, std::size_t pos) {
  // `substr` shortens at the end of the text, so a cut-off "{" merely compares unequal; `pos`
  // itself must not lie beyond the end, or it throws.
  if (text.substr(pos, 2) != "{{") return std::nullopt;
  std::size_t i = pos + 2;
  while (i < text.size() && isNameByte(text[i])) ++i;
  // At least one name byte is needed, and the closing braces must follow directly: "{{}}" and "{{
  // a }}" are plain text, while "{{name}}" at 0 gives "name" and 8.
  if (i == pos + 2 || text.substr(i, 2) != "}}") return std::nullopt;
  return std::pair{text.substr(pos + 2, i - pos - 2), i + 2};
}

// Every occurrence of `needle`, left to right without overlap, replaced;
// refused before the result would pass `limit` bytes.
std::string replaceAll(std::string_view text, std::string_view needle, std::string_view value, std::size_t limit) {
  std::size_t occurrences = 0;
  for (auto found = text.find(needle); found != std::string_view::npos; found = text.find(needle, found + needle.size())) {
    ++occurrences;
  }
  if (occurrences == 0) return std::string(text);
  // needle.size() > 0, so text.size() >= occurrences * needle.size().
  const std::size_t kept = text.size() - occurrences * needle.size();
  // Dividing avoids a product that could overflow, and testing `kept` first keeps `limit - kept`
  // from wrapping. With limit 100, 4 kept bytes and 2 occurrences, a value of 48 bytes fits
  // exactly (96 / 48 = 2), but one of 49 is refused (96 / 49 = 1).
  if (kept > limit || (value.size() > 0 && occurrences > (limit - kept) / value.size())) {
    support::raise(PromptResolutionError::resultTooLarge, std::to_string(limit));
  }
  std::string out;
  out.reserve(kept + occurrences * value.size());
  std::size_t start = 0;
  while (true) {
    const auto found = text.find(needle, start);
    if (found == std::string_view::npos) break;
    out.append(text.substr(start, found - start));
    out.append(value);
    start = found + needle.size();
  }
  out.append(text.substr(start));
  return out;
}

// The first of several declarations with one name counts, the same rule as in
// `effectivePlaceholders`; the two must stay in step so that the required check and the default
// use the same entry.
const PromptPlaceholder* firstDeclared(const std::vector<PromptPlaceholder>& placeholders, std::string_view name) {
  for (const auto& p : placeholders) {
    if (textEquals(p.name, name)) return &p;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> PromptTemplate::referencedPlaceholders() const {
  std::vector<std::string> names;
  TextSet seen;
  std::size_t pos = 0;
  while (pos < body.size()) {
    if (auto found = placeholderAt(body, pos)) {
      if (seen.insert(std::string(found->first)).second) names.emplace_back(found->first);
      pos = found->second;
    } else {
      // Moves on by a single byte, since a placeholder may start inside a failed attempt: in
      // "{{{a}}" the match begins at offset 1.
      ++pos;
    }
  }
  return names;
}

std::vector<PromptPlaceholder> PromptTemplate::effectivePlaceholders() const {
  std::vector<PromptPlaceholder> result;
  TextSet names;
  for (const auto& p : placeholders) {
    if (names.insert(p.name).second) result.push_back(p);
  }
  for (auto& name : referencedPlaceholders()) {
    // A name used in the body but never declared becomes a required placeholder without a default,
    // listed after the declared ones.
    if (names.insert(name).second) result.push_back(PromptPlaceholder{std::move(name), std::nullopt, true});
  }
  return result;
}

std::string PromptTemplate::resolve(const TextMap<std::string>& values) const {
  for (const auto& p : effectivePlaceholders()) {
    // A supplied empty string counts as a value. A required placeholder is demanded even if the
    // body never mentions it.
    if (p.isRequired && !values.contains(p.name) && !p.defaultValue) {
      support::raise(PromptResolutionError::missingRequiredPlaceholder, p.name);
    }
  }
  // `replaceAll` checks the limit only when it replaces something, so a body without placeholders
  // needs this check.
  if (body.size() > maxResolvedBytes) support::raise(PromptResolutionError::resultTooLarge, std::to_string(maxResolvedBytes));
  std::string text = body;
  for (const auto& name : referencedPlaceholders()) {
    // Stays empty for an optional placeholder with neither a supplied value nor a default, which
    // removes it from the text.
    std::string value;
    if (auto it = values.find(name); it != values.end()) {
      value = it->second;
    } else if (const auto* declared = firstDeclared(placeholders, name); declared && declared->defaultValue) {
      value = *declared->defaultValue;
    }
    text = replaceAll(text, "{{" + name + "}}", value, maxResolvedBytes);
  }
  return text;
}

namespace PromptDraftInsertion {

std::string apply(std::string_view prompt, std::string_view current, std::string_view original,
                  const std::optional<TextRange>& selection, bool selectionIsCurrent) {
  // The range is used only while the draft still equals the text it was taken from; after an edit
  // it could cover other words.
  if (selectionIsCurrent && selection && textEquals(current, original)) {
    if (const auto bytes = byteRange(current, *selection)) {
      // Selecting "this" in "fix this now" (offset 4, length 4) with prompt "that" gives "fix that
      // now"; a length of 0 inserts without removing anything.
      std::string out(current.substr(0, bytes->offset));
      out.append(prompt);
      out.append(current.substr(bytes->offset + bytes->length));
      return out;
    }
  }
  // Without a usable selection nothing of the draft is replaced; the prompt goes at the end, with
  // no separator added.
  std::string out(current);
  out.append(prompt);
  return out;
}

}  // namespace PromptDraftInsertion

VARN_DEFINE_FIELDS_JSON(PromptPlaceholder)
VARN_DEFINE_FIELDS_JSON(PromptSequenceStep)

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(PromptPlaceholder)
VARN_DOMAIN_DEFINE_EQUALS(PromptTemplate)
VARN_DOMAIN_DEFINE_EQUALS(PromptFolder)
VARN_DOMAIN_DEFINE_EQUALS(PromptSequenceStep)
VARN_DOMAIN_DEFINE_EQUALS(PromptSequence)
VARN_DOMAIN_DEFINE_EQUALS(PromptUsageRecord)
VARN_DOMAIN_DEFINE_EQUALS(MacroBinding)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::PromptPlaceholder)
VARN_DOMAIN_DEFINE_HASH(varn::domain::PromptTemplate)
VARN_DOMAIN_DEFINE_HASH(varn::domain::PromptFolder)
VARN_DOMAIN_DEFINE_HASH(varn::domain::PromptSequenceStep)
VARN_DOMAIN_DEFINE_HASH(varn::domain::PromptSequence)
VARN_DOMAIN_DEFINE_HASH(varn::domain::PromptUsageRecord)
VARN_DOMAIN_DEFINE_HASH(varn::domain::MacroBinding)
