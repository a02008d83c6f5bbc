#pragma once
// Skill catalog messages: "skills.list" asks for the skills of the user, and
// of a project when it names one; the reply is one JSON document delivered as
// a chunked read (consecutive slices over a subscription), at most 1 MiB, and
// echoes the request's attempt id.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "peer-protocol/message_json.h"
#include "support/json_fields.h"
#include "support/uuid.h"

namespace varn::domain {
struct HostSkillEntry;
}

namespace varn::peer_protocol {

struct SkillCatalogRequest {
  static constexpr std::string_view kMethod = "skills.list";
  static constexpr std::size_t maximumReplyBytes = 1'048'576;
  std::string method = std::string(kMethod);
  support::Uuid attemptID;
  std::optional<std::string> projectID;  // the listener checks that it knows the project

  SkillCatalogRequest() = default;
  SkillCatalogRequest(std::optional<std::string> projectID, support::Uuid attemptID)
      : attemptID(attemptID), projectID(std::move(projectID)) {}

  friend bool operator==(const SkillCatalogRequest&, const SkillCatalogRequest&) = default;
  template <class S = SkillCatalogRequest>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method), support::field("attemptID", &S::attemptID),
                               support::field("projectID", &S::projectID)};
  }
};
VARN_DECLARE_JSON(SkillCatalogRequest)

struct SkillCatalogReply {
  struct Item {
    std::string name;
    std::string summary;  // "" for a skill without one
    std::string path;
    std::string bodyHash;
    bool isProject = false;

    // The item of a host skill entry: its summary or "", and whether it is
    // of the project scope.
    static Item of(const domain::HostSkillEntry& entry);

    friend bool operator==(const Item&, const Item&) = default;
    template <class Self = Item>
    static auto jsonFields() {
      return support::FieldTable{support::field("name", &Self::name), support::field("summary", &Self::summary),
                                 support::field("path", &Self::path), support::field("bodyHash", &Self::bodyHash),
                                 support::field("isProject", &Self::isProject)};
    }
  };

  support::Uuid attemptID;
  std::vector<Item> items;

  // The reply's JSON; throws IrohPairingFailure::invalidProof when it is over
  // 1 MiB (the read fails rather than delivering a cut list).
  support::Bytes encodeReply() const;
  // The joined reply of the request `attemptID`: invalidProof for another
  // attempt's reply or one over 1 MiB; the decoder's error otherwise.
  static SkillCatalogReply decodeReply(support::ByteView joined, const support::Uuid& attemptID);

  friend bool operator==(const SkillCatalogReply&, const SkillCatalogReply&) = default;
  template <class Self = SkillCatalogReply>
  static auto jsonFields() {
    return support::FieldTable{support::field("attemptID", &Self::attemptID),
                               support::field("items", &Self::items)};
  }
};
VARN_DECLARE_JSON(SkillCatalogReply::Item)
VARN_DECLARE_JSON(SkillCatalogReply)

}  // namespace varn::peer_protocol
