#pragma once
// A device action takes effect once, however often it is retried, over
// whichever path, across restarts.
//
// Per delivery key (the caller picks one per device action) the journal
// keeps a small JSON file in its directory, named by the key's lowercase hex
// SHA-256. It holds the request payload's digest, the owning attempt's
// ticket and, after the action ran, its receipt and a rejected flag.
// `begin` judges a new arrival by that file: run it
// (`execute`), leave it to the attempt that holds the key (`pending`), or
// answer the stored receipt (`replay`). It also fences operations that were
// never admitted, and keeps two per-agent history records for the bridge
// tunnel. Layout of the files: connector/scheduling/README.md.
//
// Crash safety, beyond the plain record:
//   - a begun entry records when and by which process it was begun; once that
//     process is gone, or `beginLease` has passed, the next attempt that is not
//     recovering takes the key over ("journalTakeover" record) instead of
//     finding it pending for ever;
//   - a file that does not decode is moved aside ("<name>.corrupt-...", with a
//     "journalEntryCorrupt" record) and the key reads as empty; an operation
//     fence counts by its file's presence alone, so it holds even then;
//   - every write goes to a temporary file that is flushed, renamed over the
//     old one, and the directory flushed;
//   - the lock that keeps other processes out (".lock") is waited for at most
//     `lockWait`, then the operation fails with `lockTimeout`.
//
// Failures are `support::Error` of `MessageJournalError` (connector/scheduling/
// journal_files.h) or, from the history operations, of
// `domain::TranscriptSyncError::identityConflict`.
//
// An actor on a worker thread of its own: file operations block that thread,
// never the caller's executor. Operations never interleave within the process,
// and the file lock keeps other processes sharing the directory out of each
// read-modify-write. Time for the lease comes from the injected clock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/actor.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/uuid.h"

namespace boost::asio {
class thread_pool;
}

namespace varn::observability {
class LogSink;
}

namespace varn::connector {

namespace detail {
// Owns the journal's worker thread; a base so that it outlives the actor's strand.
class JournalWorker {
 protected:
  JournalWorker();
  ~JournalWorker();
  support::Executor workerExecutor() const;

 private:
  std::unique_ptr<boost::asio::thread_pool> pool_;
};

// The kinds of file the journal keeps: a delivery or fence entry, an agent's
// history replacements (a string map), an agent's checkpoints (a list).
enum class JournalFileKind : std::uint8_t { entry, historyReplacements, checkpoints };

// The decoding step of reading a journal file of `kind`, and the text the
// journal writes for the decoded value. Throws `support::DecodeError` for text
// that is not such a file: the one failure the reader moves aside, so any
// other would leave the file blocking its key.
std::string reencodeJournalFile(JournalFileKind kind, std::string_view text);
}  // namespace detail

class MessageDeliveryJournal : private detail::JournalWorker, public support::Actor {
 public:
  // The caller owns the key now: run the action, then `finish`.
  struct Execute {
    friend bool operator==(const Execute&, const Execute&) = default;
  };
  // Another attempt holds the key, or it carries another payload: do not run.
  struct Pending {
    friend bool operator==(const Pending&, const Pending&) = default;
  };
  // The action already ran: answer with these bytes.
  struct Replay {
    support::Bytes receipt;
    friend bool operator==(const Replay&, const Replay&) = default;
  };
  using Decision = std::variant<Execute, Pending, Replay>;

  struct Options {
    std::chrono::milliseconds lockWait{5000};
    // A begun entry older than this may be taken over even while the process
    // that began it still runs: device actions end within seconds.
    support::Duration beginLease = std::chrono::minutes(10);
  };

  MessageDeliveryJournal(std::filesystem::path directory, std::shared_ptr<support::Clock> clock,
                         std::shared_ptr<observability::LogSink> log = nullptr);
  MessageDeliveryJournal(std::filesystem::path directory, std::shared_ptr<support::Clock> clock,
                         std::shared_ptr<observability::LogSink> log, Options options);
  ~MessageDeliveryJournal();

  // The file name of a key: 64 lowercase hex digits of SHA-256 of its bytes.
  static std::string fileName(std::string_view key);
  // The key of an agent's history replacement map and checkpoint list.
  static std::string historyReplacementsKey(std::string_view daemon, std::string_view agentID);
  static std::string historyCheckpointsKey(std::string_view daemon, std::string_view agentID);

  const std::filesystem::path& directory() const noexcept { return directory_; }

  // Reserves the key for `ticket` before the action is admitted.
  support::Task<void> prepare(std::string id, support::Uuid ticket, support::Bytes payload);
  support::Task<Decision> begin(std::string id, support::Uuid ticket, support::Bytes payload, bool recovering,
                                std::optional<std::string> operationFence);
  // As above, but an entry whose attempt can no longer finish (the takeover
  // rule) is not run again: it is closed with `unfinishedReceipt` (stored
  // under `ticket`, not marked rejected; "journalEntryClosed" record) and
  // that receipt is replayed, for a recovering arrival too. For actions that
  // must not reach their target twice, where an attempt that died may have
  // reached it already.
  support::Task<Decision> begin(std::string id, support::Uuid ticket, support::Bytes payload, bool recovering,
                                std::optional<std::string> operationFence, support::Bytes unfinishedReceipt);
  // Whether the key has an entry for this payload (its digest), finished or not.
  support::Task<bool> holds(std::string id, support::Bytes payload);
  // Stores the receipt; `writeFailed` when the key has no entry or another ticket's.
  support::Task<void> finish(std::string id, support::Uuid ticket, support::Bytes receipt, bool rejected);
  // Fences an operation that was never admitted under `id`: false when it was.
  support::Task<bool> fenceUnadmitted(std::string id, std::string operationFence, support::Uuid ticket);
  support::Task<std::optional<support::Bytes>> receipt(std::string id);
  support::Task<std::map<std::string, std::string>> historyReplacements(std::string daemon, std::string agentID);
  support::Task<void> recordHistoryReplacement(std::string daemon, std::string agentID, std::string retired,
                                               std::string epoch);
  // Remembers the agent's tail checkpoint (epoch, nativeID) and returns the
  // epochs, in list order, of the checkpoints whose native id was replaced.
  support::Task<std::vector<std::string>> rememberHistoryTail(std::string daemon, std::string agentID,
                                                              std::string epoch, support::Uuid nativeID,
                                                              std::set<support::Uuid> replacedNativeIDs);

  struct Files;  // internal

 private:
  support::Task<Decision> beginEntry(std::string id, support::Uuid ticket, support::Bytes payload, bool recovering,
                                     std::optional<std::string> operationFence,
                                     std::optional<support::Bytes> unfinishedReceipt);
  const std::filesystem::path directory_;
  const std::shared_ptr<support::Clock> clock_;
  const std::shared_ptr<observability::LogSink> log_;
  const Options options_;
  std::unique_ptr<Files> files_;  // strand only
};

}  // namespace varn::connector
