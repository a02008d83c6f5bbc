/*
 * Works out which ecosystems need a prompt, from two stored-credential flags and opencode's
 * free-text status. The status is split into words and the one after "port" is parsed strictly, so
 * an unusable port falls back to the default and still yields a condition.
 */
#include "connector/engine/auth_condition_policy.h"

#include <charconv>
#include <vector>

namespace varn::connector {

namespace {

// The words are views into text, so they are valid only as long as it is. Runs of spaces yield no
// empty words.
std::vector<std::string_view> wordsOf(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t space = text.find(' ', start);
    const std::size_t end = space == std::string_view::npos ? text.size() : space;
    if (end > start) words.push_back(text.substr(start, end - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return words;
}

// A decimal port in 1 to 65535; anything else is none (a port outside the
// range would make a URL no client can use).
std::optional<std::int64_t> portOf(std::string_view word) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must be consumed: "4100," leaves end at the comma and is refused, and an
  // overflowing number sets error.
  if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

}  // namespace

std::map<Ecosystem, AuthCondition> AuthConditionPolicy::conditions(
    bool happyCredentialPresent, const std::optional<std::string>& opencodeStatusDetail,
    bool opencodeCredentialPresent, std::int64_t defaultPort) {
  std::map<Ecosystem, AuthCondition> out;
  if (!happyCredentialPresent) out.emplace(Ecosystem::happy, auth_condition::HappyAccountLink{});
  if (opencodeStatusDetail && opencodeStatusDetail->starts_with(authRequiredDetailPrefix) &&
      !opencodeCredentialPresent) {
    const std::vector<std::string_view> words = wordsOf(*opencodeStatusDetail);
    std::int64_t port = defaultPort;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] != "port") continue;
      if (i + 1 < words.size()) {
        // "auth-required port 4100" gives 4100; for "port 70000" portOf returns none and the
        // default stays.
        if (auto named = portOf(words[i + 1])) port = *named;
      }
      break;  // only the first "port" word counts
    }
    out.emplace(Ecosystem::opencode, auth_condition::OpencodeCredential{"http://127.0.0.1:" + std::to_string(port)});
  }
  return out;
}

}  // namespace varn::connector
