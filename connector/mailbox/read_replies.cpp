// The reply builders of the HTTPS read mailbox and the routing that picks
// them by lane and body.
#include <algorithm>
#include <iterator>
#include <utility>
#include <variant>
#include <vector>

#include "connector/mailbox/conversation_directory.h"
#include "connector/mailbox/read_checks.h"
#include "connector/mailbox/read_mailbox.h"
#include "connector/mailbox/read_recognition.h"
#include "connector/engine/contracts/relay_transport.h"
#include "connector/model/data_plane_changes.h"
#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_replies.h"
#include "connector/streams/first_to_end.h"
#include "connector/streams/home_watch_starts.h"
#include "connector/streams/host_setup_state.h"
#include "connector/streams/host_transcript.h"
#include "connector/streams/timeline_streams.h"
#include "domain/conversation_head.h"
#include "domain/conversation_update.h"
#include "domain/history_page.h"
#include "domain/host_protocols.h"
#include "domain/host_transcript.h"
#include "observability/log_record.h"
#include "relay/relay_host_directory.h"
#include "relay/relay_snapshot_compression.h"
#include "relay/relay_timeline_bootstrap_impl.h"
#include "relay/relay_transport_error.h"
#include "store/tolm_store_watches.h"
#include "support/error.h"
#include "support/json_codec.h"

namespace varn::connector {

namespace {

using mailbox_detail::invalid;
using mailbox_detail::sameOperation;
using observability::LogLevel;
using observability::public_;
using relay::RelayReadLane;
using Rejection = relay::RelayReadRejection::Code;
using HostSetupSnapshot = pairing::HostSetupWire::Snapshot;
using Home = relay::RelayHomeUpdate<domain::HostConversationDirectory, HostSetupSnapshot>;
namespace request = DataPlaneCodec::request;

// Dates are written as ISO 8601 unless a caller passes other options; the setup snapshot and the
// home watch's ready reply pass {} and so take the codec's defaults.
constexpr support::JsonOptions iso{.dateForm = support::DateForm::iso8601};


template <class T>
support::Bytes json(const T& value, const support::JsonOptions& options = iso) {
  return support::toBytes(support::encodeJsonText(value, options));
}


// Measures the body before sealing and before compression. A body of exactly 1,048,548 bytes
// passes, since the 28 bytes of sealing bring it to 1,048,576.
bool fits(const support::Bytes& body) { return body.size() <= HTTPSReadMailbox::replyBound; }

std::shared_ptr<relay::RelayTimelineStream> streamChannel(const relay::RelayReadChannel::Claim& claim,
                                                          const HTTPReadCloud& cloud, const support::Uuid& stream,
                                                          const support::Uuid& publisher, bool homeJournal,
                                                          const std::shared_ptr<relay::RelaySessions>& sessions) {
  return std::make_shared<relay::RelayTimelineStream>(sessions, cloud.transport->baseURL(),
                                                      cloud.transport->connectorID(), claim.device, stream, publisher,
                                                      homeJournal);
}

// The opening of a stream that carries a read's later changes under the
// read's operation id; it stays open while `current` holds.
DeviceTimelineStreams::Opening operationStream(MailboxEngine& engine, const relay::RelayReadChannel::Claim& claim,
                                               const HTTPReadCloud& cloud, const support::Bytes& key,
                                               TimelineStreamScope scope, bool live, std::function<bool()> current) {
  // The channel and the cipher must be given the same stream id and the same journal flag. Here
  // both take the read's operation id and false; the home watch builds its own pair from a random
  // id.
  auto channel = streamChannel(claim, cloud, claim.operation, engine.httpConsumer(), false, engine.relaySessions());
  relay::RelayTimelineCipher cipher(key, cloud.transport->connectorID(), claim.device, claim.operation, false);
  auto transport = cloud.transport;
  // The token is signed when the stream asks for one, not now, so the closure holds the transport
  // itself and can outlast the read.
  return DeviceTimelineStreams::Opening{claim.operation, channel, cipher, claim.device, std::move(scope), live, {},
                                        [transport] { return transport->signToken(); }, std::move(current)};
}

// True while the read is authorized and no bridge came or went since `epoch`.
std::function<bool()> whileDirectoryHolds(std::shared_ptr<MailboxEngine> engine, std::function<bool()> authorized,
                                          support::Uuid epoch) {
  // The epoch is compared with the one the caller took before it read the stores. A bridge that
  // comes or goes at a later moment turns this false for good, as far as the engine hands out a
  // fresh epoch.
  return [engine = std::move(engine), authorized = std::move(authorized), epoch] {
    return authorized() && engine->directoryEpoch() == epoch;
  };
}

}  // namespace

// What a timeline head read asks, as the dispatcher decoded it.
struct TimelineHeadAsk {
  request::TimelineHead head;
};

// Works in two passes: it first finds from message lengths how many of the newest messages fit,
// then encodes the head with those and checks the real size. Messages are expected oldest first,
// as the newest are taken from the end. The bound applies to the uncompressed body, so a device
// that accepts compression gets no more messages than one that does not.
support::Bytes HTTPSReadMailbox::encodeTimelineHead(domain::ConversationHead head, bool snapshotOnly,
                                                    bool acceptsCompression,
                                                    std::optional<relay::RelayTimelineHeadMode> mode) {
  // The projection is lent to the bootstrap and taken back after encoding, so repeated calls do
  // not copy the messages and the caller's head is whole again afterwards.
  const auto encode = [&](domain::ConversationHead& projection) {
    relay::RelayTimelineBootstrap<domain::ConversationHead> bootstrap;
    bootstrap.projection = std::move(projection);
    if (snapshotOnly) bootstrap.snapshotOnly = true;
    bootstrap.mode = mode;
    support::Bytes body = json(bootstrap);
    projection = std::move(bootstrap.projection);
    return body;
  };
  // Older messages are halved away until the body fits. A compact document is
  // as long as its frame (the head without messages) plus each message plus
  // the commas between them, so the count that fits is found from the lengths
  // of the newest messages alone, without encoding the head at every count.
  std::vector<domain::ChatMessage> messages = std::move(head.messages);
  head.messages.clear();
  std::size_t length = encode(head).size();
  std::vector<std::size_t> counts;  // what halving leaves, fewest first
  // Fifty messages give 50, 25, 13, 7, 4, 2, 1, tried from 1 upwards once reversed. An empty list
  // gives the single count 0, so a head without messages can still be sent.
  for (std::size_t n = messages.size();; n -= n / 2) {
    counts.push_back(n);
    if (n < 2) break;
  }
  std::reverse(counts.begin(), counts.end());
  std::optional<std::size_t> keep;
  std::size_t measured = 0;
  for (const std::size_t count : counts) {
    // The measured count carries over between rounds, so no message is encoded twice here: going
    // from 4 to 7 adds three lengths. The first message costs no comma. Measuring stops as soon as
    // the sum passes the bound, and the last count that fitted stands.
    for (; measured < count && length <= replyBound; ++measured) {
      length += support::writeJson(support::encodeJson(messages[messages.size() - 1 - measured], iso)).size() +
                (measured > 0 ? 1 : 0);
    }
    if (length > replyBound) break;
    keep = count;
  }
  // Nothing was kept, so the frame is too long by itself or with just the newest message.
  if (!keep) invalid();
  head.messages.assign(std::make_move_iterator(messages.end() - static_cast<std::ptrdiff_t>(*keep)),
                       std::make_move_iterator(messages.end()));
  // The encoded size has the last word over the sum. Should the body still be too long, the older
  // half is cut from the front, 7 messages leaving 4, which are the same steps as the counts
  // above.
  for (;;) {
    support::Bytes body = encode(head);
    if (fits(body)) {
      return acceptsCompression ? relay::RelaySnapshotCompression::encode(body, RelayReadLane::history) : body;
    }
    const std::size_t n = head.messages.size();
    if (n < 2) invalid();
    head.messages.erase(head.messages.begin(), head.messages.begin() + static_cast<std::ptrdiff_t>(n / 2));
  }
}

// Dispatches in two stages: first by the recognised kind, then, for laneRead, by the lane. The
// builders take the read by reference, so it has to outlive the awaited reply. The pairing lane
// does not get past recognizeRead, which throws for it.
support::Task<std::optional<support::Bytes>> HTTPSReadMailbox::route(const Read& read, support::Bytes body) {
  using Kind = RecognizedRead::Kind;
  const auto& claim = read.claim;
  RecognizedRead recognized = recognizeRead(read.lane, body, claim.operation);
  const bool compression = recognized.directory && recognized.directory->acceptsCompressedSnapshot.value_or(false);
  switch (recognized.kind) {
    case Kind::hostSetupWatch:
      co_return co_await hostSetupReply(read);
    case Kind::hostDirectory:
      co_return co_await hostDirectoryReply(read);
    case Kind::homeSnapshot:
      co_return co_await homeSnapshotReply(claim.fingerprint, compression, claim.operation);
    case Kind::setupSnapshot:
      // The directory is filled whenever this kind is set, so it is dereferenced without a check.
      co_return co_await homeSetupSnapshotReply(claim.fingerprint, recognized.directory->cachedTimelineAgentIDs,
                                                claim.operation);
    case Kind::homeWatch: {
      const bool home = read.lane == RelayReadLane::home;
      // The builder is handed over, not run here, and keyed by device and operation. It carries
      // its own copy of the read, and since homeWatchReply takes that copy by reference, the
      // closure must stay alive until the task it returned has ended.
      HomeWatchStarts::Open open = [this, read, home, compression]() -> support::Task<support::Bytes> {
        return homeWatchReply(read, home, compression);
      };
      co_return co_await engine_->homeWatchStarts().reply(claim.device, claim.operation, std::move(open));
    }
    case Kind::threadCatalog:
      co_return co_await catalogReply(read, body);
    case Kind::hostTranscript:
      co_return co_await hostTranscriptReply(read, *recognized.transcript);
    case Kind::historyPage: {
      request::HistoryPage page = std::move(*recognized.historyPage);
      co_return co_await historyPage(page.eco, page.requestID, page.request);
    }
    case Kind::timelineHead: {
      const TimelineHeadAsk ask{std::move(*recognized.timelineHead)};
      co_return co_await timelineHeadReply(read, ask);
    }
    case Kind::laneRead:
      break;
  }
  switch (read.lane) {
    case RelayReadLane::foreground:
      co_return co_await foregroundReply(read, body);
    case RelayReadLane::provider:
      co_return co_await providerReply(read, body);
    case RelayReadLane::options:
      co_return co_await optionsReply(read, body);
    default:
      co_return co_await catalogReply(read, body);  // projects
  }
}

// Answers in one of two ways. A snapshot or a backfill is a single store read with no stream
// behind it; otherwise a timeline watch is opened, its changes go to a stream under the read's
// operation id, and its head becomes the reply.
support::Task<support::Bytes> HTTPSReadMailbox::timelineHeadReply(const Read& read, const TimelineHeadAsk& ask) {
  using relay::RelayTimelineHeadMode;
  const request::TimelineHead& head = ask.head;
  const auto& claim = read.claim;
  if (!sameOperation(head.requestID, claim.operation)) invalid();
  const bool live = read.lane == RelayReadLane::live;
  // The live lane serves the compact watch alone, so a snapshot, a backfill or a head without a
  // mode is refused there.
  if (live && (head.snapshotOnly || head.mode != RelayTimelineHeadMode::compactWatch)) invalid();
  std::shared_ptr<store::TolmStore> store = engine_->store(head.eco);
  if (!store) invalid();
  const bool backfill = head.mode == RelayTimelineHeadMode::backfill;
  const bool compact = head.mode == RelayTimelineHeadMode::compactWatch;
  // A compact watch and a snapshot without a mode get the 8 newest messages; a backfill, or a
  // watch in another mode or none, gets up to 50.
  const std::int64_t recent = compact || (head.snapshotOnly && !head.mode) ? 8 : 50;
  if (head.snapshotOnly || backfill) {
    domain::ConversationHead now = co_await store->timelineHead(head.agentID, recent);
    if (backfill) {
      // A backfill goes out without permissions and runtime, whatever the store put in the head.
      now.permissions.reset();
      now.runtime.reset();
    }
    // The reply is marked as a snapshot even when a backfill did not ask for one. The mode is
    // repeated for a backfill only; a snapshot asked with another mode goes back without it.
    co_return encodeTimelineHead(std::move(now), true, head.acceptsCompression,
                                 backfill ? std::optional(RelayTimelineHeadMode::backfill) : std::nullopt);
  }
  store::TolmStore::TimelineWatch watch = co_await store->openTimeline(head.agentID, recent, false, false);
  const Ecosystem eco = head.eco;
  // One update may turn into several frames or into none: a content change is split into batches,
  // a permission change is one frame, and other kinds send nothing.
  std::function<std::vector<support::Bytes>(const domain::ConversationUpdate&)> encode =
      [eco](const domain::ConversationUpdate& update) -> std::vector<support::Bytes> {
    if (const auto* content = update.as<domain::update::Content>()) return DataPlaneCodec::encodeBatches(content->change, eco);
    if (const auto* permissions = update.as<domain::update::Permissions>()) {
      return {relay::RelayTimelinePermissionFrame<domain::ConversationPermissions>(std::string(support::rawValue(eco)),
                                                                                  permissions->permissions)
                  .encode()};
    }
    return {};
  };
  // Only the changes are moved out of the watch; its head is still needed for the reply below.
  DeviceTimelineStreams::Opening opening = operationStream(
      *engine_, claim, read.cloud, read.key, TimelineStreamScope::conversation(eco, head.agentID), live, read.authorized);
  // The stream is opened before the head is encoded, so a device does not receive a head whose
  // later changes have no stream to arrive on.
  try {
    co_await engine_->timelineStreams().open<domain::ConversationUpdate>(std::move(opening), std::move(watch.changes),
                                                                         encode);
  } catch (const relay::RelayError& e) {
    // A 429 becomes a capacity rejection just for a device that accepts compression; for others
    // the error is passed on like any other relay failure.
    if (e.kind() == relay::RelayTransportError::responseStatus && e.status() == 429 && head.acceptsCompression) {
      co_return encodeHTTPReadRejection(Rejection::capacityExceeded, claim.operation);
    }
    throw;
  }
  // A coroutine cannot co_await inside a catch handler, so the error is carried out of it before
  // the stream is retired. The other builders keep a failure variable for the same reason.
  std::exception_ptr failure;
  try {
    co_return encodeTimelineHead(std::move(watch.head), false, head.acceptsCompression, head.mode);
  } catch (...) {
    failure = std::current_exception();
  }
  // A head that cannot be sent leaves no stream behind it.
  co_await engine_->timelineStreams().retire(claim.operation);
  std::rethrow_exception(failure);
}

// Reads a page and reads it again with half the limit until the encoded page fits. Apart from a
// limit below 1 and a cancellation, trouble met here is answered with an empty page that names the
// issue, not with a rejection body.
support::Task<support::Bytes> HTTPSReadMailbox::historyPage(Ecosystem eco, std::string requestID,
                                                            domain::HistoryRequest historyRequest) {
  if (historyRequest.limit < 1) invalid();
  // The issue is set twice, as the page's issue and as the reason in its availability, and the
  // page carries the request id and ecosystem like a full one.
  const auto empty = [&](domain::TranscriptSyncError issue) {
    domain::HistoryPage page;
    page.issue = issue;
    page.availability = domain::availability::Unavailable{issue};
    return DataPlaneCodec::encodeHistoryPage(page, requestID, eco);
  };
  std::shared_ptr<domain::TimelineSource> source = engine_->historySource(eco);
  if (!source) co_return empty(domain::TranscriptSyncError::orderUnavailable);
  co_await support::checkCancellation();
  // The limit starts between 1 and 50. From 50 the passes ask for 50, 25, 12, 6, 3 and 1, and a
  // page of one that is still too long ends in capacityExceeded.
  std::int64_t limit = std::min<std::int64_t>(historyRequest.limit, 50);
  for (;;) {
    // The request is copied for each pass because the source is given it by move, and the next
    // pass needs its other fields unchanged.
    domain::HistoryRequest asked = historyRequest;
    asked.limit = limit;
    std::optional<domain::HistoryPage> page;
    std::exception_ptr failure;
    try {
      page = co_await source->history(std::move(asked));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // Cancellation is looked at before the failure is translated; otherwise a cancelled read
      // would be answered as a stale one.
      co_await support::checkCancellation();
      co_return empty(domain::TranscriptSyncError::staleRead);
    }
    support::Bytes body = DataPlaneCodec::encodeHistoryPage(*page, requestID, eco);
    if (fits(body)) co_return body;
    if (limit < 2) co_return empty(domain::TranscriptSyncError::capacityExceeded);
    co_await support::checkCancellation();
    limit /= 2;
  }
}

// The page action is a one-off read; another action opens the transcript feed, replies with its
// head and streams its later events.
support::Task<support::Bytes> HTTPSReadMailbox::hostTranscriptReply(const Read& read,
                                                                    const domain::HostTranscriptRequest& asked) {
  const auto& claim = read.claim;
  if (asked.action == domain::HostTranscriptRequest::Action::page) {
    const std::optional<Ecosystem> eco = asked.ecosystem ? ecosystemFromRaw(*asked.ecosystem) : std::nullopt;
    // A page needs a known ecosystem, a non-empty agent id and an offset. If one is missing the
    // device gets staleRead, the same answer as for a store that is gone. The revision is not
    // checked here but passed to the store.
    if (!eco || !asked.agentID || asked.agentID->empty() || !asked.offset) {
      co_return encodeHTTPReadRejection(Rejection::staleRead, claim.operation);
    }
    std::shared_ptr<store::TolmStore> store = engine_->store(*eco);
    if (!store) co_return encodeHTTPReadRejection(Rejection::staleRead, claim.operation);
    // The revision and the offset stay the same while the limit goes 50, 25, 12, 6, 3, 1, so a
    // shorter page starts at the same place.
    for (std::int64_t limit = 50;; limit /= 2) {
      std::optional<domain::HostTranscriptPage> page =
          co_await store->hostTranscriptPage(*asked.agentID, asked.revision, *asked.offset, limit);
      // A store replaced while the page was read answers for a host that is gone.
      if (!page || engine_->store(*eco) != store) co_return encodeHTTPReadRejection(Rejection::staleRead, claim.operation);
      support::Bytes body = json(*page);
      if (fits(body)) co_return body;
      if (limit <= 1) co_return encodeHTTPReadRejection(Rejection::capacityExceeded, claim.operation);
    }
  }
  // The epoch is taken before the stores are read, so a bridge that changes while the feed opens
  // is noticed by the check below.
  const Authorized current = whileDirectoryHolds(engine_, read.authorized, engine_->directoryEpoch());
  HostTranscriptFeed feed = co_await HostTranscriptFeed::open(engine_->stores());
  relay::RelayTimelineBootstrap<domain::HostTranscriptHead> bootstrap;
  bootstrap.projection = feed.head;
  support::Bytes body = json(bootstrap);
  // The size is settled before the stream is opened, so this refusal leaves no stream to retire.
  if (!fits(body)) co_return encodeHTTPReadRejection(Rejection::capacityExceeded, claim.operation);
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  // Opening the feed may have taken a while. If the directory changed, the authorization went or
  // the task was cancelled meanwhile, the read ends as a cancellation and the outdated head is not
  // sent.
  if (!current() || cancelled) support::throwCancellation();
  DeviceTimelineStreams::Opening opening =
      operationStream(*engine_, claim, read.cloud, read.key,
                      TimelineStreamScope::of(TimelineStreamScope::Kind::hostTranscript), false, current);
  std::function<std::vector<support::Bytes>(const domain::HostTranscriptEvent&)> encode =
      [](const domain::HostTranscriptEvent& event) { return std::vector<support::Bytes>{json(event)}; };
  co_await engine_->timelineStreams().open<domain::HostTranscriptEvent>(std::move(opening), std::move(feed.events),
                                                                        encode);
  co_return body;
}

// Holds a setup subscription from open until the stream owns its changes. The order is open, size
// check, stream, markReady, announce; leaving before markReady closes the subscription again.
support::Task<support::Bytes> HTTPSReadMailbox::hostSetupReply(const Read& read) {
  const auto& claim = read.claim;
  HostSetupState& setup = engine_->hostSetup();
  HostSetupState::Watch watch = co_await setup.open(claim.fingerprint);
  const support::Uuid subscription = watch.id;
  std::optional<support::Bytes> body;
  std::exception_ptr failure;
  try {
    relay::RelayTimelineBootstrap<HostSetupSnapshot> bootstrap;
    bootstrap.projection = watch.head;
    body = json(bootstrap);
    // This reply is measured with its sealing overhead against the catalog lane's own maximum, not
    // against replyBound.
    if (body->size() + relay::sealOverheadBytes > relay::maxReplyBytes(RelayReadLane::catalog)) {
      body = encodeHTTPReadRejection(Rejection::capacityExceeded, claim.operation);
      // This return does not pass through the failure path below, so the subscription is closed
      // here.
      co_await setup.close(subscription);
      co_return *body;
    }
    DeviceTimelineStreams::Opening opening =
        operationStream(*engine_, claim, read.cloud, read.key,
                        TimelineStreamScope::of(TimelineStreamScope::Kind::hostSetup), false, read.authorized);
    std::function<std::vector<support::Bytes>(const HostSetupSnapshot&)> encode = [](const HostSetupSnapshot& s) {
      return std::vector<support::Bytes>{json(s)};
    };
    co_await engine_->timelineStreams().open<HostSetupSnapshot>(std::move(opening), std::move(watch.changes), encode);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // After a cancellation the next co_await would throw, and the subscription would stay open.
    // The state is reset so that the close can run.
    co_await boost::asio::this_coro::reset_cancellation_state();
    co_await setup.close(subscription);
    std::rethrow_exception(failure);
  }
  co_await setup.markReady(subscription);
  engine_->announceCloudSetup();
  co_return *body;
}

// Follows the same order as the transcript feed: epoch, stores, size, recheck, stream. Its later
// changes are whole directories of the same type as the head, not differences. The stream stays
// open on the same condition, so a bridge that comes or goes ends it.
support::Task<support::Bytes> HTTPSReadMailbox::hostDirectoryReply(const Read& read) {
  const auto& claim = read.claim;
  const Authorized current = whileDirectoryHolds(engine_, read.authorized, engine_->directoryEpoch());
  ConversationDirectory::Live directory = co_await ConversationDirectory::open(engine_->stores());
  relay::RelayTimelineBootstrap<domain::HostConversationDirectory> bootstrap;
  bootstrap.projection = directory.head;
  support::Bytes body = json(bootstrap);
  if (!fits(body)) co_return encodeHTTPReadRejection(Rejection::capacityExceeded, claim.operation);
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (!current() || cancelled) support::throwCancellation();
  DeviceTimelineStreams::Opening opening = operationStream(
      *engine_, claim, read.cloud, read.key, TimelineStreamScope::of(TimelineStreamScope::Kind::directory), false, current);
  std::function<std::vector<support::Bytes>(const domain::HostConversationDirectory&)> encode =
      [](const domain::HostConversationDirectory& d) { return std::vector<support::Bytes>{json(d)}; };
  co_await engine_->timelineStreams().open<domain::HostConversationDirectory>(std::move(opening),
                                                                              std::move(directory.changes), encode);
  co_return body;
}

void HTTPSReadMailbox::logHomeWatchFailure(std::string_view phase, const support::Uuid& operation,
                                           const support::Uuid& stream, const std::exception_ptr& error) const {
  // The status stays "transport" unless the error is a cancellation or a relay response with a
  // status code; a 503, for instance, is logged as "503".
  std::string status = "transport";
  if (support::isCancellation(error)) {
    status = "cancelled";
  } else {
    try {
      std::rethrow_exception(error);
    } catch (const relay::RelayError& e) {
      if (e.kind() == relay::RelayTransportError::responseStatus && e.status()) status = std::to_string(*e.status());
    } catch (...) {
      // Any other failure is a transport failure.
    }
  }
  engine_->logging().log(LogLevel::warning, "relay.data", "Home watch request failed", "homeWatchFailed",
                         {{"phase", public_(std::string(phase))},
                          {"status", public_(status)},
                          {"request", public_(operation.text().substr(0, 12))},
                          {"stream", public_(stream.text().substr(0, 12))}});
}

// The reply merely tells the device which stream to follow; directory and setup travel on that
// stream. The stream is opened first over an empty queue, then both heads are queued, then a
// background task pumps later changes into the same queue. That task outlives this call and closes
// the setup subscription when it ends.
support::Task<support::Bytes> HTTPSReadMailbox::homeWatchReply(const Read& read, bool homeJournal,
                                                               bool allowsCompression) {
  const auto& claim = read.claim;
  // The epoch and the stores are taken together before the first co_await, so both describe the
  // same set of bridges.
  const support::Uuid epoch = engine_->directoryEpoch();
  ConversationStores stores = engine_->stores();
  // Unlike the other watches, this stream does not use the operation id. The device learns the
  // random id from the ready reply at the end.
  const support::Uuid stream = support::Uuid::random();
  auto channel = streamChannel(claim, read.cloud, stream, engine_->httpConsumer(), homeJournal,
                               engine_->relaySessions());
  relay::RelayTimelineCipher cipher(read.key, read.cloud.transport->connectorID(), claim.device, stream, homeJournal);
  // At most 16 updates wait for the relay; one more ends the watch.
  auto made = support::makeAsyncStream<Home>(support::StreamBuffering::oldest(16));
  support::AsyncStream<Home> updates = std::move(made.first);
  const support::StreamContinuation<Home> output = made.second;
  std::shared_ptr<MailboxEngine> engine = engine_;
  std::weak_ptr<MailboxEngine> weak = engine_;
  const Authorized current = whileDirectoryHolds(engine_, read.authorized, epoch);
  const support::Uuid operation = claim.operation;
  auto transport = read.cloud.transport;
  DeviceTimelineStreams::Opening opening{
      stream,
      channel,
      cipher,
      claim.device,
      TimelineStreamScope::of(TimelineStreamScope::Kind::home),
      false,
      [this, weak, operation, stream](std::exception_ptr error) {
        if (weak.lock()) logHomeWatchFailure("publish", operation, stream, error);
      },
      [transport] { return transport->signToken(); },
      current};
  std::function<std::vector<support::Bytes>(const Home&)> encode = [allowsCompression](const Home& update) {
    support::Bytes body = json(update);
    // Updates are compressed under the catalog lane even when the read came in on the home lane.
    if (allowsCompression) body = relay::RelaySnapshotCompression::encode(body, RelayReadLane::catalog);
    return std::vector<support::Bytes>{std::move(body)};
  };
  std::function<relay::RelayHomeTopic(const Home&)> topic = [](const Home& update) { return relay::topicOf(update); };
  std::exception_ptr failure;
  std::optional<HostSetupState::Watch> watch;
  try {
    // The stream comes before the directory and the setup are read, so an opening the relay
    // refuses has no subscription to undo; `watch` is still empty then.
    co_await engine_->timelineStreams().open<Home>(std::move(opening), std::move(updates), encode, topic);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    try {
      ConversationDirectory::Live directory = co_await ConversationDirectory::open(std::move(stores));
      watch.emplace(co_await engine_->hostSetup().open(claim.fingerprint));
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      if (!current() || cancelled) support::throwCancellation();
      // Both heads are queued before the pumps exist, so the device gets a full directory and a
      // full setup ahead of the changes. A yield that is not enqueued means that the updates have
      // ended or are full, and the watch is given up.
      if (!support::isEnqueued(output.yield(relay::RelayHomeDirectoryUpdate<domain::HostConversationDirectory>{
              directory.head})) ||
          !support::isEnqueued(output.yield(relay::RelayHomeSetupUpdate<HostSetupSnapshot>{watch->head}))) {
        support::throwCancellation();
      }
      // The watch: both pumps until the first ends, then the updates end and
      // the subscription closes.
      auto directoryChanges =
          std::make_shared<support::AsyncStream<domain::HostConversationDirectory>>(std::move(directory.changes));
      // The pumps are stored in std::function, whose target must be copyable, so they share the
      // change streams by pointer.
      auto setupChanges = std::make_shared<support::AsyncStream<HostSetupSnapshot>>(std::move(watch->changes));
      const support::Uuid subscription = watch->id;
      HostSetupState* setup = &engine_->hostSetup();
      const support::Executor executor = co_await boost::asio::this_coro::executor;
      // The body does not use `engine`, but the capture keeps the engine alive for as long as the
      // raw `setup` pointer is needed.
      support::TaskHandle<void> task = support::spawn(
          executor, [output, directoryChanges, setupChanges, subscription, setup, engine]() -> support::Task<void> {
            std::vector<std::function<support::Task<void>()>> pumps;
            pumps.push_back([output, directoryChanges]() -> support::Task<void> {
              // A pump ends when its source ends or when an update is not enqueued, and the end of
              // one pump ends the whole watch.
              while (auto d = co_await directoryChanges->next()) {
                if (!support::isEnqueued(
                        output.yield(relay::RelayHomeDirectoryUpdate<domain::HostConversationDirectory>{*d}))) {
                  co_return;
                }
              }
            });
            pumps.push_back([output, setupChanges]() -> support::Task<void> {
              while (auto s = co_await setupChanges->next()) {
                if (!support::isEnqueued(output.yield(relay::RelayHomeSetupUpdate<HostSetupSnapshot>{*s}))) co_return;
              }
            });
            // An error from the pumps goes no further than this task, so the updates are finished
            // and the subscription is closed however the pumps stopped.
            std::exception_ptr stopped;
            try {
              co_await untilFirstEnds(std::move(pumps));
            } catch (...) {
              stopped = std::current_exception();
            }
            output.finish();
            // The reset belongs after finish and before close: this task may have been cancelled,
            // also by the termination handler set below, and the close must still run.
            co_await boost::asio::this_coro::reset_cancellation_state();
            co_await setup->close(subscription);
          });
      // When the updates terminate, for example because the stream is done with them, the task is
      // cancelled, which stops the pumps and leads to the close above.
      output.setOnTermination([task](support::StreamTermination) { task.cancel(); });
      co_await engine_->hostSetup().markReady(subscription);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    // Finishing the updates comes first, as it needs no co_await and so works in a cancelled task.
    output.finish();
    co_await boost::asio::this_coro::reset_cancellation_state();
    // `watch` is set only once the setup subscription exists, so a failure before that point has
    // nothing to close.
    if (watch) co_await engine_->hostSetup().close(watch->id);
    try {
      std::rethrow_exception(failure);
    } catch (const relay::RelayError& e) {
      // A 429 is answered as a capacity rejection and is not logged as a failure; here it does not
      // depend on whether the device accepts compression.
      if (e.kind() == relay::RelayTransportError::responseStatus && e.status() == 429) {
        co_return encodeHTTPReadRejection(Rejection::capacityExceeded, claim.operation);
      }
    } catch (...) {
      // Every other failure is logged and passed on below.
    }
    logHomeWatchFailure("start", claim.operation, stream, failure);
    std::rethrow_exception(failure);
  }
  engine_->announceCloudSetup();
  engine_->logging().log(LogLevel::info, "relay.data", "Home watch journal registered", "homeWatchOpened",
                         {{"request", public_(claim.operation.text().substr(0, 12))},
                          {"stream", public_(stream.text().substr(0, 12))},
                          {"homeJournal", public_(homeJournal ? "true" : "false")}});
  co_return json(relay::RelayHomeWatchReady(stream, homeJournal), {});
}

// Builds directory and setup into one body with no stream behind it, for the catalog lane and for
// foregroundReply. Both callers pass the claim's fingerprint as `device`, not the claim's device.
support::Task<support::Bytes> HTTPSReadMailbox::homeSnapshotReply(std::string device, bool allowsCompression,
                                                                  std::optional<support::Uuid> operation) {
  const support::Uuid epoch = engine_->directoryEpoch();
  ConversationStores stores = engine_->stores();
  HostSetupSnapshot setup = co_await engine_->hostSetup().snapshot(device);
  domain::HostConversationDirectory directory = co_await ConversationDirectory::snapshot(std::move(stores));
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  // Two reads lie between the epoch and this check. If a bridge came or went in between, directory
  // and setup may not belong together, and the read ends as a cancellation.
  if (cancelled || engine_->directoryEpoch() != epoch) support::throwCancellation();
  relay::RelayHomeSnapshot<domain::HostConversationDirectory, HostSetupSnapshot> snapshot{directory, setup};
  support::Bytes body = json(snapshot);
  if (!fits(body)) {
    snapshot.setup.reset();  // the directory alone, when the setup does not fit beside it
    body = json(snapshot);
    if (!fits(body)) co_return encodeHTTPReadRejection(Rejection::capacityExceeded, operation);
  }
  // The size was checked before this step, so compression does not bring back a setup that was
  // left out.
  if (allowsCompression) body = relay::RelaySnapshotCompression::encode(body, RelayReadLane::catalog);
  co_return body;
}

// Sends the setup snapshot and, as an extra, timeline routes for the agents the device has cached.
// The routes are the part that may be dropped: without cached ids, without matches, after a change
// of epoch or when too long, the setup goes alone.
support::Task<support::Bytes> HTTPSReadMailbox::homeSetupSnapshotReply(std::string device,
                                                                       std::optional<std::vector<std::string>> cachedIDs,
                                                                       support::Uuid operation) {
  const support::Uuid epoch = engine_->directoryEpoch();
  HostSetupSnapshot setup = co_await engine_->hostSetup().snapshot(device);
  relay::RelayHomeSetupSnapshot<HostSetupSnapshot> snapshot;
  snapshot.projection = setup;
  if (cachedIDs && !cachedIDs->empty()) {
    const std::vector<std::string> kept = relay::RelayHostDirectoryRequest::boundedTimelineAgentIDs(*cachedIDs);
    // The bounded list becomes a set, so an id the device named twice is looked up once.
    std::map<std::string, std::string> routes = co_await ConversationDirectory::timelineRoutes(
        std::set<std::string>(kept.begin(), kept.end()), engine_->stores());
    // A changed epoch costs just the routes here, whereas homeSnapshotReply gives up the whole
    // read.
    if (!routes.empty() && engine_->directoryEpoch() == epoch) {
      snapshot.timelineRoutes = std::move(routes);
      support::Bytes body = json(snapshot, {});
      if (fits(body)) co_return body;
      snapshot.timelineRoutes.reset();
    }
  }
  support::Bytes body = json(snapshot, {});
  if (!fits(body)) co_return encodeHTTPReadRejection(Rejection::capacityExceeded, operation);
  co_return body;
}

// Serves two forms: the home snapshot, recognised first by operation and mode, and a plain
// timeline snapshot. A directory request in another mode or for another operation is left to the
// device-request decoder.
support::Task<support::Bytes> HTTPSReadMailbox::foregroundReply(const Read& read, support::ByteView body) {
  const auto& claim = read.claim;
  if (auto directory = relay::RelayHostDirectoryRequest::decodeIfPresent(body);
      directory && directory->operation == claim.operation &&
      directory->mode == relay::RelayHostDirectoryRequest::Mode::snapshot) {
    co_return co_await homeSnapshotReply(claim.fingerprint, directory->acceptsCompressedSnapshot.value_or(false),
                                         claim.operation);
  }
  DataPlaneCodec::DeviceRequest decoded = DataPlaneCodec::decodeDeviceRequest(body);
  const auto* head = std::get_if<request::TimelineHead>(&decoded);
  // A head passes only as a snapshot without a mode and with the claim's own operation id; watches
  // and backfills are refused on this lane.
  if (!head || !head->snapshotOnly || head->mode || !sameOperation(head->requestID, claim.operation)) invalid();
  std::shared_ptr<store::TolmStore> store = engine_->store(head->eco);
  // A missing store is a business refusal here, while timelineHeadReply treats it as an invalid
  // read.
  if (!store) co_return encodeHTTPReadRejection(Rejection::unavailable, claim.operation);
  // Eight messages, the same count timelineHeadReply uses for a snapshot without a mode.
  domain::ConversationHead now = co_await store->timelineHead(head->agentID, 8);
  co_return encodeTimelineHead(std::move(now), true, head->acceptsCompression, std::nullopt);
}

}  // namespace varn::connector
