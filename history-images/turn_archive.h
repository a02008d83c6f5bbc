#pragma once
// The turn archive: an SQLite database that another program writes about the
// agents' threads ("turns.sqlite3" in "TurnArchive" of the instance
// directory), read here only, and only when it is private to this user. It
// answers two questions: the diff snapshot of the one turn of a thread that
// holds given tool calls, and the threads a thread replaced (directly or
// through a replacement chain).
//
// Safety: the file and its directory must be owned by this process's real
// user, be of the right type (checked without following a link) and grant
// nothing to group or others; it is opened read-only (no creation) with a
// 150 ms busy timeout, and every value reaches SQL as a bound parameter.
// Every read is bounded: two rows ("LIMIT 2", which also tells an ambiguous
// turn), a payload of 512 KiB, a chain of 256 replaced threads, and four
// questions admitted at once (one running, three waiting; a fifth: busy).
//
// Failures (TurnDiffFailure, the codes of a turn-diff reply): `busy`;
// `archiveUnavailable` for a missing or non-private file, an open failure or
// any SQLite error (a writer's lock held past 150 ms included);
// `invalidRecord` for invalid input, a stored row or record that breaks the
// rules, and an ambiguous, looping or over-256-long replacement chain. A
// payload that is not a turn record fails with the JSON decoder's
// error (support::DecodeError). No matching turn, or two, give no snapshot.
//
// An actor counting admitted reads; every database access runs on its own
// serial queue, each with its own connection, closed at its end.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "history-images/work_queue.h"
#include "peer-protocol/fork_diff_messages.h"
#include "support/actor.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"
#include "support/uuid.h"

namespace varn::history_images {

using TurnArchiveFailure = peer_protocol::TurnDiffFailure;

// The turn record stored in `turns.payload`.
struct TurnArchiveRecord {
  struct FileChange {
    std::string path;  // absolute, or relative to the workspace
    std::string diff;
    template <class S = FileChange>
    static auto jsonFields() {
      return support::FieldTable{support::field("path", &S::path), support::field("diff", &S::diff)};
    }
  };
  std::int64_t version = 0;
  support::Uuid threadID;
  support::Uuid turnID;
  std::optional<std::string> diff;
  std::vector<std::string> toolIDs;
  std::map<std::string, std::vector<FileChange>> fileChanges;
  std::optional<std::map<std::string, std::string>> commandKinds;

  template <class S = TurnArchiveRecord>
  static auto jsonFields() {
    return support::FieldTable{support::field("version", &S::version),     support::field("threadID", &S::threadID),
                               support::field("turnID", &S::turnID),       support::field("diff", &S::diff),
                               support::field("toolIDs", &S::toolIDs),     support::field("fileChanges", &S::fileChanges),
                               support::field("commandKinds", &S::commandKinds)};
  }
};
VARN_DECLARE_JSON(TurnArchiveRecord::FileChange)
VARN_DECLARE_JSON(TurnArchiveRecord)

class IrohTurnArchive : public support::Actor, public std::enable_shared_from_this<IrohTurnArchive> {
 public:
  static constexpr std::size_t maximumPayloadBytes = 524'288;
  static constexpr std::size_t maximumReplacedThreads = 256;
  static constexpr int busyTimeoutMilliseconds = 150;
  static constexpr std::int64_t maximumPending = 4;

  // `reader` runs the database work (a serial queue of its own by default).
  IrohTurnArchive(const support::Executor& executor, std::filesystem::path database,
                  std::shared_ptr<WorkQueue> reader = nullptr);

  // The archive in `instanceDirectory`/TurnArchive/turns.sqlite3 when the
  // directory and the file pass the owner-only check; none otherwise.
  static std::shared_ptr<IrohTurnArchive> discover(const support::Executor& executor,
                                                   const std::filesystem::path& instanceDirectory);

  support::Task<std::optional<peer_protocol::TurnDiffSnapshot>> read(support::Uuid threadID, std::string workspace,
                                                                     std::vector<std::string> toolIDs);
  support::Task<std::set<support::Uuid>> replacedDodivThreads(support::Uuid resultID);

  // Whether `path` is of the expected type (not following a link), owned by
  // the real user and without group or other permissions.
  static bool isOwnerOnly(const std::filesystem::path& path, bool directory);
  // `path` relative to `workspace` under the snapshot's rules; none when it
  // leaves the workspace or has a forbidden part.
  static std::optional<std::string> relativePath(std::string_view path, std::string_view workspace);
  // A row's payload as a record: the JSON decoder's error (support::DecodeError)
  // for anything else; its rules are checked by the read.
  static TurnArchiveRecord decodeRecord(support::ByteView payload);
  // The snapshot of a decoded record for the request (after its checks).
  static peer_protocol::TurnDiffSnapshot snapshotOf(const TurnArchiveRecord& record, const std::string& workspace,
                                                    const std::vector<std::string>& toolIDs);

 private:
  // The read gate around `body` (run on the reader queue).
  template <class R>
  support::Task<R> gate(std::function<R()> body);

  const std::filesystem::path database_;  // fixed at construction
  const std::shared_ptr<WorkQueue> reader_;
  std::int64_t pending_ = 0;  // strand only
};

}  // namespace varn::history_images
