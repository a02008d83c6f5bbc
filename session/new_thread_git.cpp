/*
 * Compares the conditions of each call with those of the last, to renew the epoch and to drop or
 * release a parked expiry.
 */
#include "session/new_thread_git.h"

namespace varn::session {

bool NewThreadGitExpiry::update(const GitPageScope& scope, bool active, bool online,
                                const std::optional<support::Uuid>& connection) {
  if (scope_ != scope || (wasActive_ && !active)) epoch_ = support::Uuid::random();
  scope_ = scope;
  bool released = false;
  if (parked_) {
    if (parked_->scope != scope) {
      parked_.reset();
    } else if (online && !(wasOnline_ && connection == std::optional(parked_->connection))) {
      parked_.reset();
      released = true;
    }
  }
  wasActive_ = active;
  wasOnline_ = online;
  return released;
}

}  // namespace varn::session
