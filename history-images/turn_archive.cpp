/*
 * Answers questions about a thread from an SQLite file, without blocking the caller's strand. Each
 * public read packs its request, by value, into a function and hands it to the gate, which takes a
 * slot on the strand, runs the function on the reader queue and gives the slot back whatever the
 * outcome. On the queue the function checks the file's ownership, opens a connection of its own
 * and copies out what it needs. A turn payload is decoded and checked against its row only after
 * that connection has closed.
 */
#include "history-images/turn_archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "sqlite/database.h"
#include "support/error.h"
#include "support/json_codec.h"
#include "support/json_hooks_impl.h"

namespace varn::history_images {

namespace fs = std::filesystem;
using peer_protocol::TurnDiffSnapshot;
using support::Task;

VARN_DEFINE_FIELDS_JSON(TurnArchiveRecord::FileChange)
VARN_DEFINE_FIELDS_JSON(TurnArchiveRecord)

namespace {

// Matches a turn when at least one asked id occurs in its payload's toolIDs array. The text stops
// inside the IN list so that the read can append one placeholder per id; the end piece closes both
// the list and the EXISTS.
constexpr std::string_view kTurnQueryStart =
    "SELECT turn_id, payload FROM turns WHERE thread_id = ?\n"
    "AND EXISTS (SELECT 1 FROM json_each(turns.payload, '$.toolIDs') WHERE value IN (";
constexpr std::string_view kTurnQueryEnd = "))\nLIMIT 2";
// DISTINCT folds repeated receipts for the same source into one row, so a second row means a
// second source. Receipts that name the thread itself as source are left out and cannot start a
// loop.
constexpr std::string_view kReplacementQuery =
    "SELECT DISTINCT source_thread_id FROM history_replacement_receipts\n"
    "WHERE result_thread_id = ? AND source_thread_id != result_thread_id LIMIT 2";

[[noreturn]] void fail(TurnArchiveFailure failure, std::string detail) { support::raise(failure, std::move(detail)); }

// SQLite compares text byte by byte by default, so ids are bound in one spelling, lower case:
// "A1B2" goes in as "a1b2".
std::string canonical(const support::Uuid& id) {
  std::string text = id.text();
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

// Runs `body` on an open read-only connection; every SQLite failure becomes
// archiveUnavailable, other errors pass through.
template <class F>
auto withDatabase(const fs::path& path, F body) -> std::invoke_result_t<F&, sqlite::Database&> {
  // Runs before every open, so permissions that changed since discovery are noticed. The parent
  // directory counts too, because whoever can write to a directory can replace the files in it.
  if (!path.is_absolute() || !IrohTurnArchive::isOwnerOnly(path, false) ||
      !IrohTurnArchive::isOwnerOnly(path.parent_path(), true)) {
    fail(TurnArchiveFailure::archiveUnavailable, "the turn archive is missing or not private");
  }
  try {
    // The connection lives only inside this block. `body` must therefore return values that stand
    // on their own, not statements or views into the database.
    sqlite::Database database = sqlite::Database::open(
        path, sqlite::Database::Options{.readOnly = true, .create = false,
                                        .busyTimeoutMilliseconds = IrohTurnArchive::busyTimeoutMilliseconds});
    return body(database);
  } catch (const support::Error& error) {
    // The domain tells SQLite's errors from those `body` raises itself. Without this test an
    // invalidRecord from a bad row would reach the caller as archiveUnavailable.
    if (error.domain() != support::enumTypeName<sqlite::SqliteError>()) throw;
    fail(TurnArchiveFailure::archiveUnavailable, error.what());
  }
}

// Gives none for a null, numeric or blob column as well as for text that does not parse; both
// callers turn that into invalidRecord.
std::optional<support::Uuid> uuidColumn(const sqlite::Statement& statement, int column) {
  if (statement.columnType(column) != sqlite::ValueType::text) return std::nullopt;
  return support::Uuid::parse(statement.text(column));
}

}  // namespace

IrohTurnArchive::IrohTurnArchive(const support::Executor& executor, fs::path database,
                                 std::shared_ptr<WorkQueue> reader)
    : Actor(executor),
      database_(std::move(database)),
      reader_(reader ? std::move(reader) : std::make_shared<WorkQueue>("varn.iroh.turn-archive", 1)) {}

std::shared_ptr<IrohTurnArchive> IrohTurnArchive::discover(const support::Executor& executor,
                                                           const fs::path& instanceDirectory) {
  if (!instanceDirectory.is_absolute()) return nullptr;
  const fs::path directory = instanceDirectory / "TurnArchive";
  const fs::path file = directory / "turns.sqlite3";
  // An absent or non-private archive is an ordinary outcome here and gives null, whereas a read on
  // an existing archive fails with archiveUnavailable.
  if (!isOwnerOnly(directory, true) || !isOwnerOnly(file, false)) return nullptr;
  return std::make_shared<IrohTurnArchive>(executor, file);
}

bool IrohTurnArchive::isOwnerOnly(const fs::path& path, bool directory) {
  struct stat status {};
  // lstat describes a symbolic link itself, so a link fails both type tests below, even when its
  // target would pass.
  if (::lstat(path.c_str(), &status) != 0) return false;
  const bool typeMatches = directory ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
  // The mask covers the group and other bits: mode 0600 leaves 0 and passes, 0640 leaves 040 and
  // fails.
  return typeMatches && status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}

std::optional<std::string> IrohTurnArchive::relativePath(std::string_view path, std::string_view workspace) {
  std::string root = fs::path(workspace).lexically_normal().string();
  // The closing slash makes the prefix test stop at a directory boundary. With workspace "/w/app",
  // "/w/app/src/a.c" gives "src/a.c", while "/w/apple/a.c" does not start with "/w/app/" and gives
  // none.
  if (!root.ends_with('/')) root += '/';
  std::string result;
  if (path.starts_with('/')) {
    if (!path.starts_with(root)) return std::nullopt;
    result = path.substr(root.size());
  } else {
    result = path;
  }
  if (result.empty() || result.size() > 4'096) return std::nullopt;
  // Read as unsigned, the bytes of non-ASCII UTF-8 text are 0x80 or more and pass; a signed char
  // would make them negative and refuse them as control characters.
  for (const unsigned char c : result) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = result.find('/', start);
    const std::string_view segment = std::string_view(result).substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string lower(segment);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
      return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    // The path is not normalized, so "a//b" and "a/" are refused for their empty segment, and
    // "a/../b" for its dots. The lowered copy catches ".GIT" too; ".gitignore" passes, since whole
    // segments are compared.
    if (segment.empty() || segment == "." || segment == ".." || lower == ".git") return std::nullopt;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return result;
}

TurnArchiveRecord IrohTurnArchive::decodeRecord(support::ByteView payload) {
  return support::decodeJson<TurnArchiveRecord>(support::parseJson(support::toString(payload)));
}

TurnDiffSnapshot IrohTurnArchive::snapshotOf(const TurnArchiveRecord& record, const std::string& workspace,
                                             const std::vector<std::string>& toolIDs) {
  TurnDiffSnapshot snapshot;
  snapshot.patch = record.diff;
  for (const auto& [tool, changes] : record.fileChanges) {
    // Creates the tool's entry before any path is examined, so a tool whose paths are all refused
    // still appears, with an empty list.
    auto& patches = snapshot.toolFiles[tool];
    for (const auto& change : changes) {
      if (auto relative = relativePath(change.path, workspace)) {
        patches.push_back(TurnDiffSnapshot::FilePatch{std::move(*relative), change.diff});
      }
    }
  }
  // An absent map stays absent, while a present one becomes a map even if the filter empties it.
  // Only kinds are limited to the asked tools; file changes are kept for all tools of the record.
  if (record.commandKinds) {
    std::map<std::string, std::string> kinds;
    for (const auto& [tool, kind] : *record.commandKinds) {
      const bool asked = std::find(toolIDs.begin(), toolIDs.end(), tool) != toolIDs.end();
      if (asked && (kind == "read" || kind == "search")) kinds.emplace(tool, kind);
    }
    snapshot.commandKinds = std::move(kinds);
  }
  return snapshot;
}

template <class R>
Task<R> IrohTurnArchive::gate(std::function<R()> body) {
  co_await support::checkCancellation();
  // Test and increment run as one step on the strand, so two callers cannot both take the last
  // slot. With three pending a fourth is admitted; the next sees 4 and is refused.
  std::function<bool()> admit = [this] {
    if (pending_ >= maximumPending) return false;
    ++pending_;
    return true;
  };
  const bool admitted = co_await onStrandSync(std::move(admit));
  if (!admitted) fail(TurnArchiveFailure::busy, "four turn archive reads are pending");
  // The error is held back so that the slot is released on failure and cancellation as well as on
  // success.
  std::exception_ptr failure;
  std::optional<R> result;
  try {
    result.emplace(co_await reader_->perform(std::move(body)));
  } catch (...) {
    failure = std::current_exception();
  }
  // The counter belongs to the strand, so the decrement is posted there. The captured pointer
  // keeps the archive alive until it has run, which requires the archive to be owned by a
  // shared_ptr.
  post([self = shared_from_this()] { --self->pending_; });
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

Task<std::optional<TurnDiffSnapshot>> IrohTurnArchive::read(support::Uuid threadID, std::string workspace,
                                                            std::vector<std::string> toolIDs) {
  // Checked ahead of the gate, so an invalid request takes no slot.
  if (!workspace.starts_with('/') || !peer_protocol::TurnDiffReadRPC::validToolIDs(toolIDs)) {
    fail(TurnArchiveFailure::invalidRecord, "the turn diff request is not valid");
  }
  const fs::path path = database_;
  std::function<std::optional<TurnDiffSnapshot>()> body = [path, threadID, workspace,
                                                           toolIDs]() -> std::optional<TurnDiffSnapshot> {
    struct Row {
      support::Uuid turnID;
      support::Bytes payload;
    };
    const std::optional<Row> row = withDatabase(path, [&](sqlite::Database& database) -> std::optional<Row> {
      std::string sql(kTurnQueryStart);
      for (std::size_t i = 0; i < toolIDs.size(); ++i) sql += i == 0 ? "?" : ",?";
      sql += kTurnQueryEnd;
      sqlite::Statement statement = database.prepare(sql);
      statement.bind(1, canonical(threadID));
      // Parameter 1 is the thread id, so the id at index i binds at i + 2: three ids fill "?,?,?"
      // as parameters 2 to 4.
      for (std::size_t i = 0; i < toolIDs.size(); ++i) statement.bind(static_cast<int>(i) + 2, toolIDs[i]);
      if (!statement.step()) return std::nullopt;
      const auto turnID = uuidColumn(statement, 0);
      if (!turnID) fail(TurnArchiveFailure::invalidRecord, "a turn row has no valid turn id");
      if (statement.isNull(1)) fail(TurnArchiveFailure::invalidRecord, "a turn row has no payload");
      // Taken out before the second step, because stepping ends the life of SQLite's column
      // memory.
      support::Bytes payload = statement.blob(1);
      if (payload.empty() || payload.size() > maximumPayloadBytes) {
        fail(TurnArchiveFailure::invalidRecord, "a turn payload is empty or over 512 KiB");
      }
      if (statement.step()) return std::nullopt;  // two turns: ambiguous
      return Row{*turnID, std::move(payload)};
    });
    if (!row) return std::nullopt;
    const TurnArchiveRecord record = decodeRecord(row->payload);
    // The query matched the raw JSON and the row's columns. These checks repeat the match on the
    // decoded record, so a payload that names another thread or turn than its row is refused.
    const bool sharesTool = std::any_of(record.toolIDs.begin(), record.toolIDs.end(), [&](const std::string& id) {
      return std::find(toolIDs.begin(), toolIDs.end(), id) != toolIDs.end();
    });
    const bool changesKnown = std::all_of(record.fileChanges.begin(), record.fileChanges.end(), [&](const auto& entry) {
      return std::find(record.toolIDs.begin(), record.toolIDs.end(), entry.first) != record.toolIDs.end();
    });
    if (record.version != 1 || !(record.threadID == threadID) || !(record.turnID == row->turnID) || !sharesTool ||
        !changesKnown) {
      fail(TurnArchiveFailure::invalidRecord, "the turn record breaks its rules");
    }
    return snapshotOf(record, workspace, toolIDs);
  };
  co_return co_await gate(std::move(body));
}

// Walks back one source at a time: if A replaced B and B replaced C, asking for A finds B, then C,
// then no row, and returns both. A thread that replaced nothing gives an empty set.
Task<std::set<support::Uuid>> IrohTurnArchive::replacedDodivThreads(support::Uuid resultID) {
  const fs::path path = database_;
  std::function<std::set<support::Uuid>()> body = [path, resultID]() -> std::set<support::Uuid> {
    return withDatabase(path, [&](sqlite::Database& database) -> std::set<support::Uuid> {
      // One read transaction for the whole walk; it is never committed.
      database.execute("BEGIN");
      sqlite::Statement statement = database.prepare(kReplacementQuery);
      support::Uuid current = resultID;
      std::set<support::Uuid> found;
      for (;;) {
        statement.bind(1, canonical(current));
        if (!statement.step()) return found;
        const auto source = uuidColumn(statement, 0);
        // The set alone would miss a loop back to the start, since `resultID` is never put into
        // it.
        if (!source || *source == resultID || found.count(*source) > 0) {
          fail(TurnArchiveFailure::invalidRecord, "the replacement chain is broken or loops");
        }
        found.insert(*source);
        if (found.size() > maximumReplacedThreads) fail(TurnArchiveFailure::invalidRecord, "the chain is over 256");
        if (statement.step()) fail(TurnArchiveFailure::invalidRecord, "a thread replaced two threads");
        // SQLite does not accept new bindings on a stepped statement until it is reset.
        statement.reset();
        current = *source;
      }
    });
  };
  co_return co_await gate(std::move(body));
}

}  // namespace varn::history_images
