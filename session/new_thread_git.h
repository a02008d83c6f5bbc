#pragma once
// Two parts of `NewThreadModel` that keep the git page of the draft's
// directory in order: the order of its reads, and its expiry. Main-thread
// only, like their model.

#include <cstdint>
#include <optional>

#include "session/new_thread_rules.h"
#include "support/uuid.h"

namespace varn::session {

// The order of the git reads of the draft's page: each read takes the next
// number, a manual reload stays the latest of its kind until the next one,
// and an answer applies only over the answers of older reads.
class NewThreadGitReads {
 public:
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
