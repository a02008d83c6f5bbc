#pragma once
// The push capability slot ledger: the one slot push events go to, the last
// change each device made to it on the cloud road, and the devices revoked
// from it, with the rules that decide which write wins. A value; the stores
// (push_slot_stores.h) keep it durable and run each operation under a lock.
//
// The document, one JSON object written without extra white space:
//
//   "active"         the slot, omitted when there is none:
//                    {"capabilityB64":…,"version":…,"privacy":…,"stale":…,"owner":…}
//                    ("owner" omitted for a slot written on the local road)
//   "latest"         always; per device id {"version":…,"action":"register"|"clear"}
//   "revokedOwners"  the devices revoked from the slot, sorted; omitted when
//                    there are none
//
// A document holding a single slot object at its top level (the earlier form)
// reads as a ledger with that slot; anything else that does not decode reads
// as an empty ledger. Revoked owners are kept in the document, not only in
// memory, so that a revoked device's slot stays out of use after a restart
// even when saving the slot's removal failed.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "connector/push/push.h"
#include "pairing/push_control_wire.h"
#include "support/bytes.h"

namespace varn::connector {

struct PushSlotLedger {
  struct Change {
    std::int64_t version = 0;
    pairing::PushControlWire::Action action = pairing::PushControlWire::Action::registration;
    friend bool operator==(const Change&, const Change&) = default;
  };

  std::optional<PushSlot> active;
  std::map<std::string, Change> latest;
  std::set<std::string> revokedOwners;

  friend bool operator==(const PushSlotLedger&, const PushSlotLedger&) = default;

  // The version of the device's last change, else that of an unowned slot, else 0.
  std::int64_t cloudRevision(const std::string& device) const;
  // The cloud write decision; changes the ledger only when it commits.
  CloudPushWriteResult applyCloud(const pairing::PushControlWire::Request& request, const std::string& device);
  // The local road ("register" or "clear", compared exactly): the accepted
  // version, or none when refused (nothing changes then).
  std::optional<std::int64_t> applyLocal(const std::string& action, const std::optional<std::string>& capabilityB64,
                                         std::int64_t version, const std::optional<std::string>& privacy);
  // The slot in force: none without one, or while its owner is revoked.
  std::optional<PushSlot> current() const;

  std::string encode() const;
  // Never fails: the earlier single-slot form, or an empty ledger.
  static PushSlotLedger decode(support::ByteView document);
};

}  // namespace varn::connector
