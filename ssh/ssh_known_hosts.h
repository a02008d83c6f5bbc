#pragma once
// The host-key side of SSH access.
//
// `SshHostKeyIdentity` names a server's host key by its SSH wire blob:
// "SHA256:" and the unpadded Base64 of the blob's SHA-256 (what OpenSSH shows
// as the key's fingerprint) and the algorithm the blob starts with.
//
// `KnownHostsStore` keeps trusted keys in SQLite, table "ssh_known_hosts"
// (migration "ssh_v1_known_hosts" of `sshMigrations()`), and answers a
// `HostKeyVerdict` for a presented fingerprint; a pinned fingerprint
// overrides the stored one. `knownHostsCheck` is the host-key decision SSH
// connections use by default: a pin must match; without one a stored key
// must match, and a host seen for the first time is trusted and recorded. A
// changed key is refused.
//
// Thread-safety: the store's operations may be called from any task; its
// database queue runs them one at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/host_record.h"
#include "sqlite/migrator.h"
#include "support/bytes.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/error.h"
#include "support/json_fields.h"
#include "support/task.h"

namespace varn::sqlite {
class DatabaseQueue;
class Statement;
}

namespace varn::ssh {

VARN_ENUM(SshTransportError, keyFormatUnsupported, notConnected, ptyNotOpen, hostKeyBlobUnavailable, hostKeyRejected,
          connectFailed, authenticationFailed, channelFailed, staleConnect)

// Decides about a server's host key: returns to accept it, throws to refuse.
using HostKeyCallback = std::function<support::Task<void>(std::string fingerprint, std::string algorithm)>;

struct SshHostKeyIdentity {
  std::string fingerprint;
  std::string algorithm;
  // Throws `hostKeyBlobUnavailable` for an empty blob.
  static SshHostKeyIdentity of(support::ByteView blob);
  // The blob given in its Base64 form (how libssh hands out a server's key);
  // text that is no Base64 is no blob (`hostKeyBlobUnavailable`).
  static SshHostKeyIdentity ofBase64(std::string_view base64);
  friend bool operator==(const SshHostKeyIdentity&, const SshHostKeyIdentity&) = default;
};

VARN_ENUM(HostKeyVerdict, trustFirstUse, match, changed, pinnedMismatch)

// JSON: "hostKey", "fingerprint", "algorithm", "firstSeenAt" (all required;
// the time in the document's date form).
struct KnownHostEntry {
  std::string hostKey;
  std::string fingerprint;
  std::string algorithm;
  support::Date firstSeenAt;
  friend bool operator==(const KnownHostEntry&, const KnownHostEntry&) = default;
  template <class S = KnownHostEntry>
  static auto jsonFields() {
    return support::FieldTable{support::field("hostKey", &S::hostKey), support::field("fingerprint", &S::fingerprint),
                               support::field("algorithm", &S::algorithm),
                               support::field("firstSeenAt", &S::firstSeenAt)};
  }
};

// The store's migrations, for a store that shares a database file.
const sqlite::Migrator& sshMigrations();

// A row of "ssh_known_hosts" read back: its columns hostKey, fingerprint,
// algorithm and firstSeenAt, in that order. A NULL column throws
// `sqlite::SqliteError::typeMismatch`.
KnownHostEntry knownHostEntryOf(const sqlite::Statement& row);

class KnownHostsStore {
 public:
  // With `runMigrations`, migrates before returning (throws its failure).
  KnownHostsStore(std::shared_ptr<sqlite::DatabaseQueue> queue, bool runMigrations);
  static std::shared_ptr<KnownHostsStore> inMemory();
  // A store on the database `file`, migrated; the file is this user's alone
  // (0600, in folders made 0700 where they are missing).
  static std::shared_ptr<KnownHostsStore> open(const std::filesystem::path& file);
  // Where the user's trusted keys are kept across runs:
  // "ssh-known-hosts.sqlite" in $XDG_DATA_HOME (else ~/.local/share)/VarnTolm.
  static std::filesystem::path userFile();

  support::Task<HostKeyVerdict> decide(std::string hostKey, std::string fingerprint, std::optional<std::string> pinned);
  // Records the key; a host trusted before keeps its first-seen time.
  support::Task<void> trust(std::string hostKey, std::string fingerprint, std::string algorithm);
  support::Task<void> reset(std::string hostKey);
  support::Task<std::optional<KnownHostEntry>> entry(std::string hostKey);

 private:
  std::shared_ptr<sqlite::DatabaseQueue> queue_;
};

// The route's name in the store: host, ":" and port.
std::string tofuHostKey(const domain::SshRoute& route);

// The default decision for `route`: consults the pin and the store, trusts a
// first key (and records it), refuses a changed or unpinned one with
// `hostKeyRejected` ("host key changed: trusted <old>, now <new>", or
// "host key does not match the pinned fingerprint").
HostKeyCallback knownHostsCheck(std::shared_ptr<KnownHostsStore> store, domain::SshRoute route);

}  // namespace varn::ssh
