/*
 * Decides whether a phone's pairing status question may go to the control service, is answered
 * from memory as not paired, or is refused. A claim registered through claimShown passes until it
 * expires; other questions need both the phone's own interval and a token from one of two shared
 * buckets, chosen by whether an invitation is open. After an `ask`, the caller reports the result
 * through `answered`, which later decisions can repeat. The public methods lock the mutex, and the
 * private helpers rely on it being held.
 */
#include "peer-listener/kiv_status_gate.h"

#include <algorithm>

namespace varn::peer_listener {

namespace {

constexpr std::size_t kMaximumInvitations = 16;

}  // namespace

KivStatusGate::KivStatusGate(std::shared_ptr<support::Clock> clock) : clock_(std::move(clock)) {}

void KivStatusGate::invitationIssued(std::int64_t expiresUnixSeconds) {
  std::lock_guard lock(mutex_);
  prune(clock_->now().unixSeconds());
  // At the limit the invitation issued earliest is dropped, even if another expires sooner.
  if (invitations_.size() >= kMaximumInvitations) invitations_.erase(invitations_.begin());
  invitations_.push_back(expiresUnixSeconds);
}

void KivStatusGate::claimShown(const std::string& tolm, const std::string& claim, std::int64_t expiresUnixSeconds) {
  std::lock_guard lock(mutex_);
  prune(clock_->now().unixSeconds());
  // Renewing a claim already held evicts nothing, since the map does not grow.
  if (claims_.size() >= maximumEntries && !claims_.contains({tolm, claim})) {
    const auto soonest = std::min_element(claims_.begin(), claims_.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    claims_.erase(soonest);
  }
  auto& expires = claims_[{tolm, claim}];
  // A repeat never shortens a claim: an expiry of 100 followed by 80 stays 100.
  expires = std::max(expires, expiresUnixSeconds);
}

KivStatusGate::Verdict KivStatusGate::decide(const std::string& tolm, const std::string& claim) {
  std::lock_guard lock(mutex_);
  // Expiry times use the wall clock, intervals and refills the monotonic one, so a clock
  // adjustment does not disturb the rate limits.
  const double now = clock_->now().unixSeconds();
  const support::Instant instant = clock_->monotonicNow();
  prune(now);
  if (claims_.contains({tolm, claim})) return Verdict::ask;

  const auto found = phones_.find(tolm);
  const bool phoneMayAsk = found == phones_.end() || instant - found->second.lastAsked >= perPhoneInterval;
  // The bucket is only drawn on for a phone that may ask at all.
  const bool ask = phoneMayAsk && (invitationOpen(now) ? inviting_.take(instant, invitationBurst, invitationRefill)
                                                       : quiet_.take(instant, burst, refill));
  if (ask) {
    // Only a new phone needs room; the one that asked longest ago is forgotten, along with its
    // last answer.
    if (found == phones_.end() && phones_.size() >= maximumEntries) {
      const auto longest = std::min_element(phones_.begin(), phones_.end(), [](const auto& a, const auto& b) {
        return a.second.lastAsked < b.second.lastAsked;
      });
      phones_.erase(longest);
    }
    phones_[tolm].lastAsked = instant;
    return Verdict::ask;
  }
  // Only a negative answer to this same claim is repeated; a remembered positive one leads to
  // refusal.
  if (found != phones_.end() && found->second.lastAnswer &&
      found->second.lastAnswer->first == claim && !found->second.lastAnswer->second) {
    return Verdict::notPaired;
  }
  return Verdict::refuse;
}

void KivStatusGate::answered(const std::string& tolm, const std::string& claim, bool paired) {
  std::lock_guard lock(mutex_);
  const auto found = phones_.find(tolm);
  if (found != phones_.end()) found->second.lastAnswer = std::pair{claim, paired};
}

// With a capacity of 5 and one token per 10 s, a bucket at 1 token has 3.5 after 25 s and 2.5 once
// one is taken.
bool KivStatusGate::Bucket::take(support::Instant now, std::size_t capacity, support::Duration every) {
  if (refilledAt) {
    const double elapsed = std::chrono::duration<double>(now - *refilledAt).count();
    tokens = std::min(static_cast<double>(capacity), tokens + elapsed / std::chrono::duration<double>(every).count());
  }
  refilledAt = now;
  if (tokens < 1.0) return false;
  tokens -= 1.0;
  return true;
}

bool KivStatusGate::invitationOpen(double now) const {
  return std::any_of(invitations_.begin(), invitations_.end(),
                     [now](std::int64_t expires) { return static_cast<double>(expires) > now; });
}

void KivStatusGate::prune(double now) {
  // An entry expiring exactly now is gone, matching the strict comparison in invitationOpen.
  std::erase_if(invitations_, [now](std::int64_t expires) { return static_cast<double>(expires) <= now; });
  std::erase_if(claims_, [now](const auto& entry) { return static_cast<double>(entry.second) <= now; });
}

}  // namespace varn::peer_listener
