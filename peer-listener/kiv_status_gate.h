#pragma once
// Which "pair.status" questions the pairing control service is asked. Any
// key holder may send the question, and each one asked is an authenticated
// request of this Mac at the service; so the service is asked freely only
// about a claim a phone showed a valid credential for (a pending claim of
// this Mac), once a minute per phone while an invitation of this Mac is
// open, and otherwise once a minute per phone and, over all phones, four
// at once and then one every 15 seconds. A question the service is not
// asked is answered from the last answer about that phone and claim ("not
// paired"), or refused when there is none.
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

  bool invitationOpen(double now) const;
  void prune(double now);

  const std::shared_ptr<support::Clock> clock_;
  std::mutex mutex_;
  std::vector<std::int64_t> invitations_;                                    // guarded by mutex_
  std::map<std::pair<std::string, std::string>, std::int64_t> claims_;       // guarded by mutex_
  std::map<std::string, Phone> phones_;                                      // guarded by mutex_
  double tokens_ = static_cast<double>(burst);                              // guarded by mutex_
  std::optional<support::Instant> refilledAt_;                               // guarded by mutex_
};

}  // namespace varn::peer_listener
