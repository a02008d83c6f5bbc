#pragma once
// The push capability slot ledger (push_slot_ledger.h) on durable storage.
// Every `PushCapabilityStoring` call holds the store's lock for a single
// load-decide-save step (the save only when the ledger's rules ask for it).
//
//   KeychainPushSlotStore  a generic-password item of the service (account
//                          "push-capability-slot"), beside the device keys
//   FilePushSlotStore      the file "push-capability-slot" in a directory
//                          (0700 folder, 0600 file, written atomically)
//   InMemoryPushSlotStore  process memory
//
// A document that cannot be read or decoded counts as an empty ledger, and the
// next successful save replaces it. A failed save answers nothing to a local
// write and `unavailable` to a cloud write; `markStale` and `revokeCloud` log
// it ("connector.push-slot": "Failed to persist stale push slot", "Failed to
// persist push slot revocation"). The devices revoked from the slot are kept
// in the document and, for the life of the store, in memory as well, so a
// revoked device's slot stays hidden even when its removal could not be saved.
//
// The operations finish without suspending; thread-safe.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "connector/keys/push_slot_ledger.h"
#include "connector/keys/system_log.h"
#include "connector/push/push.h"

namespace varn::identity {
class KeychainCredentialStore;
}

namespace varn::connector {

// The shared core: the lock, the hooks that load and save the document (none:
// memory), and the devices revoked from the slot.
class PushSlotStorage {
 public:
  using Load = std::function<std::optional<support::Bytes>()>;
  using Save = std::function<bool(support::ByteView)>;

  PushSlotStorage(Load load, Save save, KeyStoreSystemLog log);

  std::optional<std::int64_t> apply(const std::string& action, const std::optional<std::string>& capabilityB64,
                                    std::int64_t version, const std::optional<std::string>& privacy);
  std::optional<PushSlot> current();
  void markStale();
  std::int64_t cloudRevision(const std::string& device);
  CloudPushWriteResult applyCloud(const pairing::PushControlWire::Request& request, const std::string& device,
                                  const std::function<bool()>& authorized);
  void revoke(const std::string& device);

 private:
  PushSlotLedger read();
  bool write(const PushSlotLedger& ledger);

  std::mutex lock_;
  Load load_;
  Save save_;
  KeyStoreSystemLog log_;
  std::optional<support::Bytes> memory_;  // guarded by lock_; the document without a save hook
  std::set<std::string> revokedOwners_;   // guarded by lock_
};

// The six operations over one storage.
class PushSlotStoreBase : public PushCapabilityStoring {
 public:
  support::Task<std::optional<std::int64_t>> apply(std::string action, std::optional<std::string> capabilityB64,
                                                   std::int64_t version, std::optional<std::string> privacy) override;
  support::Task<std::optional<PushSlot>> current() override;
  support::Task<void> markStale() override;
  support::Task<std::int64_t> cloudRevision(std::string device) override;
  support::Task<CloudPushWriteResult> applyCloud(pairing::PushControlWire::Request request, std::string device,
                                                 std::function<bool()> authorized) override;
  support::Task<void> revokeCloud(std::string device) override;

  PushSlotStorage& storage() { return *storage_; }

 protected:
  explicit PushSlotStoreBase(std::unique_ptr<PushSlotStorage> storage) : storage_(std::move(storage)) {}

 private:
  std::unique_ptr<PushSlotStorage> storage_;
};

class KeychainPushSlotStore final : public PushSlotStoreBase {
 public:
  explicit KeychainPushSlotStore(std::string service, KeyStoreSystemLog log = systemLog());
};

class FilePushSlotStore final : public PushSlotStoreBase {
 public:
  explicit FilePushSlotStore(std::string directory, KeyStoreSystemLog log = systemLog());
};

class InMemoryPushSlotStore final : public PushSlotStoreBase {
 public:
  InMemoryPushSlotStore();
};

}  // namespace varn::connector
