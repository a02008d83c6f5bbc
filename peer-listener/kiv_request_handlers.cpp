/*
 * Carries out a phone's requests against the peer engine and turns what comes back into reply
 * bytes or stream frames. Handlers behind the dispatcher's rows run after its grant lookup;
 * watches and chunked reads push through the caller's send function and await each send before the
 * next. Where a failure needs awaited work, it is caught into an exception_ptr first, since C++
 * forbids co_await inside a catch handler, and is then logged, mapped or rethrown. Handlers that
 * turn an engine failure into an answer let cancellation through first. No state is kept here
 * between calls.
 */
#include "peer-listener/kiv_request_handlers.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

#include "domain/project_creation.h"
#include "history-images/image_archive.h"
#include "history-images/turn_archive.h"
#include "identity/credential_store.h"
#include "peer-listener/kiv_business_engine.h"
#include "observability/logger.h"
#include "peer-protocol/json_frame.h"
#include "peer-protocol/message_json.h"
#include "support/json_codec.h"
#include "support/task_handle.h"
#include "support/visit.h"

namespace varn::peer_listener {

using observability::LogFields;
using observability::LogLevel;
using observability::public_;
using support::Bytes;
using support::Task;

namespace {

// A phone may ask for more, but a read starts from at most this many: a limit of 200 becomes 50,
// while a limit of 20 stays 20.
constexpr std::size_t kMaximumHistoryMessages = 50;
constexpr std::size_t kMaximumPeerJSONBytes = peer_protocol::IRPCJSONFrame::maximumBytes;

template <class T>
std::string jsonOf(const T& value) {
  return support::encodeJsonText(value);
}

template <class T>
Bytes jsonBytesOf(const T& value) {
  return support::toBytes(jsonOf(value));
}

// The view reads the payload's bytes in place without copying them, so the payload has to stay
// alive and unchanged until the decoder returns.
template <class T>
T decodePayload(const Bytes& payload) {
  return support::decodeJsonText<T>(
      std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

Bytes framed(const std::string& json) { return peer_protocol::IRPCJSONFrame::encode(support::asBytes(json)); }

Bytes bareName(domain::ReceiptState state) { return support::toBytes(support::rawValue(state)); }

Bytes jsonBoolean(bool value) { return support::toBytes(value ? "true" : "false"); }

// Empty when the request has no attempt id, so callers can add fields to it or log it either way.
LogFields attemptField(const std::optional<support::Uuid>& attemptID) {
  LogFields fields;
  if (attemptID) fields.emplace("attempt", public_(attemptID->text()));
  return fields;
}

std::string decimal(std::uint64_t value) { return std::to_string(value); }

// Looks at the error itself, whereas failureCodeOf asks whether the running task is cancelled. The
// two can disagree, for instance when an ordinary error arrives while the task is being cancelled.
bool handlerCancelled(const std::exception_ptr& error) { return support::isCancellation(error); }

// The diagnostic failure code of an error, told whether the task is cancelled.
Task<std::string> failureCodeOf(std::exception_ptr error) {
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  co_return HostAttemptDiagnostic::failureCode(error, cancelled);
}

// A turn archive failure's name, else the error's diagnostic code.
Task<std::string> turnArchiveCodeOf(std::exception_ptr error) {
  std::string code;
  try {
    std::rethrow_exception(error);
  } catch (const support::Error& e) {
    // Only a turn archive error gives its own name here. An Error of another kind leaves the code
    // empty and falls through to the diagnostic code, as an exception of another type does.
    // turnDiff relies on the name to rebuild the failure value.
    if (e.as<peer_protocol::TurnDiffFailure>()) code = e.code();
  } catch (...) {
    // Not a turn archive failure: its diagnostic code below.
  }
  if (code.empty()) code = co_await failureCodeOf(error);
  co_return code;
}

// The match is exact, and every other type gets the JPEG name, so "image/webp" gives "image.jpg".
std::string imageName(const std::string& mimeType) {
  if (mimeType == "image/png") return "image.png";
  if (mimeType == "image/heic") return "image.heic";
  return "image.jpg";
}

// A reply's sizes, for a request that carries an attempt id.
void logFramePrepared(const KivHandlerContext& context, const std::optional<support::Uuid>& attemptID,
                      std::string category, std::string message, const Bytes& frame, const std::string& json) {
  if (!attemptID) return;
  LogFields fields = attemptField(attemptID);
  fields.emplace("bytes", public_(decimal(frame.size())));
  fields.emplace("jsonBytes", public_(decimal(json.size())));
  context.log.info(std::move(category), std::move(message), std::move(fields));
}

}  // namespace

// Returns a check that can be called later and repeatedly. Each call loads the stored approval
// afresh and compares it with the one the request came in with, so a revocation or a new approval
// in between turns it false. The closure owns its strings and a share of the store, so it can
// outlive the handler that made it; approvals must not be null.
KivAuthorized approvalCheck(std::shared_ptr<identity::CredentialStore> approvals, std::string device,
                            std::string approval) {
  return [approvals = std::move(approvals), device = std::move(device), approval = std::move(approval)] {
    try {
      const auto stored = approvals->load(device);
      return stored && support::toString(*stored) == approval;
    } catch (const std::exception&) {
      // A store that cannot be read grants nothing.
      return false;
    }
  };
}

// Adds file parts for archived pictures to the messages and returns the same list in the same
// order. Without an archive the list comes back unchanged. Only user messages with a client
// message id are looked up, since the archive is asked by that id together with the agent id. A
// failed lookup costs that one message its pictures and is logged; cancellation ends the whole
// call.
Task<std::vector<domain::ChatMessage>> projectArchivedImages(std::vector<domain::ChatMessage> messages,
                                                              std::shared_ptr<history_images::IrohImageArchive> archive) {
  if (!archive) co_return messages;
  for (auto& message : messages) {
    co_await support::checkCancellation();
    if (message.role != domain::MessageRole::user || !message.clientMessageID) continue;
    // Collected apart from the message, so a lookup that fails halfway leaves message.parts as it
    // was.
    std::vector<domain::MessagePart> parts;
    std::exception_ptr failure;
    try {
      std::string agentID = message.agentID;
      std::string messageID = *message.clientMessageID;
      const auto references = co_await archive->references(std::move(agentID), std::move(messageID));
      for (const auto& reference : references) {
        domain::FilePart file;
        file.name = imageName(reference.mimeType);
        file.size = reference.byteCount;
        file.mimeType = reference.mimeType;
        file.ref = reference.timelineReference();
        file.presentation = domain::FilePresentation::inlineSquare;
        parts.push_back(domain::MessagePart::file(std::move(file)));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (handlerCancelled(failure)) std::rethrow_exception(failure);
      const std::string code = co_await failureCodeOf(failure);
      observability::Logger{"iroh.message"}.warning("imageArchiveProjectionFailed", std::nullopt,
                                                    {{"code", public_(code)}});
      continue;
    }
    message.parts.insert(message.parts.end(), parts.begin(), parts.end());
  }
  co_return messages;
}

namespace kiv_handlers {

// --- home and projects -------------------------------------------------------------------------

Task<Bytes> homeConversations(SharedPeerEngine engine) {
  const domain::ConversationDirectoryGroup group = co_await engine->readIrohHomeConversations();
  co_return jsonBytesOf(group);
}

// Runs until the engine stops following or something fails. The engine calls apply with a group,
// which is encoded, framed, timed and sent; awaiting the send keeps that call open until send has
// finished. The end is logged on both paths before a failure is rethrown.
Task<void> homeWatch(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                     peer_protocol::HomeWatchRequest request, FrameSend send) {
  const LogFields base = attemptField(request.attemptID);
  context->log.info("iroh.home", "homeWatchStarted", base);
  std::exception_ptr failure;
  try {
    // The captures live in the function object, not in the coroutine frame, so the object has to
    // live as long as a call it started is running. Handing it to the engine hands over that duty
    // too.
    std::function<Task<void>(domain::ConversationDirectoryGroup)> apply =
        [context, base, send](domain::ConversationDirectoryGroup group) -> Task<void> {
          const support::Instant t0 = context->clock->monotonicNow();
          const std::string json = jsonOf(group);
          const support::Instant t1 = context->clock->monotonicNow();
          Bytes frame = framed(json);
          const support::Instant t2 = context->clock->monotonicNow();
          LogFields fields = base;
          const auto ms = [](support::Duration d) {
            return support::encodeJsonText(std::chrono::duration<double, std::milli>(d).count());
          };
          fields.emplace("jsonBytes", public_(decimal(json.size())));
          fields.emplace("wireBytes", public_(decimal(frame.size())));
          // The two spans cover encoding and framing only: with t0 at 10.0 ms, t1 at 12.5 and t2
          // at 13.0 they are 2.5 and 0.5. The send comes later and is not timed.
          fields.emplace("jsonMs", public_(ms(t1 - t0)));
          fields.emplace("compressionMs", public_(ms(t2 - t1)));
          context->log.info("iroh.home", "homeWatchFramePrepared", std::move(fields));
          co_await send(std::move(frame));
        };
    co_await engine->followIrohHomeConversations(std::move(apply));
  } catch (...) {
    failure = std::current_exception();
  }
  context->log.info("iroh.home", "homeWatchEnded", base);
  if (failure) std::rethrow_exception(failure);
}

namespace {

// Builds the catalog object shared by the one-time read and the watch. Optional parts are left out
// rather than sent as null or false, which covers the entry list, an entry's branch and the
// creation flag. An entry list that is present but empty is still sent, as an empty array.
support::Json catalogJson(const peer_engine::PeerEngine::ProjectCatalog& snapshot, bool withRevision,
                          bool supportsCreation) {
  const peer_engine::PeerEngine::CatalogFacts& facts = snapshot.facts;
  support::Json machines = support::Json::array();
  for (const auto& machine : facts.machines) {
    machines.push_back({{"machineID", machine.machineID}, {"name", machine.name}, {"online", machine.online}});
  }
  support::Json catalog{{"machines", machines}, {"directories", facts.directories}};
  if (facts.directoryEntries) {
    support::Json entries = support::Json::array();
    for (const auto& entry : *facts.directoryEntries) {
      support::Json item{{"id", entry.id}, {"name", entry.name}};
      if (entry.currentBranch) item["currentBranch"] = *entry.currentBranch;
      entries.push_back(std::move(item));
    }
    catalog["directoryEntries"] = std::move(entries);
  }
  // The watch passes false because its frame carries the revision beside the catalog.
  if (withRevision) catalog["revision"] = snapshot.revision;
  if (supportsCreation) catalog["supportsProjectCreation"] = true;
  return catalog;
}

}  // namespace

// Sends a frame when the stream reaches a revision that was not sent yet. The stream gives
// versions, and the snapshot is read when a version arrives, so it may be newer or older than that
// version. A newer one is sent under its own revision; with an older one, or none, the frame
// carries the version alone, without a catalog.
Task<void> projectCatalogWatch(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                               peer_protocol::ProjectCatalogWatchRequest request, FrameSend send) {
  const LogFields base = attemptField(request.attemptID);
  context->log.process(LogLevel::info, "iroh.projects", "projectWatchStarted", base);
  std::exception_ptr failure;
  try {
    auto versions = engine->observeIrohProjectVersions();
    std::uint64_t lastSent = 0;
    // Lets the first frame through whatever its number. At revision 0 the test below would compare
    // 0 with 0 and skip it, and the phone would get no first frame.
    bool initial = true;
    while (true) {
      const std::optional<std::uint64_t> version = co_await versions.next();
      if (!version) break;
      co_await support::checkCancellation();
      const auto snapshot = engine->currentIrohProjectSnapshot();
      peer_protocol::ProjectCatalogWatchFrame frame;
      if (snapshot) {
        // Version 7 with a snapshot at 9 sends revision 9 with its catalog; version 8 then gives
        // target 9 again and is skipped. Version 10 with the snapshot still at 9 sends revision 10
        // and no catalog.
        const std::uint64_t target = std::max(*version, snapshot->revision);
        if (!initial && lastSent >= target) continue;
        frame.revision = target;
        if (snapshot->revision >= *version) {
          frame.catalog = peer_protocol::JsonDocument(
              catalogJson(*snapshot, false, engine->supportsIrohProjectCreation()));
        }
      } else {
        if (!initial && lastSent >= *version) continue;
        frame.revision = *version;
      }
      const auto encoded = frame.encodeFrame();
      Bytes wire = peer_protocol::IRPCJSONFrame::encode(encoded.bytes);
      const std::size_t wireBytes = wire.size();
      co_await send(std::move(wire));
      LogFields fields = base;
      fields.emplace("revision", public_(decimal(frame.revision)));
      fields.emplace("snapshot", public_(encoded.hasCatalog ? "true" : "false"));
      fields.emplace("bytes", public_(decimal(wireBytes)));
      fields.emplace("jsonBytes", public_(decimal(encoded.bytes.size())));
      context->log.info("iroh.projects", "projectWatchFrameSent", std::move(fields));
      lastSent = frame.revision;
      initial = false;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  context->log.process(LogLevel::info, "iroh.projects", "projectWatchEnded", base);
  if (failure) std::rethrow_exception(failure);
}

Task<Bytes> projectCatalog(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                           peer_protocol::ProjectCatalogRequest request) {
  // The names are matched exactly and with case, so "Paseo" is refused, and the engine is not
  // asked at all for a name outside the list.
  static constexpr std::string_view ecosystems[] = {"happy", "paseo", "herdr", "opencode"};
  if (std::find(std::begin(ecosystems), std::end(ecosystems), request.ecosystem) == std::end(ecosystems)) {
    support::raise(KivListenerFailure::invalidEcosystem, "no such ecosystem");
  }
  const peer_engine::PeerEngine::ProjectCatalog facts =
      co_await engine->readIrohProjectCatalog(request.ecosystem, request.minimumRevision);
  // Only paseo can offer project creation, and the engine must support it too; otherwise the key
  // is left out of the catalog.
  const bool creation = request.ecosystem == "paseo" && engine->supportsIrohProjectCreation();
  const std::string json = support::writeJson(catalogJson(facts, true, creation));
  Bytes frame = framed(json);
  logFramePrepared(*context, request.attemptID, "iroh.projects", "projectFramePrepared", frame, json);
  co_return frame;
}

// --- timelines ---------------------------------------------------------------------------------

namespace {

// The update with archived images added to the messages it carries.
Task<domain::ConversationUpdate> projectedUpdate(domain::ConversationUpdate update,
                                                 std::shared_ptr<history_images::IrohImageArchive> archive) {
  // Two kinds of content change get pictures here, upserts and full replacements; another update
  // is returned as it came. The message list is moved out, filled and moved back rather than
  // copied.
  auto* content = std::get_if<domain::update::Content>(&update.value);
  if (!content) co_return update;
  if (auto* upserted = std::get_if<domain::change::MessagesUpserted>(&content->change.value)) {
    upserted->messages = co_await projectArchivedImages(std::move(upserted->messages), archive);
  } else if (auto* replaced = std::get_if<domain::change::HistoryReplaced>(&content->change.value)) {
    replaced->replacement.messages = co_await projectArchivedImages(std::move(replaced->replacement.messages), archive);
  }
  co_return update;
}

bool isHistoryReplacement(const domain::ConversationUpdate& update) {
  const auto* content = std::get_if<domain::update::Content>(&update.value);
  return content && std::holds_alternative<domain::change::HistoryReplaced>(content->change.value);
}

// The history recovery beside a watch: what the engine finds reaches the
// watch's own stream as a history replacement.
Task<void> recoverHistory(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                          std::string agentID, LogFields base) {
  // The caller starts this only when there is an archive; the lookup below dereferences it without
  // a test.
  const auto archive = context->turnArchive;
  std::exception_ptr failure;
  try {
    peer_engine::PeerEngine::ReplacedThreads lookup = [archive](support::Uuid result) -> Task<std::set<support::Uuid>> {
      co_return co_await archive->replacedDodivThreads(result);
    };
    co_await engine->recoverIrohTimeline(agentID, std::move(lookup));
  } catch (...) {
    failure = std::current_exception();
  }
  // A failed recovery does not reach the watch: cancellation ends silently and anything else
  // becomes a warning, while the live updates go on.
  if (!failure || handlerCancelled(failure)) co_return;
  const std::string code = co_await turnArchiveCodeOf(failure);
  base.emplace("code", public_(code));
  context->log.process(LogLevel::warning, "iroh.timeline", "watchHistoryRecoveryFailed", std::move(base));
}

}  // namespace

// Sends the timeline head first, then one frame per change until the stream ends or something
// fails. The head is opened, given its archived pictures and sent before a change is read, so the
// phone has a base to apply updates to. History recovery runs beside the loop but does not send by
// itself, so the frames of this stream come from this one coroutine, in order.
Task<void> timelineWatch(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                         peer_protocol::TimelineWatchRequest request, FrameSend send) {
  const LogFields base = attemptField(request.attemptID);
  const auto logEnd = [&] { context->log.process(LogLevel::info, "iroh.timeline", "watchEnd", base); };
  context->log.process(LogLevel::info, "iroh.timeline", "watchRequestReceived", base);
  support::ScopedTask<void> recovery;
  std::exception_ptr failure;
  try {
    peer_engine::PeerEngine::Timeline timeline = co_await engine->openIrohTimeline(request.agentID, request.observesApprovalMode.value_or(false),
                                                             request.observesServiceTier.value_or(false));
    timeline.head.messages = co_await projectArchivedImages(std::move(timeline.head.messages), context->imageArchive);
    const std::string json = jsonOf(timeline.head);
    Bytes snapshot = framed(json);
    LogFields prepared = base;
    prepared.emplace("bytes", public_(decimal(snapshot.size())));
    prepared.emplace("jsonBytes", public_(decimal(json.size())));
    prepared.emplace("hasTurnState", public_(timeline.head.runtime ? "true" : "false"));
    prepared.emplace("hasPermissionState", public_(timeline.head.permissions ? "true" : "false"));
    context->log.info("iroh.timeline", "watchSnapshotPrepared", std::move(prepared));
    co_await send(std::move(snapshot));
    context->log.process(LogLevel::info, "iroh.timeline", "watchStarted", base);
    if (context->turnArchive) {
      const support::Executor executor = co_await boost::asio::this_coro::executor;
      // Started only after the head was sent, so a replacement it causes cannot come before the
      // head. The coroutine takes its arguments by value and so owns them for as long as it runs.
      recovery = support::ScopedTask<void>(support::spawn(executor, recoverHistory(context, engine, request.agentID, base)));
    }
    while (true) {
      std::optional<domain::ConversationUpdate> update = co_await timeline.changes.next();
      if (!update) break;
      co_await support::checkCancellation();
      // Asked now, because the update is moved from on the next line.
      const bool replacement = isHistoryReplacement(*update);
      domain::ConversationUpdate projected = co_await projectedUpdate(std::move(*update), context->imageArchive);
      Bytes frame = framed(jsonOf(projected));
      co_await send(std::move(frame));
      if (replacement) context->log.info("iroh.timeline", "watchHistoryReplacementSent", base);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Dropped on the normal path as well as after a failure, and before the rethrow, so the handle
  // is already gone when watchEnd is logged.
  recovery = {};
  logEnd();
  if (failure) std::rethrow_exception(failure);
}

// Reads a page and, while its JSON is over the frame limit, reads again with half as many
// messages. From 50 the tries are 50, 25, 12, 6, 3 and 1, so there are at most six reads, all from
// the same cursor. If one message is still too large, the answer is a page that carries only the
// capacityExceeded marks, not an exception.
Task<Bytes> timelineHistory(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                            peer_protocol::TimelineHistoryRequest request) {
  if (request.agentID.empty() || request.limit < 1) {
    support::raise(KivListenerFailure::invalidEcosystem, "a history request names an agent and a limit");
  }
  std::int64_t limit = std::min<std::int64_t>(request.limit, kMaximumHistoryMessages);
  while (true) {
    domain::HistoryRequest read{request.agentID, std::nullopt, std::nullopt, request.remoteCursor, limit};
    domain::HistoryPage page = co_await engine->readIrohHistory(std::move(read), request.parentAgentID);
    co_await support::checkCancellation();
    page.messages = co_await projectArchivedImages(std::move(page.messages), context->imageArchive);
    // Measured after the pictures are added, since their references count towards the size too.
    const std::string json = jsonOf(page);
    if (json.size() <= kMaximumPeerJSONBytes) {
      Bytes frame = framed(json);
      logFramePrepared(*context, request.attemptID, "iroh.timeline", "historyFramePrepared", frame, json);
      co_return frame;
    }
    if (limit <= 1) break;
    limit /= 2;
  }
  domain::HistoryPage tooLarge;
  tooLarge.issue = domain::TranscriptSyncError::capacityExceeded;
  tooLarge.availability = domain::availability::Unavailable{domain::TranscriptSyncError::capacityExceeded};
  co_return jsonBytesOf(tooLarge);
}

// Reads the conversation up to the point the phone named and returns it as text. An absent feature
// check counts as not admitted, and then the engine is not asked. A failed read becomes a failure
// response the phone can show, except for cancellation, which is rethrown.
Task<peer_protocol::TimelineForkResponse> timelineFork(std::shared_ptr<const KivHandlerContext> context,
                                                       SharedPeerEngine engine,
                                                       peer_protocol::TimelineForkRequest request) {
  using peer_protocol::TimelineForkFailure;
  using peer_protocol::TimelineForkResponse;
  if (!context->admitted || !context->admitted(domain::ProductFeature::messageFork)) {
    co_return TimelineForkResponse(request, TimelineForkFailure::providerUnavailable);
  }
  std::exception_ptr failure;
  domain::PaseoForkContext fork;
  try {
    domain::TranscriptCoordinate boundary{request.epoch, request.sequence};
    fork = co_await engine->readIrohForkContext(request.agentID, std::move(boundary));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (handlerCancelled(failure)) std::rethrow_exception(failure);
    try {
      std::rethrow_exception(failure);
    } catch (const support::Error& e) {
      // An invalid cursor is the one failure blamed on the boundary the phone named; another Error
      // falls out of this handler to the providerUnavailable answer below.
      if (e.is(domain::TranscriptSyncError::invalidCursor)) {
        co_return TimelineForkResponse(request, TimelineForkFailure::boundaryUnavailable);
      }
    } catch (...) {
      // Any other failure of the read: the provider cannot answer.
    }
    co_return TimelineForkResponse(request, TimelineForkFailure::providerUnavailable);
  }
  // Counts bytes, not characters; a text of exactly the maximum passes.
  if (fork.text.size() > TimelineForkResponse::maximumTextBytes) {
    co_return TimelineForkResponse(request, TimelineForkFailure::resultTooLarge);
  }
  co_return TimelineForkResponse(request, support::toBytes(fork.text), fork.itemCount);
}

// --- diffs, skills and files -----------------------------------------------------------------

Task<void> gitDiff(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                   peer_protocol::GitDiffReadRPC request, std::string device, FrameSend send) {
  LogFields base = attemptField(request.attemptID);
  base.emplace("query", public_(request.path ? "file" : "summary"));
  context->log.info("iroh.gitDiff", "requestReceived", base);
  // All chunks are read before the first is sent, so a failed read sends nothing. A failed send or
  // a cancellation can still leave the phone with only the first chunks, and responseQueued is
  // then not logged.
  std::vector<Bytes> chunks =
      co_await engine->readIrohGitDiff(request.agentID, request.path, request.attemptID, std::move(device));
  for (auto& chunk : chunks) {
    co_await support::checkCancellation();
    co_await send(std::move(chunk));
  }
  context->log.info("iroh.gitDiff", "responseQueued", base);
}

// Reads the kept diff of one turn. An empty result means there is none to show: no archive, a
// thread that could not be used, or an archive read that came back empty. Without an archive it
// returns before anything is logged. Failures leave as a TurnDiffFailure, except cancellation,
// which is raised as such.
Task<std::optional<peer_protocol::TurnDiffSnapshot>> turnDiff(std::shared_ptr<const KivHandlerContext> context,
                                                              SharedPeerEngine engine,
                                                              peer_protocol::TurnDiffReadRPC request) {
  using peer_protocol::TurnDiffFailure;
  const auto archive = context->turnArchive;
  if (!archive) co_return std::nullopt;
  const LogFields base = attemptField(request.attemptID);
  std::exception_ptr failure;
  std::optional<peer_protocol::TurnDiffSnapshot> snapshot;
  try {
    const std::vector<std::string> toolIDs = request.toolIDs;
    using Snapshot = std::optional<peer_protocol::TurnDiffSnapshot>;
    std::function<Task<Snapshot>(domain::PaseoDodivThread)> read =
        [archive, toolIDs](domain::PaseoDodivThread thread) -> Task<Snapshot> {
      co_return co_await archive->read(thread.nativeID, thread.workspace, toolIDs);
    };
    // Nothing when the thread, the bridge or the agent was missing or changed.
    std::optional<Snapshot> kept = co_await peer_engine::readIrohDodivTurn<Snapshot>(*engine, request.agentID, std::move(read));
    // The outer optional is empty when the thread could not be used, the inner one when the
    // archive had nothing; both leave the snapshot empty.
    if (kept) snapshot = std::move(*kept);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    context->log.info("iroh.timeline", snapshot ? "turnDiffPrepared" : "turnDiffUnavailable", base);
    co_return snapshot;
  }
  if (handlerCancelled(failure)) support::throwCancellation();
  const std::string code = co_await turnArchiveCodeOf(failure);
  LogFields fields = base;
  fields.emplace("code", public_(code));
  context->log.info("iroh.timeline", "turnDiffFailed", std::move(fields));
  // Turns the code text back into a failure value. An archive error keeps its own kind, and a
  // diagnostic code that names none of them becomes archiveUnavailable.
  support::raise(support::enumFromRaw<TurnDiffFailure>(code).value_or(TurnDiffFailure::archiveUnavailable),
                 "the turn diff could not be read");
}

Task<peer_protocol::SkillCatalogReply> skills(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                                              peer_protocol::SkillCatalogRequest request) {
  const std::vector<domain::HostSkillEntry> entries = co_await engine->readIrohSkills(request.projectID);
  LogFields fields = attemptField(request.attemptID);
  fields.emplace("count", public_(decimal(entries.size())));
  context->log.info("iroh.skills", "catalogPrepared", std::move(fields));
  peer_protocol::SkillCatalogReply reply{request.attemptID, {}};
  for (const auto& entry : entries) reply.items.push_back(peer_protocol::SkillCatalogReply::Item::of(entry));
  co_return reply;
}

Task<std::vector<Bytes>> workspaceFiles(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                                        peer_protocol::WorkspaceFilesReadRPC request, std::string device) {
  LogFields base = attemptField(request.attemptID);
  base.emplace("query", public_(request.path ? "file" : "catalog"));
  context->log.info("iroh.workspaceFiles", "requestReceived", base);
  // The expanded flag concerns the catalog only, so it is dropped when a path is named: a path
  // together with expandedCatalog true is read as a plain file.
  const bool expanded = !request.path && request.expandedCatalog.value_or(false);
  std::vector<Bytes> chunks =
      co_await engine->readIrohWorkspaceFiles(request.agentID, request.path, request.attemptID, expanded, std::move(device));
  context->log.info("iroh.workspaceFiles", "responsePrepared", base);
  co_return chunks;
}

// --- messages, approvals, questions and interrupts ---------------------------------------------

Task<Bytes> sendMessage(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                        peer_protocol::MessageSendRPC request, std::string device,
                        std::vector<history_images::IrohUploadedImage> images) {
  // The order matters from here on. The message rules and the fork admission are settled first,
  // and only then are the pictures archived, converted and handed over with the text, so a refusal
  // here leaves no pictures in the archive.
  const std::optional<std::string> text = request.text();
  if (!text) support::raise(KivListenerFailure::invalidEcosystem, "the message breaks the message rules");
  if (request.forkContext && (!context->admitted || !context->admitted(domain::ProductFeature::messageFork))) {
    // This is an answer, not an error: the phone gets an ordinary receipt with the rejected state,
    // and nothing was saved or sent.
    co_return support::toBytes(support::rawValue(domain::ReceiptState::rejected));
  }
  if (context->imageArchive && !images.empty()) {
    std::exception_ptr failure;
    try {
      std::string agentID = request.agentID;
      std::string messageID = request.messageID;
      // A copy, because the originals are still needed for the provider conversion after the
      // archive has taken its own.
      std::vector<history_images::IrohUploadedImage> received = images;
      co_await context->imageArchive->save(std::move(agentID), std::move(messageID), std::move(received));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const support::Error& e) {
        // The one archive failure that stops the message. The bare throw passes on the current
        // exception from inside this handler, and the sibling catch below does not intercept it.
        if (e.is(history_images::IrohImageArchiveFailure::conflictingInput)) throw;
      } catch (...) {
        // Every other failure: logged below, and the message still goes out.
      }
      // A cancellation during the save lands in the same catch as other failures, so it is asked
      // for again here; otherwise a cancelled task would go on to send the message.
      co_await support::checkCancellation();
      const std::string code = co_await failureCodeOf(failure);
      context->log.process(LogLevel::warning, "iroh.message", "imageArchiveSaveFailed", {{"code", public_(code)}});
    }
  }
  std::vector<domain::PreparedImagePayload> attachments;
  for (const auto& image : images) {
    co_await support::checkCancellation();
    // There is no catch here, so a picture that cannot be converted stops the whole message. The
    // archive above was given the pictures as uploaded, while the provider gets the converted
    // form.
    const history_images::IrohUploadedImage converted = co_await image.providerImage();
    attachments.push_back(domain::PreparedImageInline{converted.data, converted.mimeType, converted.id});
  }
  // Appended after the pictures, so a message with two pictures and a fork has three attachments,
  // the fork last.
  if (request.forkContext) attachments.push_back(domain::PreparedImagePaseoForkContext{*request.forkContext});
  Bytes payload = peer_protocol::encodeMessageBytes(request, peer_protocol::MessageSendRPC::slashes);
  const domain::ReceiptState state = co_await engine->sendIrohMessage(request.agentID, request.messageID, *text,
                                                                      std::move(attachments), std::move(payload),
                                                                      std::move(device));
  context->log.process(LogLevel::info, "iroh.message", "sendReceipt",
                       {{"state", public_(std::string(support::rawValue(state)))}});
  co_return bareName(state);
}

Task<bool> imageUploadAllowed(SharedPeerEngine engine, std::string agentID) {
  co_return co_await engine->permitsIrohImageUpload(std::move(agentID));
}

Task<Bytes> respondToApproval(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                              peer_protocol::ApprovalResponseRPC request) {
  // The source arrives as JSON bytes and has to decode before the engine is called, so a malformed
  // one does not reach the engine. The question and recovery handlers keep the same order.
  auto source = decodePayload<domain::AttentionSourceReference>(request.source);
  const domain::ReceiptState state = co_await engine->respondToIrohApproval(std::move(source), request.actionID);
  context->log.info("iroh.approval", "decisionReceipt",
                    {{"attempt", public_(request.attemptID ? request.attemptID->text() : "missing")},
                     {"state", public_(std::string(support::rawValue(state)))}});
  co_return bareName(state);
}

Task<Bytes> respondToQuestion(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                              peer_protocol::QuestionResponseRPC request, std::string device) {
  auto source = decodePayload<domain::AttentionSourceReference>(request.source);
  const domain::ReceiptState state = co_await engine->respondToIrohQuestion(std::move(source), request.operationID,
                                                                            request.answers, std::move(device));
  context->log.info("iroh.question", "answerReceipt",
                    {{"attempt", public_(request.operationID.text())},
                     {"state", public_(std::string(support::rawValue(state)))}});
  co_return bareName(state);
}

Task<Bytes> recoverQuestion(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                            peer_protocol::QuestionRecoveryRPC request, std::string device) {
  auto source = decodePayload<domain::AttentionSourceReference>(request.source);
  const bool fenced = co_await engine->recoverIrohQuestion(std::move(source), request.operationID, std::move(device));
  context->log.info("iroh.question", "answerRecoveryDecided",
                    {{"attempt", public_(request.operationID.text())}, {"fenced", public_(fenced ? "true" : "false")}});
  co_return jsonBoolean(fenced);
}

Task<Bytes> interrupt(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                      peer_protocol::TurnInterruptRPC request, std::string device) {
  const domain::ReceiptState state = co_await engine->interruptIrohTurn(request.agentID, request.expectedTurnID,
                                                                        request.operationID, std::move(device));
  context->log.info("iroh.interrupt", "stopReceipt",
                    {{"attempt", public_(request.operationID.text())},
                     {"state", public_(std::string(support::rawValue(state)))}});
  co_return bareName(state);
}

// --- thread creation -------------------------------------------------------------------------

Task<Bytes> creationSelector(SharedPeerEngine engine, peer_protocol::CreationSelectorRequest request) {
  using peer_protocol::CreationSelectorKind;
  // The provider of a providers read is not looked at.
  const std::optional<std::string> noProvider;
  // Providers and git need only the directory and return from inside the switch. Models and
  // approval modes leave it by break, because both need a provider and share the check below.
  switch (request.kind) {
    case CreationSelectorKind::providers: {
      const auto options = co_await engine->readIrohCreationOptions(request.directory, noProvider);
      co_return jsonBytesOf(options);
    }
    case CreationSelectorKind::git: {
      const auto git = co_await engine->readIrohCreationGit(request.directory);
      co_return jsonBytesOf(git);
    }
    case CreationSelectorKind::models:
    case CreationSelectorKind::approvalModes:
      break;
  }
  if (!request.provider) support::raise(KivListenerFailure::invalidEcosystem, "this read names a provider");
  if (request.kind == CreationSelectorKind::models) {
    const auto models = co_await engine->readIrohCreationOptions(request.directory, request.provider);
    co_return jsonBytesOf(models);
  }
  const auto modes = co_await engine->readIrohDraftApprovalModes(request.directory, *request.provider);
  co_return jsonBytesOf(modes);
}

// One request record serves several calls, told apart by its method. Creation needs a selection,
// confirmation needs a selection and an agent, and a status call goes by the operation id alone.
// These fields are optional in the record, so they are tested before they are dereferenced.
Task<Bytes> sessionCreation(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                            peer_protocol::SessionCreationRPC request, std::string device) {
  using peer_protocol::SessionCreationMethod;
  switch (request.method) {
    case SessionCreationMethod::create: {
      if (!request.selection) support::raise(KivListenerFailure::invalidEcosystem, "a creation names its selection");
      auto selection = decodePayload<domain::ThreadSelection>(*request.selection);
      const domain::ThreadCreationStatus status =
          co_await engine->createIrohSession(request.operationID, std::move(selection), std::move(device));
      context->log.info("iroh.creation", "creationResponse",
                        {{"phase", public_(std::string(support::rawValue(status.phase)))}});
      co_return jsonBytesOf(status);
    }
    case SessionCreationMethod::status: {
      const auto status = co_await engine->irohCreationStatus(request.operationID, std::move(device));
      co_return jsonBytesOf(status);
    }
    case SessionCreationMethod::confirm: {
      if (!request.selection || !request.agentID) {
        support::raise(KivListenerFailure::invalidEcosystem, "a confirmation names its selection and agent");
      }
      auto selection = decodePayload<domain::ThreadSelection>(*request.selection);
      const bool confirmed = co_await engine->confirmIrohCreation(request.operationID, *request.agentID,
                                                                  std::move(selection), std::move(device));
      co_return jsonBoolean(confirmed);
    }
    case SessionCreationMethod::watch:
      break;
  }
  // Reached by the watch method, which creationWatch serves as a stream; as a unary request it is
  // refused.
  support::raise(KivListenerFailure::invalidEcosystem, "the creation watch is a subscription");
}

// The engine decides when to report and when the watch ends, and this returns when the engine's
// call does. Each status is sent through push, which holds its own share of the context so that it
// stays valid between calls.
Task<void> creationWatch(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                         peer_protocol::SessionCreationRPC request, std::string device, FrameSend send) {
  std::function<Task<void>(domain::ThreadCreationStatus)> push =
      [context, send](domain::ThreadCreationStatus status) -> Task<void> {
    context->log.info("iroh.creation", "creationProgressSent",
                      {{"phase", public_(std::string(support::rawValue(status.phase)))}});
    Bytes frame = jsonBytesOf(status);
    co_await send(std::move(frame));
  };
  co_await engine->watchIrohCreation(request.operationID, std::move(device), std::move(push));
}

// --- composer options and projects -----------------------------------------------------------

Task<Bytes> composerOptions(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                            peer_protocol::ComposerOptionsRPC request, std::string device) {
  using peer_protocol::ComposerOption;
  const bool isWrite = request.isWrite();
  // Model and reasoning effort payloads are decoded here, while approval and plan mode payloads go
  // to the engine as bytes. These four can be reads or writes, told apart by isWrite, and the
  // engine's bytes are returned unchanged. A plan exit leaves the switch and takes the path below.
  switch (request.option) {
    case ComposerOption::model: {
      auto model = decodePayload<domain::PaseoSessionModelWire::Request>(request.payload);
      co_return co_await engine->irohSessionModel(std::move(model), isWrite, std::move(device));
    }
    case ComposerOption::reasoningEffort: {
      auto thinking = decodePayload<domain::PaseoThinkingWire::Request>(request.payload);
      co_return co_await engine->irohReasoningEffort(std::move(thinking), isWrite, std::move(device));
    }
    case ComposerOption::approvalMode:
      co_return co_await engine->irohApprovalMode(request.payload, isWrite, std::move(device));
    case ComposerOption::planMode:
      co_return co_await engine->irohPlanMode(request.payload, isWrite, std::move(device));
    case ComposerOption::planExit:
      break;
  }
  if (!isWrite) support::raise(KivListenerFailure::invalidEcosystem, "a plan exit is a write");
  auto exit = decodePayload<domain::PaseoPlanExit::Request>(request.payload);
  // Copied first because exit is moved into the engine call, and both the log line and the
  // response repeat the id.
  const support::Uuid attempt = exit.attempt;
  const domain::PaseoPlanExit::Outcome outcome = co_await engine->exitIrohPlan(std::move(exit), std::move(device));
  context->log.info("iroh.composer", "planExitReceipt",
                    {{"attempt", public_(attempt.text())}, {"outcome", public_(std::string(support::rawValue(outcome)))}});
  domain::PaseoPlanExit::Response response;
  response.attempt = attempt;
  response.outcome = outcome;
  co_return jsonBytesOf(response);
}

// Validates or creates a project and answers with a receipt on success and on failure; of the
// engine's failures only cancellation is rethrown. The phone's approval goes to the engine as a
// check to call rather than as a settled yes, so it can be tested at the moment the engine acts.
Task<Bytes> createProject(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine,
                          peer_protocol::ProjectCreationRequest request, std::string device, std::string approval) {
  using domain::ProjectCreation::Failure;
  const KivAuthorized authorized = approvalCheck(context->approvals, std::move(device), std::move(approval));
  const bool validation = request.isValidation();
  domain::ProjectCreation::Receipt receipt;
  std::string outcome;
  std::exception_ptr failure;
  try {
    if (validation) {
      std::string directory = co_await engine->validateIrohProject(request.name, authorized);
      receipt = domain::ProjectCreation::ReceiptValidated{std::move(directory)};
      outcome = "validated";
    } else {
      std::string directory = co_await engine->createIrohProject(request.name, request.expectedDirectory, authorized);
      receipt = domain::ProjectCreation::ReceiptCreated{std::move(directory)};
      outcome = "created";
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (handlerCancelled(failure)) std::rethrow_exception(failure);
    // The reason used when the error names none. A creation may have taken effect before the
    // error, so it is reported as outcomeUnknown, while a validation reports unavailable. A
    // project creation failure replaces either default with its own reason.
    Failure reason = validation ? Failure::unavailable : Failure::outcomeUnknown;
    try {
      std::rethrow_exception(failure);
    } catch (const support::Error& e) {
      if (const auto known = e.as<Failure>()) reason = *known;
    } catch (...) {
      // Not a project creation failure: unavailable or outcome unknown.
    }
    receipt = domain::ProjectCreation::ReceiptFailed{reason};
    outcome = std::string(support::rawValue(reason));
  }
  LogFields fields{{"attempt", public_(request.attemptID.text())}, {"outcome", public_(outcome)}};
  context->log.info("iroh.projects", validation ? "validateProjectCompleted" : "createProjectCompleted",
                    std::move(fields));
  co_return jsonBytesOf(receipt);
}

// --- push control and the service tier -------------------------------------------------------

Task<Bytes> pushControl(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine, Bytes payload,
                        std::string device, std::string approval) {
  auto request = decodePayload<pairing::PushControlWire::Request>(payload);
  // Read out before the request is moved into the engine, because the log line needs it
  // afterwards.
  const pairing::PushControlWire::Action action = request.action;
  // The device is copied here and moved only in the engine call, which needs it too. serviceTier
  // below has no second use for it and moves it at once.
  KivAuthorized authorized = approvalCheck(context->approvals, device, std::move(approval));
  const pairing::PushControlWire::Reply reply =
      co_await engine->executeIrohPushControl(std::move(request), std::move(device), std::move(authorized));
  context->log.info("iroh.push", "pushControlHandled",
                    {{"action", public_(std::string(support::rawValue(action)))},
                     {"outcome", public_(std::string(support::rawValue(reply.outcome)))}});
  co_return jsonBytesOf(reply);
}

Task<Bytes> serviceTier(std::shared_ptr<const KivHandlerContext> context, SharedPeerEngine engine, Bytes payload,
                        std::string device, std::string approval) {
  auto request = decodePayload<domain::PaseoServiceTierWire::Request>(payload);
  KivAuthorized authorized = approvalCheck(context->approvals, std::move(device), std::move(approval));
  const domain::PaseoServiceTierWire::Response response =
      co_await engine->irohServiceTier(std::move(request), std::move(authorized));
  co_return jsonBytesOf(response);
}

// --- reports ---------------------------------------------------------------------------------

void attemptReport(const KivHandlerContext& context, const HostAttemptDiagnostic& diagnostic) {
  LogFields fields{{"attempt", public_(diagnostic.attemptID.text())},
                   {"listener", public_(context.listenerID)},
                   {"stage", public_(diagnostic.stage)},
                   {"ms", public_(std::to_string(diagnostic.elapsedMilliseconds))}};
  // Code, offset and size are added only when the diagnostic has them, so an absent value does not
  // show up as zero.
  if (diagnostic.code) fields.emplace("code", public_(*diagnostic.code));
  if (diagnostic.byteOffset) fields.emplace("startOffset", public_(std::to_string(*diagnostic.byteOffset)));
  if (diagnostic.byteCount) fields.emplace("windowBytes", public_(std::to_string(*diagnostic.byteCount)));
  if (diagnostic.stage == "historyImage") {
    // Dial fields are added for this stage alone. insert_or_assign lets one of them replace a
    // field already set, so a dial field named "stage" or "ms" would win over the one above.
    for (const auto& field : diagnostic.dialFields) fields.insert_or_assign(field.first, public_(field.second));
  }
  // A stage that is not named below stays in this general category; "attachment" and
  // "historyImage" share the message category.
  std::string category = "iroh.host";
  const std::string& stage = diagnostic.stage;
  if (stage == "projects") category = "iroh.projects";
  else if (stage == "timelineHistory") category = "iroh.timeline";
  else if (stage == "approval") category = "iroh.approval";
  else if (stage == "question") category = "iroh.question";
  else if (stage == "interrupt") category = "iroh.interrupt";
  else if (stage == "attachment" || stage == "historyImage") category = "iroh.message";
  context.log.info(std::move(category), diagnostic.event, std::move(fields));
}

// Logs the timing of one response write. The start, incoming and handshake values are points in
// time in Unix milliseconds, while nativeWriteMs is a duration, so it cannot be compared with them
// directly. With incoming at 1,000, start at 1,040 and a duration of 5, the write began 40 ms
// after the request came in and ended at 1,045.
void reportWrite(const KivHandlerContext& context, const peer_bindings::IrohResponseWrite& write) {
  context.log.info("iroh.rpc", "responseWrite",
                   {{"attempt", public_(write.attemptID)},
                    {"listener", public_(context.listenerID)},
                    {"nativeWriteStartUTCms", public_(decimal(write.startedAtUnixMilliseconds))},
                    {"nativeWriteMs", public_(decimal(write.elapsedMilliseconds))},
                    {"nativeIncomingUTCms", public_(decimal(write.incomingAtUnixMilliseconds))},
                    {"nativeHandshakeUTCms", public_(decimal(write.handshakeAtUnixMilliseconds))},
                    {"outcome", public_(write.outcome)}});
}

}  // namespace kiv_handlers

}  // namespace varn::peer_listener
