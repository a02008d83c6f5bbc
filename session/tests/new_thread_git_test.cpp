/*
 * Checks three small pieces of bookkeeping around git reads on the new thread page: when a parked
 * expiry is let go, which of several overlapping answers may still be applied, and what observers
 * are told. None of them needs an executor or a host, so each test drives the object by plain
 * calls and compares its state after them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "session/new_thread_git.h"

namespace new_thread_git_test {

using namespace varn;
using namespace varn::session;

// Host, ecosystem and machine are fixed, so scopes differ by directory alone.
GitPageScope scope(std::string directory) { return GitPageScope{"h", "paseo", "m", std::move(directory)}; }

TEST(NewThreadGitExpiry, AParkedExpiryWaitsForTheHostOrAnotherConnection) {
  const support::Uuid first = support::Uuid::random();
  const support::Uuid second = support::Uuid::random();
  struct Case {
    const char* name;
    bool parked;
    bool wasOnline;  // before; the page was active exactly while online
    GitPageScope scope;
    bool active;
    bool online;
    support::Uuid connection;
    bool released;
    bool staysParked;
    bool newEpoch;
  };
  // Coming back online or changing the connection releases the parked expiry and keeps the epoch.
  // Going offline keeps it parked but starts a new epoch, and another directory drops it without a
  // release.
  const Case cases[] = {
      {"nothing changed", true, true, scope("/a"), true, true, first, false, true, false},
      {"back online", true, false, scope("/a"), true, true, first, true, false, false},
      {"another connection", true, true, scope("/a"), true, true, second, true, false, false},
      {"gone offline", true, true, scope("/a"), false, false, first, false, true, true},
      {"another directory", true, true, scope("/b"), true, true, first, false, false, true},
      {"nothing parked", false, true, scope("/a"), true, true, second, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewThreadGitExpiry expiry;
    // Sets the earlier state from which the case's update is a change; parking and the epoch are
    // taken after it.
    expiry.update(scope("/a"), c.wasOnline, c.wasOnline, first);
    if (c.parked) expiry.park(scope("/a"), first);
    const support::Uuid epoch = expiry.epoch();
    EXPECT_EQ(expiry.update(c.scope, c.active, c.online, c.connection), c.released);
    EXPECT_EQ(expiry.isParked(), c.staysParked);
    EXPECT_EQ(expiry.isParked(c.scope), c.staysParked);
    EXPECT_EQ(expiry.epoch() != epoch, c.newEpoch);
  }
}

TEST(NewThreadGitReads, AnAnswerAppliesOnlyOverOlderOnes) {
  NewThreadGitReads reads;
  const std::uint64_t observed = reads.begin();
  const std::uint64_t older = reads.beginManual();
  const std::uint64_t newer = reads.beginManual();
  EXPECT_FALSE(reads.isLatestManual(older));
  EXPECT_TRUE(reads.isLatestManual(newer));
  EXPECT_TRUE(reads.isNewer(observed));
  // Applying the newest read closes off everything begun up to it, itself included, so a late
  // answer cannot replace it. A read begun afterwards is newer again.
  reads.applied(newer);
  EXPECT_FALSE(reads.isNewer(observed));
  EXPECT_FALSE(reads.isNewer(older));
  EXPECT_FALSE(reads.isNewer(newer));
  EXPECT_TRUE(reads.isNewer(reads.begin()));
  EXPECT_TRUE(reads.isLatestManual(newer));  // an observation is no manual reload
}

TEST(NewThreadGitStatus, TellsEachReadAndFailureAndOnlyTheRunningReadsEnd) {
  std::vector<NewThreadMember> told;
  NewThreadGitStatus status([&](NewThreadMember member) { told.push_back(member); });
  const support::Uuid running = support::Uuid::random();
  status.beginRead(running, scope("/a"));
  status.endRead(support::Uuid::random());  // not the read running
  EXPECT_TRUE(status.active());
  status.endRead(running);
  EXPECT_FALSE(status.active());
  const NewThreadGitStatus::Failed failure{scope("/a"), running, GitRefreshFailure::timeout};
  status.fail(failure);
  status.fail(failure);  // told again: a failure is told on every write
  status.setForceUnsupported(true);
  status.setForceUnsupported(true);
  status.clearFailure();
  status.clearFailure();  // nothing to clear
  using M = NewThreadMember;
  // Six notices for nine calls: the end of an unknown read, the repeated flag and the second clear
  // told nothing.
  EXPECT_EQ(told, (std::vector{M::activeGitRead, M::activeGitRead, M::failedGitRead, M::failedGitRead,
                               M::gitForceUnsupported, M::failedGitRead}));
}

}  // namespace new_thread_git_test
