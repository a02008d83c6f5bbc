/*
 * Keeps one JSON file per key on disk and decides from it whether a device action runs, waits or
 * is answered with its stored receipt. Public operations are posted to a strand on a single worker
 * thread, take the directory lock there, then read, judge and rewrite the file through Files. The
 * usual path is an optional prepare, then begin, then the action in the caller's hands, then
 * finish under the same ticket. The ticket ties these calls together, while the payload digest
 * tells a true repeat from another request under the same key. History replacements and
 * checkpoints share the directory, the lock and the file handling, but not the entry format.
 */
#include "connector/scheduling/message_delivery_journal.h"

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <cmath>

#include "connector/scheduling/journal_files.h"
#include "crypto/key_agreement.h"
#include "domain/transcript_vocabulary.h"
#include "observability/log_store.h"
#include "support/json_codec.h"

namespace varn::connector {

namespace fs = std::filesystem;
using observability::public_;
using support::Bytes;
using support::Task;
using support::Uuid;

namespace {

// Who began an entry, so that a later attempt can tell whether it still runs.
struct JournalOwner {
  // Also written to the takeover and closing records as previousPid.
  std::int64_t pid = 0;
  std::string bootID;
  // Goes with pid and bootID into the ProcessIdentity that takeoverReason compares with this
  // process and tests for being gone.
  std::uint64_t startTicks = 0;
  static auto jsonFields() {
    using S = JournalOwner;
    return support::FieldTable{support::field("pid", &S::pid), support::field("bootID", &S::bootID),
                      support::field("startTicks", &S::startTicks)};
  }
};

// One delivery or fence entry. "begunAt" and "owner" are this journal's own
// additions; readers that do not know them ignore them.
struct JournalEntry {
  // SHA-256 of the payload; the payload itself is not kept. Empty in a fence entry, which is
  // judged by its file's presence alone.
  Bytes digest;
  // The attempt that may finish the entry. A takeover replaces it, which is what shuts the earlier
  // attempt out of finish.
  Uuid ticket;
  // No value until the action is finished or closed. The branches test for presence, not for
  // length, so a receipt of no bytes still counts as finished.
  std::optional<Bytes> receipt;
  // Has a meaning only beside a receipt: begin looks at it after it has established that one is
  // stored.
  bool rejected = false;
  // Set by prepare alone. begin writes a new entry without it, which turns the reservation into a
  // begun entry.
  std::optional<bool> prepared;
  // Unset in reservations and fences; begun fills it together with owner.
  std::optional<support::Date> begunAt;
  std::optional<JournalOwner> owner;

  bool isPrepared() const { return prepared.value_or(false); }

  static auto jsonFields() {
    using S = JournalEntry;
    return support::FieldTable{support::field("digest", &S::digest),       support::field("ticket", &S::ticket),
                      support::field("receipt", &S::receipt),     support::field("rejected", &S::rejected),
                      support::field("prepared", &S::prepared),   support::field("begunAt", &S::begunAt),
                      support::field("owner", &S::owner)};
  }
};

// One remembered tail of an agent's history. An epoch occurs once in a list, because
// rememberHistoryTail appends only epochs it did not find; several epochs may share a native id.
struct JournalCheckpoint {
  std::string epoch;
  Uuid nativeID;
  static auto jsonFields() {
    using S = JournalCheckpoint;
    return support::FieldTable{support::field("epoch", &S::epoch), support::field("nativeID", &S::nativeID)};
  }
};

// Raises and does not return, so the checks that call it need no return of their own before the
// write that follows them.
[[noreturn]] void identityConflict(std::string detail) {
  support::raise(domain::TranscriptSyncError::identityConflict, std::move(detail));
}

// The decoding step of a read: the file's text as a T, or `support::DecodeError`.
template <class T>
T decodeJournalFile(std::string_view text) {
  return support::decodeJsonText<T>(text);
}

// The length before the daemon keeps two different pairs from giving one key: daemon "a:b" with
// agent "c" gives "kind:3:a:b:c", while "a" with "b:c" gives "kind:1:a:b:c". Changing this format
// changes the hashed file names, and existing history would no longer be found.
std::string historyKey(std::string_view kind, std::string_view daemon, std::string_view agentID) {
  return std::string(kind) + ":" + std::to_string(daemon.size()) + ":" + std::string(daemon) + ":" +
         std::string(agentID);
}

}  // namespace

// --- The worker thread ---------------------------------------------------------------

detail::JournalWorker::JournalWorker() : pool_(std::make_unique<boost::asio::thread_pool>(1)) {}

// Waits for the worker thread to end. This base is listed before Actor, so it is built first,
// giving Actor its executor, and destroyed after Actor and the journal's members.
detail::JournalWorker::~JournalWorker() { pool_->join(); }

support::Executor detail::JournalWorker::workerExecutor() const { return pool_->get_executor(); }

// Goes through the same decoder and encoder as Files::read and Files::write, so the result is what
// a read followed by a write would leave on disk.
std::string detail::reencodeJournalFile(JournalFileKind kind, std::string_view text) {
  switch (kind) {
    case JournalFileKind::entry:
      return support::encodeJsonText(decodeJournalFile<JournalEntry>(text));
    case JournalFileKind::historyReplacements:
      return support::encodeJsonText(decodeJournalFile<std::map<std::string, std::string>>(text));
    case JournalFileKind::checkpoints:
      return support::encodeJsonText(decodeJournalFile<std::vector<JournalCheckpoint>>(text));
  }
  // Reached only when kind holds a value outside the three enumerators.
  throw support::DecodeError::dataCorrupted("Unknown journal file kind.");
}

// --- File steps, on the worker thread ---------------------------------------------------

struct MessageDeliveryJournal::Files {
  // The identity of this process is taken once here and then stamped on each entry it begins.
  Files(fs::path directory_, std::shared_ptr<support::Clock> clock_, std::shared_ptr<observability::LogSink> log_,
        Options options_)
      : directory(std::move(directory_)),
        clock(std::move(clock_)),
        log(std::move(log_)),
        options(options_),
        self(journal_files::currentProcess()) {}

  // Does nothing without a sink, so callers need not test for one.
  void record(observability::LogLevel level, std::string message, std::string event,
              observability::LogFields fields) const {
    if (!log) return;
    observability::LogRecord line;
    line.ts = clock->now();
    line.level = level;
    line.category = "kiv.journal";
    line.message = std::move(message);
    line.event = std::move(event);
    line.fields = std::move(fields);
    log->write(line);
  }

  // Reads and decodes the file of `key`. A missing file is no value; a file
  // that does not decode is moved aside (with a record) and reads as missing,
  // so that it cannot block its key for ever.
  template <class T>
  std::optional<T> read(const std::string& key) {
    // Keys are hashed before they touch the file system, so a key may hold separators or be of any
    // length.
    const std::string name = fileName(key);
    const auto text = journal_files::readFile(directory / name);
    if (!text) return std::nullopt;
    try {
      // Only a DecodeError leads to the move below; other exceptions, such as a failed file read,
      // pass to the caller and leave the file where it is.
      return decodeJournalFile<T>(*text);
    } catch (const support::DecodeError& error) {
      // Whole milliseconds, rounded down: 12.3456 seconds gives 12345.
      const auto unixMs = static_cast<std::int64_t>(std::floor(clock->now().unixSeconds() * 1000.0));
      const std::string aside = journal_files::moveAside(directory, name, unixMs);
      record(observability::LogLevel::error, "undecodable journal file moved aside", "journalEntryCorrupt",
             {{"file", public_(name)}, {"movedTo", public_(aside)}, {"error", public_(error.what())}});
      return std::nullopt;
    }
  }

  // Whether a file exists under `key`, whatever it holds: a fence is a fence
  // even when its file no longer decodes.
  bool exists(const std::string& key) const {
    return journal_files::readFile(directory / fileName(key)).has_value();
  }

  template <class T>
  void write(const std::string& key, const T& value) {
    // Callers hold the directory lock from their read to this write; without it another process
    // could change the file in between and lose its update.
    journal_files::writeFileAtomically(directory, fileName(key), support::encodeJsonText(value));
  }

  // A begun entry of `ticket`, stamped with this process and the time.
  JournalEntry begun(const Bytes& digest, const Uuid& ticket) const {
    // Starts from an empty entry rather than a copy, so an earlier receipt, rejected flag or
    // reservation does not survive into the new attempt.
    JournalEntry entry;
    entry.digest = digest;
    entry.ticket = ticket;
    entry.begunAt = clock->now();
    entry.owner = JournalOwner{self.pid, self.bootID, self.startTicks};
    return entry;
  }

  // Whether a begun entry's attempt can no longer finish: its process is gone,
  // or it began longer than the lease ago. An entry without these records
  // cannot be judged and stays pending.
  std::optional<std::string> takeoverReason(const JournalEntry& entry) const {
    // The process test comes first, so a dead owner frees the key at once instead of after the
    // lease. An entry begun by this very process is excluded from that test and can be taken over
    // only through the lease.
    if (entry.owner) {
      const journal_files::ProcessIdentity owner{entry.owner->pid, entry.owner->bootID, entry.owner->startTicks};
      if (owner != self && journal_files::processGone(owner)) return "processGone";
    }
    if (entry.begunAt) {
      const double leaseSeconds = std::chrono::duration<double>(options.beginLease).count();
      // The limit itself counts as expired: with the default ten minutes, an entry begun at
      // 12:00:00 can be taken over from 12:10:00 on.
      if (clock->now() >= entry.begunAt->addingSeconds(leaseSeconds)) return "leaseExpired";
    }
    return std::nullopt;
  }

  // The directory's lock; the first one this object takes also sweeps the
  // temporaries of writes that were killed.
  journal_files::DirectoryLock lock() const {
    // exchange returns the old value of swept, so the sweep argument is true on the first call and
    // false on later ones. The caller must keep the returned lock in a named variable for the
    // whole operation, since it is held only as long as that object lives.
    return journal_files::DirectoryLock(directory, options.lockWait, !std::exchange(swept, true));
  }

  const fs::path directory;
  const std::shared_ptr<support::Clock> clock;
  const std::shared_ptr<observability::LogSink> log;
  const Options options;
  const journal_files::ProcessIdentity self;
  // Mutable because lock is const; it needs no mutex, as operations run on the one worker thread.
  mutable bool swept = false;  // worker thread only
};

// --- The actor -------------------------------------------------------------------------

MessageDeliveryJournal::MessageDeliveryJournal(fs::path directory, std::shared_ptr<support::Clock> clock,
                                               std::shared_ptr<observability::LogSink> log)
    : MessageDeliveryJournal(std::move(directory), std::move(clock), std::move(log), Options{}) {}

// files_ is declared last in the class, so the members it is built from are already set.
MessageDeliveryJournal::MessageDeliveryJournal(fs::path directory, std::shared_ptr<support::Clock> clock,
                                               std::shared_ptr<observability::LogSink> log, Options options)
    : Actor(workerExecutor()),
      directory_(std::move(directory)),
      clock_(std::move(clock)),
      log_(std::move(log)),
      options_(options),
      files_(std::make_unique<Files>(directory_, clock_, log_, options_)) {}

// Defined here because Files is an incomplete type in the header, and unique_ptr needs the full
// type to delete it.
MessageDeliveryJournal::~MessageDeliveryJournal() = default;

std::string MessageDeliveryJournal::fileName(std::string_view key) {
  return support::hexEncode(crypto::sha256(support::asBytes(key)));
}

std::string MessageDeliveryJournal::historyReplacementsKey(std::string_view daemon, std::string_view agentID) {
  return historyKey("history-replacements", daemon, agentID);
}

std::string MessageDeliveryJournal::historyCheckpointsKey(std::string_view daemon, std::string_view agentID) {
  return historyKey("history-checkpoints", daemon, agentID);
}

// Does not report whether the reservation succeeded; the caller learns that from begin, which
// answers Pending when another ticket holds the key.
Task<void> MessageDeliveryJournal::prepare(std::string id, Uuid ticket, Bytes payload) {
  return onStrand([this, id = std::move(id), ticket, payload = std::move(payload)]() -> Task<void> {
    Files& f = *files_;
    const auto held = f.lock();
    const Bytes digest = crypto::sha256(payload);
    const auto entry = f.read<JournalEntry>(id);
    // A repeat with the same ticket, or a payload with another digest, leaves an existing entry
    // untouched.
    bool reserve = !entry;
    if (entry && entry->digest == digest && entry->ticket != ticket) {
      // A prepared entry of another ticket, or a rejected one with a receipt,
      // passes to the new ticket; begun and accepted ones stay.
      reserve = entry->isPrepared() || (entry->rejected && entry->receipt);
    }
    // Replacing a rejected entry drops its receipt, so until the new attempt finishes, receipt
    // answers no value for this key. No time or owner is stored: a reservation does not lapse in
    // begin, but another prepare for the same payload can move it to a new ticket.
    if (reserve) {
      JournalEntry prepared;
      prepared.digest = digest;
      prepared.ticket = ticket;
      prepared.prepared = true;
      f.write(id, prepared);
    }
    co_return;
  });
}

Task<MessageDeliveryJournal::Decision> MessageDeliveryJournal::begin(std::string id, Uuid ticket, Bytes payload,
                                                                     bool recovering,
                                                                     std::optional<std::string> operationFence) {
  return beginEntry(std::move(id), ticket, std::move(payload), recovering, std::move(operationFence), std::nullopt);
}

Task<MessageDeliveryJournal::Decision> MessageDeliveryJournal::begin(std::string id, Uuid ticket, Bytes payload,
                                                                     bool recovering,
                                                                     std::optional<std::string> operationFence,
                                                                     Bytes unfinishedReceipt) {
  return beginEntry(std::move(id), ticket, std::move(payload), recovering, std::move(operationFence),
                    std::move(unfinishedReceipt));
}

// Reservations count too, and an entry whose file did not decode reads as missing, so the answer
// is then false.
Task<bool> MessageDeliveryJournal::holds(std::string id, Bytes payload) {
  return onStrand([this, id = std::move(id), payload = std::move(payload)]() -> Task<bool> {
    Files& f = *files_;
    const auto held = f.lock();
    const auto entry = f.read<JournalEntry>(id);
    co_return entry && entry->digest == crypto::sha256(payload);
  });
}

// Shared by both forms of begin. The order of the tests matters: fence, missing entry, digest,
// reservation, unfinished entry, and last the stored receipt. Each test relies on the earlier ones
// having returned.
Task<MessageDeliveryJournal::Decision> MessageDeliveryJournal::beginEntry(std::string id, Uuid ticket,
                                                                          Bytes payload, bool recovering,
                                                                          std::optional<std::string> operationFence,
                                                                          std::optional<Bytes> unfinishedReceipt) {
  return onStrand([this, id = std::move(id), ticket, payload = std::move(payload), recovering,
                   operationFence = std::move(operationFence),
                   unfinishedReceipt = std::move(unfinishedReceipt)]() -> Task<Decision> {
    Files& f = *files_;
    const auto held = f.lock();
    const Bytes digest = crypto::sha256(payload);
    // Tested before the entry is read, so a fence stops even a key that has a receipt.
    // fenceUnadmitted works under the same lock, so of the two operations the first one wins:
    // either it finds the entry and answers false, or this call finds the fence and raises.
    if (operationFence && f.exists(*operationFence)) {
      support::raise(MessageJournalError::operationFenced, "operation fenced before admission");
    }
    const auto entry = f.read<JournalEntry>(id);
    if (!entry) {
      // A resumed delivery expects an earlier entry. Without one it cannot tell whether the action
      // ran, so nothing is written and nothing runs.
      if (recovering) co_return Pending{};
      // The entry is on disk before Execute is answered. If the process dies during the action,
      // the next attempt finds a begun entry instead of a free key.
      f.write(id, f.begun(digest, ticket));
      co_return Execute{};
    }
    // A key reused for another payload must not receive the first payload's receipt, whatever
    // state the entry is in.
    if (entry->digest != digest) co_return Pending{};
    if (entry->isPrepared()) {
      // Only the ticket that reserved the key may begin it; this holds for a recovering arrival as
      // well, which may run its own reservation.
      if (entry->ticket != ticket) co_return Pending{};
      f.write(id, f.begun(digest, ticket));
      co_return Execute{};
    }
    // Unlike the takeover below, this path ignores recovering, because it only closes the entry
    // and does not run the action.
    if (!entry->receipt && unfinishedReceipt) {
      // Begun and not finished, by an attempt that may have reached the
      // target before it stopped: closed with the caller's receipt instead.
      const auto reason = f.takeoverReason(*entry);
      // The attempt may still be at work, so its entry is left alone. This also meets a second
      // begin with the owner's own ticket.
      if (!reason) co_return Pending{};
      JournalEntry closed = *entry;
      // With the new ticket in place, a late finish from the previous attempt raises writeFailed
      // and cannot replace the receipt answered here.
      closed.ticket = ticket;
      closed.receipt = *unfinishedReceipt;
      // Not rejected, so later arrivals replay this receipt instead of beginning the key again.
      closed.rejected = false;
      f.write(id, closed);
      f.record(observability::LogLevel::warning, "journal entry closed for an attempt that cannot finish",
               "journalEntryClosed",
               {{"file", public_(fileName(id))},
                {"reason", public_(*reason)},
                {"previousTicket", public_(entry->ticket.text())},
                {"ticket", public_(ticket.text())},
                {"previousPid", public_(entry->owner ? std::to_string(entry->owner->pid) : "")}});
      co_return Replay{*unfinishedReceipt};
    }
    if (!entry->receipt) {
      // Begun and not finished: normally another attempt is at work. One whose
      // process is gone, or that began longer than the lease ago, will never
      // finish; a new attempt takes the key over.
      const auto reason = recovering ? std::nullopt : f.takeoverReason(*entry);
      // A recovering arrival gets no reason above and therefore stays Pending, even when the owner
      // is gone.
      if (!reason) co_return Pending{};
      // Writes a new ticket, owner and time, so the lease starts again and the earlier attempt can
      // no longer finish under its old ticket.
      f.write(id, f.begun(digest, ticket));
      f.record(observability::LogLevel::warning, "journal entry taken over from an attempt that cannot finish",
               "journalTakeover",
               {{"file", public_(fileName(id))},
                {"reason", public_(*reason)},
                {"previousTicket", public_(entry->ticket.text())},
                {"ticket", public_(ticket.text())},
                {"previousPid", public_(entry->owner ? std::to_string(entry->owner->pid) : "")}});
      co_return Execute{};
    }
    // From here on a receipt is present. An accepted one is answered to any ticket with the same
    // payload.
    if (!entry->rejected) co_return Replay{*entry->receipt};
    // The attempt that was rejected gets its own rejection back. If ticket A was rejected, a
    // repeat with A replays that receipt, while ticket B goes on to run the action again, unless B
    // is recovering.
    if (entry->ticket == ticket || recovering) co_return Replay{*entry->receipt};
    f.write(id, f.begun(digest, ticket));
    co_return Execute{};
  });
}

// Reads the entry again rather than relying on what begin saw, since the key may have been taken
// over while the action ran.
Task<void> MessageDeliveryJournal::finish(std::string id, Uuid ticket, Bytes receipt, bool rejected) {
  return onStrand([this, id = std::move(id), ticket, receipt = std::move(receipt), rejected]() -> Task<void> {
    Files& f = *files_;
    const auto held = f.lock();
    auto entry = f.read<JournalEntry>(id);
    if (!entry) support::raise(MessageJournalError::writeFailed, "no journal entry to finish");
    // Ends an attempt that lost its key: its receipt is not stored, and the new owner's entry
    // stays as it is.
    if (entry->ticket != ticket) support::raise(MessageJournalError::writeFailed, "journal entry owned by another ticket");
    // The other fields are kept. A repeated finish under the same ticket overwrites the earlier
    // receipt and flag.
    entry->receipt = receipt;
    entry->rejected = rejected;
    f.write(id, *entry);
    co_return;
  });
}

Task<bool> MessageDeliveryJournal::fenceUnadmitted(std::string id, std::string operationFence, Uuid ticket) {
  return onStrand([this, id = std::move(id), operationFence = std::move(operationFence), ticket]() -> Task<bool> {
    Files& f = *files_;
    const auto held = f.lock();
    // Any readable entry counts as admitted, including a mere reservation, and no fence is written
    // then.
    if (f.read<JournalEntry>(id)) co_return false;
    // Repeating the call is harmless: the first fence stays, with the ticket it was written under.
    if (f.exists(operationFence)) co_return true;
    JournalEntry fence;
    fence.ticket = ticket;
    f.write(operationFence, fence);
    co_return true;
  });
}

// No value means either that there is no entry or that it has no receipt yet. A rejected receipt
// is returned like an accepted one, without its flag.
Task<std::optional<Bytes>> MessageDeliveryJournal::receipt(std::string id) {
  return onStrand([this, id = std::move(id)]() -> Task<std::optional<Bytes>> {
    Files& f = *files_;
    const auto held = f.lock();
    const auto entry = f.read<JournalEntry>(id);
    if (!entry) co_return std::nullopt;
    co_return entry->receipt;
  });
}

// An agent with no file, or with one that did not decode, gets an empty map.
Task<std::map<std::string, std::string>> MessageDeliveryJournal::historyReplacements(std::string daemon,
                                                                                    std::string agentID) {
  return onStrand([this, daemon = std::move(daemon),
                   agentID = std::move(agentID)]() -> Task<std::map<std::string, std::string>> {
    Files& f = *files_;
    const auto held = f.lock();
    co_return f.read<std::map<std::string, std::string>>(historyReplacementsKey(daemon, agentID)).value_or(
        std::map<std::string, std::string>{});
  });
}

Task<void> MessageDeliveryJournal::recordHistoryReplacement(std::string daemon, std::string agentID,
                                                            std::string retired, std::string epoch) {
  return onStrand([this, daemon = std::move(daemon), agentID = std::move(agentID), retired = std::move(retired),
                   epoch = std::move(epoch)]() -> Task<void> {
    // Checked before the lock is taken, so bad arguments fail without touching the disk.
    if (daemon.empty() || agentID.empty() || retired.empty() || epoch.empty() || retired == epoch) {
      identityConflict("history replacement needs a daemon, an agent and two different identifiers");
    }
    Files& f = *files_;
    const auto held = f.lock();
    const std::string key = historyReplacementsKey(daemon, agentID);
    auto map = f.read<std::map<std::string, std::string>>(key).value_or(std::map<std::string, std::string>{});
    // A retired identifier keeps its first replacement. After "a" to "b" is recorded, the same
    // pair again returns without a write, and "a" to "c" raises identityConflict.
    if (const auto known = map.find(retired); known != map.end()) {
      if (known->second != epoch) identityConflict("retired identifier already replaced by another epoch");
      co_return;  // already recorded
    }
    map[retired] = epoch;
    f.write(key, map);
  });
}

Task<std::vector<std::string>> MessageDeliveryJournal::rememberHistoryTail(std::string daemon, std::string agentID,
                                                                          std::string epoch, Uuid nativeID,
                                                                          std::set<Uuid> replacedNativeIDs) {
  return onStrand([this, daemon = std::move(daemon), agentID = std::move(agentID), epoch = std::move(epoch),
                   nativeID, replaced = std::move(replacedNativeIDs)]() -> Task<std::vector<std::string>> {
    // A tail that is itself listed as replaced is refused, so the epoch being remembered cannot
    // appear in the answer.
    if (daemon.empty() || agentID.empty() || epoch.empty() || replaced.contains(nativeID)) {
      identityConflict("history tail needs a daemon, an agent, an epoch and a native id that was not replaced");
    }
    Files& f = *files_;
    const auto held = f.lock();
    const std::string key = historyCheckpointsKey(daemon, agentID);
    auto list = f.read<std::vector<JournalCheckpoint>>(key).value_or(std::vector<JournalCheckpoint>{});
    const auto known =
        std::find_if(list.begin(), list.end(), [&](const JournalCheckpoint& point) { return point.epoch == epoch; });
    // A known epoch with the same native id is left as it is, with no write; the answer is still
    // worked out below.
    if (known != list.end()) {
      if (known->nativeID != nativeID) identityConflict("epoch already checkpointed with another native id");
    } else {
      list.push_back(JournalCheckpoint{epoch, nativeID});
      f.write(key, list);
    }
    // Nothing is removed from the list, so a later call with the same replaced ids names the same
    // epochs again. With e1/n1 and e2/n2 stored, remembering e3/n3 with n1 replaced stores a third
    // checkpoint and answers just e1.
    std::vector<std::string> epochs;
    for (const auto& point : list) {
      if (replaced.contains(point.nativeID)) epochs.push_back(point.epoch);
    }
    co_return epochs;
  });
}

}  // namespace varn::connector
