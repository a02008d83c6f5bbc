#pragma once
// A thread creation started at most once per (scope, operation id): the
// first request reserves the creation execution fence with its bytes and
// only that request starts the creation; a repeat of the same bytes asks the
// source how far it got and looks the creation up, starting it only when the
// host says it never saw it and may be started again safely; other bytes
// under the same operation id are refused "operation-conflict". The HTTPS
// operation road and the peer path create through this one function.
//
// Errors of the fence and the source become results through
// `CreationRequests::creationResultFailure` (no remote id); a cancellation
// passes to the caller, who knows what an interrupted creation answers.

#include <functional>
#include <string>

#include "domain/thread_creation_status.h"
#include "support/bytes.h"
#include "support/task.h"

namespace varn::connector {

class CreationExecutionFence;
class CreationSourcing;

struct FencedCreation {
  CreationExecutionFence& fence;
  CreationSourcing& source;
  std::string scope;
  std::string operationID;  // the id the source knows the creation by
  support::Bytes payload;   // what the fence binds the operation id to
  // Asked right before a start (after the task's own cancellation): false
  // answers `unknown` and starts nothing, the fence staying reserved.
  std::function<bool()> mayStart;
  // Starts the creation on the source.
  std::function<support::Task<domain::HostCreationResult>()> start;
};

support::Task<domain::HostCreationResult> createUnderFence(FencedCreation creation);

}  // namespace varn::connector
