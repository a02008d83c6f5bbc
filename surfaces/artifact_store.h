#pragma once
// The artifact store: the bytes of artifacts that conversations name on a
// host (images, documents, other files known by a host-side reference), kept
// on disk within a byte quota, with an index in the SQLite table
// "surfaces_artifacts" of the thread store's database file.
//
// Artifact states: `referenced` (known only), `fetched` (bytes on disk),
// `pinned` (exempt from the quota and `evict`). Files live at
// <folder>/artifacts/<host id>/<content key>.<extension>.
//
// Content keys: 16 lower-case hex digits of SHA-256 over the host id and the
// reference. The fields are length-prefixed ("<bytes of host id>:" host id,
// reference), so ("ab", "c") and ("a", "bc") never share a key and one
// host's bytes are never served for another's. Rows written under the older
// key (the plain concatenation) are still found by host id and reference,
// checked against the row's own columns.
//
// Storing writes the bytes to a private temporary file in the host's folder
// first and moves it into place only inside the transaction that records it;
// a transaction that does not commit leaves neither the new file nor any
// other change behind, and files the quota drops are deleted only after the
// commit. A re-store whose extension differs deletes the earlier file, so
// every file on disk is counted by the quota.
//
// Thread-safety: every operation may be called from any task; database and
// file work runs on the database queue's worker, one operation at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/bytes.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/task.h"

namespace varn::support {
class Clock;
}
namespace varn::sqlite {
class Database;
class DatabaseQueue;
class Migrator;
}  // namespace varn::sqlite

namespace varn::surfaces {

VARN_ENUM(ArtifactState, referenced, fetched, pinned)

// recordNotFound: no row for the content key (the detail); routeNotWired and
// fileMissing belong to the resource channel's vocabulary; invalidHostID: a
// host id that is not one plain path component (empty, ".", "..", "/" or NUL
// in it) is refused before anything is written.
VARN_ENUM(ArtifactStoreError, recordNotFound, routeNotWired, fileMissing, invalidHostID, pinRequiredBeforeKeep)

struct ArtifactRecord {
  std::string contentKey;
  std::string hostID;
  std::string ref;
  std::string name;
  std::string mimeType;
  std::optional<std::int64_t> byteSize;
  std::optional<std::string> localPath;
  ArtifactState state = ArtifactState::referenced;
  std::optional<support::Date> fetchedAt;
  support::Date lastAccessAt;
  std::optional<support::Date> pinnedAt;

  const std::string& id() const { return contentKey; }
  friend bool operator==(const ArtifactRecord&, const ArtifactRecord&);
};

namespace artifact_content_key {
// The key of an artifact: length-prefixed host id and reference.
std::string make(std::string_view hostID, std::string_view ref);
// The key rows of earlier versions carry: the plain concatenation.
std::string legacy(std::string_view hostID, std::string_view ref);
// "jpg", "png", "heic", "pdf", "txt", "json" for their exact MIME types,
// "bin" for every other.
std::string_view fileExtension(std::string_view mimeType);
}  // namespace artifact_content_key

class ArtifactStore {
 public:
  struct Config {
    std::int64_t quotaBytes = 536'870'912;  // 512 MiB
  };

  // Creates <folder>/artifacts and applies the migration "surfaces_v1_artifacts";
  // throws the file system's or the database's error.
  ArtifactStore(std::shared_ptr<sqlite::DatabaseQueue> queue, const std::filesystem::path& folder, Config config,
                std::shared_ptr<support::Clock> clock);
  ~ArtifactStore();
  ArtifactStore(const ArtifactStore&) = delete;
  ArtifactStore& operator=(const ArtifactStore&) = delete;

  static const sqlite::Migrator& migrator();

  // A store on a private database in memory whose folder is a new temporary
  // folder "artifacts-test-<UUID>" (512 MiB quota); the folder is the second
  // value, for its owner to remove.
  static std::pair<std::shared_ptr<ArtifactStore>, std::filesystem::path> inMemory(
      std::shared_ptr<support::Clock> clock);

  const std::filesystem::path& baseFolder() const { return baseFolder_; }
  const Config& config() const { return config_; }

  // Makes sure a record exists; an existing one takes the new name and MIME
  // type and keeps its state, file and times.
  support::Task<ArtifactRecord> registerArtifact(std::string hostID, std::string ref, std::string name,
                                                 std::string mimeType);
  // Writes the bytes, marks the record `fetched` (a pinned record stays
  // pinned) and enforces the quota; the answer is the row after the quota
  // ran, so a record its own store dropped comes back `referenced`.
  support::Task<ArtifactRecord> storeBytes(std::string hostID, std::string ref, std::string mimeType,
                                           support::Bytes data);
  // The stored bytes, refreshing `lastAccessAt`; none without a file. A file
  // that cannot be read counts as gone: the record is dropped (unless pinned).
  support::Task<std::optional<support::Bytes>> loadBytes(std::string contentKey);
  // The same by host id and reference, also for rows under the older key.
  support::Task<std::optional<support::Bytes>> loadBytes(std::string hostID, std::string ref);
  support::Task<ArtifactRecord> pin(std::string contentKey);
  support::Task<ArtifactRecord> unpin(std::string contentKey);
  // Drops the bytes of an unpinned record; false for a pinned or missing one.
  support::Task<bool> evict(std::string contentKey);
  support::Task<std::optional<ArtifactRecord>> record(std::string contentKey);
  // Most recently accessed first.
  support::Task<std::vector<ArtifactRecord>> records(std::string hostID);
  // Bytes of `fetched` and `pinned` records.
  support::Task<std::int64_t> totalCachedBytes();

  // Inside the caller's write transaction: drops `fetched` records, least
  // recently accessed first, until the total is within the quota; deletes
  // their files; answers how many were dropped.
  static std::int64_t enforceQuota(sqlite::Database& db, std::int64_t quotaBytes);

 private:
  std::shared_ptr<sqlite::DatabaseQueue> queue_;
  std::filesystem::path baseFolder_;
  Config config_;
  std::shared_ptr<support::Clock> clock_;
};

}  // namespace varn::surfaces
