#include <cmath>

#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_json.h"
#include "support/base64.h"
#include "support/uuid.h"

namespace varn::connector::DataPlaneCodec {

using detail::Json;

namespace {

// "byteSize" takes any JSON number, cut toward zero; one outside the signed
// 64-bit range (1e300) leaves the size absent instead of overflowing.
std::optional<std::int64_t> truncatedByteSize(const Json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  if (!value->is_number_float()) return detail::integerValue(*value);
  const double number = value->get<double>();
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!(number >= -kLimit && number < kLimit)) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(number));
}

domain::PreparedImagePayload decodeAttachment(const Json& object) {
  const std::string* kind = detail::stringMember(object, "kind");
  if (!kind) throw DataPlaneCodecError::badEnvelope("attachment kind");
  if (*kind == "reference") {
    const std::string* ref = detail::stringMember(object, "ref");
    const std::string* mimeType = detail::stringMember(object, "mimeType");
    if (!ref || !mimeType) throw DataPlaneCodecError::badEnvelope("attachment reference");
    domain::AttachmentRef attachment;
    attachment.ref = *ref;
    attachment.mimeType = *mimeType;
    attachment.name = detail::optionalString(object, "name");
    attachment.echoOutboxKey = detail::optionalString(object, "echoOutboxKey");
    attachment.pixelWidth = detail::integerMember(object, "pixelWidth");
    attachment.pixelHeight = detail::integerMember(object, "pixelHeight");
    attachment.byteSize = truncatedByteSize(detail::member(object, "byteSize"));
    return domain::PreparedImageReference{std::move(attachment)};
  }
  if (*kind == "inline") {
    const std::string* data = detail::stringMember(object, "data");
    const std::string* mimeType = detail::stringMember(object, "mimeType");
    const std::string* attachmentID = detail::stringMember(object, "attachmentID");
    if (!mimeType || !attachmentID) throw DataPlaneCodecError::badEnvelope("attachment inline");
    auto bytes = support::base64Decode(data ? std::string_view(*data) : std::string_view());
    if (!bytes) throw DataPlaneCodecError::badEnvelope("attachment inline");
    return domain::PreparedImageInline{std::move(*bytes), *mimeType, *attachmentID};
  }
  throw DataPlaneCodecError::badEnvelope("attachment kind");
}

// Absent, not an array, or an array holding anything but objects: no attachments.
std::vector<domain::PreparedImagePayload> decodeAttachments(const Json* value) {
  std::vector<domain::PreparedImagePayload> attachments;
  if (!value || !value->is_array()) return attachments;
  const auto& elements = value->get_ref<const Json::array_t&>();
  for (const Json& element : elements) {
    if (!element.is_object()) return attachments;
  }
  attachments.reserve(elements.size());
  for (const Json& element : elements) attachments.push_back(decodeAttachment(element));
  return attachments;
}

domain::DomainCommand decodeCommandBody(const Json& body) {
  const std::string* kase = body.is_object() ? detail::stringMember(body, "case") : nullptr;
  if (!kase) throw DataPlaneCodecError::badEnvelope("command body");
  if (*kase == "respondToPermission") {
    const std::string* requestID = detail::stringMember(body, "requestID");
    const std::string* actionID = detail::stringMember(body, "actionID");
    if (!requestID || !actionID) throw DataPlaneCodecError::badEnvelope("respondToPermission");
    return domain::RespondToPermissionCommand{*requestID, *actionID};
  }
  if (*kase == "interrupt") {
    const std::string* agentID = detail::stringMember(body, "agentID");
    if (!agentID) throw DataPlaneCodecError::badEnvelope("interrupt");
    return domain::InterruptCommand{*agentID};
  }
  if (*kase == "sendMessage") {
    const std::string* agentID = detail::stringMember(body, "agentID");
    const std::string* text = detail::stringMember(body, "text");
    if (!agentID || !text) throw DataPlaneCodecError::badEnvelope("sendMessage");
    domain::SendMessageCommand command;
    command.agentID = *agentID;
    command.text = *text;
    command.attachments = decodeAttachments(detail::member(body, "attachments"));
    const std::string* messageID = detail::stringMember(body, "messageID");
    command.messageID = messageID ? *messageID : support::Uuid::random().text();
    return command;
  }
  throw DataPlaneCodecError::unsupportedCase(*kase);
}

Json attachmentObject(const domain::PreparedImagePayload& payload) {
  Json object = Json::object();
  if (const auto* reference = std::get_if<domain::PreparedImageReference>(&payload)) {
    const domain::AttachmentRef& ref = reference->ref;
    object["kind"] = "reference";
    object["ref"] = ref.ref;
    object["mimeType"] = ref.mimeType;
    if (ref.name) object["name"] = *ref.name;
    if (ref.pixelWidth) object["pixelWidth"] = *ref.pixelWidth;
    if (ref.pixelHeight) object["pixelHeight"] = *ref.pixelHeight;
    if (ref.byteSize) object["byteSize"] = *ref.byteSize;
    if (ref.echoOutboxKey) object["echoOutboxKey"] = *ref.echoOutboxKey;
  } else if (const auto* inlined = std::get_if<domain::PreparedImageInline>(&payload)) {
    object["kind"] = "inline";
    object["data"] = support::base64Encode(inlined->data);
    object["mimeType"] = inlined->mimeType;
    object["attachmentID"] = inlined->attachmentID;
  } else {
    object["kind"] = "unsupported";
  }
  return object;
}

Json commandObject(const domain::DomainCommand& command, const std::optional<std::string>& openCodeAgent) {
  Json body = Json::object();
  if (const auto* send = std::get_if<domain::SendMessageCommand>(&command)) {
    body["case"] = "sendMessage";
    body["agentID"] = send->agentID;
    body["text"] = send->text;
    Json attachments = Json::array();
    for (const auto& attachment : send->attachments) attachments.push_back(attachmentObject(attachment));
    body["attachments"] = std::move(attachments);
    body["messageID"] = send->messageID;
    if (openCodeAgent) body["agent"] = *openCodeAgent;
  } else if (const auto* respond = std::get_if<domain::RespondToPermissionCommand>(&command)) {
    body["case"] = "respondToPermission";
    body["requestID"] = respond->requestID;
    body["actionID"] = respond->actionID;
  } else if (const auto* interrupt = std::get_if<domain::InterruptCommand>(&command)) {
    body["case"] = "interrupt";
    body["agentID"] = interrupt->agentID;
  }
  return body;
}

}  // namespace

namespace detail {

CommandEnvelope decodeCommandDocument(const Json* document) {
  const OpenedEnvelope opened = openEnvelope(document, "command", {uplinkVersion});
  return CommandEnvelope{opened.eco, decodeCommandBody(*opened.body)};
}

}  // namespace detail

bool operator==(const CommandEnvelope& a, const CommandEnvelope& b) = default;

CommandEnvelope decodeCommandEnvelope(support::ByteView bytes) {
  const std::optional<Json> document = detail::parseDocument(bytes);
  return detail::decodeCommandDocument(detail::documentOf(document));
}

support::Bytes encodeCommand(const domain::DomainCommand& command, Ecosystem eco,
                             const std::optional<std::string>& openCodeAgent) {
  return detail::writeBytes(detail::bodyEnvelope(eco, "command", commandObject(command, openCodeAgent)));
}

}  // namespace varn::connector::DataPlaneCodec
