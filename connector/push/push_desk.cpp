/*
 * Holds the push state behind one mutex and hands out copies or shared pointers, so callers go on
 * working after the lock is released. Methods that need the time read the clock before they lock.
 * The app state has two sources, what sessions report by connection id and what devices lease by
 * device id; `currentDeviceAppState` joins them, while `leasedAppState` looks at one device's
 * lease alone.
 */
#include "connector/push/push_desk.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "connector/push/push_events.h"

namespace varn::connector {

PushDesk::PushDesk(std::shared_ptr<const support::Clock> clock) : clock_(std::move(clock)) {}

void PushDesk::setStore(std::shared_ptr<PushCapabilityStoring> store) {
  std::lock_guard guard(lock_);
  // Swapping leaves the old store in the parameter, which outlives the guard, so a last reference
  // is released after the lock is.
  store_.swap(store);
}

std::shared_ptr<PushCapabilityStoring> PushDesk::store() const {
  std::lock_guard guard(lock_);
  return store_;
}

void PushDesk::setDispatching(std::shared_ptr<PushDispatching> dispatching) {
  std::lock_guard guard(lock_);
  dispatching_.swap(dispatching);
}

std::shared_ptr<PushDispatching> PushDesk::dispatching() const {
  std::lock_guard guard(lock_);
  return dispatching_;
}

std::optional<std::string> PushDesk::hostKey() const {
  std::lock_guard guard(lock_);
  return hostKey_;
}

void PushDesk::setHostKey(std::optional<std::string> key) {
  std::lock_guard guard(lock_);
  hostKey_ = std::move(key);
}

void PushDesk::setIrohHostID(std::optional<std::string> hostID) {
  std::lock_guard guard(lock_);
  irohHostID_ = std::move(hostID);
}

std::optional<std::string> PushDesk::irohHostID() const {
  std::lock_guard guard(lock_);
  return irohHostID_;
}

std::shared_ptr<PushEventExtractor> PushDesk::extractor() const {
  std::lock_guard guard(lock_);
  return extractor_;
}

std::shared_ptr<PushEventExtractor> PushDesk::installExtractor(std::shared_ptr<PushEventExtractor> built) {
  std::lock_guard guard(lock_);
  // The loser of a race gets the winner's extractor back, so both taps share one suppression
  // memory.
  if (!extractor_) extractor_ = std::move(built);
  return extractor_;
}

void PushDesk::replaceExtractor(std::shared_ptr<PushEventExtractor> extractor) {
  std::lock_guard guard(lock_);
  extractor_.swap(extractor);
}

void PushDesk::beginSuppression(double seconds) {
  const support::Date until = clock_->now().addingSeconds(seconds);
  std::lock_guard guard(lock_);
  // The end only moves later: with an end at 100, a call at 50 for 10 seconds asks for 60 and
  // changes nothing.
  if (!suppressionUntil_ || suppressionUntil_->secondsSince2001 < until.secondsSince2001) suppressionUntil_ = until;
}

bool PushDesk::isSuppressionActive() const {
  const support::Date now = clock_->now();
  std::lock_guard guard(lock_);
  return suppressionUntil_ && now.secondsSince2001 < suppressionUntil_->secondsSince2001;
}

void PushDesk::setAppState(const support::Uuid& connID, std::string state) {
  std::lock_guard guard(lock_);
  appStates_.insert_or_assign(connID, std::move(state));
}

void PushDesk::forgetAppState(const support::Uuid& connID) {
  std::lock_guard guard(lock_);
  appStates_.erase(connID);
}

void PushDesk::forgetAppStates() {
  std::lock_guard guard(lock_);
  appStates_.clear();
}

std::map<support::Uuid, std::string> PushDesk::appStates() const {
  std::lock_guard guard(lock_);
  return appStates_;
}

void PushDesk::noteVisibility(const std::string& device, PushVisibilityLeases::Update update) {
  std::lock_guard guard(lock_);
  // Overwrites without comparing times, so an older update replaces a newer one here;
  // `offerVisibility` is the one that keeps order.
  visibility_.updates.insert_or_assign(device, update);
}

PushDesk::VisibilityOffer PushDesk::offerVisibility(const std::string& device, PushVisibilityLeases::Update update) {
  std::lock_guard guard(lock_);
  const auto held = visibility_.updates.find(device);
  // With an update held from 2000, an offer from 1500 is superseded, the identical one from 2000
  // is repeated, and one from 2000 with another visibility is superseded too.
  if (held != visibility_.updates.end() && held->second.observedAt >= update.observedAt) {
    return held->second == update ? VisibilityOffer::repeated : VisibilityOffer::superseded;
  }
  visibility_.updates.insert_or_assign(device, update);
  return VisibilityOffer::stored;
}

void PushDesk::revokeVisibility(const std::string& device) {
  std::lock_guard guard(lock_);
  visibility_.revoke(device);
}

std::string PushDesk::currentDeviceAppState() const {
  const auto nowMs = static_cast<std::int64_t>(std::floor(clock_->now().unixSeconds() * 1000));
  std::lock_guard guard(lock_);
  // One live foreground lease of any device is enough. A lease observed at 1000 ms counts up to
  // 55,999 ms and no longer at 56,000.
  for (const auto& [device, update] : visibility_.updates) {
    if (update.visibility == pairing::PushControlWire::Visibility::foreground &&
        nowMs < update.observedAt + PushVisibilityLeases::acceptedPastMilliseconds) {
      return "foreground";
    }
  }
  // Session reports carry no time: "foreground" counts until the session reports something else or
  // is forgotten. Any other report ends as "unknown", even "background".
  const bool foreground = std::any_of(appStates_.begin(), appStates_.end(),
                                      [](const auto& entry) { return entry.second == "foreground"; });
  return foreground ? "foreground" : "unknown";
}

std::optional<std::string> PushDesk::leasedAppState(const std::string& device) const {
  const auto nowMs = static_cast<std::int64_t>(clock_->now().unixSeconds() * 1000.0);
  std::lock_guard guard(lock_);
  return leasedVisibility(visibility_, device, nowMs);
}

bool PushDesk::markMissingOnce() {
  std::lock_guard guard(lock_);
  // `exchange` answers the old flag, so of several concurrent callers one gets true, and the rest
  // get false until `clearMissing`.
  return !std::exchange(missingLogged_, true);
}

void PushDesk::clearMissing() {
  std::lock_guard guard(lock_);
  missingLogged_ = false;
}

support::Task<std::optional<PushDesk::SlotSummary>> PushDesk::slotSummary() const {
  // The local copy keeps the store alive across the await, even if another one is installed
  // meanwhile, and no lock is held while suspended.
  std::shared_ptr<PushCapabilityStoring> slots = store();
  if (!slots) co_return std::nullopt;
  const std::optional<PushSlot> slot = co_await slots->current();
  if (!slot) co_return std::nullopt;
  // The capability and the owner are left out of the summary.
  co_return SlotSummary{slot->version, slot->privacy, slot->stale};
}

}  // namespace varn::connector
