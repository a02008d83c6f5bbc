/*
 * Gives a history page its JSON form through its field table, and reduces the exception of a
 * failed read to one sync issue.
 */
#include "domain/history_page.h"

#include "support/error.h"
#include "support/json_codec.h"

namespace varn::domain {

support::Json varnToJson(const HistoryPage& value, const support::JsonOptions& options) {
  return support::encodeFields(value, options);
}

void varnFromJson(const support::Json& json, HistoryPage& value, const support::JsonOptions& options) {
  support::decodeFields(json, value, options);
}

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(HistoryRequest)
VARN_DOMAIN_DEFINE_EQUALS(TimelineCursor)
VARN_DOMAIN_DEFINE_EQUALS(HistoryPage)

TranscriptSyncError syncIssueOfFailedRead(const std::exception_ptr& failure) {
  try {
    // The exception can only be examined by throwing it again, so `failure` must not be null.
    std::rethrow_exception(failure);
  } catch (const support::Error& error) {
    // An error holding another kind of code falls through to the default below.
    if (const auto code = error.as<TranscriptSyncError>()) return *code;
  } catch (...) {
  }
  return TranscriptSyncError::staleRead;
}

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::TimelineCursor)
