// Commands, the session RPC, the model change and image uploads.

#include <cmath>

#include "bridges/happy/bridge/happy_bridge_state.h"
#include "bridges/happy/client/happy_error.h"
#include "crypto/key_tree.h"
#include "crypto/random_bytes.h"
#include "crypto/secret_box.h"
#include "domain/image_journey.h"
#include "support/base64.h"
#include "support/error.h"
#include "support/visit.h"

namespace varn::happy {

using Access = HappyBridgeAccess;

namespace {

// Builds the plain JSON of a user's text. send() puts it last in a batch that carries attachments;
// a message without attachments goes through the client's own send instead.
support::Json userTextRecord(const std::string& text) {
  return support::Json{{"role", "user"},
                       {"content", {{"type", "text"}, {"text", text}}},
                       {"meta", {{"sentFrom", "varntolm-cli"}}}};
}

// The limit counts the plain bytes handed to prepare(), before the nonce and the sealing are
// added.
std::int64_t limitOf(domain::AttachmentKind kind) {
  switch (kind) {
    case domain::AttachmentKind::image:
      return HappyBridge::kImageLimit;
    case domain::AttachmentKind::video:
      return HappyBridge::kVideoLimit;
    case domain::AttachmentKind::document:
      return HappyBridge::kDocumentLimit;
  }
  // A kind outside the enum gets a limit of 0, so prepare() refuses its data as too large.
  return 0;
}

// The name used in the upload request when the attachment has none. The reference that prepare()
// returns does not carry it: its name stays unset.
std::string defaultFileName(domain::AttachmentKind kind) {
  switch (kind) {
    case domain::AttachmentKind::image:
      return "image.jpg";
    case domain::AttachmentKind::video:
      return "video.mov";
    case domain::AttachmentKind::document:
      return "document";
  }
  return "document";
}

}  // namespace

// Asks the service for its session list rather than reading the bridge's own map, so a session the
// bridge has not met yet is still found. The bridge is taken as a shared pointer by value, which
// keeps it alive in the coroutine across the awaits. An id that is not in the list throws
// malformed with the id in its text.
support::Task<HappyBridgeAccess::FoundSession> HappyBridgeAccess::findSession(std::shared_ptr<HappyBridge> bridge,
                                                                             std::string sessionID) {
  const std::vector<HappySession> sessions = co_await bridge->client_->sessions();
  const auto found = std::find_if(sessions.begin(), sessions.end(),
                                  [&](const HappySession& session) { return session.id == sessionID; });
  if (found == sessions.end()) support::raise(HappyBridgeError::malformed, "session not found: " + sessionID);
  FoundSession result{*found, bridge->client_->encryption(*found)};
  // Awaited before the caller sends anything, so a failure here ends the command with nothing
  // written to the session.
  co_await syncState(bridge, result.session, result.encryption);
  co_return result;
}

// Calls a method of one session over the update socket. The parameters are sealed with the
// session's key and sent as base64, and the method name is prefixed with the session: "abort" on
// session s1 goes out as "s1:abort". A normal return means that the answer was ok, opened, and
// held no error; send() relies on this when it reports accepted.
support::Task<void> HappyBridgeAccess::rpc(std::shared_ptr<HappyBridge> bridge, std::string sessionID,
                                           std::string method, support::Json parameters) {
  requireLive(*bridge);
  std::shared_ptr<HappySocket> socket;
  std::optional<SessionEncryption> encryption;
  {
    // The socket and the key are copied out in a block of their own because the mutex must not be
    // held across the await below. The copied pointer also keeps the socket object alive for the
    // call if the bridge lets go of it meanwhile.
    std::lock_guard lock(bridge->state_->mutex);
    socket = bridge->state_->socket;
    if (const auto found = bridge->state_->sessions.find(sessionID); found != bridge->state_->sessions.end()) {
      encryption = found->second.encryption;
    }
  }
  // A session missing from the bridge's map fails just like a missing socket. Unlike findSession,
  // this path does not ask the service for it.
  if (!socket || !encryption) support::raise(HappyBridgeError::notConnected);
  const std::string params = support::base64Encode(encryption->seal(support::asBytes(support::writeJson(parameters))));
  std::string rpcMethod = sessionID + ":" + method;
  const support::Json answer = co_await socket->rpcCall(std::move(rpcMethod), params);
  HappyBridge::readSessionRPCReply(HappyBridge::openRPCAnswer(answer, *encryption, "rpc answer"));
}

// Interrupts and permission answers travel as session RPC over the socket, so they need a
// connected bridge that knows the session. Messages go through the REST client after a fresh
// session lookup. Failures are thrown; the receipts returned here are accepted, or stale for an
// unknown permission request.
support::Task<domain::CommandReceipt> HappyBridge::send(domain::DomainCommand command) {
  auto self = shared_from_this();
  Access::requireLive(*this);
  const std::string id = domain::commandID(command);
  if (const auto* interrupt = std::get_if<domain::InterruptCommand>(&command)) {
    std::string method = "abort";
    support::Json none = support::Json::object();
    co_await Access::rpc(self, interrupt->agentID, std::move(method), std::move(none));
    co_return Access::receipt(*this, id, domain::ReceiptState::accepted);
  }
  if (const auto* respond = std::get_if<domain::RespondToPermissionCommand>(&command)) {
    std::optional<domain::PermissionRequest> request;
    {
      std::lock_guard lock(state_->mutex);
      if (const auto found = state_->permissionRequests.find(respond->requestID);
          found != state_->permissionRequests.end()) {
        request = found->second;
      }
    }
    // A request that is no longer in the map gives a stale receipt instead of an error, and
    // nothing is sent.
    if (!request) co_return Access::receipt(*this, id, domain::ReceiptState::stale);
    if (respond->actionID != "approve" && respond->actionID != "deny") {
      support::raise(HappyBridgeError::unsupportedCommand, "permission action");
    }
    // Removes the "<session>:" prefix that permissions() put on the id. For request "s1:42" of
    // agent "s1" the offset is 2 + 1 = 3, which leaves "42". The min keeps substr from throwing
    // when the id is shorter than the prefix.
    const std::string permissionID = respond->requestID.substr(std::min(respond->requestID.size(), request->agentID.size() + 1));
    support::Json parameters{{"id", permissionID}, {"approved", respond->actionID == "approve"}};
    std::string method = "permission";
    co_await Access::rpc(self, request->agentID, std::move(method), std::move(parameters));
    co_return Access::receipt(*this, id, domain::ReceiptState::accepted);
  }
  // std::get throws for any other alternative, so a new kind of command needs its own branch above
  // this line.
  const auto& message = std::get<domain::SendMessageCommand>(command);
  std::vector<domain::AttachmentRef> references;
  // Every attachment is checked before the first network call, so one inline payload refuses the
  // whole message rather than sending part of it.
  for (const domain::PreparedImagePayload& attachment : message.attachments) {
    const auto* reference = std::get_if<domain::PreparedImageReference>(&attachment);
    if (reference == nullptr) {
      support::raise(HappyBridgeError::unsupportedCommand,
                     "inline image payload (Happy proven transport is uploadedReference)");
    }
    references.push_back(reference->ref);
  }
  if (!references.empty() && !domain::ImageJourney::allowsPicker(threadCreation_->provider(message.agentID))) {
    support::raise(HappyBridgeError::unsupportedCommand, "image input not proven for provider");
  }
  const Access::FoundSession found = co_await Access::findSession(self, message.agentID);
  // With attachments, the file records come first and the text last, all in a single batch: two
  // images and a text make three records in the order file, file, text.
  if (references.empty()) {
    co_await client_->send(message.agentID, message.text, found.encryption);
  } else {
    std::vector<support::Json> records = Access::imageFileRecords(*this, references);
    records.push_back(userTextRecord(message.text));
    co_await client_->sendBatch(message.agentID, std::move(records), found.encryption);
  }
  co_return Access::receipt(*this, id, domain::ReceiptState::accepted);
}

support::Task<domain::CommandReceipt> HappyBridge::sendInterrupt(std::string agentID, std::string expectedTurnID) {
  (void)expectedTurnID;
  // Goes through send() so that an interrupt gets the same replay check, RPC and receipt as any
  // other command.
  domain::DomainCommand command = domain::InterruptCommand{std::move(agentID)};
  co_return co_await send(std::move(command));
}

// The model change travels as a user message with empty text whose meta names the model.
support::Task<domain::ModelChangeResult> HappyBridge::setModel(domain::ConversationKey key, std::string modelID,
                                                               std::string operationID) {
  (void)operationID;
  auto self = shared_from_this();
  Access::requireLive(*this);
  // Checked before any network call, so a key of another host is refused as stale instead of being
  // looked up in this account.
  if (key.hostID != hostDescriptor_.id) support::raise(HappyBridgeError::staleTarget);
  const Access::FoundSession found = co_await Access::findSession(self, key.agentID);
  std::vector<support::Json> records{support::Json{{"role", "user"},
                                                   {"content", {{"type", "text"}, {"text", ""}}},
                                                   {"meta", {{"sentFrom", "varntolm-cli"}, {"model", modelID}}}}};
  co_await client_->sendBatch(key.agentID, std::move(records), found.encryption);
  // A sent batch does not tell whether the model was taken, so the result stays unknown;
  // confirmsViaTurnReport() tells callers to expect the confirmation from a turn report.
  co_return domain::ModelChangeUnknown{};
}

support::Task<domain::ModelChangeResult> HappyBridge::lookupModelChange(domain::ConversationKey key,
                                                                        std::string operationID) {
  (void)key;
  (void)operationID;
  // setModel() keeps no record by operation id, so there is nothing to look up.
  co_return domain::ModelChangeUnknown{};
}

// --- images ----------------------------------------------------------------------------------------------

std::vector<support::Json> HappyBridgeAccess::imageFileRecords(HappyBridge& bridge,
                                                               const std::vector<domain::AttachmentRef>& references) {
  std::vector<support::Json> records;
  for (const domain::AttachmentRef& reference : references) {
    // Optional members are left out of the record when unset, not written as null.
    support::Json ev{{"t", "file"}, {"ref", reference.ref}};
    if (reference.name) ev["name"] = *reference.name;
    if (reference.byteSize) ev["size"] = *reference.byteSize;
    // The size is written only as a complete pair of at least 1 by 1: a width of 800 with no
    // height leaves "image" out.
    if (reference.pixelWidth && reference.pixelHeight && *reference.pixelWidth >= 1 && *reference.pixelHeight >= 1) {
      ev["image"] = support::Json{{"width", *reference.pixelWidth}, {"height", *reference.pixelHeight}};
    }
    // The clock counts seconds from 2001, so the offset moves it to Unix time before the change to
    // milliseconds: 0 becomes 978307200000. Rounding below keeps a floating-point error from
    // losing a millisecond.
    const double unixMs = (bridge.clock_->now().secondsSince2001 + support::Date::kUnixToReference) * 1000.0;
    // Each record gets a fresh id, so the same attachment sent twice makes two distinct records.
    support::Json data{{"id", support::Uuid::random().text()},
                       {"time", static_cast<std::int64_t>(std::llround(unixMs))},
                       {"role", "user"},
                       {"ev", std::move(ev)}};
    records.push_back(support::Json{{"role", "session"}, {"content", {{"type", "session"}, {"data", std::move(data)}}}});
  }
  return records;
}

// Seals and uploads one attachment and returns the reference that send() accepts. The checks that
// need no network run first, so bad input fails without touching the service.
support::Task<domain::PreparedImagePayload> HappyBridge::prepare(domain::InputAttachment attachment,
                                                                 domain::ConversationKey key, support::Bytes data) {
  Access::requireLive(*this);
  if (key.hostID != hostDescriptor_.id) support::raise(domain::AttachmentPreparationError::staleTarget);
  if (data.empty()) support::raise(domain::AttachmentPreparationError::missingFile);
  const auto allowed = domain::allowedMimeTypes(attachment.kind);
  if (std::find(allowed.begin(), allowed.end(), attachment.mimeType) == allowed.end()) {
    support::raise(domain::AttachmentPreparationError::unsupported);
  }
  // Data of exactly the limit passes: an image may have 5 * 1024 * 1024 = 5242880 bytes, and one
  // byte more is refused.
  if (static_cast<std::int64_t>(data.size()) > limitOf(attachment.kind)) {
    support::raise(domain::AttachmentPreparationError::tooLarge);
  }
  const std::vector<HappySession> sessions = co_await client_->sessions();
  const auto found = std::find_if(sessions.begin(), sessions.end(),
                                  [&](const HappySession& session) { return session.id == key.agentID; });
  if (found == sessions.end()) support::raise(domain::AttachmentPreparationError::staleTarget);
  // A session whose key cannot be obtained is reported as a stale target, the same as a session
  // missing from the list.
  const std::optional<SessionEncryption> encryption = support::tryDecode([&] { return client_->encryption(*found); });
  if (!encryption) support::raise(domain::AttachmentPreparationError::staleTarget);
  // The blob starts as the random 24-byte nonce and the sealed box is appended to it, because
  // opening the box needs that nonce. The box must be made before the insert, while the blob still
  // holds the nonce alone.
  support::Bytes blob = crypto::randomBytes(24);
  const support::Bytes box = crypto::secretBoxSealRaw(data, blob, client_->blobKey(*encryption));
  blob.insert(blob.end(), box.begin(), box.end());
  const std::string fileName = attachment.fileName.value_or(defaultFileName(attachment.kind));

  std::optional<HappyAttachmentUploadGrant> grant;
  std::optional<domain::AttachmentPreparationError> refused;
  try {
    // The size requested is that of the sealed blob, which is what gets uploaded, and not that of
    // the plain data.
    grant = co_await client_->requestAttachmentUpload(key.agentID, fileName, static_cast<std::int64_t>(blob.size()));
  } catch (const HappyError& error) {
    // A 404 becomes staleTarget and a 413 becomes tooLarge; any other client error passes on
    // unchanged.
    if (error.kind() == HappyErrorCode::http && error.status() == 404) {
      refused = domain::AttachmentPreparationError::staleTarget;
    } else if (error.kind() == HappyErrorCode::http && error.status() == 413) {
      refused = domain::AttachmentPreparationError::tooLarge;
    } else {
      throw;
    }
  }
  if (refused) support::raise(*refused);
  co_await client_->uploadEncryptedBlob(*grant, std::move(blob));
  domain::AttachmentRef reference;
  // Reached only after the upload returned without throwing, so a failed upload yields no
  // reference.
  reference.ref = grant->ref;
  reference.name = attachment.fileName;
  reference.mimeType = attachment.mimeType;
  reference.pixelWidth = attachment.pixelWidth;
  reference.pixelHeight = attachment.pixelHeight;
  // The size of the plain data, not of the uploaded blob; imageFileRecords() writes it as "size".
  reference.byteSize = static_cast<std::int64_t>(data.size());
  reference.echoOutboxKey = attachment.outboxKey;
  co_return domain::PreparedImageReference{std::move(reference)};
}

}  // namespace varn::happy
