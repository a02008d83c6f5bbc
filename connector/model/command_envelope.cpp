#include <charconv>
#include <cmath>

#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_json.h"
#include "support/base64.h"
#include "support/json_text.h"
#include "support/uuid.h"
#include "support/visit.h"
#include "support/whole_number.h"

namespace varn::connector::DataPlaneCodec {

using detail::Json;

namespace {

// "byteSize" takes any JSON number, cut toward zero; one outside the signed
// 64-bit range (1e300) leaves the size absent instead of overflowing.
std::optional<std::int64_t> truncatedByteSize(const Json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  if (!value->is_number_float()) return detail::integerValue(*value);
  return support::truncatedInt64(value->get<double>());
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

// The command's text is written directly, byte for byte what the compact
// writer makes of the same members (keys in sorted order, strings escaped by
// the same writer), without a Json value of a dozen heap blocks: it is written
// for every command a device sends and every command a journal keeps.

// Each member goes in as the text before its value (punctuation and quoted
// key, e.g. `,"text":`) and its value.
void appendStringMember(std::string& out, std::string_view lead, std::string_view value) {
  out.append(lead);
  support::appendJsonString(out, value);
}

void appendIntegerMember(std::string& out, std::string_view lead, std::int64_t value) {
  out.append(lead);
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void appendAttachment(std::string& out, const domain::PreparedImagePayload& payload) {
  std::visit(support::Overloaded{
                 [&](const domain::PreparedImageReference& reference) {
                   const domain::AttachmentRef& ref = reference.ref;
                   out.push_back('{');
                   if (ref.byteSize) {
                     appendIntegerMember(out, R"("byteSize":)", *ref.byteSize);
                     out.push_back(',');
                   }
                   if (ref.echoOutboxKey) {
                     appendStringMember(out, R"("echoOutboxKey":)", *ref.echoOutboxKey);
                     out.push_back(',');
                   }
                   detail::appendLiteral(out, R"("kind":"reference",)");
                   appendStringMember(out, R"("mimeType":)", ref.mimeType);
                   if (ref.name) appendStringMember(out, R"(,"name":)", *ref.name);
                   if (ref.pixelHeight) appendIntegerMember(out, R"(,"pixelHeight":)", *ref.pixelHeight);
                   if (ref.pixelWidth) appendIntegerMember(out, R"(,"pixelWidth":)", *ref.pixelWidth);
                   appendStringMember(out, R"(,"ref":)", ref.ref);
                   out.push_back('}');
                 },
                 [&](const domain::PreparedImageInline& inlined) {
                   appendStringMember(out, R"({"attachmentID":)", inlined.attachmentID);
                   // Base64's alphabet holds nothing the writer escapes.
                   detail::appendLiteral(out, R"(,"data":")");
                   out.append(support::base64Encode(inlined.data));
                   detail::appendLiteral(out, R"(","kind":"inline",)");
                   appendStringMember(out, R"("mimeType":)", inlined.mimeType);
                   out.push_back('}');
                 },
                 // A fork context has no form on the data plane.
                 [&](const domain::PreparedImagePaseoForkContext&) { detail::appendLiteral(out, R"({"kind":"unsupported"})"); },
             },
             payload);
}

std::size_t attachmentRoom(const domain::PreparedImagePayload& payload) {
  return std::visit(support::Overloaded{
                        [](const domain::PreparedImageReference& reference) {
                          const domain::AttachmentRef& ref = reference.ref;
                          return 160 + ref.ref.size() + ref.mimeType.size() + (ref.name ? ref.name->size() : 0) +
                                 (ref.echoOutboxKey ? ref.echoOutboxKey->size() : 0);
                        },
                        [](const domain::PreparedImageInline& inlined) {
                          return 80 + (inlined.data.size() + 2) / 3 * 4 + inlined.mimeType.size() +
                                 inlined.attachmentID.size();
                        },
                        [](const domain::PreparedImagePaseoForkContext&) { return std::size_t{24}; },
                    },
                    payload);
}

void appendCommandBody(std::string& out, const domain::DomainCommand& command,
                       const std::optional<std::string>& openCodeAgent) {
  std::visit(support::Overloaded{
                 [&](const domain::SendMessageCommand& send) {
                   out.push_back('{');
                   if (openCodeAgent) {
                     appendStringMember(out, R"("agent":)", *openCodeAgent);
                     out.push_back(',');
                   }
                   appendStringMember(out, R"("agentID":)", send.agentID);
                   detail::appendLiteral(out, R"(,"attachments":[)");
                   for (std::size_t i = 0; i < send.attachments.size(); ++i) {
                     if (i > 0) out.push_back(',');
                     appendAttachment(out, send.attachments[i]);
                   }
                   detail::appendLiteral(out, R"(],"case":"sendMessage",)");
                   appendStringMember(out, R"("messageID":)", send.messageID);
                   appendStringMember(out, R"(,"text":)", send.text);
                   out.push_back('}');
                 },
                 [&](const domain::RespondToPermissionCommand& respond) {
                   appendStringMember(out, R"({"actionID":)", respond.actionID);
                   detail::appendLiteral(out, R"(,"case":"respondToPermission",)");
                   appendStringMember(out, R"("requestID":)", respond.requestID);
                   out.push_back('}');
                 },
                 [&](const domain::InterruptCommand& interrupt) {
                   appendStringMember(out, R"({"agentID":)", interrupt.agentID);
                   detail::appendLiteral(out, R"(,"case":"interrupt"})");
                 },
             },
             command);
}

std::size_t commandRoom(const domain::DomainCommand& command, const std::optional<std::string>& openCodeAgent) {
  return std::visit(support::Overloaded{
                        [&](const domain::SendMessageCommand& send) {
                          std::size_t room = 128 + send.agentID.size() + send.text.size() + send.messageID.size() +
                                             (openCodeAgent ? 10 + openCodeAgent->size() : 0);
                          for (const auto& attachment : send.attachments) room += attachmentRoom(attachment);
                          return room;
                        },
                        [](const domain::RespondToPermissionCommand& respond) {
                          return 128 + respond.requestID.size() + respond.actionID.size();
                        },
                        [](const domain::InterruptCommand& interrupt) { return 96 + interrupt.agentID.size(); },
                    },
                    command);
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
  std::string out;
  out.reserve(commandRoom(command, openCodeAgent));
  detail::appendLiteral(out, R"({"command":)");
  appendCommandBody(out, command, openCodeAgent);
  // An ecosystem's raw value is plain letters: nothing in it to escape.
  detail::appendLiteral(out, R"(,"eco":")");
  out.append(support::rawValue(eco));
  appendIntegerMember(out, R"(","v":)", uplinkVersion);
  out.push_back('}');
  return support::Bytes(out.begin(), out.end());
}

}  // namespace varn::connector::DataPlaneCodec
