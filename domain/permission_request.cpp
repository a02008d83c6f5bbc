/*
 * Turns a user's selections into the answer map for the agent tool. Checks on the whole set come
 * first, then each question is checked and joined on its own. One failure discards everything, so
 * a caller gets either a complete result or no value, never a partly filled map.
 */
#include "domain/permission_request.h"

#include <algorithm>

#include "support/json_hooks_impl.h"
#include "support/text.h"

namespace varn::domain {

namespace {

// Whether two entries of `texts` are the same text.
template <class Range, class Key>
bool hasDuplicate(const Range& items, Key key) {
  TextSet seen;
  for (const auto& item : items) {
    if (!seen.insert(key(item)).second) return true;
  }
  return false;
}

// The answer text of one question, or no value when its selections are invalid.
std::optional<std::string> answerFor(const PermissionQuestion& question, const std::vector<std::string>& chosen) {
  // An empty `chosen` would pass every check and give an empty answer; `providerAnswers` deals
  // with empty lists before it calls this.
  if (chosen.size() > 1 && !question.allowsMultipleSelections) return std::nullopt;
  if (hasDuplicate(chosen, [](const std::string& t) -> const std::string& { return t; })) return std::nullopt;
  for (const auto& text : chosen) {
    // Surrounding whitespace is refused, not trimmed: " Yes" fails even if "Yes" is an option.
    if (text.empty() || support::trimWhitespaceAndNewlines(text).size() != text.size()) return std::nullopt;
  }
  for (const auto& text : chosen) {
    const bool isOption = std::any_of(question.options.begin(), question.options.end(),
                                      [&](const PermissionQuestion::Option& o) { return textEquals(o.label, text); });
    // A custom text has to stand alone. With options A and B and custom answers allowed, "C"
    // passes but "A" together with "C" does not.
    if (!isOption && !(question.allowsCustomAnswer && chosen.size() == 1)) return std::nullopt;
  }
  if (question.allowsMultipleSelections) {
    for (const auto& text : chosen) {
      // The texts are joined by ", ", so a comma inside one would blur where it ends. This holds
      // for option labels too, and even when just one was chosen.
      if (text.find(',') != std::string::npos) return std::nullopt;
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += chosen[i];
  }
  return joined;
}

}  // namespace

std::optional<TextMap<std::string>> PermissionQuestion::providerAnswers(
    const std::vector<PermissionQuestion>& questions, const TextMap<std::vector<std::string>>& selections,
    std::optional<PermissionQuestionSkip> skip) {
  if (questions.empty()) return std::nullopt;
  // Equal counts, distinct question ids and a successful lookup for each question together rule
  // out selections for an unknown question.
  if (selections.size() != questions.size()) return std::nullopt;
  if (hasDuplicate(questions, [](const PermissionQuestion& q) -> const std::string& { return q.id; })) {
    return std::nullopt;
  }
  // Headers are the keys of the result, and `emplace` keeps the first entry, so a repeated header
  // would silently lose an answer.
  if (hasDuplicate(questions, [](const PermissionQuestion& q) -> const std::string& { return q.header; })) {
    return std::nullopt;
  }
  TextMap<std::string> answers;
  for (const auto& question : questions) {
    const auto entry = selections.find(question.id);
    if (entry == selections.end()) return std::nullopt;
    if (entry->second.empty()) {
      if (!skip) return std::nullopt;
      // A skipped question leaves no entry in the map, which lets the size check below count the
      // answered ones.
      continue;
    }
    auto answer = answerFor(question, entry->second);
    if (!answer) return std::nullopt;
    answers.emplace(question.header, std::move(*answer));
  }
  // With three questions, zero or three answers pass under `request`, while one or two fail. The
  // `question` rule accepts any number.
  if (skip == PermissionQuestionSkip::request && !answers.empty() && answers.size() != questions.size()) {
    return std::nullopt;
  }
  return answers;
}

VARN_DEFINE_FIELDS_JSON(PermissionAction)
VARN_DEFINE_FIELDS_JSON(PermissionQuestion)
VARN_DEFINE_FIELDS_JSON(PermissionRequest)

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(PermissionAction)
VARN_DOMAIN_DEFINE_EQUALS(PermissionQuestion::Option)
VARN_DOMAIN_DEFINE_EQUALS(PermissionQuestion)
VARN_DOMAIN_DEFINE_RECORD(PermissionRequest)
VARN_DOMAIN_DEFINE_EQUALS(PermissionRequest)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::PermissionAction)
VARN_DOMAIN_DEFINE_HASH(varn::domain::PermissionQuestion)
VARN_DOMAIN_DEFINE_HASH(varn::domain::PermissionRequest)
