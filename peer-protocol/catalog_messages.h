#pragma once
// Home and project catalog messages: the project catalog once ("projects.list",
// framed) or as a stream ("projects.watch", framed frames), validating or
// creating a project ("projects.validate", "projects.create"), and the home
// conversation directory once ("home.conversations") or as a stream
// ("home.watch", framed frames).
//
// The catalog, the creation receipt and the directory groups are documents of
// other subsystems; these records only carry them. `name` and
// `expectedDirectory` of a creation request come from a phone and follow no
// rule here: the project creation that receives them checks them against the
// directories it knows before touching the file system.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "peer-protocol/message_json.h"
#include "support/json_fields.h"
#include "support/uuid.h"

namespace varn::peer_protocol {

// "happy", "paseo", "herdr", "opencode": the only ecosystems a catalog
// request may name.
bool isEcosystemText(std::string_view text);

struct ProjectCatalogRequest {
  static constexpr std::string_view kMethod = "projects.list";
  std::string method = std::string(kMethod);
  std::string ecosystem;
  std::optional<support::Uuid> attemptID;
  std::optional<std::uint64_t> minimumRevision;

  ProjectCatalogRequest() = default;
  ProjectCatalogRequest(std::string ecosystem, std::optional<support::Uuid> attemptID,
                        std::optional<std::uint64_t> minimumRevision)
      : ecosystem(std::move(ecosystem)), attemptID(attemptID), minimumRevision(minimumRevision) {}

  friend bool operator==(const ProjectCatalogRequest&, const ProjectCatalogRequest&) = default;
  template <class S = ProjectCatalogRequest>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method), support::field("ecosystem", &S::ecosystem),
                               support::field("attemptID", &S::attemptID),
                               support::field("minimumRevision", &S::minimumRevision)};
  }
};
VARN_DECLARE_JSON(ProjectCatalogRequest)

struct ProjectCreationRequest {
  static constexpr std::string_view kMethod = "projects.create";
  static constexpr std::string_view validationMethod = "projects.validate";
  std::string method = std::string(kMethod);
  support::Uuid attemptID;
  std::string name;                              // untrusted: see the header comment
  std::optional<std::string> expectedDirectory;  // untrusted: see the header comment

  ProjectCreationRequest() = default;
  ProjectCreationRequest(std::string name, bool validating, std::optional<std::string> expectedDirectory,
                         support::Uuid attemptID)
      : method(validating ? validationMethod : kMethod),
        attemptID(attemptID),
        name(std::move(name)),
        expectedDirectory(std::move(expectedDirectory)) {}

  // True exactly when `method` is "projects.validate" (letter case counts).
  bool isValidation() const { return method == validationMethod; }

  friend bool operator==(const ProjectCreationRequest&, const ProjectCreationRequest&) = default;
  template <class S = ProjectCreationRequest>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method), support::field("attemptID", &S::attemptID),
                               support::field("name", &S::name), support::field("expectedDirectory", &S::expectedDirectory)};
  }
};
VARN_DECLARE_JSON(ProjectCreationRequest)

struct ProjectCatalogWatchRequest {
  static constexpr std::string_view kMethod = "projects.watch";
  std::string method = std::string(kMethod);
  support::Uuid attemptID;

  ProjectCatalogWatchRequest() = default;
  explicit ProjectCatalogWatchRequest(support::Uuid attemptID) : attemptID(attemptID) {}

  friend bool operator==(const ProjectCatalogWatchRequest&, const ProjectCatalogWatchRequest&) = default;
  template <class S = ProjectCatalogWatchRequest>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method), support::field("attemptID", &S::attemptID)};
  }
};
VARN_DECLARE_JSON(ProjectCatalogWatchRequest)

// One frame of the catalog stream: the revision, and the catalog when it fits.
struct ProjectCatalogWatchFrame {
  std::uint64_t revision = 0;
  std::optional<JsonDocument> catalog;

  struct Encoded {
    support::Bytes bytes;
    bool hasCatalog = false;
  };
  // The frame's JSON, bounded by the peer JSON frame's 2 MiB: a frame whose
  // JSON is longer goes out as its revision alone (`hasCatalog` false). The
  // caller passes the bytes through IRPCJSONFrame::encode.
  Encoded encodeFrame() const;

  friend bool operator==(const ProjectCatalogWatchFrame&, const ProjectCatalogWatchFrame&) = default;
  template <class S = ProjectCatalogWatchFrame>
  static auto jsonFields() {
    return support::FieldTable{support::field("revision", &S::revision), support::field("catalog", &S::catalog)};
  }
};
VARN_DECLARE_JSON(ProjectCatalogWatchFrame)

// The revision-only form of a catalog frame.
struct ProjectCatalogVersion {
  std::uint64_t revision = 0;
  friend bool operator==(const ProjectCatalogVersion&, const ProjectCatalogVersion&) = default;
  template <class Self = ProjectCatalogVersion>
  static auto jsonFields() { return support::FieldTable{support::field("revision", &Self::revision)}; }
};
VARN_DECLARE_JSON(ProjectCatalogVersion)

// Written only: a receiver reads nothing of it but "method".
struct HomeConversationsRequest {
  static constexpr std::string_view kMethod = "home.conversations";
  std::string method = std::string(kMethod);
  friend bool operator==(const HomeConversationsRequest&, const HomeConversationsRequest&) = default;
  template <class Self = HomeConversationsRequest>
  static auto jsonFields() { return support::FieldTable{support::field("method", &Self::method)}; }
};
VARN_DECLARE_JSON(HomeConversationsRequest)

struct HomeWatchRequest {
  static constexpr std::string_view kMethod = "home.watch";
  std::string method = std::string(kMethod);
  support::Uuid attemptID;

  HomeWatchRequest() = default;
  explicit HomeWatchRequest(support::Uuid attemptID) : attemptID(attemptID) {}

  friend bool operator==(const HomeWatchRequest&, const HomeWatchRequest&) = default;
  template <class Self = HomeWatchRequest>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &Self::method),
                               support::field("attemptID", &Self::attemptID)};
  }
};
VARN_DECLARE_JSON(HomeWatchRequest)

}  // namespace varn::peer_protocol
