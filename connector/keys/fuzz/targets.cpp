#include "connector/keys/fuzz/targets.h"

#include <cmath>
#include <string_view>

#include "connector/keys/machine_identity_store.h"
#include "connector/keys/push_slot_ledger.h"
#include "support/tests/fuzz_property.h"

namespace varn::connector::fuzz {

void pushSlotLedger(support::ByteView input) {
  const PushSlotLedger ledger = PushSlotLedger::decode(input);
  const std::string again = ledger.encode();
  support::testing::require(PushSlotLedger::decode(support::asBytes(again)) == ledger, "ledger round trip");
  (void)ledger.current();
  (void)ledger.cloudRevision("device");
}

void machineManifest(support::ByteView input) {
  try {
    const MachineManifest manifest =
        MachineManifest::decode(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
    if (!std::isfinite(manifest.createdAt.secondsSince2001)) return;
    const MachineManifest whole(manifest.machineID, support::Date{std::floor(manifest.createdAt.secondsSince2001)});
    support::testing::require(MachineManifest::decode(whole.encode()) == whole, "manifest round trip");
  } catch (const support::Error&) {
    // A typed refusal.
  }
}

}  // namespace varn::connector::fuzz
