// The store object: construction, the home list's change signal, the copy of
// the database to a new file, and the interfaces' destructors.

#include "session/sqlite_session_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include "domain/conversation_key.h"
#include "domain/queued_input.h"
#include "session/session_migrations.h"
#include "session/store_core.h"
#include "observability/logger.h"
#include "session/transcript_export.h"
#include "support/error.h"

namespace varn::session {

TranscriptCache::~TranscriptCache() = default;
SessionStore::~SessionStore() = default;
PermissionReceiptStore::~PermissionReceiptStore() = default;
SubmittedCreationStore::~SubmittedCreationStore() = default;
ThreadCreationStore::~ThreadCreationStore() = default;
SessionModelChangeStore::~SessionModelChangeStore() = default;
CreatedSessionFactsStore::~CreatedSessionFactsStore() = default;

support::Task<bool> SessionStore::reorderQueuedInputs(domain::ConversationKey, std::vector<std::string>) {
  co_return false;
}

support::Task<bool> SessionStore::requeueQueuedInputTail(domain::QueuedInput) { co_return false; }

// --- the home list's change signal ---------------------------------------------------

struct HomeObservationHook {
  static void onUpdate(void* context, int, const char*, const char* table, sqlite3_int64) {
    static constexpr std::string_view kObserved[] = {
        "session_agents",          "session_conv_state",       "session_directory_coverage",
        "session_directory_removed", "session_attention_preferences", "session_attention_ledger",
        "session_attention_issues", "session_turns"};
    auto* observation = static_cast<HomeObservation*>(context);
    if (observation->touched_ || table == nullptr) return;
    const std::string_view name(table);
    for (const auto observed : kObserved) {
      if (name == observed) {
        observation->touched_ = true;
        return;
      }
    }
  }
};

void HomeObservation::install(sqlite::Database& db) {
  sqlite3_update_hook(db.handle(), &HomeObservationHook::onUpdate, this);
}

void HomeObservation::uninstall(sqlite::Database& db) { sqlite3_update_hook(db.handle(), nullptr, nullptr); }

support::AsyncStream<HomeUpdate> HomeObservation::subscribe() {
  auto [stream, continuation] = support::makeAsyncStream<HomeUpdate>(support::StreamBuffering::newest(1));
  continuation.yield(HomeUpdate{});
  std::lock_guard lock(mutex_);
  listeners_.emplace(nextListener_++, std::move(continuation));
  return std::move(stream);
}

void HomeObservation::notify() {
  std::lock_guard lock(mutex_);
  for (auto it = listeners_.begin(); it != listeners_.end();) {
    if (std::holds_alternative<support::YieldTerminated>(it->second.yield(HomeUpdate{}))) {
      it = listeners_.erase(it);
    } else {
      ++it;
    }
  }
}

// --- construction --------------------------------------------------------------------

StoreCore::StoreCore(std::shared_ptr<sqlite::DatabaseQueue> queue, std::shared_ptr<support::Clock> clock)
    : queue(std::move(queue)), clock(clock ? std::move(clock) : support::systemClock()) {
  this->queue->withDatabaseSync([this](sqlite::Database& db) { home.install(db); });
}

StoreCore::~StoreCore() {
  queue->withDatabaseSync([this](sqlite::Database& db) { home.uninstall(db); });
}

SqliteSessionStore::SqliteSessionStore(std::shared_ptr<sqlite::DatabaseQueue> queue, bool runMigrations,
                                       std::shared_ptr<support::Clock> clock) {
  if (!queue) support::raise(sqlite::SqliteError::misuse, "no database queue");
  if (runMigrations) TolmSessionMigrations::migrate(*queue);
  core_ = std::make_shared<StoreCore>(std::move(queue), std::move(clock));
}

std::shared_ptr<SqliteSessionStore> SqliteSessionStore::inMemory(std::shared_ptr<support::Clock> clock) {
  return std::make_shared<SqliteSessionStore>(sqlite::DatabaseQueue::inMemory(), true, std::move(clock));
}

SqliteSessionStore::~SqliteSessionStore() = default;

support::AsyncStream<HomeUpdate> SqliteSessionStore::homeUpdates() { return core_->home.subscribe(); }

TranscriptLayoutCache& SqliteSessionStore::transcriptLayouts() { return core_->layouts; }
const UndecodableRows& SqliteSessionStore::undecodableRows() const { return core_->undecodable; }
sqlite::DatabaseQueue& SqliteSessionStore::databaseQueue() { return *core_->queue; }

// --- the database copy ---------------------------------------------------------------

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

[[noreturn]] void unsafe(std::string detail) { support::raise(TranscriptExportError::unsafeOutput, std::move(detail)); }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder still is the one opened first, and the name in it still is the
// regular file created there.
bool ownsDestination(const std::filesystem::path& folder, int heldFolder, const std::string& name,
                     const struct stat& created) {
  Descriptor again(::open(folder.c_str(), kDirectoryFlags));
  if (!again.valid()) return false;
  struct stat held {};
  struct stat reopened {};
  if (::fstat(heldFolder, &held) != 0 || ::fstat(again.get(), &reopened) != 0 || !sameFile(held, reopened)) {
    return false;
  }
  struct stat entry {};
  if (::fstatat(heldFolder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(entry.st_mode) && sameFile(entry, created);
}

}  // namespace

support::Task<void> SqliteSessionStore::backup(std::filesystem::path destination) {
  return backup(std::move(destination), nullptr);
}

support::Task<void> SqliteSessionStore::backup(std::filesystem::path destination,
                                               std::function<void(BackupStep)> observe) {
  return core_->queue->withDatabase([destination = std::move(destination),
                                     observe = std::move(observe)](sqlite::Database& source) {
    const auto notify = [&](BackupStep step) {
      if (observe) observe(step);
    };
    if (!destination.is_absolute() || !destination.has_filename()) unsafe("not a file path");
    const std::filesystem::path folder = destination.parent_path();
    const std::string name = destination.filename().string();

    Descriptor folderFD(::open(folder.c_str(), kDirectoryFlags));
    if (!folderFD.valid()) unsafe("the folder cannot be opened");
    Descriptor fileFD(::openat(folderFD.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fileFD.valid()) {
      if (errno == EEXIST) support::raise(TranscriptExportError::outputExists, destination.string());
      unsafe("the file cannot be created");
    }
    struct stat created {};
    if (::fstat(fileFD.get(), &created) != 0) unsafe("the new file cannot be examined");

    std::optional<sqlite::Database> copy;
    try {
      notify(BackupStep::created);
      if (!ownsDestination(folder, folderFD.get(), name, created)) {
        support::raise(TranscriptExportError::outputIdentityChanged, destination.string());
      }
      copy.emplace(sqlite::Database::open(destination));
      notify(BackupStep::opened);
      if (!ownsDestination(folder, folderFD.get(), name, created)) {
        support::raise(TranscriptExportError::outputIdentityChanged, destination.string());
      }
      source.backupTo(*copy);
      notify(BackupStep::copied);
      if (!ownsDestination(folder, folderFD.get(), name, created)) {
        support::raise(TranscriptExportError::outputIdentityChanged, destination.string());
      }
      if (::fchmod(fileFD.get(), 0600) != 0) unsafe("the mode cannot be set");
      if (::fsync(fileFD.get()) != 0) unsafe("the file cannot be flushed");
      copy.reset();
    } catch (...) {
      copy.reset();
      // Only a file that is still ours is removed, and only through the
      // folder it was created in.
      if (ownsDestination(folder, folderFD.get(), name, created)) ::unlinkat(folderFD.get(), name.c_str(), 0);
      throw;
    }
  });
}

// --- opening the file ----------------------------------------------------------------

namespace {

// What a quick check of the whole file finds wrong, or none when it is sound.
// Other failures (a lock held too long, a read error) are no damage and pass on.
std::optional<std::string> damageOf(sqlite::Database& db) {
  try {
    auto check = db.prepare("PRAGMA quick_check(1)");
    if (!check.step()) return std::string("no answer to the check");
    std::string first = check.text(0);
    if (first == "ok") return std::nullopt;
    return first;
  } catch (const support::Error& error) {
    if (error.is(sqlite::SqliteError::corrupt) || error.is(sqlite::SqliteError::notADatabase)) return error.code();
    throw;
  }
}

// Moves the damaged file, and the journals beside it, to a name of its own
// ("<name>.damaged-<unix ms>", never over an earlier one); answers that name.
std::string setStoreFileAside(const std::filesystem::path& file, support::Date now) {
  const auto unixMs = static_cast<std::int64_t>(std::floor(now.unixSeconds() * 1000.0));
  const std::string stem = file.filename().string() + ".damaged-" + std::to_string(unixMs);
  std::string name = stem;
  for (int n = 2; std::filesystem::exists(file.parent_path() / name); ++n) name = stem + "-" + std::to_string(n);
  const std::filesystem::path aside = file.parent_path() / name;
  if (::link(file.c_str(), aside.c_str()) != 0 || ::unlink(file.c_str()) != 0) {
    support::raise(sqlite::SqliteError::ioError, "cannot set the damaged file aside: " + std::string(std::strerror(errno)));
  }
  for (const char* journal : {"-journal", "-wal", "-shm"}) {
    const std::filesystem::path from = file.string() + journal;
    if (::access(from.c_str(), F_OK) == 0) ::rename(from.c_str(), (aside.string() + journal).c_str());
  }
  return name;
}

// The write-ahead log, whose commits are synced only at its checkpoints
// (synchronous NORMAL): a commit that returned outlives the process killed
// right after it, since the log's pages are the system's to write; only the
// system's own end (a power cut) may take back the last commits, and never
// leaves the database half written. Every write transaction thus costs no
// sync of its own. A file that cannot take the log (a file system without
// shared memory) keeps its rollback journal and a sync at each commit.
void useWriteAheadLog(sqlite::Database& db) {
  auto mode = db.prepare("PRAGMA journal_mode = WAL");
  if (mode.step() && mode.text(0) == "wal") db.execute("PRAGMA synchronous = NORMAL");
}

}  // namespace

std::shared_ptr<SqliteSessionStore> SqliteSessionStore::open(const std::filesystem::path& path,
                                                             std::shared_ptr<support::Clock> clock) {
  if (!clock) clock = support::systemClock();
  sqlite::Database::Options options;
  options.privateFile = true;  // the store's folders 0700, its file 0600
  auto database = sqlite::Database::open(path, options);
  if (const std::optional<std::string> damage = damageOf(database)) {
    // The store is a cache the hosts fill again: a damaged file would fail
    // every read that meets the damage, so it is kept aside for a look and
    // the store starts empty.
    database = sqlite::Database::inMemory();  // closes the damaged file first
    const std::string aside = setStoreFileAside(path, clock->now());
    static const observability::Logger log{"session.store"};
    log.error("threadStoreSetAside", std::nullopt,
              {{"file", observability::public_(path.filename().string())},
               {"movedTo", observability::public_(aside)},
               {"problem", observability::public_(*damage)}});
    database = sqlite::Database::open(path, options);
  }
  useWriteAheadLog(database);
  return std::make_shared<SqliteSessionStore>(std::make_shared<sqlite::DatabaseQueue>(std::move(database)), true,
                                              std::move(clock));
}

}  // namespace varn::session
