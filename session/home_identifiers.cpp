/*
 * Builds the identity of home list rows and groups: which group a conversation falls into, the
 * text key that orders rows, the hashes for unordered containers and the JSON forms. Each id wraps
 * a variant, and most functions visit it and branch on the case at compile time. Row keys and row
 * hashes embed those of their group through shared helpers, so a change to a group's parts must
 * reach both helpers and stay in step with equality.
 */
#include "session/home_identifiers.h"

#include <vector>

#include "domain/value_semantics.h"
#include "support/json_hooks_impl.h"
#include "support/text.h"
#include "support/visit.h"

namespace varn::session {

namespace {

// The length prefix keeps neighbouring texts apart: "1","23" becomes "1:12:23" while "12","3"
// becomes "2:121:3". The size is in bytes, so "é" in composed UTF-8 counts 2.
void appendComponent(std::string& key, std::string_view component) {
  key += std::to_string(component.size());
  key += ':';
  key.append(component);
}

// Starts with a tag so that groups of different cases with the same ids get different keys. The
// tags are separate from the JSON case names: a group without a project on h1/m1 gives
// "4:none2:h12:m1", not "noProject".
void appendGroup(std::string& key, const HomeGroupID& group) {
  std::visit(
      [&](const auto& g) {
        using G = std::decay_t<decltype(g)>;
        if constexpr (std::is_same_v<G, group::Project>) {
          appendComponent(key, "project");
          appendComponent(key, g.key.hostID);
          appendComponent(key, g.key.machineID);
          std::visit(
              [&](const auto& identity) {
                using I = std::decay_t<decltype(identity)>;
                // Marks the kind of identity, so a project id and a location with the same text
                // stay distinct.
                appendComponent(key, std::is_same_v<I, domain::ProjectIdentityProjectID> ? "id" : "location");
                appendComponent(key, identity.value);
              },
              g.key.identity);
          // An absent root adds nothing, while an empty one adds "0:". In a thread's key the
          // conversation's ids follow directly; the keys still differ because one has a component
          // more.
          if (g.key.rootDirectory) appendComponent(key, *g.key.rootDirectory);
        } else if constexpr (std::is_same_v<G, group::NoProject>) {
          appendComponent(key, "none");
          appendComponent(key, g.target.hostID);
          appendComponent(key, g.target.machineID);
        } else {
          appendComponent(key, "unknown");
          appendComponent(key, g.key.hostID);
          appendComponent(key, g.key.agentID);
        }
      },
      group.value);
}

// Depends on order, so swapping two texts normally changes the hash. The sums wrap around, which
// is well defined for unsigned values.
void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 12) + (seed >> 4); }

// Texts hash by their canonical form, as the ids' equality compares them.
void hashText(std::size_t& seed, const std::string& text) { mix(seed, domain::textHash(text)); }

void hashGroup(std::size_t& seed, const HomeGroupID& group) {
  // The case index goes in first, so a `noProject` and an `unknown` group with equal texts
  // normally hash apart.
  mix(seed, group.value.index());
  std::visit(
      [&](const auto& g) {
        using G = std::decay_t<decltype(g)>;
        if constexpr (std::is_same_v<G, group::Project>) {
          hashText(seed, g.key.hostID);
          hashText(seed, g.key.machineID);
          mix(seed, g.key.identity.index());
          hashText(seed, domain::identityText(g.key.identity));
          // Mixing in presence separates a missing root from an empty one.
          mix(seed, g.key.rootDirectory ? 1 : 0);
          if (g.key.rootDirectory) hashText(seed, *g.key.rootDirectory);
        } else if constexpr (std::is_same_v<G, group::NoProject>) {
          hashText(seed, g.target.hostID);
          hashText(seed, g.target.machineID);
        } else {
          hashText(seed, g.key.hostID);
          hashText(seed, g.key.agentID);
        }
      },
      group.value);
}

}  // namespace

// The pointer refers into this scope and is null for `all`. It must not be used after the scope is
// destroyed or given another value.
const std::string* HomeScope::hostID() const {
  const auto* host = std::get_if<scope::Host>(&value);
  return host != nullptr ? &host->hostID : nullptr;
}

// A null host means the scope covers all hosts. Otherwise only the host id decides, and the agent
// id plays no part.
bool HomeScope::includes(const domain::ConversationKey& key) const {
  const std::string* host = hostID();
  return host == nullptr || key.hostID == *host;
}

HomeGroupID HomeGroupID::of(const std::optional<domain::ProjectAssociation>& association,
                            const domain::ConversationKey& key) {
  // The conversation's own key becomes the group, so conversations with different keys and no
  // association never share one.
  if (!association) return unknown(key);
  return std::visit(
      [&](const auto& a) -> HomeGroupID {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, domain::ProjectAssociationKnown>) {
          return project(a.key);
        } else {
          return noProject(a.target);
        }
      },
      *association);
}

bool operator==(const HomeGroupID& a, const HomeGroupID& b) { return a.value == b.value; }

std::optional<HomeGroupID> HomeRowID::group() const {
  return std::visit(
      [](const auto& r) -> std::optional<HomeGroupID> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, row::Pinned>) {
          return std::nullopt;
        } else {
          return r.group;
        }
      },
      value);
}

// A `pinnedGroup` row has no conversation although it belongs to the pinned section.
std::optional<domain::ConversationKey> HomeRowID::key() const {
  if (const auto* pinned = std::get_if<row::Pinned>(&value)) return pinned->key;
  if (const auto* thread = std::get_if<row::ProjectThread>(&value)) return thread->key;
  return std::nullopt;
}

// Looks at the row's case alone: a `projectThread` row gives false whatever its group is.
bool HomeRowID::isPinnedSection() const {
  return std::holds_alternative<row::Pinned>(value) || std::holds_alternative<row::PinnedGroup>(value);
}

// A thread h1/a7 in its own unknown group gives "13:projectThread7:unknown2:h12:a72:h12:a7".
// Because lengths come first, the cases sort by the digits of their name's length:
// "11:pinnedGroup" comes before "13:projectHeader", and "6:pinned" comes after
// "21:projectThreadOverflow". The order is stable and total, but not alphabetical.
std::string HomeRowID::sortKey() const {
  std::string key;
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        appendComponent(key, R::kCaseName);
        if constexpr (std::is_same_v<R, row::Pinned>) {
          appendComponent(key, r.key.hostID);
          appendComponent(key, r.key.agentID);
        } else if constexpr (std::is_same_v<R, row::ProjectThread>) {
          appendGroup(key, r.group);
          appendComponent(key, r.key.hostID);
          appendComponent(key, r.key.agentID);
        } else {
          appendGroup(key, r.group);
        }
      },
      value);
  return key;
}

bool operator==(const HomeRowID& a, const HomeRowID& b) { return a.value == b.value; }

// Strict, so equal keys give false, as a std::sort comparator requires.
bool sortKeyBefore(std::string_view a, std::string_view b) { return support::canonicalCompare(a, b) < 0; }

// Encodes the variant itself, with no "value" level around it: the host scope h1 becomes
// {"host":{"_0":"h1"}}. Groups nested in rows take the same form.
support::Json varnToJson(const HomeScope& value, const support::JsonOptions& options) {
  return support::json::encodeVariant(value.value, options);
}
void varnFromJson(const support::Json& json, HomeScope& value, const support::JsonOptions& options) {
  support::json::decodeVariant(json, value.value, options);
}
support::Json varnToJson(const HomeGroupID& value, const support::JsonOptions& options) {
  return support::json::encodeVariant(value.value, options);
}
void varnFromJson(const support::Json& json, HomeGroupID& value, const support::JsonOptions& options) {
  support::json::decodeVariant(json, value.value, options);
}
support::Json varnToJson(const HomeRowID& value, const support::JsonOptions& options) {
  return support::json::encodeVariant(value.value, options);
}
void varnFromJson(const support::Json& json, HomeRowID& value, const support::JsonOptions& options) {
  support::json::decodeVariant(json, value.value, options);
}

}  // namespace varn::session

// Being noexcept, it would end the program if anything it calls threw.
std::size_t std::hash<varn::session::HomeGroupID>::operator()(const varn::session::HomeGroupID& value) const noexcept {
  std::size_t seed = 0;
  varn::session::hashGroup(seed, value);
  return seed;
}

std::size_t std::hash<varn::session::HomeRowID>::operator()(const varn::session::HomeRowID& value) const noexcept {
  using namespace varn::session;
  std::size_t seed = 0;
  // Four of the cases hold nothing but a group, so without the index a header and an overflow row
  // of the same group would always collide.
  mix(seed, value.value.index());
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, row::Pinned>) {
          hashText(seed, r.key.hostID);
          hashText(seed, r.key.agentID);
        } else if constexpr (std::is_same_v<R, row::ProjectThread>) {
          hashGroup(seed, r.group);
          hashText(seed, r.key.hostID);
          hashText(seed, r.key.agentID);
        } else {
          hashGroup(seed, r.group);
        }
      },
      value.value);
  return seed;
}
