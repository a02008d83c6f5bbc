#pragma once
// What the connector sends devices as replies and notices: receipts of
// commands; results, status and cancels of thread creation; catalogs of
// threads; pages of history; the organisation-state snapshot; outcomes of
// provisioning; the push acknowledgement; authentication requests and
// cancels; herdr pane replies, git diff and branch catalog replies, and the
// payloads of the host transcript and conversation directory streams.
//
// Enveloped replies go through `downlinkEnvelope` ("v" 2, "eco", "kind" and
// the reply's keys); a few self-built replies carry "v" 1 or no "eco", as
// each function says: those differences are part of the wire. Compact JSON,
// keys sorted, dates ISO 8601 UTC without fractions. Byte tables in
// connector/model/WIRE.md.
//
// Stateless functions, safe on any thread. They throw the JSON writer's error
// (a non-finite number) unless marked noexcept, in which case they return
// empty bytes instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connector/model/device_request.h"
#include "connector/model/ecosystem.h"
#include "connector/model/org_state_entry.h"
#include "connector/model/thread_catalog_facts_wire.h"
#include "domain/domain_command.h"
#include "domain/git_branch_name_rule.h"
#include "domain/history_page.h"
#include "domain/host_conversation_directory.h"
#include "domain/host_transcript.h"
#include "domain/thread_creation_status.h"
#include "support/bytes.h"
#include "support/date.h"
#include "support/json_fwd.h"

namespace varn::git::GitBranchCatalogQuery {
struct Facts;  // git/git_branch_checks.h
}  // namespace varn::git::GitBranchCatalogQuery

namespace varn::connector::DataPlaneCodec {

// --- receipts, creation, catalogs, history --------------------------------------------------

// "commandReceipt": "commandID", "state", "submittedAt", "resolvedAt" (null
// when there is none; the key is always written).
support::Bytes encodeReceipt(std::string_view commandID, domain::ReceiptState state, support::Date submittedAt,
                             std::optional<support::Date> resolvedAt, Ecosystem eco);

// "threadCreateResult": "operationID", "result" (`resultObject`).
support::Bytes encodeCreateResult(const domain::HostCreationResult& result, std::string_view operationID,
                                  Ecosystem eco);

// "threadCreationStatusResponse": "operationID" (the status's), "status" (the
// status in its own JSON form).
support::Bytes encodeCreationStatus(const domain::ThreadCreationStatus& status, Ecosystem eco);

// "threadCancelResult": "operationID", "result" ("unsupported", "canceled",
// "rejected" or "unknown").
support::Bytes encodeCancellation(domain::HostCreationCancellationResult result, std::string_view operationID,
                                  Ecosystem eco);

// "threadCatalogResponse": "requestID", "catalog" (`catalogObject`).
support::Bytes encodeCatalog(const ThreadCatalogFactsWire& catalog, std::string_view requestID, Ecosystem eco);

// "historyPageResponse": "requestID", "page": {"messages": [...],
// "availability": {"case":"more","remoteCursor"} | {"case":"unavailable",
// "reason"} | {"case":"exhausted"}, "nextOlderOpaque" and "issue" when present}.
support::Bytes encodeHistoryPage(const domain::HistoryPage& page, std::string_view requestID, Ecosystem eco);

// {"case":"pending"|"created"|"failed"|"unknown", ...}: "remoteID" (pending,
// unknown), "key" {"agentID","hostID"}, "resourceID", "resolvedCommit"
// (created), "code", "resourceID" (failed); absent values left out.
support::Json resultObject(const domain::HostCreationResult& result);

// {"directories","directoryEntries" (only with an entry list),"machines"}.
support::Json catalogObject(const ThreadCatalogFactsWire& catalog);

// Self-built: {"entries":[...],"kind":"orgStateSnapshot","v":2}, no "eco".
support::Bytes encodeOrgStateSnapshot(const std::vector<OrgStateEntry>& entries);

// Self-built: {"detail":<text or null>,"eco","kind":"provisioningResult","outcome","v":1}.
support::Bytes encodeProvisioningResult(std::string_view eco, std::string_view outcome,
                                        const std::optional<std::string>& detailText);

// Self-built: {"kind":"pushCapabilityAck","v":2,"version"}, no "eco".
support::Bytes encodePushAck(std::int64_t version);

// Self-built: {"eco","kind":"authRequest","request":{"case":"happyAccountLink",
// "deepLink"},"requestID","v":2}; "eco" exactly as given.
support::Bytes encodeAuthRequest(std::string_view requestID, std::string_view eco,
                                 std::string_view deepLink) noexcept;

// As above with "request": {"baseURL","case":"opencodeCredential"}.
support::Bytes encodeAuthRequestOpencodeCredential(std::string_view requestID, std::string_view eco,
                                                   std::string_view baseURL) noexcept;

// Self-built: {"kind":"authCancel","reason","requestID","v":1}, no "eco".
support::Bytes encodeAuthCancel(std::string_view requestID, std::string_view reason) noexcept;

// --- herdr panes ------------------------------------------------------------------------

// "paneListResponse": "requestID", "result": {"availability":"ok","panes":
// [{"agentID","paneID","title"}]} when a list is given (even empty), else
// {"availability":"unavailable","reason": the reason or "unknown"}.
support::Bytes encodePaneList(const std::optional<std::vector<domain::HerdrPaneListing>>& panes,
                              const std::optional<std::string>& unavailableReason, std::string_view requestID,
                              Ecosystem eco);

// "paneReadResponse": {"availability":"ok","text"} when a text is given, else
// unavailable as above.
support::Bytes encodePaneRead(const std::optional<std::string>& text,
                              const std::optional<std::string>& unavailableReason, std::string_view requestID,
                              Ecosystem eco);

// "paneSendTextResponse": unavailable with the reason when one is given, else
// {"availability":"ok"}.
support::Bytes encodePaneSendText(const std::optional<std::string>& unavailableReason, std::string_view requestID,
                                  Ecosystem eco);

// --- git ----------------------------------------------------------------------------------

struct GitDiffFileStatWire {
  std::string path;
  std::optional<std::string> renameFrom;  // the previous path of a moved file
  std::optional<std::int64_t> additions;
  std::optional<std::int64_t> deletions;
  bool isBinary = false;
  bool viewable = false;
  friend bool operator==(const GitDiffFileStatWire& a, const GitDiffFileStatWire& b);
};

struct GitDiffSummaryWire {
  std::string baseRef;
  std::string rangeArgument;
  std::vector<GitDiffFileStatWire> files;
  std::int64_t totalAdditions = 0;
  std::int64_t totalDeletions = 0;
  friend bool operator==(const GitDiffSummaryWire& a, const GitDiffSummaryWire& b);
};

struct GitDiffFileContentWire {
  std::string path;
  std::string unifiedText;  // the unified diff of one file
  bool truncated = false;
  friend bool operator==(const GitDiffFileContentWire& a, const GitDiffFileContentWire& b);
};

// A directory's branch catalog as the reply carries it: the git services'
// catalog facts themselves (git/git_branch_checks.h; `isWorkTree` is written
// as "isGit"), so the engine hands over what it loaded without copying.
using GitBranchCatalogWire = git::GitBranchCatalogQuery::Facts;

// {"baseRef","files","rangeArgument","totalAdditions","totalDeletions"}; each
// file {"isBinary","path","viewable"} and "renameFrom", "additions",
// "deletions" only when present.
support::Json gitDiffSummaryObject(const GitDiffSummaryWire& summary);

// "gitDiffResponse" with "operationID", "ok": true and "summary"; or "file";
// or "ok": false and "code".
support::Bytes encodeGitDiffSummary(const GitDiffSummaryWire& summary, std::string_view operationID, Ecosystem eco);
support::Bytes encodeGitDiffFile(const GitDiffFileContentWire& file, std::string_view operationID, Ecosystem eco);
support::Bytes encodeGitDiffFailure(GitDiffFailureCode code, std::string_view operationID, Ecosystem eco);

// "gitBranchCatalogResponse" with "operationID", "ok": true, "isGit",
// "truncated", "branches" and "defaultBranchFullName" when known; or "ok":
// false and "code".
support::Bytes encodeGitBranchCatalog(const GitBranchCatalogWire& catalog, std::string_view operationID,
                                      Ecosystem eco);
support::Bytes encodeGitBranchCatalogFailure(GitBranchCatalogFailureCode code, std::string_view operationID,
                                             Ecosystem eco);

// --- stream payloads ---------------------------------------------------------------------

// One payload per value, in the value's own JSON form with ISO 8601 dates; a
// value that cannot be written gives no payload.
std::vector<support::Bytes> hostTranscriptPayloads(const domain::HostTranscriptEvent& event);
std::vector<support::Bytes> hostDirectoryPayloads(const domain::HostConversationDirectory& directory);

}  // namespace varn::connector::DataPlaneCodec
