#include "ssh/ssh_known_hosts.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "sqlite/database_queue.h"
#include "support/base64.h"
#include "support/clock.h"
#include "support/path.h"

namespace varn::ssh {

namespace {

using support::Task;

std::uint32_t readUint32(support::ByteView bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         std::uint32_t{bytes[at + 3]};
}

double nowSeconds() { return support::systemClock()->now().unixSeconds(); }

}  // namespace

SshHostKeyIdentity SshHostKeyIdentity::of(support::ByteView blob) {
  if (blob.empty()) support::raise(SshTransportError::hostKeyBlobUnavailable);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(blob.data(), blob.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    support::raise(SshTransportError::hostKeyBlobUnavailable, "sha256");
  }
  std::string base64 = support::base64Encode(support::ByteView(digest, length));
  while (!base64.empty() && base64.back() == '=') base64.pop_back();
  SshHostKeyIdentity identity{"SHA256:" + base64, "unknown"};
  if (blob.size() >= 4) {
    const std::uint32_t nameLength = readUint32(blob, 0);
    if (nameLength > 0 && nameLength <= blob.size() - 4) {
      identity.algorithm.assign(reinterpret_cast<const char*>(blob.data()) + 4, nameLength);
    }
  }
  return identity;
}

SshHostKeyIdentity SshHostKeyIdentity::ofBase64(std::string_view base64) {
  const std::optional<support::Bytes> blob = support::base64Decode(base64);
  return of(blob ? support::ByteView(*blob) : support::ByteView());
}

KnownHostEntry knownHostEntryOf(const sqlite::Statement& row) {
  return KnownHostEntry{row.text(0), row.text(1), row.text(2), support::Date::fromUnixSeconds(row.real(3))};
}

const sqlite::Migrator& sshMigrations() {
  static const sqlite::Migrator migrator = [] {
    sqlite::Migrator m;
    m.add("ssh_v1_known_hosts", [](sqlite::Database& database) {
      database.execute(
          "CREATE TABLE ssh_known_hosts ("
          "hostKey TEXT PRIMARY KEY NOT NULL, "
          "fingerprint TEXT NOT NULL, "
          "algorithm TEXT NOT NULL, "
          "firstSeenAt DOUBLE NOT NULL)");
    });
    return m;
  }();
  return migrator;
}

KnownHostsStore::KnownHostsStore(std::shared_ptr<sqlite::DatabaseQueue> queue, bool runMigrations)
    : queue_(std::move(queue)) {
  if (runMigrations) sshMigrations().migrate(*queue_);
}

std::shared_ptr<KnownHostsStore> KnownHostsStore::inMemory() {
  return std::make_shared<KnownHostsStore>(sqlite::DatabaseQueue::inMemory(), true);
}

std::shared_ptr<KnownHostsStore> KnownHostsStore::open(const std::filesystem::path& file) {
  sqlite::Database::Options options;
  options.privateFile = true;
  return std::make_shared<KnownHostsStore>(
      std::make_shared<sqlite::DatabaseQueue>(sqlite::Database::open(file, options)), true);
}

std::filesystem::path KnownHostsStore::userFile() {
  const char* data = std::getenv("XDG_DATA_HOME");
  const std::filesystem::path base = data != nullptr && data[0] == '/'
                                         ? std::filesystem::path(data)
                                         : std::filesystem::path(support::homeDirectory()) / ".local/share";
  return base / "VarnTolm" / "ssh-known-hosts.sqlite";
}

Task<HostKeyVerdict> KnownHostsStore::decide(std::string hostKey, std::string fingerprint,
                                             std::optional<std::string> pinned) {
  if (pinned) co_return *pinned == fingerprint ? HostKeyVerdict::match : HostKeyVerdict::pinnedMismatch;
  // Named: g++ 12 destroys a temporary built inside an awaited call twice.
  auto reading = queue_->read([hostKey](sqlite::Database& database) {
    auto statement = database.prepare("SELECT fingerprint FROM ssh_known_hosts WHERE hostKey = ?");
    statement.bind(1, hostKey);
    return statement.step() ? std::optional<std::string>(statement.text(0)) : std::nullopt;
  });
  const std::optional<std::string> stored = co_await std::move(reading);
  if (!stored) co_return HostKeyVerdict::trustFirstUse;
  co_return *stored == fingerprint ? HostKeyVerdict::match : HostKeyVerdict::changed;
}

Task<void> KnownHostsStore::trust(std::string hostKey, std::string fingerprint, std::string algorithm) {
  auto writing = queue_->write([hostKey, fingerprint, algorithm](sqlite::Database& database) {
    double firstSeen = nowSeconds();
    {
      auto statement = database.prepare("SELECT firstSeenAt FROM ssh_known_hosts WHERE hostKey = ?");
      statement.bind(1, hostKey);
      if (statement.step()) firstSeen = statement.real(0);
    }
    database.run(
        "INSERT INTO ssh_known_hosts (hostKey, fingerprint, algorithm, firstSeenAt) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(hostKey) DO UPDATE SET fingerprint = excluded.fingerprint, algorithm = excluded.algorithm, "
        "firstSeenAt = excluded.firstSeenAt",
        hostKey, fingerprint, algorithm, firstSeen);
  });
  co_await std::move(writing);
}

Task<void> KnownHostsStore::reset(std::string hostKey) {
  auto writing = queue_->write(
      [hostKey](sqlite::Database& database) { database.run("DELETE FROM ssh_known_hosts WHERE hostKey = ?", hostKey); });
  co_await std::move(writing);
}

Task<std::optional<KnownHostEntry>> KnownHostsStore::entry(std::string hostKey) {
  auto reading = queue_->read([hostKey](sqlite::Database& database) -> std::optional<KnownHostEntry> {
    auto statement =
        database.prepare("SELECT hostKey, fingerprint, algorithm, firstSeenAt FROM ssh_known_hosts WHERE hostKey = ?");
    statement.bind(1, hostKey);
    if (!statement.step()) return std::nullopt;
    return knownHostEntryOf(statement);
  });
  co_return co_await std::move(reading);
}

std::string tofuHostKey(const domain::SshRoute& route) { return route.host + ":" + std::to_string(route.port); }

HostKeyCallback knownHostsCheck(std::shared_ptr<KnownHostsStore> store, domain::SshRoute route) {
  return [store, route](std::string fingerprint, std::string algorithm) -> Task<void> {
    const std::string hostKey = tofuHostKey(route);
    const HostKeyVerdict verdict = co_await store->decide(hostKey, fingerprint, route.pinnedFingerprint);
    switch (verdict) {
      case HostKeyVerdict::match: co_return;
      case HostKeyVerdict::trustFirstUse: co_await store->trust(hostKey, fingerprint, algorithm); co_return;
      case HostKeyVerdict::pinnedMismatch:
        support::raise(SshTransportError::hostKeyRejected, "host key does not match the pinned fingerprint");
      case HostKeyVerdict::changed: {
        const std::optional<KnownHostEntry> known = co_await store->entry(hostKey);
        support::raise(SshTransportError::hostKeyRejected,
                       "host key changed: trusted " + (known ? known->fingerprint : std::string("?")) + ", now " +
                           fingerprint);
      }
    }
  };
}

}  // namespace varn::ssh
