/*
 * Reads one non-empty text member from a bounded JSON document, which challengeNonce() uses for
 * the nonce.
 */
#include "app/shell/relay_answers.h"
#include "support/json_library.h"

#include "support/json_fwd.h"

namespace varn::app {

namespace {

std::optional<std::string> nonEmptyText(std::string_view document, const char* member) {
  // The size is checked before parsing, so an oversized body costs no parse; a body of exactly
  // 65536 bytes is still read.
  if (document.size() > kMaxRelayAnswerBytes) return std::nullopt;
  try {
    const support::Json json = support::parseJson(document);
    if (!json.is_object()) return std::nullopt;
    const auto found = json.find(member);
    if (found == json.end() || !found->is_string()) return std::nullopt;
    auto text = found->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
  } catch (const support::DecodeError&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> challengeNonce(std::string_view body) { return nonEmptyText(body, "nonce"); }

}  // namespace varn::app
