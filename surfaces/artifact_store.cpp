/*
 * Keeps artifact bytes as files under one folder per host, and a database row per artifact that
 * says what is cached and where. A row moves between referenced (no bytes held), fetched and
 * pinned. Storing bytes writes a temporary file, saves the row, applies the quota and renames the
 * file into place within one write transaction; files that lost their row's reference are deleted
 * afterwards. Loading reads the row, then the file, and then renews the access time that orders
 * the quota's victims. Pinned rows count toward the cached total but are passed over by the quota
 * and by eviction.
 */
#include "surfaces/artifact_store.h"

#include <string>
#include <utility>

#include "crypto/fingerprint.h"
#include "sqlite/database.h"
#include "sqlite/database_queue.h"
#include "sqlite/migrator.h"
#include "support/clock.h"
#include "support/error.h"
#include "support/uuid.h"
#include "surfaces/file_io.h"

namespace varn::surfaces {

// Compares member by member, access time included, so two reads of one row can differ after a load
// between them.
bool operator==(const ArtifactRecord&, const ArtifactRecord&) = default;

namespace artifact_content_key {

// The length prefix marks where the host ends: "ab" with "c" joins to "2:abc" and "a" with "bc" to
// "1:abc", so the two get different keys.
std::string make(std::string_view hostID, std::string_view ref) {
  std::string joined = std::to_string(hostID.size());
  joined += ':';
  joined += hostID;
  joined += ref;
  return crypto::sha256Fingerprint(support::asBytes(joined));
}

// Without a length prefix, "ab" with "c" and "a" with "bc" both join to "abc" and share a key. A
// row found this way must therefore have its hostID and ref compared before use.
std::string legacy(std::string_view hostID, std::string_view ref) {
  std::string joined(hostID);
  joined += ref;
  return crypto::sha256Fingerprint(support::asBytes(joined));
}

// The match is exact, so a type with parameters or in other letter case gets "bin". The extension
// is part of the stored path, so a new mapping here moves an artifact's file the next time its
// bytes are stored.
std::string_view fileExtension(std::string_view mimeType) {
  if (mimeType == "image/jpeg") return "jpg";
  if (mimeType == "image/png") return "png";
  if (mimeType == "image/heic") return "heic";
  if (mimeType == "application/pdf") return "pdf";
  if (mimeType == "text/plain") return "txt";
  if (mimeType == "application/json") return "json";
  return "bin";
}

}  // namespace artifact_content_key

namespace {

constexpr std::string_view kColumns =
    "contentKey, hostID, ref, name, mimeType, byteSize, localPath, state, fetchedAt, lastAccessAt, pinnedAt";

std::optional<support::Date> optionalDate(const std::optional<double>& seconds) {
  if (!seconds) return std::nullopt;
  return support::Date{*seconds};
}

std::optional<double> optionalSeconds(const std::optional<support::Date>& date) {
  if (!date) return std::nullopt;
  return date->secondsSince2001;
}

// A row read by the column order of kColumns; an unknown state text reads as
// `referenced`.
ArtifactRecord readRow(const sqlite::Statement& statement) {
  ArtifactRecord record;
  // Column indexes count from 0 here, while the binds in `saveRow` count from 1.
  record.contentKey = statement.text(0);
  record.hostID = statement.text(1);
  record.ref = statement.text(2);
  record.name = statement.text(3);
  record.mimeType = statement.text(4);
  record.byteSize = statement.optionalInteger(5);
  record.localPath = statement.optionalText(6);
  const std::string state = statement.text(7);
  record.state = state == "fetched" ? ArtifactState::fetched
                 : state == "pinned" ? ArtifactState::pinned
                                     : ArtifactState::referenced;
  record.fetchedAt = optionalDate(statement.optionalReal(8));
  record.lastAccessAt = support::Date{statement.real(9)};
  record.pinnedAt = optionalDate(statement.optionalReal(10));
  return record;
}

std::optional<ArtifactRecord> findRow(sqlite::Database& db, const std::string& key) {
  auto statement = db.prepare("SELECT contentKey, hostID, ref, name, mimeType, byteSize, localPath, state, fetchedAt, "
                              "lastAccessAt, pinnedAt FROM surfaces_artifacts WHERE contentKey = ?");
  statement.bind(1, key);
  if (!statement.step()) return std::nullopt;
  return readRow(statement);
}

// The row of a host's reference: under its key, else under the older key
// when that row really is this host's reference.
std::optional<ArtifactRecord> findRow(sqlite::Database& db, const std::string& hostID, const std::string& ref) {
  if (auto row = findRow(db, artifact_content_key::make(hostID, ref))) return row;
  auto legacy = findRow(db, artifact_content_key::legacy(hostID, ref));
  if (legacy && legacy->hostID == hostID && legacy->ref == ref) return legacy;
  return std::nullopt;
}

// An upsert by contentKey that overwrites the other columns too, so callers pass a complete
// record, read in the same transaction or newly built; a field left empty would erase the stored
// value.
void saveRow(sqlite::Database& db, const ArtifactRecord& record) {
  auto statement = db.prepare(
      "INSERT INTO surfaces_artifacts (contentKey, hostID, ref, name, mimeType, byteSize, localPath, state, fetchedAt, "
      "lastAccessAt, pinnedAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(contentKey) DO UPDATE SET "
      "hostID = excluded.hostID, ref = excluded.ref, name = excluded.name, mimeType = excluded.mimeType, "
      "byteSize = excluded.byteSize, localPath = excluded.localPath, state = excluded.state, "
      "fetchedAt = excluded.fetchedAt, lastAccessAt = excluded.lastAccessAt, pinnedAt = excluded.pinnedAt");
  // Fills parameters 1 to 5, which is why the single binds go on at 6.
  statement.bindAll(record.contentKey, record.hostID, record.ref, record.name, record.mimeType);
  statement.bind(6, record.byteSize);
  statement.bind(7, record.localPath);
  statement.bind(8, support::rawValue(record.state));
  statement.bind(9, optionalSeconds(record.fetchedAt));
  statement.bind(10, record.lastAccessAt.secondsSince2001);
  statement.bind(11, optionalSeconds(record.pinnedAt));
  statement.run();
}

// SUM skips NULL sizes and gives NULL over no rows, which COALESCE turns into 0.
std::int64_t cachedBytes(sqlite::Database& db) {
  auto statement =
      db.prepare("SELECT COALESCE(SUM(byteSize), 0) FROM surfaces_artifacts WHERE state IN ('fetched','pinned')");
  if (!statement.step()) return 0;
  return statement.optionalInteger(0).value_or(0);
}

// Clears what describes the cached bytes and keeps the key, name and access time, so the artifact
// can be fetched again under the same row. The path is lost here, so a caller that still has to
// delete the file takes it first.
void dropRow(ArtifactRecord& record) {
  record.state = ArtifactState::referenced;
  record.byteSize.reset();
  record.localPath.reset();
  record.fetchedAt.reset();
}

// The quota walk; the files of dropped rows go to `droppedFiles` instead of
// being deleted here, so a caller can delete them once its transaction
// committed. Rows are read, least recently accessed first, only until the
// total is within the quota: the rows after those are passed over anyway.
std::int64_t enforce(sqlite::Database& db, std::int64_t quotaBytes, std::vector<std::string>& droppedFiles) {
  // With a quota of 100 and fetched rows of 40, 50 and 30, oldest first, the total of 120 falls to
  // 80 after the first row and the walk stops with 1 dropped. If pinned rows alone exceed the
  // quota, the fetched rows with a known size go and the total still stays above it.
  const std::int64_t total = cachedBytes(db);
  if (total <= quotaBytes) return 0;
  std::vector<ArtifactRecord> victims;
  std::int64_t remaining = total;
  {
    auto statement = db.prepare("SELECT contentKey, hostID, ref, name, mimeType, byteSize, localPath, state, fetchedAt, "
                                "lastAccessAt, pinnedAt FROM surfaces_artifacts WHERE state = 'fetched' "
                                "ORDER BY lastAccessAt ASC");
    while (remaining > quotaBytes && statement.step()) {
      // An unknown size was not part of the total, so dropping the row would bring the walk no
      // closer to the quota; the test also guards the dereference below.
      if (statement.isNull(5)) continue;
      ArtifactRecord row = readRow(statement);
      remaining -= *row.byteSize;
      victims.push_back(std::move(row));
    }
  }
  for (ArtifactRecord& row : victims) {
    if (row.localPath) droppedFiles.push_back(*row.localPath);
    dropRow(row);
    saveRow(db, row);
  }
  return static_cast<std::int64_t>(victims.size());
}

// For a name used as one directory level: a slash or ".." would lead to another folder, and a NUL
// would cut the path short in system calls.
bool isPlainComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

ArtifactStore::ArtifactStore(std::shared_ptr<sqlite::DatabaseQueue> queue, const std::filesystem::path& folder,
                             Config config, std::shared_ptr<support::Clock> clock)
    : queue_(std::move(queue)), baseFolder_(folder / "artifacts"), config_(config), clock_(std::move(clock)) {
  // Folder and table are both set up here, so the other methods can rely on them; a failure of
  // either leaves no store constructed.
  std::filesystem::create_directories(baseFolder_);
  migrator().migrate(*queue_);
}

ArtifactStore::~ArtifactStore() = default;

// The database is in memory but artifact files are real, in a uniquely named temporary folder.
// That folder is returned with the store so the caller can remove it.
std::pair<std::shared_ptr<ArtifactStore>, std::filesystem::path> ArtifactStore::inMemory(
    std::shared_ptr<support::Clock> clock) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("artifacts-test-" + support::Uuid::random().text());
  auto store = std::make_shared<ArtifactStore>(sqlite::DatabaseQueue::inMemory(), folder, Config{}, std::move(clock));
  return {std::move(store), folder};
}

const sqlite::Migrator& ArtifactStore::migrator() {
  // Built on first use and shared afterwards; C++ makes the initialisation of a function-local
  // static thread-safe.
  static const sqlite::Migrator instance = [] {
    sqlite::Migrator migrator;
    migrator.add("surfaces_v1_artifacts", [](sqlite::Database& db) {
      db.execute(
          "CREATE TABLE surfaces_artifacts ("
          "contentKey TEXT NOT NULL PRIMARY KEY, hostID TEXT NOT NULL, ref TEXT NOT NULL, name TEXT NOT NULL, "
          "mimeType TEXT NOT NULL, byteSize INTEGER, localPath TEXT, state TEXT NOT NULL DEFAULT 'referenced', "
          "fetchedAt DOUBLE, lastAccessAt DOUBLE NOT NULL, pinnedAt DOUBLE);"
          "CREATE INDEX index_surfaces_artifacts_on_hostID_state ON surfaces_artifacts (hostID, state);");
    });
    return migrator;
  }();
  return instance;
}

support::Task<ArtifactRecord> ArtifactStore::registerArtifact(std::string hostID, std::string ref, std::string name,
                                                              std::string mimeType) {
  const support::Date now = clock_->now();
  // Capturing by reference works because the parameters live in this coroutine's frame, which
  // stays in place while it awaits the write. The other methods rely on the same.
  co_return co_await queue_->write([&](sqlite::Database& db) {
    std::optional<ArtifactRecord> row = findRow(db, hostID, ref);
    if (!row) {
      ArtifactRecord fresh;
      fresh.contentKey = artifact_content_key::make(hostID, ref);
      fresh.hostID = hostID;
      fresh.ref = ref;
      fresh.lastAccessAt = now;
      row = std::move(fresh);
    }
    // For a known artifact just the name and type change; its bytes, state, pin and access time
    // stay as they were.
    row->name = name;
    row->mimeType = mimeType;
    saveRow(db, *row);
    return *row;
  });
}

support::Task<ArtifactRecord> ArtifactStore::storeBytes(std::string hostID, std::string ref, std::string mimeType,
                                                        support::Bytes data) {
  if (!isPlainComponent(hostID)) support::raise(ArtifactStoreError::invalidHostID, hostID);
  const support::Date now = clock_->now();
  const std::filesystem::path folder = baseFolder_ / hostID;
  const std::int64_t quota = config_.quotaBytes;
  // What the transaction leaves to do once it is over.
  struct Outcome {
    ArtifactRecord record;
    std::vector<std::string> deleteAfterCommit;
  };
  // Both paths are empty until there is a file to undo, so `onRollback` removes just what this
  // call has created so far.
  std::filesystem::path temporary;
  std::filesystem::path placed;  // the file moved into place, when it is new
  const auto onRollback = [&]() noexcept {
    if (!temporary.empty()) file_io::removeQuietly(temporary);
    if (!placed.empty()) file_io::removeQuietly(placed);
  };
  Outcome outcome = co_await queue_->write(
      [&](sqlite::Database& db) {
        std::filesystem::create_directories(folder);
        // Written into the destination folder itself, so the later rename stays within one file
        // system and replaces the target in one step.
        temporary = file_io::writeTemporary(folder, ".artifact-", data);
        std::optional<ArtifactRecord> row = findRow(db, hostID, ref);
        if (!row) {
          ArtifactRecord fresh;
          fresh.contentKey = artifact_content_key::make(hostID, ref);
          fresh.hostID = hostID;
          fresh.ref = ref;
          fresh.name = ref;
          row = std::move(fresh);
        }
        // Named after the row's own key, which for a row found under the older key is that older
        // key.
        const std::filesystem::path file =
            folder / (row->contentKey + "." + std::string(artifact_content_key::fileExtension(mimeType)));
        // Taken before localPath is overwritten, since it may name a different file: bytes first
        // stored as image/png and now as image/jpeg move from .png to .jpg.
        const std::optional<std::string> earlier = row->localPath;
        row->mimeType = mimeType;
        row->byteSize = static_cast<std::int64_t>(data.size());
        row->localPath = file.string();
        // A pinned record keeps its pin: the quota and `evict` must go on
        // sparing it.
        if (row->state != ArtifactState::pinned) row->state = ArtifactState::fetched;
        row->fetchedAt = now;
        row->lastAccessAt = now;
        saveRow(db, *row);
        Outcome result;
        enforce(db, quota, result.deleteAfterCommit);
        // Read again because the quota walk may have dropped the row just saved. Its access time
        // is normally the latest, so it goes last, but 150 bytes under a quota of 100 still drop
        // it.
        std::optional<ArtifactRecord> after = findRow(db, row->contentKey);
        if (!after) support::raise(ArtifactStoreError::recordNotFound, row->contentKey);
        if (after->localPath == file.string()) {
          // The rename comes after the row work, so an error raised earlier leaves any existing
          // file at this path untouched.
          std::filesystem::rename(temporary, file);
          temporary.clear();
          // A path the row already had is not marked: removing it on rollback would take away the
          // file that the restored row still names.
          if (earlier != file.string()) placed = file;
        }
        if (earlier && *earlier != file.string()) result.deleteAfterCommit.push_back(*earlier);
        result.record = std::move(*after);
        return result;
      },
      onRollback);
  if (!temporary.empty()) file_io::removeQuietly(temporary);  // dropped by its own quota: never placed
  // Deleting waits until the write has returned, because a rollback would bring back rows that
  // still name these files.
  for (const std::string& path : outcome.deleteAfterCommit) {
    if (path != outcome.record.localPath) file_io::removeQuietly(path);
  }
  co_return std::move(outcome.record);
}

support::Task<std::optional<support::Bytes>> ArtifactStore::loadBytes(std::string contentKey) {
  const std::optional<ArtifactRecord> row =
      co_await queue_->read([&](sqlite::Database& db) { return findRow(db, contentKey); });
  if (!row || !row->localPath || row->state == ArtifactState::referenced) co_return std::nullopt;
  std::optional<support::Bytes> bytes = file_io::read(*row->localPath);
  // The row claims bytes whose file cannot be read, so it is turned back to referenced and later
  // loads stop at the row; `evict` leaves a pinned row as it is.
  if (!bytes) {
    co_await evict(contentKey);
    co_return std::nullopt;
  }
  const double now = clock_->now().secondsSince2001;
  try {
    co_await queue_->write([&](sqlite::Database& db) {
      // Updates one column instead of saving the row read earlier, which could undo a pin or a
      // store that ran in between.
      db.run("UPDATE surfaces_artifacts SET lastAccessAt = ? WHERE contentKey = ?", now, contentKey);
    });
  } catch (const support::Error& error) {
    // Best effort: the bytes were read; only their place in the quota order
    // is stale.
    if (!error.as<sqlite::SqliteError>()) throw;
  }
  co_return bytes;
}

support::Task<std::optional<support::Bytes>> ArtifactStore::loadBytes(std::string hostID, std::string ref) {
  const std::optional<ArtifactRecord> row =
      co_await queue_->read([&](sqlite::Database& db) { return findRow(db, hostID, ref); });
  if (!row) co_return std::nullopt;
  // Passes on the key of the row found, which may be the older one, rather than computing it anew.
  co_return co_await loadBytes(row->contentKey);
}

// Needs a row but no bytes: a record that is still referenced can be pinned and keeps an empty
// path. Pinning again renews pinnedAt.
support::Task<ArtifactRecord> ArtifactStore::pin(std::string contentKey) {
  const support::Date now = clock_->now();
  co_return co_await queue_->write([&](sqlite::Database& db) {
    std::optional<ArtifactRecord> row = findRow(db, contentKey);
    if (!row) support::raise(ArtifactStoreError::recordNotFound, contentKey);
    row->state = ArtifactState::pinned;
    row->pinnedAt = now;
    saveRow(db, *row);
    return *row;
  });
}

support::Task<ArtifactRecord> ArtifactStore::unpin(std::string contentKey) {
  co_return co_await queue_->write([&](sqlite::Database& db) {
    std::optional<ArtifactRecord> row = findRow(db, contentKey);
    if (!row) support::raise(ArtifactStoreError::recordNotFound, contentKey);
    // The path tells which state to return to, as `pinned` replaced the earlier one. The quota is
    // not applied here; the row becomes a candidate at the next walk.
    row->state = row->localPath ? ArtifactState::fetched : ArtifactState::referenced;
    row->pinnedAt.reset();
    saveRow(db, *row);
    return *row;
  });
}

// False means the row is absent or pinned; a row that holds no bytes still gives true.
support::Task<bool> ArtifactStore::evict(std::string contentKey) {
  co_return co_await queue_->write([&](sqlite::Database& db) {
    std::optional<ArtifactRecord> row = findRow(db, contentKey);
    if (!row || row->state == ArtifactState::pinned) return false;
    if (row->localPath) file_io::removeQuietly(*row->localPath);
    dropRow(*row);
    saveRow(db, *row);
    return true;
  });
}

// Looking a record up does not renew its access time, so it does not protect the bytes from the
// quota.
support::Task<std::optional<ArtifactRecord>> ArtifactStore::record(std::string contentKey) {
  co_return co_await queue_->read([&](sqlite::Database& db) { return findRow(db, contentKey); });
}

// Most recently used first, the reverse of the quota's order; the table's index starts with hostID
// and so serves this filter.
support::Task<std::vector<ArtifactRecord>> ArtifactStore::records(std::string hostID) {
  co_return co_await queue_->read([&](sqlite::Database& db) {
    std::vector<ArtifactRecord> rows;
    auto statement = db.prepare("SELECT contentKey, hostID, ref, name, mimeType, byteSize, localPath, state, fetchedAt, "
                                "lastAccessAt, pinnedAt FROM surfaces_artifacts WHERE hostID = ? "
                                "ORDER BY lastAccessAt DESC");
    statement.bind(1, hostID);
    while (statement.step()) rows.push_back(readRow(statement));
    return rows;
  });
}

support::Task<std::int64_t> ArtifactStore::totalCachedBytes() {
  co_return co_await queue_->read([](sqlite::Database& db) { return cachedBytes(db); });
}

// Returns the number of rows dropped, not bytes, and 0 when the total is already within the quota.
std::int64_t ArtifactStore::enforceQuota(sqlite::Database& db, std::int64_t quotaBytes) {
  std::vector<std::string> files;
  const std::int64_t dropped = enforce(db, quotaBytes, files);
  for (const std::string& path : files) file_io::removeQuietly(path);
  return dropped;
}

}  // namespace varn::surfaces
