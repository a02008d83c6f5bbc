#pragma once
// Older history of one conversation, read page by page, newest first.
//
// Two cursors travel here and are never mixed: `TimelineCursor` is the page
// producer's own opaque position (`nextOlder`), handed back to the same
// producer; the remote cursor is the host's continuation text, carried in
// `HistoryAvailability` `more` and given back in `HistoryRequest::remoteCursor`.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "domain/chat_message.h"
#include "domain/transcript_vocabulary.h"
#include "domain/value_semantics.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"

namespace varn::domain {

// A request for one page of messages older than what the requester holds;
// none of the anchors asks for the newest page. No JSON form of its own, no
// defaults and no bounds: each source bounds `limit` itself.
struct HistoryRequest {
  std::string agentID;
  std::optional<std::string> beforeMessageID;
  std::optional<TranscriptCoordinate> beforePosition;
  std::optional<std::string> remoteCursor;
  std::int64_t limit = 0;

  friend bool operator==(const HistoryRequest& a, const HistoryRequest& b);
  template <class S = HistoryRequest>
  static auto valueFields() {
    return support::FieldTable{support::field("agentID", &S::agentID), support::field("beforeMessageID", &S::beforeMessageID),
                               support::field("beforePosition", &S::beforePosition),
                               support::field("remoteCursor", &S::remoteCursor), support::field("limit", &S::limit)};
  }
};

struct TimelineCursor {
  std::string opaque;  // compared, hashed and handed back; never interpreted
  friend bool operator==(const TimelineCursor& a, const TimelineCursor& b);
  template <class Self = TimelineCursor>
  static auto jsonFields() { return support::FieldTable{support::field("opaque", &Self::opaque)}; }
};

namespace availability {
struct More {
  static constexpr std::string_view kCaseName = "more";
  std::string remoteCursor;
  template <class Self = More>
  static auto jsonFields() { return support::FieldTable{support::field("remoteCursor", &Self::remoteCursor)}; }
  friend bool operator==(const More&, const More&) = default;
};
struct Exhausted {
  static constexpr std::string_view kCaseName = "exhausted";
  friend bool operator==(const Exhausted&, const Exhausted&) = default;
};
struct Unavailable {
  static constexpr std::string_view kCaseName = "unavailable";
  TranscriptSyncError reason = TranscriptSyncError::staleRead;
  template <class Self = Unavailable>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::reason)}; }
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};
}  // namespace availability

// Whether history older than a page exists on the host.
using HistoryAvailability = std::variant<availability::More, availability::Exhausted, availability::Unavailable>;

struct HistoryPage {
  std::vector<ChatMessage> messages;
  std::optional<TimelineCursor> nextOlder;
  std::optional<TranscriptSyncError> issue;  // a page may carry an issue and messages together
  HistoryAvailability availability = availability::Exhausted{};

  friend bool operator==(const HistoryPage& a, const HistoryPage& b);
  template <class S = HistoryPage>
  static auto jsonFields() {
    return support::FieldTable{support::field("messages", &S::messages), support::field("nextOlder", &S::nextOlder),
                               support::field("issue", &S::issue), support::field("availability", &S::availability)};
  }
};

support::Json varnToJson(const HistoryPage& value, const support::JsonOptions& options);
void varnFromJson(const support::Json& json, HistoryPage& value, const support::JsonOptions& options);

// What a failed history read tells the reader: the failure's own
// `TranscriptSyncError`, else `staleRead` (a read that could not be trusted).
TranscriptSyncError syncIssueOfFailedRead(const std::exception_ptr& failure);

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::TimelineCursor)
