#include <algorithm>

#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_json.h"

namespace varn::connector::DataPlaneCodec {

namespace detail {

OpenedEnvelope openEnvelope(const Json* document, std::string_view bodyKey, std::initializer_list<std::int64_t> allowed) {
  if (!document) throw DataPlaneCodecError::badEnvelope("not json");
  if (!document->is_object()) throw DataPlaneCodecError::badEnvelope("envelope");
  const auto version = integerMember(*document, "v");
  if (!version) throw DataPlaneCodecError::badEnvelope("envelope");
  if (std::find(allowed.begin(), allowed.end(), *version) == allowed.end()) {
    throw DataPlaneCodecError::unsupportedVersion(*version);
  }
  const auto eco = ecosystemMember(*document);
  if (!eco) throw DataPlaneCodecError::badEnvelope("eco");
  const Json* body = member(*document, bodyKey);
  if (!body) throw DataPlaneCodecError::badEnvelope(std::string(bodyKey));
  return OpenedEnvelope{*eco, *version, body};
}

}  // namespace detail

support::Bytes downlinkEnvelope(Ecosystem eco, std::string_view kind, support::Json extras) {
  // The extras become the envelope, and its own keys go in only where the
  // extras hold none (theirs win): no member of the reply is moved again.
  support::Json envelope = extras.is_object() ? std::move(extras) : support::Json::object();
  auto& object = envelope.get_ref<support::Json::object_t&>();
  object.try_emplace("v", downlinkVersion);
  object.try_emplace("eco", support::rawValue(eco));
  object.try_emplace("kind", kind);
  return detail::writeBytes(envelope);
}

}  // namespace varn::connector::DataPlaneCodec
