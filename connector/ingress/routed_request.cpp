#include "connector/ingress/routed_request.h"
#include "support/json_library.h"

#include "connector/ingress/device_request_handlers.h"
#include "connector/ingress/frame_document.h"
#include "connector/ingress/ingress_internal.h"
#include "connector/model/data_plane_codec.h"
#include "domain/paseo_plan_mode_wire.h"
#include "support/error.h"
#include "support/json_codec.h"
#include "support/uuid.h"
#include "support/visit.h"

namespace varn::connector {

using namespace ingress_detail;

namespace {

template <class Plaintext>
bool readAs(std::string_view kind, support::ByteView plaintext, RoutedRead& read) {
  if (kind != Plaintext::kind) return false;
  read.request = Plaintext{support::Bytes(plaintext.begin(), plaintext.end())};
  return true;
}

}  // namespace

RoutedRead readRoutedRequest(const support::Json* document, support::ByteView plaintext) {
  std::shared_ptr<const support::Json> parsed;
  if (!document) {
    parsed = parseShared(plaintext);
    document = parsed.get();
  }
  const support::Json* object = document && document->is_object() ? document : nullptr;
  const std::optional<std::string> kind = object ? stringMember(*object, "kind") : std::nullopt;

  RoutedRead read;
  if (kind) {
    if (*kind == domain::PaseoPlanModeWire::requestKind) {
      std::optional<domain::PaseoPlanModeWire::Request> plan =
          support::tryDecodeJson<domain::PaseoPlanModeWire::Request>(*object);
      if (!plan || !plan->isValid()) {
        read.refusal = RoutedRead::Refusal::invalidPlanMode;
      } else {
        read.request = DataPlaneCodec::request::PaseoPlanMode{std::move(*plan)};
      }
      return read;
    }
    if (readAs<GitDiffPlaintext>(*kind, plaintext, read) || readAs<GitBranchCatalogPlaintext>(*kind, plaintext, read) ||
        readAs<GitFactsPlaintext>(*kind, plaintext, read) || readAs<CreationOptionsPlaintext>(*kind, plaintext, read) ||
        readAs<ProviderStatusPlaintext>(*kind, plaintext, read)) {
      return read;
    }
  }
  std::optional<DataPlaneCodec::DeviceRequest> decoded = support::tryDecode([&] {
    return document ? DataPlaneCodec::decodeDeviceRequestDocument(*document)
                    : DataPlaneCodec::decodeDeviceRequest(plaintext);
  });
  if (!decoded) {
    read.refusal = RoutedRead::Refusal::undecodable;
    return read;
  }
  read.request = std::visit([](auto&& r) -> RoutedRequest { return std::move(r); }, std::move(*decoded));
  read.decodedByCodec = true;
  return read;
}

std::shared_ptr<DataPlaneCodec::request::Command> readCommandFrame(support::ByteView plaintext) {
  std::optional<CommandFrameFields> fields =
      readCommandFrameFields(std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
  if (!fields) return nullptr;
  // An ecosystem the codec does not know is its error to give.
  const std::optional<Ecosystem> eco = ecosystemFromRaw(fields->eco);
  if (!eco) return nullptr;
  auto out = std::make_shared<DataPlaneCodec::request::Command>();
  out->eco = *eco;
  auto& command = out->command.emplace<domain::SendMessageCommand>();
  command.agentID = std::move(fields->agentID);
  command.text = std::move(fields->text);
  // Moved straight in (a conditional expression would move it into a
  // temporary first).
  if (fields->messageID) {
    command.messageID = std::move(*fields->messageID);
  } else {
    command.messageID = support::Uuid::random().text();
  }
  out->openCodeAgent = std::move(fields->agent);
  return out;
}

std::string_view handlerEntryName(const HandedRequest& request) {
  namespace r = DataPlaneCodec::request;
  return std::visit(support::Overloaded{
                        [](const r::Command&) { return "handleCommandRequest"; },
                        [](const r::ThreadCreate&) { return "handleCreationRequest"; },
                        [](const r::ThreadLookup&) { return "handleLookupRequest"; },
                        [](const r::ThreadCancel&) { return "handleCancelRequest"; },
                        [](const r::HistoryPage&) { return "handleHistoryPageRequest"; },
                        [](const r::PaneList&) { return "handlePaneList"; },
                        [](const r::PaneRead&) { return "handlePaneRead"; },
                        [](const r::PaneSendText&) { return "handlePaneSendText"; },
                        [](const r::PushCapability&) { return "handlePushCapability"; },
                        [](const r::Provisioning&) { return "handleProvisioningRequest"; },
                        [](const r::AuthDecision&) { return "handleAuthDecision"; },
                        [](const r::AuthCredential&) { return "handleAuthCredential"; },
                        [](const r::PaseoPlanMode&) { return "dispatchPaseoPlanMode"; },
                        [](const r::ThreadCatalog&) { return "handleCatalogRequest"; },
                        [](const GitDiffPlaintext&) { return "handleGitDiffRequest"; },
                        [](const GitBranchCatalogPlaintext&) { return "handleGitBranchCatalogRequest"; },
                        [](const GitFactsPlaintext&) { return "handleGitFactsRequest"; },
                        [](const CreationOptionsPlaintext&) { return "dispatchCreationOptionsRead"; },
                        [](const ProviderStatusPlaintext&) { return "handleProviderStatusRequest"; },
                    },
                    request);
}

}  // namespace varn::connector
