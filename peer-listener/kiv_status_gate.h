#pragma once
// Which "pair.status" questions the pairing control service is asked. Any
// key holder may send the question, and each one asked is an authenticated
// request of this Mac at the service; so the service is asked freely only
// about a claim a phone showed a valid credential for (a pending claim of
// this Mac). Any other phone is asked about once a minute at most, and over
// all such phones four at once and then one every 15 seconds; while an
// invitation of this Mac is open (a phone that took it may ask before it
// confirms), sixteen at once and then one every 5 seconds, since fresh keys
// cost nothing and each would otherwise be one request more. A question the
// service is not asked is answered from the last answer about that phone and
// claim ("not paired"), or refused when there is none.
//
// Time: the invitations' and credentials' expiry on the clock's wall time,
// the rates on its monotonic time. Every table is bounded; the oldest entry
// goes first.
//
// Thread-safety: every member may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/clock.h"

namespace varn::peer_listener {

class KivStatusGate {
 public:
  static constexpr auto perPhoneInterval = std::chrono::seconds(60);
  static constexpr std::size_t burst = 4;
  static constexpr auto refill = std::chrono::seconds(15);
  static constexpr std::size_t invitationBurst = 16;
  static constexpr auto invitationRefill = std::chrono::seconds(5);
  static constexpr std::size_t maximumEntries = 256;

  enum class Verdict { ask, notPaired, refuse };

  explicit KivStatusGate(std::shared_ptr<support::Clock> clock);

  // An invitation this Mac issued, open until `expiresUnixSeconds`.
  void invitationIssued(std::int64_t expiresUnixSeconds);
  // A phone showed a valid credential for `claim`, until `expiresUnixSeconds`.
  void claimShown(const std::string& tolm, const std::string& claim, std::int64_t expiresUnixSeconds);
  // Whether to ask the service about `claim` for `tolm` now (an ask is
  // counted), to answer "not paired" from the last answer, or to refuse.
  Verdict decide(const std::string& tolm, const std::string& claim);
  // The service's answer about a claim it was asked about.
  void answered(const std::string& tolm, const std::string& claim, bool paired);

 private:
  struct Phone {
    support::Instant lastAsked;
    std::optional<std::pair<std::string, bool>> lastAnswer;  // claim, paired
  };
  // Questions over all phones: `capacity` at once, then one more every `every`.
  struct Bucket {
    double tokens;
    std::optional<support::Instant> refilledAt;
    bool take(support::Instant now, std::size_t capacity, support::Duration every);
  };

  bool invitationOpen(double now) const;
  void prune(double now);

  const std::shared_ptr<support::Clock> clock_;
  std::mutex mutex_;
  std::vector<std::int64_t> invitations_;                                    // guarded by mutex_
  std::map<std::pair<std::string, std::string>, std::int64_t> claims_;       // guarded by mutex_
  std::map<std::string, Phone> phones_;                                      // guarded by mutex_
  Bucket quiet_{static_cast<double>(burst), std::nullopt};                   // guarded by mutex_
  Bucket inviting_{static_cast<double>(invitationBurst), std::nullopt};      // guarded by mutex_
};

}  // namespace varn::peer_listener
