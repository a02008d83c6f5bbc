/*
 * Applies the pairing rules to three maps that share one key space: a key held by an attempt or a
 * slot can get neither a new offer nor a new attempt. Expiry is judged against the caller's time,
 * and expired entries stay in their map until a later issue, reserve or retain sweeps it. Revoking
 * marks entries instead of erasing them, so a revoked slot goes on blocking its key.
 */
#include "connector/pairing/cloud_pairing_ledger.h"

#include <algorithm>

#include "support/json_codec.h"

namespace varn::connector {

namespace {

bool later(support::Date a, support::Date b) { return a.secondsSince2001 > b.secondsSince2001; }

support::Date laterOf(support::Date a, support::Date b) { return later(a, b) ? a : b; }

// Ignores revocation. With an own expiry of 100 and a proof expiry of 160, attempt() finds nothing
// at 120, yet the key stays taken until 160.
bool holdsKey(const CloudPairingLedger::Attempt& attempt, support::Date now) {
  return later(laterOf(attempt.slot.proofExpires, attempt.expires), now);
}

}  // namespace

std::optional<CloudPairingLedger::Offer> CloudPairingLedger::offer(const std::string& key, support::Date now) const {
  if (!offers) return std::nullopt;
  auto it = offers->find(key);
  if (it == offers->end() || !later(it->second.expires, now)) return std::nullopt;
  return it->second;
}

bool CloudPairingLedger::issue(const Offer& newOffer, const std::string& key, support::Date now) {
  // Built aside, so a refusal leaves the stored offers untouched, expired ones included.
  std::map<std::string, Offer> live;
  if (offers) {
    for (const auto& [k, o] : *offers) {
      if (later(o.expires, now)) live.emplace(k, o);
    }
  }
  // Tested before the insert: 15 live offers admit a sixteenth, 16 refuse.
  if (live.size() >= maximumLiveOffers || live.count(key) != 0 || !later(newOffer.expires, now) ||
      holdsAttempt(key, now) || slots.count(key) != 0) {
    return false;
  }
  live.insert_or_assign(key, newOffer);
  offers = std::move(live);
  return true;
}

std::optional<CloudPairingLedger::Attempt> CloudPairingLedger::attempt(const std::string& key,
                                                                       support::Date now) const {
  if (!attempts) return std::nullopt;
  auto it = attempts->find(key);
  if (it == attempts->end() || it->second.revoked || !later(it->second.expires, now)) return std::nullopt;
  return it->second;
}

bool CloudPairingLedger::holdsAttempt(const std::string& key, support::Date now) const {
  if (!attempts) return false;
  auto it = attempts->find(key);
  return it != attempts->end() && holdsKey(it->second, now);
}

bool CloudPairingLedger::reserve(const Attempt& newAttempt, const std::string& key, support::Date now) {
  std::map<std::string, Attempt> remaining;
  if (attempts) {
    for (const auto& [k, a] : *attempts) {
      if (holdsKey(a, now)) remaining.emplace(k, a);
    }
  }
  // Any slot blocks the key, even an expired or revoked one.
  if (remaining.count(key) != 0 || slots.count(key) != 0) return false;
  remaining.insert_or_assign(key, newAttempt);
  attempts = std::move(remaining);
  return true;
}

void CloudPairingLedger::cancelAttempt(const std::string& key) {
  if (!attempts) return;
  auto it = attempts->find(key);
  // Once activated, an attempt is out of reach here; only revoke() still marks it.
  if (it == attempts->end() || it->second.activation) return;
  it->second.revoked = true;
}

void CloudPairingLedger::retain(const Slot& slot, const std::string& key, support::Date now) {
  // Revoked slots survive the sweep past their token expiry, so their keys stay blocked.
  std::erase_if(slots, [&](const auto& entry) { return !entry.second.revoked && !later(entry.second.tokenExpires, now); });
  slots.insert_or_assign(key, slot);
}

// Matches by fingerprint and not by key, so it marks every slot and attempt of that device,
// activated attempts included.
void CloudPairingLedger::revoke(const std::string& fingerprint) {
  for (auto& [key, slot] : slots) {
    if (slot.fingerprint == fingerprint) slot.revoked = true;
  }
  if (!attempts) return;
  for (auto& [key, attempt] : *attempts) {
    if (attempt.slot.fingerprint == fingerprint) attempt.revoked = true;
  }
}

// The device argument is the slot key; its fingerprint must match as well.
bool CloudPairingLedger::admits(const std::string& device, const std::string& fingerprint, support::Date now) const {
  auto it = slots.find(device);
  return it != slots.end() && !it->second.revoked && it->second.fingerprint == fingerprint &&
         later(it->second.tokenExpires, now);
}

support::Bytes CloudPairingLedger::encode() const {
  const std::string text = support::encodeJsonText(*this);
  return support::Bytes(text.begin(), text.end());
}

CloudPairingLedger CloudPairingLedger::decode(support::ByteView document) {
  return support::decodeJsonText<CloudPairingLedger>(
      std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
}

}  // namespace varn::connector
