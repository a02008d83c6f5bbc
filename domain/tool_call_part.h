#pragma once
// One tool call inside an agent message, with its rendered body and the small
// rules the rest of the system uses to cap, name, merge and refresh calls.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/file_denial_alias_proof.h"
#include "domain/subagent_ref.h"
#include "domain/value_semantics.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"

namespace varn::domain {

VARN_ENUM(ToolCallState, running, done, failed, interrupted)

// Text kept by a capping function, and whether anything was cut.
struct CappedText {
  std::string text;
  bool truncated = false;
  friend bool operator==(const CappedText&, const CappedText&) = default;
};

struct ToolCallBody {
  enum class Style { plain, diff, replacement };
  VARN_ENUM_NAMES_IN_CLASS(Style, plain, diff, replacement)

  // Lines a capped body keeps at most.
  static constexpr std::size_t displayedLineCap = 200;
  // UTF-8 bytes a capped body keeps at most.
  static constexpr std::size_t relayByteCap = 64000;

  Style style = Style::plain;
  std::string text;                        // output, unified diff, or the before text of a replacement
  std::optional<std::string> secondary;    // the after text of a replacement
  std::optional<std::int64_t> startLine;   // first line of the excerpt shown
  std::optional<std::int64_t> lineLimit;   // lines the tool was asked for
  std::optional<std::int64_t> matchCount;  // matches a search reported
  std::optional<std::int64_t> fileCount;   // files a search reported
  bool truncated = false;                  // cut by capping, or the tool reported cut output

  // Text, or the secondary text, is not blank.
  bool hasVisibleContent() const;

  // Plain text capped to `displayedLineCap` lines and `relayByteCap` bytes
  // (cut on a character boundary), leading and trailing blank lines dropped;
  // no value when nothing is left to show. Lines end at "\n" or "\r\n".
  static std::optional<CappedText> cappedLines(std::string_view text);
  // The same for a unified diff: blank context lines stay, a final newline is
  // kept when it fits; no value for a diff of only white space.
  static std::optional<CappedText> cappedDiff(std::string_view text);

  friend bool operator==(const ToolCallBody& a, const ToolCallBody& b);
  template <class S = ToolCallBody>
  static auto jsonFields() {
    return support::FieldTable{support::field("style", &S::style),           support::field("text", &S::text),
                               support::field("secondary", &S::secondary),   support::field("startLine", &S::startLine),
                               support::field("lineLimit", &S::lineLimit),   support::field("matchCount", &S::matchCount),
                               support::field("fileCount", &S::fileCount),   support::field("truncated", &S::truncated)};
  }
};

class ToolCallPart {
 public:
  // The largest shell command kept, in UTF-8 bytes.
  static constexpr std::size_t maxShellCommandBytes = 8192;

  std::string callID;
  std::string name;  // may carry a "tool:" prefix (see bareName)
  std::string title;
  std::string description;
  std::optional<std::string> argsSummary;
  ToolCallState state = ToolCallState::running;
  std::optional<ToolCallBody> body;
  std::optional<std::int64_t> exitCode;
  std::optional<FileDenialAliasProof> fileDenialAlias;

  // Stores the arguments; `shellCommand` only when it passes the copyable rule.
  // `spawnedSubagents` starts absent.
  ToolCallPart(std::string callID, std::string name, std::string title, std::string description,
               std::optional<std::string> argsSummary, ToolCallState state, std::optional<ToolCallBody> body,
               std::optional<std::int64_t> exitCode, std::optional<std::string> shellCommand,
               std::optional<FileDenialAliasProof> fileDenialAlias);

  // The command line of a shell call: at most `maxShellCommandBytes`, no NUL
  // byte, not blank.
  const std::optional<std::string>& shellCommand() const { return shellCommand_; }
  // Subagents this call started, in the order first seen; absent and empty differ.
  const std::optional<std::vector<SubagentRef>>& spawnedSubagents() const { return spawnedSubagents_; }

  // The command unchanged when it is copyable, else no value.
  static std::optional<std::string> copyableShellCommand(const std::optional<std::string>& command);

  // Takes the other part's shell command when this part has none.
  void keepShellCommand(const ToolCallPart& other);

  // This part with `state`, refreshed from a newer presentation of the same
  // call: the identity fields stay; texts and the body are replaced where
  // `canFill` allows; exit code and shell command are only filled in.
  ToolCallPart applying(const std::optional<ToolCallPart>& presentation, ToolCallState state) const;

  // May an incoming value replace an existing one? A blank or absent existing
  // text may always be replaced; a non-blank one only by a text that differs
  // from it in surrounding white space alone.
  static bool canFill(const std::optional<std::string>& existing, const std::optional<std::string>& incoming);
  // A body may be replaced when it is absent, without visible content, or equal.
  static bool canFill(const std::optional<ToolCallBody>& existing, const std::optional<ToolCallBody>& incoming);

  // Merges references by id (SubagentFold::merge) and appends new ones; an
  // absent or empty argument changes nothing.
  void mergeSpawnedSubagents(const std::optional<std::vector<SubagentRef>>& refs);

  // The name trimmed, without a "tool:" prefix in any letter case.
  static std::string bareName(std::string_view name);
  // The bare title when it says more than the bare name, else the bare name.
  static std::string primaryTitle(std::string_view name, std::string_view title);

  VARN_DOMAIN_RECORD(ToolCallPart)
  friend bool operator==(const ToolCallPart& a, const ToolCallPart& b);
  template <class S = ToolCallPart>
  static auto jsonFields() {
    return support::FieldTable{support::field("callID", &S::callID),
                               support::field("name", &S::name),
                               support::field("title", &S::title),
                               support::field("description", &S::description),
                               support::field("argsSummary", &S::argsSummary),
                               support::field("state", &S::state),
                               support::field("body", &S::body),
                               support::field("exitCode", &S::exitCode),
                               support::field("shellCommand", &S::shellCommand_),
                               support::field("fileDenialAlias", &S::fileDenialAlias),
                               support::field("spawnedSubagents", &S::spawnedSubagents_)};
  }

  // JSON: the field table; a decoded shell command that breaks the copyable
  // rule is dropped.
  friend support::Json varnToJson(const ToolCallPart& value, const support::JsonOptions& options);
  friend void varnFromJson(const support::Json& json, ToolCallPart& value, const support::JsonOptions& options);

 private:
  std::optional<std::string> shellCommand_;
  std::optional<std::vector<SubagentRef>> spawnedSubagents_;
};

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::ToolCallBody)
VARN_DOMAIN_HASH(varn::domain::ToolCallPart)
