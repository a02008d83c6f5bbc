#include "connector/keys/push_slot_ledger.h"
#include "support/json_library.h"

namespace varn::connector {

namespace {

using Json = nlohmann::json;
using pairing::PushControlWire::Action;

std::optional<PushSlot> slotOf(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto cap = object.find("capabilityB64");
  auto version = object.find("version");
  auto privacy = object.find("privacy");
  auto stale = object.find("stale");
  if (cap == object.end() || !cap->is_string() || version == object.end() || !version->is_number_integer() ||
      privacy == object.end() || !privacy->is_string() || stale == object.end() || !stale->is_boolean()) {
    return std::nullopt;
  }
  if (version->is_number_unsigned() && version->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  PushSlot slot;
  slot.capabilityB64 = cap->get<std::string>();
  slot.version = version->get<std::int64_t>();
  slot.privacy = privacy->get<std::string>();
  slot.stale = stale->get<bool>();
  if (auto owner = object.find("owner"); owner != object.end()) {
    if (!owner->is_string()) return std::nullopt;
    slot.owner = owner->get<std::string>();
  }
  return slot;
}

Json slotJson(const PushSlot& slot) {
  Json out = Json::object();
  out["capabilityB64"] = slot.capabilityB64;
  out["version"] = slot.version;
  out["privacy"] = slot.privacy;
  out["stale"] = slot.stale;
  if (slot.owner) out["owner"] = *slot.owner;
  return out;
}

std::optional<PushSlotLedger> ledgerOf(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  PushSlotLedger ledger;
  auto latest = object.find("latest");
  if (latest == object.end() || !latest->is_object()) return std::nullopt;
  for (const auto& [device, change] : latest->items()) {
    if (!change.is_object()) return std::nullopt;
    auto version = change.find("version");
    auto action = change.find("action");
    if (version == change.end() || !version->is_number_integer() || action == change.end() || !action->is_string()) {
      return std::nullopt;
    }
    if (version->is_number_unsigned() && version->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    const std::optional<Action> parsed = support::enumFromRaw<Action>(action->get<std::string>());
    if (!parsed) return std::nullopt;
    ledger.latest.emplace(device, PushSlotLedger::Change{version->get<std::int64_t>(), *parsed});
  }
  if (auto active = object.find("active"); active != object.end()) {
    ledger.active = slotOf(*active);
    if (!ledger.active) return std::nullopt;
  }
  if (auto revoked = object.find("revokedOwners"); revoked != object.end()) {
    if (!revoked->is_array()) return std::nullopt;
    for (const Json& device : *revoked) {
      if (!device.is_string()) return std::nullopt;
      ledger.revokedOwners.insert(device.get<std::string>());
    }
  }
  return ledger;
}

}  // namespace

std::int64_t PushSlotLedger::cloudRevision(const std::string& device) const {
  if (auto it = latest.find(device); it != latest.end()) return it->second.version;
  if (active && !active->owner) return active->version;
  return 0;
}

CloudPushWriteResult PushSlotLedger::applyCloud(const pairing::PushControlWire::Request& request,
                                                const std::string& device) {
  if (!request.isValid() || !request.version) return CloudPushUnavailable{};
  const std::int64_t v = *request.version;
  const std::int64_t r = cloudRevision(device);
  if (v < r) return CloudPushSuperseded{r};
  const auto recorded = latest.find(device);
  if (v == r && recorded != latest.end()) {
    if (recorded->second.action != request.action) return CloudPushSuperseded{v};
    if (request.action == Action::clear) return CloudPushCommitted{};
    if (request.action == Action::registration) {
      const bool same = active && active->owner == device && request.capabilityB64 &&
                        active->capabilityB64 == *request.capabilityB64 && request.privacy &&
                        active->privacy == *request.privacy;
      if (same) return CloudPushCommitted{};
      return CloudPushSuperseded{v};
    }
  }
  switch (request.action) {
    case Action::clear:
      if (active && (!active->owner || *active->owner == device)) active.reset();
      break;
    case Action::registration: {
      if (!request.capabilityB64 || !request.privacy) return CloudPushUnavailable{};
      if (v == r && active && !active->owner &&
          (active->capabilityB64 != *request.capabilityB64 || active->privacy != *request.privacy)) {
        return CloudPushSuperseded{v};
      }
      const bool keepsStale = active && active->stale && active->capabilityB64 == *request.capabilityB64;
      active = PushSlot{*request.capabilityB64, v, *request.privacy, keepsStale, device};
      break;
    }
    case Action::metadata:
    case Action::visibility:
      return CloudPushUnavailable{};
  }
  latest.insert_or_assign(device, Change{v, request.action});
  return CloudPushCommitted{};
}

std::optional<std::int64_t> PushSlotLedger::applyLocal(const std::string& action,
                                                       const std::optional<std::string>& capabilityB64,
                                                       std::int64_t version,
                                                       const std::optional<std::string>& privacy) {
  if (action == "clear") {
    if (active && active->owner) return std::nullopt;
    active.reset();
    return version;
  }
  if (action == "register") {
    if (!capabilityB64 || !privacy) return std::nullopt;
    if (active && active->owner) return std::nullopt;
    if (version < (active ? active->version : 0)) return std::nullopt;
    active = PushSlot{*capabilityB64, version, *privacy, false, std::nullopt};
    return version;
  }
  return std::nullopt;
}

std::optional<PushSlot> PushSlotLedger::current() const {
  if (!active) return std::nullopt;
  if (active->owner && revokedOwners.contains(*active->owner)) return std::nullopt;
  return active;
}

std::string PushSlotLedger::encode() const {
  Json out = Json::object();
  if (active) out["active"] = slotJson(*active);
  Json changes = Json::object();
  for (const auto& [device, change] : latest) {
    Json entry = Json::object();
    entry["version"] = change.version;
    entry["action"] = std::string(support::rawValue(change.action));
    changes[device] = std::move(entry);
  }
  out["latest"] = std::move(changes);
  if (!revokedOwners.empty()) out["revokedOwners"] = Json(std::vector<std::string>(revokedOwners.begin(), revokedOwners.end()));
  return out.dump();
}

PushSlotLedger PushSlotLedger::decode(support::ByteView document) {
  const Json parsed = Json::parse(document.begin(), document.end(), nullptr, false);
  if (parsed.is_discarded()) return {};
  if (std::optional<PushSlotLedger> ledger = ledgerOf(parsed)) return *ledger;
  if (std::optional<PushSlot> slot = slotOf(parsed)) {
    PushSlotLedger ledger;
    ledger.active = std::move(slot);
    return ledger;
  }
  return {};
}

}  // namespace varn::connector
