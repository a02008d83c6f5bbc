/*
 * Builds the connector's replies about panes and git as bytes ready to send. Pane replies nest
 * their content under "result" with an "availability" word, while git replies lay theirs beside
 * "ok" and "operationID"; both kinds end in `downlinkEnvelope`, which gets the ecosystem and the
 * reply's kind. The two transcript and directory functions take another path: they encode the
 * value itself, with no envelope, and answer with an empty list when encoding fails. Nothing is
 * kept between calls.
 */
#include <utility>

#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_json.h"
#include "connector/model/data_plane_replies.h"
#include "git/git_branch_checks.h"
#include "support/json_codec.h"

namespace varn::connector::DataPlaneCodec {

using detail::Json;

namespace {

// Stands in when a caller reports unavailability without a reason, so "reason" is present in each
// unavailable result.
constexpr std::string_view kUnknownReason = "unknown";

// The caller adds its own keys next to "availability"; `encodePaneSendText` has none to add and
// sends this as it is.
Json availableResult() {
  Json result = Json::object();
  result["availability"] = "ok";
  return result;
}

// Only a missing reason becomes "unknown"; an empty text is a given reason and is sent as "".
Json unavailableResult(const std::optional<std::string>& reason) {
  Json result = Json::object();
  result["availability"] = "unavailable";
  result["reason"] = reason ? *reason : std::string(kUnknownReason);
  return result;
}

// `result` is taken by value and moved on, so a long pane text already copied into the JSON is not
// copied again here.
support::Bytes paneReply(std::string_view kind, std::string_view requestID, Json result, Ecosystem eco) {
  Json extras = Json::object();
  extras["requestID"] = std::string(requestID);
  extras["result"] = std::move(result);
  return downlinkEnvelope(eco, kind, std::move(extras));
}

// "gitDiffResponse" and "gitBranchCatalogResponse" share their frame.
support::Bytes gitReply(std::string_view kind, std::string_view operationID, bool ok, Json extras, Ecosystem eco) {
  // Set after the caller's extras are filled, so these two keys win over the same names in
  // `extras`.
  extras["operationID"] = std::string(operationID);
  extras["ok"] = ok;
  return downlinkEnvelope(eco, kind, std::move(extras));
}

// A failed git reply carries just this code beside "ok" and "operationID", with no partial data.
Json codeExtras(std::string_view code) {
  Json extras = Json::object();
  extras["code"] = std::string(code);
  return extras;
}

// Shared by both stream functions, so dates in transcripts and directories take the same ISO 8601
// form.
const support::JsonOptions kStreamJson{.dateForm = support::DateForm::iso8601};

// Gives one payload or none, never more. A caller that loops over the result therefore sends
// nothing for a value that can't be encoded, and gets no error to handle.
template <class Value>
std::vector<support::Bytes> streamPayloads(const Value& value) {
  try {
    std::vector<support::Bytes> payloads;
    payloads.push_back(detail::writeBytes(support::encodeJson(value, kStreamJson)));
    return payloads;
  } catch (const support::Error&) {
    // Only the support library's own errors end here; others, such as running out of memory, still
    // reach the caller.
    return {};
  }
}

}  // namespace

// Whether `panes` holds a value decides the form of the reply. An empty list is still a success,
// {"availability":"ok","panes":[]}, and `unavailableReason` is read only when there is no list at
// all.
support::Bytes encodePaneList(const std::optional<std::vector<domain::HerdrPaneListing>>& panes,
                              const std::optional<std::string>& unavailableReason, std::string_view requestID,
                              Ecosystem eco) {
  if (!panes) return paneReply("paneListResponse", requestID, unavailableResult(unavailableReason), eco);
  Json list = Json::array();
  for (const auto& pane : *panes) {
    Json object = Json::object();
    object["agentID"] = pane.agentID;
    object["paneID"] = pane.paneID;
    object["title"] = pane.title;
    list.push_back(std::move(object));
  }
  Json result = availableResult();
  result["panes"] = std::move(list);
  return paneReply("paneListResponse", requestID, std::move(result), eco);
}

// Follows the same rule as `encodePaneList`: an empty text means a readable, blank pane and goes
// out as "ok" with "text":"".
support::Bytes encodePaneRead(const std::optional<std::string>& text,
                              const std::optional<std::string>& unavailableReason, std::string_view requestID,
                              Ecosystem eco) {
  if (!text) return paneReply("paneReadResponse", requestID, unavailableResult(unavailableReason), eco);
  Json result = availableResult();
  result["text"] = *text;
  return paneReply("paneReadResponse", requestID, std::move(result), eco);
}

// Sending yields no data, so here the reason itself decides: none means the text was sent, and any
// value, even an empty one, makes the reply unavailable.
support::Bytes encodePaneSendText(const std::optional<std::string>& unavailableReason, std::string_view requestID,
                                  Ecosystem eco) {
  return paneReply("paneSendTextResponse", requestID,
                   unavailableReason ? unavailableResult(unavailableReason) : availableResult(), eco);
}

bool operator==(const GitDiffFileStatWire& a, const GitDiffFileStatWire& b) = default;
bool operator==(const GitDiffSummaryWire& a, const GitDiffSummaryWire& b) = default;
bool operator==(const GitDiffFileContentWire& a, const GitDiffFileContentWire& b) = default;

// Returns the bare object, without a frame; `encodeGitDiffSummary` puts it under "summary".
Json gitDiffSummaryObject(const GitDiffSummaryWire& summary) {
  Json files = Json::array();
  for (const auto& file : summary.files) {
    Json object = Json::object();
    object["path"] = file.path;
    // Optional fields are left out rather than written as null or 0. A reader can so tell
    // "additions":0, a known count of zero, from a file whose count is not known.
    if (file.renameFrom) object["renameFrom"] = *file.renameFrom;
    if (file.additions) object["additions"] = *file.additions;
    if (file.deletions) object["deletions"] = *file.deletions;
    object["isBinary"] = file.isBinary;
    object["viewable"] = file.viewable;
    files.push_back(std::move(object));
  }
  Json object = Json::object();
  object["baseRef"] = summary.baseRef;
  object["rangeArgument"] = summary.rangeArgument;
  object["files"] = std::move(files);
  // The totals are copied from the summary, not added up from the files, so the caller must keep
  // them in step with the list.
  object["totalAdditions"] = summary.totalAdditions;
  object["totalDeletions"] = summary.totalDeletions;
  return object;
}

// Summary, single file and failure share the kind "gitDiffResponse"; a reader tells them apart by
// "ok" and by which of "summary", "file" or "code" is there.
support::Bytes encodeGitDiffSummary(const GitDiffSummaryWire& summary, std::string_view operationID, Ecosystem eco) {
  Json extras = Json::object();
  extras["summary"] = gitDiffSummaryObject(summary);
  return gitReply("gitDiffResponse", operationID, true, std::move(extras), eco);
}

support::Bytes encodeGitDiffFile(const GitDiffFileContentWire& file, std::string_view operationID, Ecosystem eco) {
  Json object = Json::object();
  object["path"] = file.path;
  object["unifiedText"] = file.unifiedText;
  object["truncated"] = file.truncated;
  Json extras = Json::object();
  extras["file"] = std::move(object);
  return gitReply("gitDiffResponse", operationID, true, std::move(extras), eco);
}

support::Bytes encodeGitDiffFailure(GitDiffFailureCode code, std::string_view operationID, Ecosystem eco) {
  return gitReply("gitDiffResponse", operationID, false, codeExtras(support::rawValue(code)), eco);
}

// Unlike a diff summary, the catalog's fields lie directly beside "ok". The reply says "ok":true
// whatever `isWorkTree` holds, so "isGit":false is a successful answer and not a failure.
support::Bytes encodeGitBranchCatalog(const GitBranchCatalogWire& catalog, std::string_view operationID,
                                      Ecosystem eco) {
  Json branches = Json::array();
  for (const auto& branch : catalog.branches) {
    Json object = Json::object();
    object["fullName"] = branch.fullName;
    object["shortName"] = branch.shortName;
    object["isRemote"] = branch.isRemote;
    object["occupied"] = branch.occupied;
    branches.push_back(std::move(object));
  }
  Json extras = Json::object();
  extras["isGit"] = catalog.isWorkTree;
  extras["truncated"] = catalog.truncated;
  extras["branches"] = std::move(branches);
  // Left out when no default branch is known; readers must not expect the key.
  if (catalog.defaultBranchFullName) extras["defaultBranchFullName"] = *catalog.defaultBranchFullName;
  return gitReply("gitBranchCatalogResponse", operationID, true, std::move(extras), eco);
}

support::Bytes encodeGitBranchCatalogFailure(GitBranchCatalogFailureCode code, std::string_view operationID,
                                             Ecosystem eco) {
  return gitReply("gitBranchCatalogResponse", operationID, false, codeExtras(support::rawValue(code)), eco);
}

std::vector<support::Bytes> hostTranscriptPayloads(const domain::HostTranscriptEvent& event) {
  return streamPayloads(event);
}

std::vector<support::Bytes> hostDirectoryPayloads(const domain::HostConversationDirectory& directory) {
  return streamPayloads(directory);
}

}  // namespace varn::connector::DataPlaneCodec
