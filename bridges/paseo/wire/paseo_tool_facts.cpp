/*
 * Condenses one timeline item into a tool fact. parse settles the name first, because an item
 * without one yields nothing, and then derives the rest from three places: the item itself, its
 * "detail" object, whose "type" selects the members to read, and its "metadata" object.
 * detailSummary and detailBody each branch on that type, while the smaller helpers clean strings,
 * join lists and wrap capped text into a display body. Order matters inside parse: status and call
 * id have to be set before the denial check, which compares both and may rewrite the id.
 */
#include "bridges/paseo/wire/paseo_tool_facts.h"
#include "support/json_library.h"

#include <array>

#include "bridges/paseo/wire/paseo_text.h"
#include "domain/tool_task_list.h"
#include "support/text.h"

namespace varn::paseo {

using domain::CappedText;
using domain::ToolCallBody;

bool operator==(const PaseoToolFact& a, const PaseoToolFact& b) = default;

namespace PaseoToolFacts {

namespace {

constexpr std::string_view kPermissionPrefix = "permission-";

// Newlines made spaces, trimmed, empty as none, cut to `characters`.
std::optional<std::string> oneLine(std::string_view text, std::size_t characters) {
  std::string joined = replaceAll(text, "\n", " ");
  const std::string_view trimmed = support::trimWhitespaceAndNewlines(joined);
  if (trimmed.empty()) return std::nullopt;
  return std::string(prefixCharacters(trimmed, characters));
}

// Picks the one member that best identifies the call for its detail type. A type outside the list
// leaves `source` null and gives no summary.
std::optional<std::string> detailSummary(const PaseoJsonObject* detail) {
  if (!detail || detail->empty()) return std::nullopt;
  const std::string* type = PaseoRawJSON::stringAt(*detail, "type");
  if (!type) return std::nullopt;
  const std::string* source = nullptr;
  if (*type == "shell") {
    source = PaseoRawJSON::stringAt(*detail, "command");
  } else if (*type == "read" || *type == "edit" || *type == "write") {
    source = PaseoRawJSON::stringAt(*detail, "filePath");
  } else if (*type == "search") {
    source = PaseoRawJSON::stringAt(*detail, "query");
  } else if (*type == "fetch") {
    source = PaseoRawJSON::stringAt(*detail, "url");
  } else if (*type == "sub_agent") {
    source = PaseoRawJSON::stringAt(*detail, "description");
  } else if (*type == "plain_text") {
    source = PaseoRawJSON::stringAt(*detail, "label");
    // The fallback depends on the label not being a string, not on it being blank: a blank label
    // is kept as the source and oneLine then turns it into none.
    if (!source) source = PaseoRawJSON::stringAt(*detail, "text");
  } else if (*type == "plan") {
    source = PaseoRawJSON::stringAt(*detail, "text");
  } else if (*type == "worktree_setup") {
    source = PaseoRawJSON::stringAt(*detail, "branchName");
    if (!source) source = PaseoRawJSON::stringAt(*detail, "worktreePath");
  }
  if (!source) return std::nullopt;
  return oneLine(*source, kSummaryCharacters);
}

std::string stringOrEmpty(const PaseoJsonObject& object, std::string_view key) {
  const std::string* value = PaseoRawJSON::stringAt(object, key);
  return value ? *value : std::string();
}

// Counts and line positions go through the nonNegative range, so a negative number is not accepted
// as one.
std::optional<std::int64_t> wholeMember(const PaseoJsonObject& object, std::string_view key) {
  const PaseoRawJSON* value = PaseoRawJSON::memberAt(object, key);
  return value ? value->integral(PaseoRawJSON::IntegerRange::nonNegative) : std::nullopt;
}

// Lenient by element: entries that are not strings or are blank are skipped and the rest keep
// their order. A missing value or one that is not an array gives an empty list.
std::vector<std::string> stringList(const PaseoRawJSON* value) {
  std::vector<std::string> out;
  const PaseoRawJSON::Array* elements = value ? value->arrayValue() : nullptr;
  if (!elements) return out;
  for (const PaseoRawJSON& element : *elements) {
    const std::string* text = element.stringValue();
    if (!text) continue;
    const std::string_view trimmed = support::trimWhitespaceAndNewlines(*text);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

// One line per result, title before url with a space between: "Guide" and "u/1" give "Guide u/1".
// When one of the two is missing or blank, the other stands alone without a stray space, and a
// result with neither adds no line.
std::vector<std::string> webLines(const PaseoRawJSON* value) {
  std::vector<std::string> out;
  const PaseoRawJSON::Array* elements = value ? value->arrayValue() : nullptr;
  if (!elements) return out;
  for (const PaseoRawJSON& element : *elements) {
    const PaseoJsonObject* result = element.objectValue();
    if (!result) continue;
    std::string line;
    for (const std::string_view key : {std::string_view("title"), std::string_view("url")}) {
      const std::string* text = PaseoRawJSON::stringAt(*result, key);
      const std::string_view trimmed = text ? support::trimWhitespaceAndNewlines(*text) : std::string_view();
      if (trimmed.empty()) continue;
      if (!line.empty()) line.push_back(' ');
      line.append(trimmed);
    }
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

// The separator goes between lines and not after the last, so an empty list gives an empty string,
// which searchBody passes on to cappedLines.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

ToolCallBody plainBody(const CappedText& capped) {
  ToolCallBody body;
  body.style = ToolCallBody::Style::plain;
  body.text = capped.text;
  body.truncated = capped.truncated;
  return body;
}

std::optional<ToolCallBody> cappedPlain(const PaseoJsonObject& detail, std::string_view key) {
  const std::string* text = PaseoRawJSON::stringAt(detail, key);
  if (!text) return std::nullopt;
  const auto capped = ToolCallBody::cappedLines(*text);
  if (!capped) return std::nullopt;
  return plainBody(*capped);
}

// The patch of a completed edit from its metadata, for `filePath` alone.
std::optional<CappedText> editPatch(const PaseoJsonObject* metadata, const std::string& filePath) {
  if (filePath.empty() || !metadata) return std::nullopt;
  const PaseoJsonObject* fileDiff = PaseoRawJSON::objectAt(*metadata, "filediff");
  const std::string* file = fileDiff ? PaseoRawJSON::stringAt(*fileDiff, "file") : nullptr;
  // The metadata must name the very file the detail names; otherwise its patch could be shown
  // under the wrong path.
  if (!file || *file != filePath) return std::nullopt;
  const std::string* diff = PaseoRawJSON::stringAt(*metadata, "diff");
  if (!diff) return std::nullopt;
  // Line endings are unified first, because the searches below look for "\n" directly before a
  // marker.
  const std::string text = replaceAll(*diff, "\r\n", "\n");
  std::string_view hunks;
  if (text.starts_with("@@ ")) {
    hunks = text;
  } else {
    // Skips the file header. In "--- a\n+++ b\n@@ -1 +1 @@" the match is at 11, the newline, so
    // the hunks start at 12, on "@@". The first test covers a text that has no header, where no
    // newline precedes the marker.
    const std::size_t header = text.find("\n@@ ");
    if (header == std::string::npos) return std::nullopt;
    hunks = std::string_view(text).substr(header + 1);
  }
  if (hunks.find("\nIndex: ") != std::string_view::npos || hunks.find("\ndiff --git ") != std::string_view::npos) {
    return std::nullopt;  // a patch of several files
  }
  auto capped = ToolCallBody::cappedDiff(hunks);
  if (!capped) return std::nullopt;
  // Truncation can happen twice, at the sender and in cappedDiff, and either one marks the body.
  capped->truncated = capped->truncated || PaseoRawJSON::boolAt(*metadata, "truncated") == true;
  return capped;
}

// Tries three sources in falling order of detail: the unified diff in the detail, the patch in the
// metadata, then the old and new strings. The first two give a diff body, the last a replacement
// body with the old text in `text` and the new in `secondary`. A null editMetadata simply skips
// the second source.
std::optional<ToolCallBody> editBody(const PaseoJsonObject& detail, const PaseoJsonObject* editMetadata) {
  const std::string* unified = PaseoRawJSON::stringAt(detail, "unifiedDiff");
  if (auto capped = ToolCallBody::cappedDiff(unified ? std::string_view(*unified) : std::string_view())) {
    ToolCallBody body;
    body.style = ToolCallBody::Style::diff;
    body.text = std::move(capped->text);
    body.truncated = capped->truncated;
    return body;
  }
  if (auto patch = editPatch(editMetadata, stringOrEmpty(detail, "filePath"))) {
    ToolCallBody body;
    body.style = ToolCallBody::Style::diff;
    body.text = std::move(patch->text);
    body.truncated = patch->truncated;
    return body;
  }
  const auto before = ToolCallBody::cappedLines(stringOrEmpty(detail, "oldString"));
  const auto after = ToolCallBody::cappedLines(stringOrEmpty(detail, "newString"));
  // One side is enough. With just a new string, `text` stays empty and `secondary` holds the
  // addition.
  if (!before && !after) return std::nullopt;
  ToolCallBody body;
  body.style = ToolCallBody::Style::replacement;
  body.text = before ? before->text : std::string();
  if (after) body.secondary = after->text;
  body.truncated = (before && before->truncated) || (after && after->truncated);
  return body;
}

// Sources are tried in order and the next is read when cappedLines gives none for the one before,
// so file paths and web results are never mixed in one body. The counts come from the detail's own
// numbers and not from the lines shown, which may be capped.
std::optional<ToolCallBody> searchBody(const PaseoJsonObject& detail) {
  std::optional<CappedText> capped = ToolCallBody::cappedLines(stringOrEmpty(detail, "content"));
  if (!capped) capped = ToolCallBody::cappedLines(joined(stringList(PaseoRawJSON::memberAt(detail, "filePaths"))));
  if (!capped) capped = ToolCallBody::cappedLines(joined(webLines(PaseoRawJSON::memberAt(detail, "webResults"))));
  if (!capped) return std::nullopt;
  ToolCallBody body = plainBody(*capped);
  body.matchCount = wholeMember(detail, "numMatches");
  body.fileCount = wholeMember(detail, "numFiles");
  body.truncated = capped->truncated || PaseoRawJSON::boolAt(detail, "truncated") == true;
  return body;
}

std::optional<ToolCallBody> detailBody(const PaseoJsonObject* detail, const PaseoJsonObject* editMetadata) {
  if (!detail || detail->empty()) return std::nullopt;
  const std::string* type = PaseoRawJSON::stringAt(*detail, "type");
  if (!type) return std::nullopt;
  if (*type == "read") {
    auto body = cappedPlain(*detail, "content");
    if (body) {
      body->startLine = wholeMember(*detail, "offset");
      body->lineLimit = wholeMember(*detail, "limit");
    }
    return body;
  }
  if (*type == "write") return cappedPlain(*detail, "content");
  if (*type == "shell") return cappedPlain(*detail, "output");
  if (*type == "plain_text" || *type == "plan") return cappedPlain(*detail, "text");
  if (*type == "edit") return editBody(*detail, editMetadata);
  if (*type == "search") return searchBody(*detail);
  // Types with a summary but no body, such as "fetch" and "sub_agent", end here.
  return std::nullopt;
}

// Takes the status as sent, not the default that parse fills in: an item without a status counts
// as completed elsewhere but gets no exit code. A shell call in another state gives none even if
// the member is present.
std::optional<std::int64_t> shellExitCode(const PaseoJsonObject* detail, const std::string* rawStatus) {
  if (!detail || !rawStatus || (*rawStatus != "completed" && *rawStatus != "failed")) return std::nullopt;
  const std::string* type = PaseoRawJSON::stringAt(*detail, "type");
  if (!type || *type != "shell") return std::nullopt;
  return PaseoRawJSON::integralAt(*detail, "exitCode");
}

std::optional<std::string> taskListSummary(const PaseoRawJSON* arguments) {
  if (!arguments) return std::nullopt;
  return domain::ToolTaskList::summary(arguments->plainValue());
}

}  // namespace

bool isNonToolType(std::string_view itemType) {
  static constexpr std::array<std::string_view, 5> kTypes = {"user_message", "assistant_message", "reasoning", "error",
                                                             "compaction"};
  for (const std::string_view type : kTypes) {
    if (type == itemType) return true;
  }
  return false;
}

std::optional<PaseoToolFact> parse(const PaseoJsonObject& item) {
  const std::string* itemType = PaseoRawJSON::stringAt(item, "type");
  // A task-list update is handled before the name lookup, under a fixed name and status, and its
  // call id stays empty. The items are wrapped in an object under "items" because
  // ToolTaskList::summary takes an arguments object. Without an items array the fact is still
  // returned, but has no summary.
  if (itemType && *itemType == "todo") {
    PaseoToolFact fact;
    fact.name = "todo_write";
    if (const PaseoRawJSON::Array* items = PaseoRawJSON::arrayAt(item, "items")) {
      support::Json arguments = support::Json::object();
      support::Json list = support::Json::array();
      for (const PaseoRawJSON& element : *items) list.push_back(element.plainValue());
      arguments["items"] = std::move(list);
      fact.summary = domain::ToolTaskList::summary(arguments);
    }
    fact.status = "completed";
    return fact;
  }
  if (itemType && isNonToolType(*itemType)) return std::nullopt;

  const PaseoJsonObject* detail = PaseoRawJSON::objectAt(item, "detail");
  const std::string* detailType = detail ? PaseoRawJSON::stringAt(*detail, "type") : nullptr;
  std::string name = domain::ToolCallPart::bareName(stringOrEmpty(item, "name"));
  // A nameless item borrows its detail type, so a detail of type "shell" becomes the tool "shell"
  // and "sub_agent" becomes "agent". The type "unknown" says nothing and is treated like a missing
  // one, which leaves the item without a fact.
  if (name.empty() && detailType && !detailType->empty() && *detailType != "unknown") {
    name = *detailType == "sub_agent" ? std::string("agent") : *detailType;
  }
  if (name.empty()) return std::nullopt;

  PaseoToolFact fact;
  fact.name = name;
  const std::string* rawStatus = PaseoRawJSON::stringAt(item, "status");
  fact.status = rawStatus ? *rawStatus : std::string("completed");

  // The error may be a plain string or an object with a "message"; both forms feed the same note.
  // The note is set for failed calls alone, so an error text on a completed call is dropped.
  std::optional<std::string> errorText = PaseoRawJSON::optionalStringAt(item, "error");
  if (!errorText) {
    if (const PaseoJsonObject* error = PaseoRawJSON::objectAt(item, "error")) {
      errorText = PaseoRawJSON::optionalStringAt(*error, "message");
    }
  }
  if (fact.status == "failed" && errorText) fact.note = oneLine(*errorText, kNoteCharacters);

  fact.callID = stringOrEmpty(item, "callId");
  const PaseoJsonObject* metadata = PaseoRawJSON::objectAt(item, "metadata");
  // Limits the id rewrite below to patch and shell calls. The shell case also asks for a
  // "tool_call" item with a shell detail, because the name alone may have been borrowed from the
  // detail type.
  const bool aliasedTool = name == "apply_patch" || (name == "shell" && itemType && *itemType == "tool_call" &&
                                                     detailType && *detailType == "shell");
  if (aliasedTool && fact.status == "failed" && metadata && PaseoRawJSON::boolAt(*metadata, "denied") == true) {
    const std::string* permission = PaseoRawJSON::stringAt(*metadata, "permissionRequestId");
    // The request id must equal the call id and something must follow the prefix. "permission-c7"
    // is kept as the alias and the call id becomes "c7"; a bare "permission-" stays as it is,
    // since cutting it would leave an empty id. The alias has to be copied before the cut.
    if (permission && *permission == fact.callID && fact.callID.starts_with(kPermissionPrefix) &&
        fact.callID.size() > kPermissionPrefix.size()) {
      fact.rawFileDenialAliasID = fact.callID;
      fact.callID = fact.callID.substr(kPermissionPrefix.size());
    }
  }

  // For task-list tools the summary comes from the call's input. If that gives none, detailSummary
  // is not tried as a fallback.
  if (domain::ToolTaskList::supports(name)) {
    fact.summary = taskListSummary(detail ? PaseoRawJSON::memberAt(*detail, "input") : nullptr);
  } else {
    fact.summary = detailSummary(detail);
  }
  // Metadata reaches editBody just for a completed "edit", so the patch of a failed or running
  // edit is not shown as if it had been applied. A missing status counts as completed here.
  const bool completedEdit = name == "edit" && fact.status == "completed";
  fact.body = detailBody(detail, completedEdit ? metadata : nullptr);
  fact.exitCode = shellExitCode(detail, rawStatus);
  if (detailType && *detailType == "shell") fact.shellCommand = PaseoRawJSON::optionalStringAt(*detail, "command");
  const bool toolCallItem = itemType && *itemType == "tool_call";
  // The approval needs an explicit "completed" status. A missing one leaves planApproved empty,
  // which is different from false.
  if (toolCallItem && name == "plan_approval" && detailType && *detailType == "plan" && rawStatus &&
      *rawStatus == "completed" && metadata) {
    fact.planApproved = PaseoRawJSON::boolAt(*metadata, "approved");
  }
  fact.isProviderSubagentTool = toolCallItem && detailType && *detailType == "sub_agent";
  return fact;
}

}  // namespace PaseoToolFacts

}  // namespace varn::paseo
