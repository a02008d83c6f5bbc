#pragma once
// What the home list covers and shows: the hosts it covers (`HomeScope`), the
// group a conversation belongs to (`HomeGroupID`) and one row of the list
// (`HomeRowID`), whose `sortKey` gives every row one total text order.
//
// Equality and hashing are memberwise. JSON: each case is an object with one
// key, the case name, holding the payload under "_0" (and "_1" for the
// conversation of `projectThread`), or {} when the case has none. Unless
// exactly one key names a case, decoding fails with "Invalid number of keys
// found, expected one."
//
// Sort key: the row's components (its case name, then its group's and its
// conversation's texts), each written as its UTF-8 byte count in decimal, ":"
// and the text, concatenated; so distinct rows have distinct keys.
//   pinned h1/a7 → "6:pinned2:h12:a7"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "domain/conversation_key.h"
#include "domain/project_identity.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::session {

namespace scope {
struct All {
  static constexpr std::string_view kCaseName = "all";
  friend bool operator==(const All&, const All&) = default;
};
struct Host {
  static constexpr std::string_view kCaseName = "host";
  std::string hostID;
  friend bool operator==(const Host&, const Host&) = default;
  template <class S = Host>
  static auto jsonFields() {
    return support::FieldTable{support::field("_0", &S::hostID)};
  }
};
}  // namespace scope

struct HomeScope {
  using Value = std::variant<scope::All, scope::Host>;
  Value value = scope::All{};

  static HomeScope all() { return HomeScope{scope::All{}}; }
  static HomeScope host(std::string hostID) { return HomeScope{scope::Host{std::move(hostID)}}; }
  // The host id of a `host` scope.
  const std::string* hostID() const;
  bool includes(const domain::ConversationKey& key) const;
  friend bool operator==(const HomeScope&, const HomeScope&) = default;
};

namespace group {
struct Project {
  static constexpr std::string_view kCaseName = "project";
  domain::ProjectKey key;
  friend bool operator==(const Project&, const Project&) = default;
  template <class S = Project>
  static auto jsonFields() {
    return support::FieldTable{support::field("_0", &S::key)};
  }
};
struct NoProject {
  static constexpr std::string_view kCaseName = "noProject";
  domain::ExecutionTarget target;
  friend bool operator==(const NoProject&, const NoProject&) = default;
  template <class S = NoProject>
  static auto jsonFields() {
    return support::FieldTable{support::field("_0", &S::target)};
  }
};
struct Unknown {
  static constexpr std::string_view kCaseName = "unknown";
  domain::ConversationKey key;
  friend bool operator==(const Unknown&, const Unknown&) = default;
  template <class S = Unknown>
  static auto jsonFields() {
    return support::FieldTable{support::field("_0", &S::key)};
  }
};
}  // namespace group

struct HomeGroupID {
  using Value = std::variant<group::Project, group::NoProject, group::Unknown>;
  Value value;

  static HomeGroupID project(domain::ProjectKey key) { return HomeGroupID{group::Project{std::move(key)}}; }
  static HomeGroupID noProject(domain::ExecutionTarget target) {
    return HomeGroupID{group::NoProject{std::move(target)}};
  }
  static HomeGroupID unknown(domain::ConversationKey key) { return HomeGroupID{group::Unknown{std::move(key)}}; }
  // `known` → project, `explicitNone` → noProject, none → unknown with the key.
  static HomeGroupID of(const std::optional<domain::ProjectAssociation>& association,
                        const domain::ConversationKey& key);
  friend bool operator==(const HomeGroupID& a, const HomeGroupID& b);
};

namespace row {
struct Pinned {
  static constexpr std::string_view kCaseName = "pinned";
  domain::ConversationKey key;
  friend bool operator==(const Pinned&, const Pinned&) = default;
  template <class S = Pinned>
  static auto jsonFields() {
    return support::FieldTable{support::field("_0", &S::key)};
  }
};
struct PinnedGroup {
  static constexpr std::string_view kCaseName = "pinnedGroup";
  HomeGroupID group;
  friend bool operator==(const PinnedGroup&, const PinnedGroup&) = default;
  template <class S = PinnedGroup>
  static auto jsonFields() {
    return support::FieldTable{support::field("_0", &S::group)};
  }
};
struct ProjectHeader {
  static constexpr std::string_view kCaseName = "projectHeader";
  HomeGroupID group;
  friend bool operator==(const ProjectHeader&, const ProjectHeader&) = default;
  template <class S = ProjectHeader>
  static auto jsonFields() {
    return support::FieldTable{support::field("_0", &S::group)};
  }
};
struct ProjectThread {
  static constexpr std::string_view kCaseName = "projectThread";
  HomeGroupID group;
  domain::ConversationKey key;
  friend bool operator==(const ProjectThread&, const ProjectThread&) = default;
  template <class S = ProjectThread>
  static auto jsonFields() {
    return support::FieldTable{support::field("_0", &S::group), support::field("_1", &S::key)};
  }
};
struct ProjectThreadOverflow {
  static constexpr std::string_view kCaseName = "projectThreadOverflow";
  HomeGroupID group;
  friend bool operator==(const ProjectThreadOverflow&, const ProjectThreadOverflow&) = default;
  template <class S = ProjectThreadOverflow>
  static auto jsonFields() {
    return support::FieldTable{support::field("_0", &S::group)};
  }
};
struct CatalogProjectHeader {
  static constexpr std::string_view kCaseName = "catalogProjectHeader";
  HomeGroupID group;
  friend bool operator==(const CatalogProjectHeader&, const CatalogProjectHeader&) = default;
  template <class S = CatalogProjectHeader>
  static auto jsonFields() {
    return support::FieldTable{support::field("_0", &S::group)};
  }
};
}  // namespace row

struct HomeRowID {
  using Value = std::variant<row::Pinned, row::PinnedGroup, row::ProjectHeader, row::ProjectThread,
                             row::ProjectThreadOverflow, row::CatalogProjectHeader>;
  Value value;

  static HomeRowID pinned(domain::ConversationKey key) { return {row::Pinned{std::move(key)}}; }
  static HomeRowID pinnedGroup(HomeGroupID group) { return {row::PinnedGroup{std::move(group)}}; }
  static HomeRowID projectHeader(HomeGroupID group) { return {row::ProjectHeader{std::move(group)}}; }
  static HomeRowID projectThread(HomeGroupID group, domain::ConversationKey key) {
    return {row::ProjectThread{std::move(group), std::move(key)}};
  }
  static HomeRowID projectThreadOverflow(HomeGroupID group) { return {row::ProjectThreadOverflow{std::move(group)}}; }
  static HomeRowID catalogProjectHeader(HomeGroupID group) { return {row::CatalogProjectHeader{std::move(group)}}; }

  // The group of every case but `pinned` (the first payload of `projectThread`).
  std::optional<HomeGroupID> group() const;
  // The conversation of `pinned` and `projectThread`.
  std::optional<domain::ConversationKey> key() const;
  bool isPinnedSection() const;
  std::string sortKey() const;
  friend bool operator==(const HomeRowID& a, const HomeRowID& b);
};

// Orders two sort keys as text (scalar values of their canonical forms).
bool sortKeyBefore(std::string_view a, std::string_view b);

VARN_DECLARE_JSON(HomeScope)
VARN_DECLARE_JSON(HomeGroupID)
VARN_DECLARE_JSON(HomeRowID)

}  // namespace varn::session

template <>
struct std::hash<varn::session::HomeGroupID> {
  std::size_t operator()(const varn::session::HomeGroupID& value) const noexcept;
};
template <>
struct std::hash<varn::session::HomeRowID> {
  std::size_t operator()(const varn::session::HomeRowID& value) const noexcept;
};
