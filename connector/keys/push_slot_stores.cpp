#include "connector/keys/push_slot_stores.h"

#include "connector/keys/directory_files.h"
#include "identity/keychain_credential_store.h"

namespace varn::connector {

using observability::LogLevel;

namespace {

constexpr std::string_view slotItem = "push-capability-slot";
constexpr std::string_view pushSlotCategory = "connector.push-slot";

}  // namespace

PushSlotStorage::PushSlotStorage(Load load, Save save, KeyStoreSystemLog log)
    : load_(std::move(load)), save_(std::move(save)), log_(std::move(log)) {}

PushSlotLedger PushSlotStorage::read() {
  std::optional<support::Bytes> bytes = load_ ? load_() : memory_;
  PushSlotLedger ledger = bytes ? PushSlotLedger::decode(*bytes) : PushSlotLedger{};
  ledger.revokedOwners.insert(revokedOwners_.begin(), revokedOwners_.end());
  return ledger;
}

bool PushSlotStorage::write(const PushSlotLedger& ledger) {
  const std::string text = ledger.encode();
  const support::ByteView bytes = support::asBytes(text);
  if (save_) return save_(bytes);
  memory_ = support::Bytes(bytes.begin(), bytes.end());
  return true;
}

std::optional<std::int64_t> PushSlotStorage::apply(const std::string& action,
                                                   const std::optional<std::string>& capabilityB64,
                                                   std::int64_t version, const std::optional<std::string>& privacy) {
  std::lock_guard guard(lock_);
  PushSlotLedger ledger = read();
  const std::optional<std::int64_t> accepted = ledger.applyLocal(action, capabilityB64, version, privacy);
  if (!accepted) return std::nullopt;
  if (!write(ledger)) return std::nullopt;
  return accepted;
}

std::optional<PushSlot> PushSlotStorage::current() {
  std::lock_guard guard(lock_);
  return read().current();
}

void PushSlotStorage::markStale() {
  std::lock_guard guard(lock_);
  PushSlotLedger ledger = read();
  if (!ledger.active || ledger.active->stale) return;
  ledger.active->stale = true;
  if (!write(ledger) && log_) log_(LogLevel::error, pushSlotCategory, "Failed to persist stale push slot");
}

std::int64_t PushSlotStorage::cloudRevision(const std::string& device) {
  std::lock_guard guard(lock_);
  return read().cloudRevision(device);
}

CloudPushWriteResult PushSlotStorage::applyCloud(const pairing::PushControlWire::Request& request,
                                                 const std::string& device, const std::function<bool()>& authorized) {
  std::lock_guard guard(lock_);
  if (!authorized || !authorized()) return CloudPushUnavailable{};
  PushSlotLedger ledger = read();
  const auto recorded = ledger.latest.find(device);
  const std::optional<std::int64_t> previous =
      recorded == ledger.latest.end() ? std::nullopt : std::optional<std::int64_t>(recorded->second.version);
  CloudPushWriteResult result = ledger.applyCloud(request, device);
  if (!std::holds_alternative<CloudPushCommitted>(result)) return result;
  if (previous && ledger.latest.at(device).version == *previous) {
    // An exact repeat of the last recorded change: nothing to save.
    if (ledger.revokedOwners.contains(device) && request.action == pairing::PushControlWire::Action::registration) {
      return CloudPushSuperseded{*previous};
    }
    return CloudPushCommitted{};
  }
  ledger.revokedOwners.erase(device);
  if (!write(ledger)) return CloudPushUnavailable{};
  revokedOwners_.erase(device);
  return CloudPushCommitted{};
}

void PushSlotStorage::revoke(const std::string& device) {
  std::lock_guard guard(lock_);
  revokedOwners_.insert(device);
  PushSlotLedger ledger = read();
  if (ledger.active && ledger.active->owner == device) ledger.active.reset();
  if (!write(ledger) && log_) log_(LogLevel::error, pushSlotCategory, "Failed to persist push slot revocation");
}

support::Task<std::optional<std::int64_t>> PushSlotStoreBase::apply(std::string action,
                                                                    std::optional<std::string> capabilityB64,
                                                                    std::int64_t version,
                                                                    std::optional<std::string> privacy) {
  co_return storage_->apply(action, capabilityB64, version, privacy);
}

support::Task<std::optional<PushSlot>> PushSlotStoreBase::current() { co_return storage_->current(); }

support::Task<void> PushSlotStoreBase::markStale() {
  storage_->markStale();
  co_return;
}

support::Task<std::int64_t> PushSlotStoreBase::cloudRevision(std::string device) {
  co_return storage_->cloudRevision(device);
}

support::Task<CloudPushWriteResult> PushSlotStoreBase::applyCloud(pairing::PushControlWire::Request request,
                                                                  std::string device,
                                                                  std::function<bool()> authorized) {
  co_return storage_->applyCloud(request, device, authorized);
}

support::Task<void> PushSlotStoreBase::revokeCloud(std::string device) {
  storage_->revoke(device);
  co_return;
}

KeychainPushSlotStore::KeychainPushSlotStore(std::string service, KeyStoreSystemLog log)
    : PushSlotStoreBase(std::make_unique<PushSlotStorage>(
          [items = std::make_shared<identity::KeychainCredentialStore>(service)]() -> std::optional<support::Bytes> {
            try {
              return items->load(slotItem);
            } catch (const std::exception&) {
              return std::nullopt;
            }
          },
          [items = std::make_shared<identity::KeychainCredentialStore>(service)](support::ByteView bytes) {
            try {
              items->save(slotItem, bytes);
              return true;
            } catch (const std::exception&) {
              return false;
            }
          },
          std::move(log))) {}

FilePushSlotStore::FilePushSlotStore(std::string directory, KeyStoreSystemLog log)
    : PushSlotStoreBase(std::make_unique<PushSlotStorage>(
          [files = keys_detail::DirectoryFiles(directory)] { return files.read(slotItem); },
          [files = keys_detail::DirectoryFiles(directory)](support::ByteView bytes) {
            try {
              files.write(slotItem, bytes);
              return true;
            } catch (const std::exception&) {
              return false;
            }
          },
          std::move(log))) {}

InMemoryPushSlotStore::InMemoryPushSlotStore()
    : PushSlotStoreBase(std::make_unique<PushSlotStorage>(nullptr, nullptr, nullptr)) {}

}  // namespace varn::connector
