/*
 * Turns the bytes of an offered read request into a deferred piece of work, or declines by
 * returning nothing. Each factory decodes and checks the bytes at once, then packs the request,
 * the shared engine and the authorization check into a closure that touches the engine's data only
 * when it is run. The four settings reads share settingsWork, which brackets the engine's answer
 * with the same check and hands the encoded text to sized. Files and diffs instead pin the Paseo
 * store they find at the start and pass the git services a check tied to that store. Failures
 * inside a work come back as Failure values.
 */
#include "connector/mailbox/http_paseo_read_works.h"

#include <utility>

#include "connector/git_diff/conversation_git_diff.h"
#include "connector/mailbox/paseo_operations_engine.h"
#include "connector/model/data_plane_codec.h"
#include "connector/workspace_files/conversation_workspace_files.h"
#include "pairing/workspace_files_wire.h"
#include "store/tolm_store.h"
#include "support/error.h"
#include "support/json_codec.h"

namespace varn::connector {

namespace {

using WorkResult = git::GitOperationRegistry::WorkResult;
using pairing::BusinessOperationWire::Failure;
namespace plan = domain::PaseoPlanModeWire;
namespace thinking = domain::PaseoThinkingWire;
namespace tier = domain::PaseoServiceTierWire;
namespace model = domain::PaseoSessionModelWire;

// The view borrows the buffer, so the bytes must outlive it; decodedRequest uses it only within
// its own call.
std::string_view textOf(const support::Bytes& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// The request the bytes hold, when they are a document of its form.
template <class Request>
std::optional<Request> decodedRequest(const support::Bytes& data) {
  return support::tryDecode([&] { return support::decodeJsonText<Request>(textOf(data)); });
}

// How an encoded answer is sent.
enum class Blocks { chunked, single, singleSmall };

// Both limits include their boundary: a chunked answer of exactly 1,048,576 bytes passes and one
// byte more is resultTooLarge. At that limit, blocks of 20,480 bytes make 52 of them, 51 full ones
// (1,044,480 bytes) and a last one of 4,096. The two single forms copy the text into one block and
// differ only in whether blockBytes is enforced.
WorkResult sized(const std::string& encoded, Blocks blocks) {
  const support::ByteView view(reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size());
  switch (blocks) {
    case Blocks::chunked:
      if (encoded.size() > HTTPPaseoReadWorks::replyLimit) return Failure::resultTooLarge;
      return GitReplyBlocks::split(view);
    case Blocks::singleSmall:
      if (encoded.size() > HTTPPaseoReadWorks::blockBytes) return Failure::resultTooLarge;
      return std::vector<support::Bytes>{support::toBytes(encoded)};
    case Blocks::single:
      return std::vector<support::Bytes>{support::toBytes(encoded)};
  }
  // Reached only by a value outside the enumeration, since each named case returns above.
  return Failure::unavailable;
}

// The common shape of a settings read: asked while the engine lives and the
// operation is authorized, checked again once answered, then encoded.
template <class Response>
ReadWork settingsWork(std::shared_ptr<PaseoOperationsEngine> engine, OperationAuthorization authorized,
                      Blocks blocks,
                      std::function<support::Task<Response>(PaseoOperationsEngine&, OperationAuthorization)> answer) {
  // The returned lambda is itself a coroutine, so its captures live in the closure and not in the
  // coroutine frame. Whoever runs the work must keep the ReadWork object until the task has
  // finished.
  return [engine = std::move(engine), authorized = std::move(authorized), blocks,
          answer = std::move(answer)]() -> support::Task<WorkResult> {
    const auto cancellation = co_await support::cancellationState;
    // Captures by reference and reads everything anew on each call, so the second call sees a
    // cancellation or a lost authorization that came while the answer was awaited.
    const auto stillWanted = [&] { return engine->alive() && authorized() && !support::isCancelled(cancellation); };
    if (!stillWanted()) co_return Failure::unavailable;
    const Response response = co_await answer(*engine, authorized);
    // An answer already obtained is dropped here if the device lost its authorization meanwhile;
    // without this second check it would still be encoded and sent.
    if (!stillWanted()) co_return Failure::unavailable;
    std::optional<std::string> encoded =
        support::tryDecode([&] { return support::encodeJsonText(response); });
    if (!encoded) co_return Failure::unavailable;
    co_return sized(*encoded, blocks);
  };
}

}  // namespace

HTTPPaseoReadWorks::HTTPPaseoReadWorks(std::shared_ptr<PaseoOperationsEngine> engine) : engine_(std::move(engine)) {}

// Declines a request that carries a modeID, because that asks for a change of mode. The device
// name travels with the request into the closure, since the engine's plan mode answer takes both.
std::optional<ReadWork> HTTPPaseoReadWorks::paseoPlanHTTPReadWork(support::Bytes data, std::string device,
                                                                  OperationAuthorization authorized) {
  std::optional<plan::Request> request = decodedRequest<plan::Request>(data);
  if (!request || !request->isValid() || request->modeID) return std::nullopt;
  return settingsWork<plan::Response>(
      engine_, std::move(authorized), Blocks::chunked,
      [request = std::move(*request), device = std::move(device)](PaseoOperationsEngine& engine,
                                                                  OperationAuthorization authorized) {
        return engine.planModeResponse(request, device, std::move(authorized));
      });
}

// An optionID marks a change and is declined. The answer must fit one block: 20,480 encoded bytes
// pass, 20,481 give resultTooLarge instead of a second block.
std::optional<ReadWork> HTTPPaseoReadWorks::paseoThinkingHTTPReadWork(support::Bytes data,
                                                                      OperationAuthorization authorized) {
  std::optional<thinking::Request> request = decodedRequest<thinking::Request>(data);
  if (!request || !request->isValid() || request->optionID) return std::nullopt;
  return settingsWork<thinking::Response>(
      engine_, std::move(authorized), Blocks::singleSmall,
      [request = std::move(*request)](PaseoOperationsEngine& engine, OperationAuthorization authorized) {
        return engine.thinkingResponse(request, std::move(authorized));
      });
}

// A request that names a tier is a change and is declined. Its answer goes out as one block with
// no size check, unlike the thinking level's.
std::optional<ReadWork> HTTPPaseoReadWorks::paseoServiceTierHTTPReadWork(support::Bytes data,
                                                                         OperationAuthorization authorized) {
  std::optional<tier::Request> request = decodedRequest<tier::Request>(data);
  if (!request || !request->isValid() || request->tier) return std::nullopt;
  return settingsWork<tier::Response>(
      engine_, std::move(authorized), Blocks::single,
      [request = std::move(*request)](PaseoOperationsEngine& engine, OperationAuthorization authorized) {
        return engine.serviceTierResponse(request, std::move(authorized));
      });
}

// Here the intent, not an optional field, tells a read from a change: apply is declined, and each
// other valid intent becomes a work.
std::optional<ReadWork> HTTPPaseoReadWorks::paseoSessionModelHTTPReadWork(support::Bytes data, std::string device,
                                                                          OperationAuthorization authorized) {
  std::optional<model::Request> request = decodedRequest<model::Request>(data);
  if (!request || !request->isValid() || request->intent == model::Intent::apply) return std::nullopt;
  return settingsWork<model::Response>(
      engine_, std::move(authorized), Blocks::chunked,
      [request = std::move(*request), device = std::move(device)](PaseoOperationsEngine& engine,
                                                                  OperationAuthorization authorized) {
        // Only the receipt read needs the device. Since apply was turned away before the closure
        // was made, the call below serves just the remaining intents.
        if (request.intent == model::Intent::receipt) {
          return engine.sessionModelReceipt(request, device, std::move(authorized));
        }
        return engine.sessionModelResponse(request, std::move(authorized));
      });
}

namespace {

// The check the git services keep asking: the operation is authorized,
// Paseo is on and the Paseo bridge still has the very store the work found.
ConversationWorkspaceFiles::StillWanted paseoStoreCurrent(std::shared_ptr<PaseoOperationsEngine> engine,
                                                          OperationAuthorization authorized,
                                                          std::shared_ptr<store::TolmStore> store) {
  // The stores are compared by pointer. Because the closure holds its own reference, the old
  // store's address cannot be reused by a new one, so equality does mean the same object. The
  // check keeps no memory: if Paseo is switched off and on again with the same store between two
  // calls, both calls pass.
  return [engine = std::move(engine), authorized = std::move(authorized), store = std::move(store)] {
    return authorized() && engine->paseoEnabled() && engine->paseoStore() == store;
  };
}

}  // namespace

support::Task<WorkResult> HTTPPaseoReadWorks::workspaceFilesResponse(pairing::WorkspaceFilesWire::Request request,
                                                                      bool expandedCatalog,
                                                                      OperationAuthorization authorized) {
  // A local reference keeps the engine face for the whole coroutine, whatever happens to this
  // object's member across the suspension below.
  const std::shared_ptr<PaseoOperationsEngine> engine = engine_;
  if (!authorized()) co_return Failure::unavailable;
  std::shared_ptr<store::TolmStore> store = engine->paseoStore();
  if (!store) co_return Failure::unavailable;
  // Built before the reply call, which moves the store away; the check needs its own copy of both
  // the store and the authorization.
  ConversationWorkspaceFiles::StillWanted current = paseoStoreCurrent(engine, authorized, store);
  const GitReplyBlocks::Reply reply =
      co_await ConversationWorkspaceFiles::reply(std::move(request), std::move(store), expandedCatalog,
                                                 std::move(current));
  // The reply and WorkResult are different variants, so whichever alternative is held is converted
  // by hand: blocks stay blocks and a failure stays that failure.
  co_return std::visit([](const auto& value) -> WorkResult { return value; }, reply);
}

// The id inside the document must equal the operation it arrived under, so a body belonging to
// another operation yields no work.
std::optional<ReadWork> HTTPPaseoReadWorks::workspaceFilesHTTPWork(support::Bytes data, support::Uuid operation,
                                                                   OperationAuthorization authorized) {
  std::optional<pairing::WorkspaceFilesWire::Request> request =
      decodedRequest<pairing::WorkspaceFilesWire::Request>(data);
  if (!request || !request->isValid() || request->id != operation) return std::nullopt;
  // The work keeps the engine face (which holds the engine weakly) for its run.
  return ReadWork([engine = engine_, request = std::move(*request),
                   authorized = std::move(authorized)]() -> support::Task<WorkResult> {
    if (!engine->alive()) co_return Failure::unavailable;
    // A temporary object over the same engine lives in this coroutine's frame until the awaited
    // response is done, so the work does not depend on the object that created it. The catalog is
    // asked for in its unexpanded form.
    HTTPPaseoReadWorks works(engine);
    co_return co_await works.workspaceFilesResponse(request, false, authorized);
  });
}

std::optional<ReadWork> HTTPPaseoReadWorks::gitDiffHTTPWork(support::Bytes data, support::Uuid operation,
                                                            OperationAuthorization authorized,
                                                            support::Duration testDelay) {
  // This request comes through the data plane codec, not the JSON helper used above; a body it
  // cannot decode is declined in the same way.
  std::optional<DataPlaneCodec::GitDiffRequest> request =
      support::tryDecode([&] { return DataPlaneCodec::decodeGitDiffRequest(support::ByteView(data)); });
  if (!request || request->eco != Ecosystem::paseo) return std::nullopt;
  // The operation id is text in this document, so it is parsed first and compared as a UUID; text
  // that is no UUID declines the request.
  const std::optional<support::Uuid> id = support::Uuid::parse(request->operationID);
  if (!id || *id != operation) return std::nullopt;
  return ReadWork([engine = engine_, query = std::move(request->query), agentID = std::move(request->threadKey),
                   operation, authorized = std::move(authorized), testDelay]() -> support::Task<WorkResult> {
    const auto cancellation = co_await support::cancellationState;
    if (!engine->alive() || !authorized()) co_return Failure::unavailable;
    // Taken before the pause on purpose: a bridge replaced during it then fails the store check,
    // whereas a store fetched afterwards would match the new bridge and hide the change.
    std::shared_ptr<store::TolmStore> store = engine->paseoStore();
    if (!store) co_return Failure::unavailable;
    // A zero delay skips the clock altogether. With a delay, a wait that does not reach its end,
    // or a cancellation during it, ends the work as unavailable.
    if (testDelay > support::Duration::zero()) {
      const bool reached = co_await engine->clock().reached(testDelay);
      if (!reached || support::isCancelled(cancellation)) co_return Failure::unavailable;
    }
    ConversationWorkspaceFiles::StillWanted current = paseoStoreCurrent(engine, authorized, store);
    const GitReplyBlocks::Reply reply =
        co_await ConversationGitDiff::reply(query, agentID, operation, std::move(store), std::move(current));
    co_return std::visit([](const auto& value) -> WorkResult { return value; }, reply);
  });
}

}  // namespace varn::connector
