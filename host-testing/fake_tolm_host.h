#pragma once
// A scripted host in the test process, for scenarios and tests; it speaks
// the host protocols with no transport at all. A scenario gives it a
// descriptor and a first snapshot and tunes it (errors, delays, canned
// pages, handlers); a store attaches to it like to any bridge; the scenario
// then pushes feed events and reads back the commands the store sent. Each
// pushed event is folded into the fake's own snapshot, so a later bootstrap
// carries it.
//
// Ownership: hold it in a `std::shared_ptr` (`FakeTolmHost::make`); event
// streams refer to it weakly and unregister themselves when their consumer
// goes.
//
// Thread-safety: every member may be called from any task or thread. One
// mutex guards the snapshot, the subscribers, the connection state, the
// recorded commands and every knob; all of them are read and written under it.
// Callbacks supplied by the scenario are always called with the lock
// released. Events are yielded to subscribers with the lock held, so every
// subscriber sees one total order of events, never interleaved with a
// snapshot read.
//
// Time: the pause in `connect` (10 ms) and the command delay run on the
// injected clock, so tests advance a `ManualClock` instead of sleeping.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/chat_message.h"
#include "domain/connection_state.h"
#include "domain/connection_state_cell.h"
#include "domain/history_page.h"
#include "domain/host_descriptor.h"
#include "domain/host_protocols.h"
#include "domain/sync_cursor.h"
#include "domain/sync_event.h"
#include "domain/tolm_snapshot.h"
#include "support/async_stream.h"
#include "support/clock.h"
#include "support/enum_names.h"
#include "support/task.h"

namespace varn::host_testing {

// The fake host speaks the domain's vocabulary unqualified.
using namespace varn::domain;

class FakeTolmHost final : public HostConnection,
                           public SyncFeed,
                           public CommandSink,
                           public TimelineSource,
                           public AttachmentUploadSource,
                           public std::enable_shared_from_this<FakeTolmHost> {
 public:
  // history without a provider or a canned page.
  enum class HistoryError { unavailable };
  VARN_ENUM_NAMES_IN_CLASS(HistoryError, unavailable)
  // upload without an uploader.
  enum class UploadError { unavailable };
  VARN_ENUM_NAMES_IN_CLASS(UploadError, unavailable)

  // The pause of `connect` between `connecting` and its end state.
  static constexpr std::chrono::nanoseconds kConnectPause{10'000'000};

  using BeforeSnapshotRead = std::function<support::Task<void>()>;
  using AttachmentUploader = std::function<support::Task<std::string>(std::string hostID, InputAttachment attachment)>;
  // Told of each command answered by the built-in path, with its receipt state.
  using CommandObserver = std::function<void(const DomainCommand& command, ReceiptState state)>;
  // Replaces the built-in answer of `send`; `ordinal` is 1 for the first command ever sent.
  using CommandHandler = std::function<support::Task<CommandReceipt>(DomainCommand command, std::int64_t ordinal)>;
  using HistoryPageProvider = std::function<support::Task<HistoryPage>(HistoryRequest request)>;

  // `beforeSnapshotRead` is awaited at the start of every bootstrap and
  // resync; `attachmentUploader` performs uploads (and adds the three
  // attachment capabilities). Either may be empty.
  FakeTolmHost(HostDescriptor descriptor, TolmSnapshot snapshot, BeforeSnapshotRead beforeSnapshotRead,
               AttachmentUploader attachmentUploader, HostCapabilities capabilities,
               std::shared_ptr<support::Clock> clock = support::systemClock());

  static std::shared_ptr<FakeTolmHost> make(HostDescriptor descriptor, TolmSnapshot snapshot,
                                            BeforeSnapshotRead beforeSnapshotRead,
                                            AttachmentUploader attachmentUploader, HostCapabilities capabilities,
                                            std::shared_ptr<support::Clock> clock = support::systemClock());

  // --- HostConnection ---
  const HostDescriptor& descriptor() const override { return descriptor_; }
  HostCapabilities capabilities() const override;
  ConnectionState state() const override;
  StateHandler onStateChange() const override;
  // Reports the current state to a new handler at once.
  void setOnStateChange(StateHandler handler) override;
  // `connecting`, a pause of `kConnectPause`, then the configured end state
  // (`online` by default). Cancelled during the pause it throws the
  // cancellation error and stays `connecting`.
  support::Task<void> connect() override;
  // `offline`, then every open event stream finishes.
  support::Task<void> disconnect() override;

  SyncFeed* syncFeed() override { return this; }
  CommandSink* commandSink() override { return this; }
  TimelineSource* timelineSource() override { return this; }
  AttachmentUploadSource* attachmentUploadSource() override { return this; }
  // A scripted approval-mode source, when a test installs one (kept alive by it).
  SessionApprovalSource* sessionApprovalSource() override { return approvalSource.get(); }
  std::shared_ptr<SessionApprovalSource> approvalSource;

  // --- SyncFeed ---
  // Awaits `beforeSnapshotRead`, throws the bootstrap error when set, else
  // delivers the pre-snapshot events and answers the held snapshot.
  support::Task<TolmSnapshot> bootstrap() override;
  // Unbounded buffering; events pushed before the stream was made are not replayed.
  support::AsyncStream<SyncEvent> events() override;
  // As bootstrap, with the resync error, answering the authoritative snapshot
  // when one is set; the cursor is ignored.
  support::Task<TolmSnapshot> resync(std::optional<SyncCursor> after) override;
  // As set (`afterEvents` unless set otherwise), so a test can play either
  // kind of feed.
  SyncPositionOrder positionOrder() const override;

  // --- CommandSink (sendInterrupt is the protocol's default) ---
  // Records the command; a command handler, when set, answers alone.
  // Otherwise: the delay, the command error, the observer, and a receipt in
  // the overridden state (`accepted` by default) submitted and resolved now.
  support::Task<CommandReceipt> send(DomainCommand command) override;

  // --- TimelineSource ---
  // The provider's page, else the canned page, else `HistoryError::unavailable`.
  support::Task<HistoryPage> history(HistoryRequest request) override;

  // --- AttachmentUploadSource ---
  // The uploader's answer, else `UploadError::unavailable`.
  support::Task<std::string> upload(std::string hostID, InputAttachment attachment) override;

  // --- scenario controls ---
  // Folds the event into the held snapshot and yields it to every subscriber.
  void push(SyncEvent event);
  // Yields the event again, as a host that repeats a delivery: the held
  // snapshot does not change.
  void replay(SyncEvent event);
  // Sets the connection state (no transition rule applies) and reports it.
  void setState(ConnectionState state);

  std::vector<DomainCommand> recordedCommands() const;
  std::int64_t recordedCommandCount() const;
  std::vector<DomainCommand> recordedCommandSnapshot() const { return recordedCommands(); }
  // A copy of the held snapshot.
  TolmSnapshot snapshot() const;
  // Open event streams.
  std::size_t subscriberCount() const;

  // --- knobs ---
  void setReceiptOverride(const std::string& commandID, ReceiptState state);
  void setCommandError(std::exception_ptr error);
  void setCommandDelayNanoseconds(std::uint64_t nanoseconds);
  void setBootstrapError(std::exception_ptr error);
  void setResyncError(std::exception_ptr error);
  void setConnectEndState(std::optional<ConnectionState> state);
  void setPositionOrder(SyncPositionOrder order);
  void setOnCommand(CommandObserver observer);
  void setCommandHandler(CommandHandler handler);
  // False: commands are counted (`recordedCommandCount`, the handler's
  // ordinal) but not kept, for a benchmark whose road would otherwise copy
  // each command into an ever longer list.
  void setKeepCommands(bool keep);
  void setAuthoritativeSnapshot(std::optional<TolmSnapshot> snapshot);
  void setHistoryPage(std::optional<HistoryPage> page);
  void setHistoryPageProvider(HistoryPageProvider provider);
  void setPreSnapshotEvents(std::vector<SyncEvent> events);

 private:
  void changeState(ConnectionState state);
  // With the lock held.
  void deliverPreSnapshotEventsLocked();
  void foldLocked(const SyncEvent& event);

  // Fixed after construction.
  const HostDescriptor descriptor_;
  const BeforeSnapshotRead beforeSnapshotRead_;
  const AttachmentUploader attachmentUploader_;
  const HostCapabilities declaredCapabilities_;
  const std::shared_ptr<support::Clock> clock_;

  // Guarded by mutex_.
  mutable std::mutex mutex_;
  TolmSnapshot snapshot_;
  std::map<std::uint64_t, support::StreamContinuation<SyncEvent>> continuations_;
  std::uint64_t nextSubscriber_ = 0;
  domain::ConnectionStateCell currentState_;
  std::vector<DomainCommand> recordedCommands_;
  std::int64_t commandCount_ = 0;
  bool keepCommands_ = true;
  TextMap<ReceiptState> receiptOverrides_;
  std::exception_ptr commandError_;
  std::uint64_t commandDelayNanoseconds_ = 0;
  std::exception_ptr bootstrapError_;
  std::exception_ptr resyncError_;
  std::optional<ConnectionState> connectEndState_;
  SyncPositionOrder positionOrder_ = SyncPositionOrder::afterEvents;
  CommandObserver onCommand_;
  CommandHandler commandHandler_;
  std::optional<TolmSnapshot> authoritativeSnapshot_;
  std::optional<HistoryPage> historyPage_;
  HistoryPageProvider historyPageProvider_;
  std::vector<SyncEvent> preSnapshotEvents_;
};

}  // namespace varn::host_testing
