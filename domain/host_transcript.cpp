#include "domain/host_transcript.h"

#include "support/json_hooks_impl.h"

namespace varn::domain {

VARN_DEFINE_FIELDS_JSON(HostTranscriptRevision)
VARN_DEFINE_FIELDS_JSON(HostTranscriptUpdate)
VARN_DEFINE_FIELDS_JSON(HostTranscriptPage)
VARN_DEFINE_FIELDS_JSON(HostTranscriptHead)
VARN_DEFINE_FIELDS_JSON(HostTranscriptEvent)
VARN_DEFINE_FIELDS_JSON(HostTranscriptRequest)

std::optional<HostTranscriptRequest> HostTranscriptRequest::decodeIfPresent(support::ByteView body) {
  if (body.size() > maximumRequestBytes) return std::nullopt;
  try {
    auto request = support::decodeJsonText<HostTranscriptRequest>(
        std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (request.kind != requestKind) return std::nullopt;
    return request;
  } catch (const std::exception&) {  // DecodeError, or the JSON library's own
    return std::nullopt;
  }
}

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(HostTranscriptUpdate)

}  // namespace varn::domain
