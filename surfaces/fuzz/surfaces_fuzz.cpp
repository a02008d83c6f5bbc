/*
 * Checks that the skill, agent-reply and host-list readers refuse bad input only with the expected
 * errors and give consistent values for the rest. Each check views the raw bytes as text, calls a
 * reader and swallows those refusals. A broken property or another error leaves the check as an
 * exception, which libFuzzer reports as a crash.
 */
#include "support/json_library.h"
#include "surfaces/fuzz/surfaces_fuzz.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "domain/skill_manifest.h"
#include "support/error.h"
#include "support/json_fwd.h"
#include "surfaces/skill_install_parser.h"
#include "surfaces/skill_mirror_store.h"
#include "surfaces/skill_transport.h"

namespace varn::surfaces::fuzzing {

namespace {

std::string_view textOf(support::ByteView data) { return {reinterpret_cast<const char*>(data.data()), data.size()}; }

void require(bool condition, const char* what) {
  // A logic_error is no support::Error, so the handlers that swallow refusals let a failed
  // property through.
  if (!condition) throw std::logic_error(what);
}

}  // namespace

void checkSkillSource(support::ByteView data) {
  const std::string_view text = textOf(data);
  skill_install::Parsed parsed;
  try {
    parsed = skill_install::parse(text);
  } catch (const support::Error& error) {
    if (!error.as<SkillInstallError>()) throw;
    return;
  }
  const auto* skill = std::get_if<skill_install::SkillMarkdown>(&parsed.form);
  require(parsed.isSkill == (skill != nullptr), "isSkill disagrees with the form");
  if (skill != nullptr) {
    // Parsed outside the try above: once the install parser has called the text a skill, a
    // manifest that does not parse is a failure, not a refusal.
    const domain::SkillManifest manifest = domain::SkillManifest::parse(skill->body);
    require(manifest.name == parsed.suggestedTitle, "a skill is titled by its name");
  } else {
    const std::string& body = std::holds_alternative<skill_install::Fenced>(parsed.form)
                                  ? std::get<skill_install::Fenced>(parsed.form).body
                                  : std::get<skill_install::PromptText>(parsed.form).body;
    require(body.starts_with(parsed.suggestedTitle), "a title is the start of its body");
  }
}

void checkAgentReply(support::ByteView data) {
  const std::string_view reply = textOf(data);
  if (const auto object = skill_paths::extractFencedJSON(reply)) require(object->is_object(), "not an object");
  try {
    for (const domain::HostSkillEntry& entry : skill_paths::parseDiscoverReply(reply, "host")) {
      require(!entry.name.empty() && entry.hostID == "host", "a discovered entry lost its name or host");
      require(entry.state == domain::SkillSyncState::draft && entry.bodyHash.empty(), "a discovered entry is a draft");
    }
  } catch (const support::Error& error) {
    if (!error.is(SkillTransportError::replyUnparseable)) throw;
  }
  // Both keys are tried on the same reply, each in its own try, so a refusal under one does not
  // skip the other.
  for (const std::string_view key : {"written", "removed"}) {
    try {
      skill_paths::parseMutationReply(reply, key);
    } catch (const support::Error& error) {
      if (!error.is(SkillTransportError::replyUnparseable) && !error.is(SkillTransportError::agentRefused)) throw;
    }
  }
}

namespace {

std::optional<std::vector<std::string>> hostListOrRefused(std::string_view text) {
  try {
    return SkillMirrorStore::hostListFrom(text);
  } catch (const support::DecodeError&) {
    return std::nullopt;  // the reader's own refusal
  }
}

}  // namespace

void checkDraftHostList(support::ByteView data) {
  const std::string_view text = textOf(data);
  const auto hosts = hostListOrRefused(text);
  // Two refusals compare equal as nullopt, so this fails when only one of the reads succeeds or
  // when the lists differ.
  require(hostListOrRefused(text) == hosts, "a stored host list reads two ways");
  if (!hosts) return;
  const std::string stored = SkillMirrorStore::hostListJSON(*hosts);
  require(hostListOrRefused(stored) == hosts, "a host list does not come back from its stored text");
}

}  // namespace varn::surfaces::fuzzing
