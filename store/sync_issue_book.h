#pragma once
// Sync issues of the conversation store. A refused merge or ingest leaves
// a `TranscriptSyncError` code, filed under one of these keys:
//
//   a message id, an agent id, "directory", "record:<record id>",
//   "persistence" or "wire-input"
//
// The book publishes them as a list of `SynchronizationIssue` values and
// sums them up in one code.
//
// Adding an issue asks for publication at once; removals are published by
// the next `publishSyncIssueSummaryIfNeeded`. The book changes only itself and
// answers what the store must publish; it never fails. Not thread-safe: the
// store keeps it on its own strand.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/chat_message.h"
#include "domain/synchronization_issue.h"
#include "domain/value_semantics.h"
#include "store/domain_vocabulary.h"
#include "store/message_list.h"

namespace varn::store {

class SyncIssueBook {
 public:
  struct Entry {
    TranscriptSyncError issue = TranscriptSyncError::identityConflict;
    std::optional<std::string> agent;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // Stores the code under the key (replacing another code there). True when
  // anything changed: publish `syncIssuesChanged` with `syncIssues()`. The
  // caller marks an open change batch as rejected in either case.
  bool remember(TranscriptSyncError code, std::string_view key, const std::optional<std::string>& agent);
  // Drops the entry under the key; true when there was one. The removal is
  // published by the next `publishSyncIssueSummaryIfNeeded`.
  bool forget(std::string_view key);
  // Drops every entry whose key, or whose agent, is one of `agents`.
  void clearIssues(const TextSet& agents);
  // Agents whose messages (in list order, positioned ones only) switch from
  // one position scope to another and that hold no `orderUnavailable` under
  // their id yet, in the order found; the store remembers `orderUnavailable`
  // with each as key and agent.
  std::vector<std::string> scopeGaps(const MessageList& messages) const;
  // When removals are unpublished: refreshes the list and the summary and
  // answers true (publish `syncIssuesChanged` with `syncIssues()`).
  bool publishSyncIssueSummaryIfNeeded();

  const TextMap<Entry>& issueByKey() const { return issueByKey_; }
  const std::vector<SynchronizationIssue>& syncIssues() const { return syncIssues_; }
  // The code of the last remembered issue, or of one remaining after removals.
  std::optional<TranscriptSyncError> syncIssue() const { return syncIssue_; }
  bool syncIssueDirty() const { return syncIssueDirty_; }

  friend bool operator==(const SyncIssueBook&, const SyncIssueBook&) = default;

 private:
  void republishSyncIssues();

  TextMap<Entry> issueByKey_;
  std::vector<SynchronizationIssue> syncIssues_;
  std::optional<TranscriptSyncError> syncIssue_;
  bool syncIssueDirty_ = false;
};

}  // namespace varn::store
