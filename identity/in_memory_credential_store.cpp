/*
 * Keeps the secrets in a map behind one mutex; a load hands back a copy, so the caller's bytes
 * outlive any later save or remove.
 */
#include "identity/in_memory_credential_store.h"

namespace varn::identity {

void InMemoryCredentialStore::save(std::string_view hostID, ByteView secret) {
  Bytes copy(secret.begin(), secret.end());  // allocate before taking the lock
  std::lock_guard guard(lock_);
  secrets_.insert_or_assign(std::string(hostID), std::move(copy));
}

std::optional<Bytes> InMemoryCredentialStore::load(std::string_view hostID) {
  std::lock_guard guard(lock_);
  // The map's transparent comparator accepts the view directly, so no string is built.
  const auto it = secrets_.find(hostID);
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}

void InMemoryCredentialStore::remove(std::string_view hostID) {
  std::lock_guard guard(lock_);
  const auto it = secrets_.find(hostID);
  if (it != secrets_.end()) secrets_.erase(it);
}

}  // namespace varn::identity
