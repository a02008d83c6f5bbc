#pragma once
// Skills on a host, reached through its coding agent: the transport sends the
// agent of a conversation a prompt asking it to list, read, write or remove
// skill files ("SKILL.md" in one folder per skill) with ordinary shell
// commands, waits for the reply and reads a JSON object out of it. A write is
// verified by reading the file back and comparing content hashes.
//
// Safety: the prompts carry shell commands the agent runs. The home and
// project roots must be absolute paths without quotes, "$", backticks,
// backslashes or control characters (an `invalidTarget` otherwise, before any
// prompt is sent), skill names are kebab-case, and every path in a command is
// single-quoted, so nothing in a root can expand or end its quoting. Writes
// and removals stay refused until the owner sets `writeEnabled`. A reply is
// awaited at most `replyTimeout` (two minutes unless the owner says
// otherwise), so an agent that never answers cannot hang an operation.
//
// Thread-safety: operations keep no state and may overlap. `write` and
// `remove` read `writeEnabled` a single time, when they begin.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/skill_manifest.h"
#include "support/clock.h"
#include "support/enum_names.h"
#include "support/json_fwd.h"
#include "support/task.h"

namespace varn::surfaces {

// agentRefused: the agent did not write or remove, or the file read back
// differs; replyUnparseable: the reply lacks the JSON object or member the
// operation needs, or a read finds no such skill; invalidTarget: a bad skill
// name or root, a project-scope operation without a project root, or content
// holding the here-document delimiter; timeout: no reply in time; hostOffline:
// for the transport's owners; writeDisabled: `write` or `remove` while
// writes are off. The detail carries the text the agent or the rule gave.
VARN_ENUM(SkillTransportError, agentRefused, replyUnparseable, invalidTarget, timeout, hostOffline, writeDisabled)

class SkillTransport {
 public:
  virtual ~SkillTransport() = default;
  virtual support::Task<std::vector<domain::HostSkillEntry>> discover(std::string hostID, std::string agentID) = 0;
  virtual support::Task<domain::SkillManifest> read(std::string hostID, std::string agentID, std::string name,
                                                    domain::SkillScope scope) = 0;
  virtual support::Task<domain::HostSkillEntry> write(std::string hostID, std::string agentID,
                                                      domain::SkillManifest manifest, domain::SkillScope scope) = 0;
  virtual support::Task<void> remove(std::string hostID, std::string agentID, std::string name,
                                     domain::SkillScope scope) = 0;
};

namespace skill_content_hash {
// 16 lower-case hex digits: the first 8 bytes of SHA-256 of the text.
std::string of(std::string_view text);
}  // namespace skill_content_hash

namespace skill_paths {

inline constexpr int kProtocolVersion = 1;
inline constexpr std::string_view kHeredocDelimiter = "VARNTOLM_SKILL_EOF";

std::vector<std::string> userPaths(std::string_view home);
std::vector<std::string> projectPaths(std::string_view repoRoot);
// Lower-case ASCII letters, digits and "-", not empty, not starting with "-".
bool isValidName(std::string_view name);
// Absolute, and free of quotes, "$", backticks, backslashes and control
// characters: safe inside single quotes and JSON strings.
bool isSafeRoot(std::string_view root);
// The folder `write` and `remove` act on: <root>/.claude/skills/<name>.
// Throws `invalidTarget` for a bad name, a missing project root or an
// unsafe root.
std::string skillDirectory(domain::SkillScope scope, std::string_view home,
                           const std::optional<std::string>& repoRoot, std::string_view name);

// The four prompts, placeholders filled.
std::string discoverPrompt(std::string_view home, const std::optional<std::string>& repoRoot);
std::string readPrompt(std::string_view path);
std::string writePrompt(std::string_view directory, std::string_view path, std::string_view content);
std::string removePrompt(std::string_view directory);

// The reply's JSON object: the first "```json" block, else the text from the
// first "{" to the last "}"; none when neither is an object.
std::optional<support::Json> extractFencedJSON(std::string_view reply);
// Succeeds when the member `key` is true (or 1); throws `agentRefused` when
// it is false (or 0), `replyUnparseable` when it is missing or not a boolean.
void parseMutationReply(std::string_view reply, std::string_view key);
// The listed skills as `draft` entries of `hostID`; throws
// `replyUnparseable` without a `skills` array of objects.
std::vector<domain::HostSkillEntry> parseDiscoverReply(std::string_view reply, std::string_view hostID);

}  // namespace skill_paths

class AgentMediatedSkillTransport final : public SkillTransport {
 public:
  static constexpr support::Duration kDefaultReplyTimeout = std::chrono::minutes(2);

  struct Dependencies {
    // Delivers one prompt to the agent and answers its complete reply.
    std::function<support::Task<std::string>(std::string prompt)> sendAndWaitReply;
    std::string home;                     // root of user-scope skills on the host
    std::optional<std::string> repoRoot;  // root of project-scope skills
    // Longest wait for one reply; none waits without limit.
    std::optional<support::Duration> replyTimeout = kDefaultReplyTimeout;
    std::shared_ptr<support::Clock> clock = support::systemClock();
  };

  explicit AgentMediatedSkillTransport(Dependencies deps);

  std::atomic<bool> writeEnabled{false};

  support::Task<std::vector<domain::HostSkillEntry>> discover(std::string hostID, std::string agentID) override;
  support::Task<domain::SkillManifest> read(std::string hostID, std::string agentID, std::string name,
                                            domain::SkillScope scope) override;
  support::Task<domain::HostSkillEntry> write(std::string hostID, std::string agentID, domain::SkillManifest manifest,
                                              domain::SkillScope scope) override;
  support::Task<void> remove(std::string hostID, std::string agentID, std::string name,
                             domain::SkillScope scope) override;
  // Reads the skill file at `path` on the host.
  support::Task<domain::SkillManifest> readByPath(std::string path);

 private:
  support::Task<std::string> awaitReply(std::string prompt);

  const Dependencies deps_;
};

}  // namespace varn::surfaces
