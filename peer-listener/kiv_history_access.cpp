// History image access: a preview of an archived image inline, or a ticket
// for its sealed copy in object storage; every expected failure answered as
// a reply with its transfer failure.

#include "history-images/history_image_cipher.h"
#include "history-images/image_archive.h"
#include "net/url_transport_error.h"
#include "peer-listener/kiv_pairing_session.h"
#include "peer-listener/kiv_session_state.h"

namespace varn::peer_listener {

using peer_bindings::IrohServerReply;
using peer_protocol::HistoryImageAccessReply;
using peer_protocol::HistoryImageAccessRPC;
using peer_protocol::HistoryImageSignedObject;
using peer_protocol::HistoryImageTransferFailure;

namespace {

[[noreturn]] void fail(HistoryImageTransferFailure failure, const char* why) { support::raise(failure, why); }

// The transfer failure of an error of the ticket request; others pass.
HistoryImageTransferFailure ticketFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const peer_protocol::IrohPairingRejection& rejection) {
    const auto status = rejection.status();
    if (status == 401 || status == 403) return HistoryImageTransferFailure::accessDenied;
    // A 404 means a missing object only with the matching rejection code; any other 404 counts as
    // storage being unavailable. So 404 with "attachmentObjectMissing" gives objectMissing, a
    // plain 404 or a 503 gives storageUnavailable, and an unlisted status such as 418 gives
    // invalidResponse.
    if (status == 404) {
      return rejection.rejectionCode() == "attachmentObjectMissing" ? HistoryImageTransferFailure::objectMissing
                                                                     : HistoryImageTransferFailure::storageUnavailable;
    }
    if (status == 409) return HistoryImageTransferFailure::integrity;
    if (status == 410) return HistoryImageTransferFailure::objectExpired;
    if (status >= 500 && status <= 599) return HistoryImageTransferFailure::storageUnavailable;
    return HistoryImageTransferFailure::invalidResponse;
  } catch (const net::URLTransportError& e) {
    // Only a timeout is told apart as stalled; other transport errors count as storage being
    // unavailable.
    return e.isURL(net::URLTransportError::timedOut) ? HistoryImageTransferFailure::stalled
                                                     : HistoryImageTransferFailure::storageUnavailable;
  } catch (const support::DecodeError&) {
    return HistoryImageTransferFailure::invalidResponse;
  }
}

bool isNetworkOrControlError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const peer_protocol::IrohPairingRejection&) {
    return true;
  } catch (const net::URLTransportError&) {
    return true;
  } catch (const support::DecodeError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The reply's failure for an error of the access; none for errors that are
// thrown on (a store read, a cancellation, an error of an unknown kind).
std::optional<HistoryImageTransferFailure> replyFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const support::Error& e) {
    // A transfer failure raised on the way, here or in `authorize`, goes to the phone as it is.
    // Archive failures are translated: notFound becomes objectMissing and the rest become
    // integrity.
    if (auto failure = e.as<HistoryImageTransferFailure>()) return failure;
    if (auto archive = e.as<history_images::IrohImageArchiveFailure>()) {
      return *archive == history_images::IrohImageArchiveFailure::notFound ? HistoryImageTransferFailure::objectMissing
                                                                             : HistoryImageTransferFailure::integrity;
    }
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// The grant is read at the start and compared again before a preview or ticket is put in the
// reply, because it can change while the work is awaited. Failures are collected in `failure` and
// turned into a reply after the try block.
Task<IrohServerReply> KivPairingSession::historyImageAccess(HistoryImageAccessRPC request, std::string remote,
                                                            Bytes secret,
                                                            std::shared_ptr<history_images::IrohImageArchive> archive) const {
  auto shared = shared_;
  const session_detail::Report report{*shared, request.attemptID, "historyImage", shared->clock->monotonicNow()};
  HistoryImageAccessReply reply;
  std::exception_ptr failure;
  try {
    if (!request.isValid()) fail(HistoryImageTransferFailure::invalidResponse, "the access request is not valid");
    const std::optional<std::string> claim = co_await grant(remote);
    if (!claim) fail(HistoryImageTransferFailure::accessDenied, "the phone holds no grant");
    if (!archive) fail(HistoryImageTransferFailure::objectMissing, "the listener keeps no archive");
    report("historyImageRequestReceived", std::nullopt, std::nullopt, request.reference.byteCount);
    // Compares with the claim read at the start, so both a removed grant and one under a new claim
    // end in accessDenied. It captures by reference and is therefore only awaited within this
    // frame.
    const auto recheck = [&]() -> Task<void> {
      const std::optional<std::string> now = co_await grant(remote);
      if (now != claim) fail(HistoryImageTransferFailure::accessDenied, "the phone's grant changed");
    };
    if (request.previewPixels) {
      history_images::IrohHistoryImageAssets::ReportPreparation prepared =
          [shared, report](const std::map<std::string, std::string>& fields) {
            report("historyImagePreviewPrepared", std::nullopt, std::nullopt, std::nullopt, fields);
          };
      Bytes preview = co_await shared->historyAssets->thumbnail(request.reference, *request.previewPixels, archive,
                                                                std::move(prepared));
      // Preparing the preview may take a while; the reply receives it only if the grant still
      // stands afterwards.
      co_await recheck();
      reply.preview = std::move(preview);
    } else {
      const auto stored = co_await archive->references(request.reference.agentID, request.reference.messageID);
      // The reference comes from the phone, so it must equal one the archive lists for that agent
      // and message. Otherwise a made-up reference could obtain a ticket.
      if (std::find(stored.begin(), stored.end(), request.reference) == stored.end()) {
        fail(HistoryImageTransferFailure::accessDenied, "the image is not stored with its message");
      }
      const std::string version = history_images::IrohHistoryImageCipher::version(request.reference);
      const std::string phone = remote;
      const std::string grantedClaim = *claim;
      // The control service is told the size of the sealed copy: the image's byte count plus the
      // cipher's fixed overhead.
      const std::int64_t ciphertextBytes =
          request.reference.byteCount + static_cast<std::int64_t>(history_images::IrohHistoryImageCipher::sealOverhead);
      const std::string attempt = request.attemptID.text();
      // A copy of the session goes into the closure, so `authorize` depends neither on `this` nor
      // on the locals of this call.
      const KivPairingSession session = *this;
      history_images::IrohHistoryImageAssets::Authorize authorize =
          [session, shared, phone, grantedClaim, version, ciphertextBytes,
           attempt](std::string purpose) -> Task<HistoryImageSignedObject> {
        // Each ticket request checks the grant anew, directly before the claim is sent to the
        // control service.
        const std::optional<std::string> now = co_await session.grant(phone);
        if (now != grantedClaim) fail(HistoryImageTransferFailure::accessDenied, "the phone's grant changed");
        IrohPairingControl::Fields fields{{"kiv", shared->endpoint},    {"tolm", phone},
                                          {"claim", grantedClaim},      {"attachment", version},
                                          {"ciphertextBytes", ciphertextBytes}, {"intent", purpose},
                                          {"attempt", attempt}};
        std::optional<std::string> token = shared->token;
        std::exception_ptr error;
        try {
          co_return co_await shared->control.submitFor<HistoryImageSignedObject>("/attachments/v1/access",
                                                                                 std::move(fields), std::move(token));
        } catch (...) {
          // The error leaves the handler first because the cancellation check below has to be
          // awaited.
          error = std::current_exception();
        }
        // Errors of other kinds pass unchanged; ticketFailure has no answer for them.
        if (!isNetworkOrControlError(error)) std::rethrow_exception(error);
        // Cancellation comes first: a request that broke off because the task was cancelled must
        // not be told to the phone as a storage failure.
        co_await support::checkCancellation();
        // Raised as a transfer failure so that replyFailure recognises it and the phone gets a
        // reply.
        support::raise(ticketFailure(error), "the ticket request failed");
      };
      history_images::IrohHistoryImageAssets::Report events = [report](std::string_view event) {
        report(std::string(event));
      };
      auto ticket = co_await shared->historyAssets->detail(request.reference, archive, secret, std::move(authorize),
                                                           std::move(events));
      co_await recheck();
      reply.detail = std::move(ticket);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const auto code = replyFailure(failure);
    // Errors without a transfer failure, such as a cancellation, are thrown on and produce no
    // reply.
    if (!code) std::rethrow_exception(failure);
    report("historyImageAccessFailed", std::string(support::rawValue(*code)));
    // Replaces the whole reply, so a failure never travels with a preview or a ticket.
    reply = HistoryImageAccessReply{std::nullopt, std::nullopt, *code};
  }
  // Also reached after a handled failure, so a cancelled request sends neither a result nor a
  // failure reply.
  co_await support::checkCancellation();
  Bytes bytes = reply.wireBytes(request.binaryPreview.value_or(false));
  if (reply.preview) {
    // Reports the image's own size and, separately, the size of the encoded reply, which depends
    // on whether the phone asked for a binary preview.
    report("historyImagePreviewReady", std::nullopt, std::nullopt, static_cast<std::int64_t>(reply.preview->size()),
           {{"wireBytes", std::to_string(bytes.size())}});
  }
  co_return IrohServerReply{std::move(bytes), request.attemptID};
}

}  // namespace varn::peer_listener
