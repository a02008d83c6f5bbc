#pragma once
// How the dispatcher reads one reply of the push worker (the rules are in
// worker_push_dispatcher.h): a plain function over the status and the body,
// so that its reading of outside bytes can be checked apart from the HTTPS
// round trip and the retry loop.

#include <string>

#include "connector/push/worker_push_dispatcher.h"
#include "support/bytes.h"

namespace varn::connector::push_detail {

struct WorkerReplyOutcome {
  // `workerResult`: a 2xx answer with a deliverable result, in `result`.
  // `staleCapability`: a 401 refusing the capability, with `reason`.
  // `eventStale`: a non-2xx "event_stale"; `transient`: anything else.
  enum class Kind { workerResult, staleCapability, eventStale, transient } kind = Kind::transient;
  std::string result;
  PushStaleReason reason = PushStaleReason::tokenDisabled;
  friend bool operator==(const WorkerReplyOutcome&, const WorkerReplyOutcome&);
};

// Any status and any bytes: never throws.
WorkerReplyOutcome classifyWorkerReply(int status, const support::Bytes& body);

}  // namespace varn::connector::push_detail
