#pragma once
// Which paired phones the request server accepts at this moment: per phone
// (its authenticated endpoint id) the cached grant, that is the pairing claim
// it was approved under, or the marker "revoked"; and which phones have a
// grant update or revocation in progress, so that two never overlap. The
// durable copy of a grant is the phone's approval in the listener's store;
// this only caches it and orders changes to it.
//
// Every operation runs whole on the actor's strand (none suspends) and none
// fails. A phone's revision only grows: by one at the start of a revocation
// and at every finish. `cache` fills only an uncached entry whose revision
// did not move since the lookup's snapshot, so a change made meanwhile wins
// over the older value a cold read brings back. Entries are never removed.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "support/actor.h"

namespace varn::peer_listener {

class KivAuthorizationState : public support::Actor {
 public:
  static constexpr std::string_view revokedMarker = "revoked";

  struct Snapshot {
    std::optional<std::string> value;  // a claim, "revoked", or nothing cached
    std::uint64_t revision = 0;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };

  explicit KivAuthorizationState(const support::Executor& executor) : Actor(executor) {}

  // The phone's entry, or (none, 0).
  support::Task<Snapshot> snapshot(std::string id);
  // False (and nothing changes) when the phone is cached as "revoked" or a
  // change of it is in progress; else it is marked in progress.
  support::Task<bool> beginMutation(std::string id);
  // None when a change of the phone is in progress; else it is marked in
  // progress, cached as "revoked" with its revision raised, and its earlier
  // entry is the answer.
  support::Task<std::optional<Snapshot>> beginRevocation(std::string id);
  // Offers the value a cold read found, with the snapshot taken before the
  // read; the answer is the grant to use (none for "revoked" or nothing).
  support::Task<std::optional<std::string>> cache(std::optional<std::string> value, std::string id, Snapshot from);
  // Stores `value` with the revision raised by one, and ends the change.
  support::Task<void> finishMutation(std::optional<std::string> value, std::string id);
  // Ends the change; the cache stays.
  support::Task<void> abandonMutation(std::string id);

  // The grant a cached value stands for: none for "revoked" or nothing.
  static std::optional<std::string> grantOf(const std::optional<std::string>& value);

 private:
  Snapshot entry(const std::string& id) const;

  std::map<std::string, Snapshot> grants_;  // strand only
  std::set<std::string> updating_;          // strand only
};

}  // namespace varn::peer_listener
