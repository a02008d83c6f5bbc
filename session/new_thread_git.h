#pragma once
// The parts of `NewThreadModel` that keep the git page of the draft's
// directory in order: the order of its reads with the change waiting to be
// read, what shows of them, and the page's expiry. Main-thread only, like
// their model.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "session/new_thread_member.h"
#include "session/new_thread_rules.h"
#include "support/uuid.h"

namespace varn::session {

// The order of the git reads of the draft's page: each read takes the next
// number, a manual reload stays the latest of its kind until the next one,
// and an answer applies only over the answers of older reads. Beside them,
// the change the host told of that waits to be read.
class NewThreadGitReads {
 public:
  struct Change {
    GitPageScope scope;
    support::Uuid connection;
    bool expired = false;  // the page's facts expired (else the host told of a change)
    bool waitsForChoices = false;
  };

  const std::optional<Change>& pending() const { return pending_; }
  void hold(Change change) { pending_ = std::move(change); }
  void dropPending() { pending_.reset(); }

  // An observation's read.
  std::uint64_t begin() { return ++next_; }
  // A manual reload's read.
  std::uint64_t beginManual() {
    latestManual_ = ++next_;
    return latestManual_;
  }
  bool isLatestManual(std::uint64_t read) const { return read == latestManual_; }
  // The answer of `read` is newer than every answer applied.
  bool isNewer(std::uint64_t read) const { return applied_ < read; }
  void applied(std::uint64_t read) { applied_ = read; }

 private:
  std::uint64_t next_ = 0;
  std::uint64_t applied_ = 0;
  std::uint64_t latestManual_ = 0;
  std::optional<Change> pending_;
};

// What shows of the git page's reads: the read the screen runs
// (`activeGitRead`) and the last one that failed (`failedGitRead`), each
// told on every write; whether the host refused a forced reload
// (`gitForceUnsupported`, told when it changes); and the connection the
// page's git facts were read over.
class NewThreadGitStatus {
 public:
  struct Active {
    support::Uuid id;
    GitPageScope scope;
  };
  struct Failed {
    GitPageScope scope;
    support::Uuid connection;
    GitRefreshFailure failure = GitRefreshFailure::noSource;
  };

  explicit NewThreadGitStatus(std::function<void(NewThreadMember)> publish) : publish_(std::move(publish)) {}

  const std::optional<Active>& active() const { return active_; }
  void beginRead(support::Uuid id, GitPageScope scope) {
    active_ = Active{id, std::move(scope)};
    publish_(NewThreadMember::activeGitRead);
  }
  // Only the end of the read running counts.
  void endRead(support::Uuid id) {
    if (!active_ || active_->id != id) return;
    active_.reset();
    publish_(NewThreadMember::activeGitRead);
  }

  const std::optional<Failed>& failed() const { return failed_; }
  void fail(Failed failure) {
    failed_ = std::move(failure);
    publish_(NewThreadMember::failedGitRead);
  }
  void clearFailure() {
    if (!failed_) return;
    failed_.reset();
    publish_(NewThreadMember::failedGitRead);
  }

  bool forceUnsupported() const { return forceUnsupported_; }
  void setForceUnsupported(bool value) {
    assignMember(forceUnsupported_, value, NewThreadMember::gitForceUnsupported, publish_);
  }

  const std::optional<support::Uuid>& readOver() const { return readOver_; }
  void setReadOver(std::optional<support::Uuid> connection) { readOver_ = std::move(connection); }

 private:
  const std::function<void(NewThreadMember)> publish_;
  std::optional<Active> active_;
  std::optional<Failed> failed_;
  bool forceUnsupported_ = false;
  std::optional<support::Uuid> readOver_;
};

// The expiry of the draft's git page: the epoch that ends an observation
// begun under other conditions (another directory, or the page no longer
// active), and the expiry parked where the host had nothing to read, until
// the host is reached again or over another connection.
class NewThreadGitExpiry {
 public:
  NewThreadGitExpiry() : epoch_(support::Uuid::random()) {}

  const support::Uuid& epoch() const { return epoch_; }
  bool isParked() const { return parked_.has_value(); }
  bool isParked(const GitPageScope& scope) const { return parked_ && parked_->scope == scope; }
  void park(GitPageScope scope, support::Uuid connection) { parked_ = Parked{std::move(scope), connection}; }
  void unpark() { parked_.reset(); }

  // Takes the conditions now: the draft's scope, whether the page is active
  // and the host can be read, and the connection. True when a parked expiry
  // is released to revalidate at once (the host back online, or over
  // another connection).
  bool update(const GitPageScope& scope, bool active, bool online, const std::optional<support::Uuid>& connection);

 private:
  struct Parked {
    GitPageScope scope;
    support::Uuid connection;
  };

  support::Uuid epoch_;
  std::optional<GitPageScope> scope_;
  bool wasActive_ = false;
  bool wasOnline_ = false;
  std::optional<Parked> parked_;
};

}  // namespace varn::session
