#pragma once
// Secrets held in memory for the store's lifetime; nothing is persisted.
//
// Thread-safe: each operation runs entirely under the store's own lock and
// calls nothing outside while holding it. No operation fails. Share one store
// between users by reference (it is neither copyable nor movable).

#include <map>
#include <mutex>
#include <string>

#include "identity/credential_store.h"

namespace varn::identity {

class InMemoryCredentialStore final : public CredentialStore {
 public:
  InMemoryCredentialStore() = default;
  InMemoryCredentialStore(const InMemoryCredentialStore&) = delete;
  InMemoryCredentialStore& operator=(const InMemoryCredentialStore&) = delete;

  void save(std::string_view hostID, ByteView secret) override;
  std::optional<Bytes> load(std::string_view hostID) override;
  void remove(std::string_view hostID) override;

 private:
  std::mutex lock_;
  std::map<std::string, Bytes, std::less<>> secrets_;  // guarded by lock_
};

}  // namespace varn::identity
