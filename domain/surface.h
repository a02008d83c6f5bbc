#pragma once
// Surfaces: file artifacts, service previews and web pages. Each belongs to
// a host, and may also belong to one of that host's agents. A host lists the
// kinds it offers in the `surfaceArtifacts`, `servicePreviews` and
// `webPages` bits of `HostCapabilities`. In memory only: no JSON form.
// Nothing ties a descriptor's `kind` to its payload's case.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "domain/value_semantics.h"
#include "support/date.h"
#include "support/enum_names.h"

namespace varn::domain {

VARN_ENUM(SurfaceKind, artifact, servicePreview, webPage)

namespace surface_payload {
struct ArtifactFile {
  std::string name;
  std::optional<std::string> mimeType;
  std::optional<std::int64_t> size;  // bytes, when known
  std::string ref;                   // what the host serves the bytes under
  friend bool operator==(const ArtifactFile& a, const ArtifactFile& b);
  template <class Self = ArtifactFile>
  static auto valueFields() {
    return support::FieldTable{support::field("name", &Self::name), support::field("mimeType", &Self::mimeType),
                               support::field("size", &Self::size), support::field("ref", &Self::ref)};
  }
};
struct Service {
  std::string host;
  std::int64_t port = 0;
  std::optional<std::string> hint;
  friend bool operator==(const Service& a, const Service& b);
  template <class Self = Service>
  static auto valueFields() {
    return support::FieldTable{support::field("host", &Self::host), support::field("port", &Self::port),
                               support::field("hint", &Self::hint)};
  }
};
struct WebPage {
  std::string url;
  friend bool operator==(const WebPage& a, const WebPage& b);
  template <class Self = WebPage>
  static auto valueFields() { return support::FieldTable{support::field("url", &Self::url)}; }
};
}  // namespace surface_payload

using SurfacePayload = std::variant<surface_payload::ArtifactFile, surface_payload::Service, surface_payload::WebPage>;

struct SurfaceDescriptor {
  std::string id;
  std::string hostID;
  std::optional<std::string> agentID;
  SurfaceKind kind = SurfaceKind::artifact;
  std::string title;
  SurfacePayload payload;
  support::Date createdAt;
  std::optional<support::Date> lastActiveAt;

  friend bool operator==(const SurfaceDescriptor& a, const SurfaceDescriptor& b);
  template <class S = SurfaceDescriptor>
  static auto valueFields() {
    return support::FieldTable{support::field("id", &S::id),           support::field("hostID", &S::hostID),
                               support::field("agentID", &S::agentID), support::field("kind", &S::kind),
                               support::field("title", &S::title),     support::field("payload", &S::payload),
                               support::field("createdAt", &S::createdAt), support::field("lastActiveAt", &S::lastActiveAt)};
  }
};

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::surface_payload::ArtifactFile)
VARN_DOMAIN_HASH(varn::domain::surface_payload::Service)
VARN_DOMAIN_HASH(varn::domain::surface_payload::WebPage)
VARN_DOMAIN_HASH(varn::domain::SurfaceDescriptor)
