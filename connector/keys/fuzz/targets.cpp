/*
 * Feeds arbitrary bytes to the decoders of stored documents and checks that accepted values
 * survive being written and read again. `storedItems` spends one byte on choosing among five such
 * checks, while the ledger and the manifest have entry points of their own. A broken property is
 * reported through `require`, and the catch clauses take only `support::Error`, the refusal a
 * reader is allowed.
 */
#include "connector/keys/fuzz/targets.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "connector/keys/device_key_storing.h"
#include "connector/keys/key_store_items.h"
#include "connector/keys/machine_identity_store.h"
#include "connector/keys/org_state_store.h"
#include "connector/keys/push_slot_ledger.h"
#include "support/base64.h"
#include "support/json_codec.h"
#include "support/tests/fuzz_property.h"

namespace varn::connector::fuzz {

// Nothing is caught here, so a decoder that throws on damaged input fails the run. The last two
// calls are made for the same reason; their answers are not checked.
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
    // The round trip is required of whole seconds only, so 12.75 is floored to 12 before encoding.
    // Infinite and NaN times have already left above.
    const MachineManifest whole(manifest.machineID, support::Date{std::floor(manifest.createdAt.secondsSince2001)});
    support::testing::require(MachineManifest::decode(whole.encode()) == whole, "manifest round trip");
  } catch (const support::Error&) {
    // A typed refusal.
  }
}

namespace {

using support::testing::require;

void storedDevice(support::ByteView item) {
  const std::optional<keys_detail::StoredDevice> device = keys_detail::decodeStoredDevice(item);
  if (!device) return;
  const std::string text = keys_detail::encodeStoredDevice(*device);
  const std::optional<keys_detail::StoredDevice> again = keys_detail::decodeStoredDevice(support::asBytes(text));
  require(again && again->publicKey == device->publicKey && again->deviceName == device->deviceName &&
              again->pairedAt == device->pairedAt && again->pairingNonce == device->pairingNonce,
          "stored device round trip");
  const std::optional<DeviceRecord> record = keys_detail::deviceRecordOf(*device);
  if (!record) return;
  // The record written back (as an upsert does) names the same device, and a
  // nonce that decodes is written back as the same text.
  const std::optional<support::Bytes> nonce =
      device->pairingNonce ? support::base64Decode(*device->pairingNonce) : std::nullopt;
  // A stored nonce that is not base64 is none by now, which switches off the nonce check below.
  // `pairedAt` is compared in the JSON round trip above, but not after the way through
  // `DeviceRecord`.
  const keys_detail::StoredDevice written = keys_detail::storedDevice(*record, nonce);
  require(written.publicKey == device->publicKey && written.deviceName == device->deviceName,
          "device record keeps its key and name");
  require(!nonce || written.pairingNonce == device->pairingNonce, "pairing nonce text kept");
  const std::optional<DeviceRecord> reread = keys_detail::deviceRecordOf(written);
  require(reread && reread->deviceID() == record->deviceID() && reread->publicKey() == record->publicKey(),
          "device record reads back");
}

void signKeyPair(support::ByteView item) {
  const std::optional<keys_detail::StoredSignKeyPair> stored = keys_detail::decodeStoredSignKeyPair(item);
  if (!stored) return;
  const std::optional<SignKeyPair> pair = keys_detail::validatedSignKeyPair(*stored);
  if (!pair) return;
  const std::string text = keys_detail::encodeStoredSignKeyPair(*pair);
  const std::optional<keys_detail::StoredSignKeyPair> again =
      keys_detail::decodeStoredSignKeyPair(support::asBytes(text));
  require(again.has_value(), "stored sign key pair decodes");
  require(keys_detail::validatedSignKeyPair(*again) == pair, "sign key pair round trip");
}

void deadline(support::ByteView item) {
  const std::optional<support::Date> read = keys_detail::parseDeadline(item);
  if (!read) return;
  // Texts are compared rather than dates, because writing drops the fraction: `12.5` is written as
  // `12`, which reads back and is written as `12` again.
  const std::string text = keys_detail::deadlineText(*read);
  const std::optional<support::Date> again = keys_detail::parseDeadline(support::asBytes(text));
  require(again.has_value(), "deadline text reads");
  // Whole seconds below 2^52 survive the reference-date offset exactly.
  if (std::fabs(again->unixSeconds()) < 4503599627370496.0) {
    require(keys_detail::deadlineText(*again) == text, "deadline text round trip");
  }
}

void rejectedNonces(support::ByteView item) {
  const std::vector<support::Bytes> nonces = keys_detail::parseRejectedNonces(item);
  // Cutting at the first line break and reading both sides must give the same list as reading the
  // whole. The cap plays no part yet, since the parser does not limit its count.
  const auto lineBreak = std::find(item.begin(), item.end(), std::uint8_t{'\n'});
  if (lineBreak != item.end()) {
    const auto at = static_cast<std::size_t>(lineBreak - item.begin());
    std::vector<support::Bytes> pieces = keys_detail::parseRejectedNonces(item.first(at));
    const std::vector<support::Bytes> rest = keys_detail::parseRejectedNonces(item.subspan(at + 1));
    pieces.insert(pieces.end(), rest.begin(), rest.end());
    require(pieces == nonces, "rejected nonces read line by line");
  }
  const support::Bytes nonce{0x6e, 0x6f, 0x6e, 0x63, 0x65};
  std::vector<support::Bytes> expected = nonces;
  expected.push_back(nonce);
  const std::size_t cap = DeviceKeyStoring::maximumRejectedReviewNonces;
  // Mirrors the cap in `rejectedNoncesText`: the newest `cap` entries stay. With `cap` nonces read
  // and one added, the first is dropped; an input with more lines loses more.
  if (expected.size() > cap) expected.erase(expected.begin(), expected.end() - static_cast<std::ptrdiff_t>(cap));
  const std::string text = keys_detail::rejectedNoncesText(nonces, nonce);
  require(keys_detail::parseRejectedNonces(support::asBytes(text)) == expected, "rejected nonces round trip");
}

void orgStateFile(support::ByteView file) {
  std::vector<OrgStateEntry> entries;
  try {
    entries = OrgStateStore::decodeFile(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
  } catch (const support::Error&) {
    return;  // A typed refusal.
  }
  // Requiring strictly less between neighbours rules out duplicates as well as disorder, by host
  // first and then by agent. Empty and single-entry files pass without a comparison.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const OrgStateEntry& a = entries[i - 1];
    const OrgStateEntry& b = entries[i];
    require(std::tie(a.key.hostID, a.key.agentID) < std::tie(b.key.hostID, b.key.agentID),
            "org state entries one per key, in order");
  }
  require(OrgStateStore::decodeFile(support::encodeJsonText(entries)) == entries, "org state file round trip");
}

}  // namespace

void storedItems(support::ByteView input) {
  // An empty input has no byte to choose with. A first byte of 7 gives 7 % 5 = 2, the deadline
  // reader, and the item after it may be empty.
  if (input.empty()) return;
  const support::ByteView item = input.subspan(1);
  switch (input[0] % 5) {
    case 0: storedDevice(item); break;
    case 1: signKeyPair(item); break;
    case 2: deadline(item); break;
    case 3: rejectedNonces(item); break;
    default: orgStateFile(item); break;
  }
}

}  // namespace varn::connector::fuzz
