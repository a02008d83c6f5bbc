#pragma once
// The HTTPS read road of the cloud relay: one read loop per lane of the
// relay's read mailbox, the reply dispatcher that opens each claimed read,
// routes it by lane and seals the reply, and the reply builders.
//
// A loop (`runHTTPReads`) claims reads as the engine's consumer (pipelined on
// every lane but pairing, serial per device on history, catalog, transcript,
// live and home), hands each to the pairing confirmation (pairing lane) or
// the dispatcher, checks the device's authorization once more, publishes the
// reply under the claim and writes its timing records. A 409 ends the lane
// for good (another consumer holds it); a 404 on a lane the relay may not
// offer yet waits 2, 4, 8, 16 then 30 s; any other failure is logged and
// waited out before the next poll. Those waits grow from 1 s to 30 s while
// failures follow each other (a success starts again at 1 s), and the warning
// is written once a minute at most, with the count of failures it stands for.
//
// The dispatcher (`httpReadReply`) answers nothing for a device that is not
// authorized or has no pairing key, opens the body with the lane's read
// cipher bound to the read's operation id, recognises the read by lane and
// body, calls its builder, drops the reply when the task was cancelled or the
// device lost its authorization meanwhile, and seals it. Business refusals
// are rejection bodies (`encodeHTTPReadRejection`), sealed like any reply.
//
// Lifetime: an engine service; loops and builders hold the engine face the
// service was made with, which lives as long as the engine.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "connector/engine/engine_service.h"
#include "connector/mailbox/mailbox_engine.h"
#include "relay/relay_read_channel.h"
#include "relay/relay_read_failure.h"
#include "relay/relay_read_pipeline.h"
#include "relay/relay_timeline_bootstrap.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::domain {
struct ConversationHead;
struct HostTranscriptRequest;
struct HistoryRequest;
}

namespace varn::connector {

class CloudRelayTransporting;
class EngineCore;

// The lane, its relay channel and the cloud transport a read loop serves.
struct HTTPReadCloud {
  std::shared_ptr<const relay::RelayReadChannel> channel;
  std::shared_ptr<CloudRelayTransporting> transport;
};

class HTTPSReadMailbox final : public EngineService {
 public:
  static constexpr std::size_t replyBound = 1'048'548;  // 1 MiB less the 28 bytes of sealing
  static constexpr support::Duration maximumRetryWait = std::chrono::seconds(30);
  static constexpr support::Duration warningInterval = std::chrono::seconds(60);

  explicit HTTPSReadMailbox(std::shared_ptr<MailboxEngine> engine);

  // One lane's loop; returns once it ended (409, or its task cancelled).
  support::Task<void> runHTTPReads(HTTPReadCloud cloud);

  // The sealed reply to one claimed read, or none.
  support::Task<std::optional<support::Bytes>> httpReadReply(relay::RelayReadChannel::Claim claim,
                                                             HTTPReadCloud cloud, support::Instant received);

  // The rejection body of a business refusal; writes its record.
  support::Bytes encodeHTTPReadRejection(relay::RelayReadRejection::Code code,
                                         std::optional<support::Uuid> operation) const;

  // The bootstrap body of a conversation head within the reply bound, older
  // messages halved away as needed; `invalidResponse` when even one message
  // does not fit.
  static support::Bytes encodeTimelineHead(domain::ConversationHead head, bool snapshotOnly, bool acceptsCompression,
                                           std::optional<relay::RelayTimelineHeadMode> mode);

 private:
  struct Loop;
  using Authorized = std::function<bool()>;

  support::Task<relay::RelayReadPipeline::Poll> pollHTTPRead(const HTTPReadCloud& cloud, Loop& loop,
                                                             std::optional<support::Uuid> receipt);
  support::Task<void> handle(const HTTPReadCloud& cloud, Loop& loop, relay::RelayReadChannel::Claim claim,
                             std::optional<support::Instant> deadline);
  support::Task<void> retryHTTPRead(Loop& loop, const std::exception_ptr& error, std::string_view phase,
                                    std::optional<support::Uuid> operation);
  void logHTTPReadProblem(const relay::RelayReadHTTPProblem& problem, relay::RelayReadLane lane,
                          std::string_view phase, std::optional<support::Uuid> operation) const;
  void timing(const Loop& loop, std::string_view phase, support::Instant from, std::size_t bytes,
              const support::Uuid& operation) const;

  // --- routing and builders (read_replies.cpp) ---
  struct Read {
    relay::RelayReadChannel::Claim claim;
    HTTPReadCloud cloud;
    relay::RelayReadLane lane;
    support::Instant received;
    support::Bytes key;
    Authorized authorized;
  };
  support::Task<std::optional<support::Bytes>> route(const Read& read, support::Bytes body);
  support::Task<support::Bytes> timelineHeadReply(const Read& read, const struct TimelineHeadAsk& ask);
  support::Task<support::Bytes> historyPage(Ecosystem eco, std::string requestID, domain::HistoryRequest request);
  support::Task<support::Bytes> hostTranscriptReply(const Read& read, const domain::HostTranscriptRequest& request);
  support::Task<support::Bytes> hostSetupReply(const Read& read);
  support::Task<support::Bytes> hostDirectoryReply(const Read& read);
  support::Task<support::Bytes> homeWatchReply(const Read& read, bool homeJournal, bool allowsCompression);
  support::Task<support::Bytes> homeSnapshotReply(std::string device, bool allowsCompression,
                                                  std::optional<support::Uuid> operation);
  support::Task<support::Bytes> homeSetupSnapshotReply(std::string device,
                                                       std::optional<std::vector<std::string>> cachedIDs,
                                                       support::Uuid operation);
  support::Task<support::Bytes> foregroundReply(const Read& read, support::ByteView body);
  // lane_replies.cpp
  support::Task<std::optional<support::Bytes>> providerReply(const Read& read, support::ByteView body);
  support::Task<support::Bytes> optionsReply(const Read& read, support::ByteView body);
  support::Task<support::Bytes> catalogReply(const Read& read, support::ByteView body);
  void logHomeWatchFailure(std::string_view phase, const support::Uuid& operation, const support::Uuid& stream,
                           const std::exception_ptr& error) const;

  std::shared_ptr<MailboxEngine> engine_;
};

// The first 12 characters of the operation's lower-case text.
std::string shortOperation(const support::Uuid& operation);

}  // namespace varn::connector
