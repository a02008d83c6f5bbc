/*
 * Checks project names and paths as text, finds the hosts on which a project's directory is known,
 * and remembers the host last used for a project. `destination` and `isDestination` share one name
 * check and one path normaliser, so a path built by the first can be recognised by the second. For
 * a new thread, `candidates` reduces the agents of each host to one directory, and `choose` then
 * picks among the hosts. `currentConversationCandidate` runs the same search narrowed to a single
 * agent and its host. `ProjectHostMemory` supplies a host id of the kind that `choose` takes as
 * its remembered host.
 */
#include "domain/project_creation.h"

#include "support/json_hooks_impl.h"
#include "support/path.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::domain {

namespace {

// A string view can carry a NUL in its middle, whereas a C string interface would end the path
// there and see a shorter one.
bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// An absolute path usable as a directory: begins with "/" and holds no NUL.
bool isUsableDirectory(std::string_view path) { return path.starts_with('/') && !hasNul(path); }

// The first scalar of a text (U+FFFD for an invalid byte).
char32_t firstScalar(std::string_view text) {
  const auto decoded = support::decodeUtf8Scalar(text, 0);
  return decoded ? decoded->scalar : char32_t{0xFFFD};
}

}  // namespace

namespace ProjectCreation {

bool isValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  // The first and the last character (grapheme) must not be white space; a
  // character counts as white space by its first scalar.
  if (support::isWhitespaceOrNewline(firstScalar(name))) return false;
  // The suffix is the last whole character, not the last byte: a space followed by a combining
  // accent is one character whose first scalar is the space, so such a name is refused.
  if (support::isWhitespaceOrNewline(firstScalar(support::graphemeSuffix(name, 1)))) return false;
  if (name == "." || name == "..") return false;
  bool valid = true;
  // The lambda returns nothing, so the verdict is gathered in `valid`, which only ever goes from
  // true to false.
  support::forEachScalar(name, [&](char32_t c, std::size_t, std::size_t) {
    if (c == U'/' || c == U'\\' || c == U':' || support::isControl(c) || support::isNewline(c)) valid = false;
  });
  return valid;
}

std::string destination(std::string_view name, const support::Url& base) {
  if (!isValidName(name)) support::raise(Failure::invalidName);
  if (base.scheme != "file" || !isUsableDirectory(base.path)) support::raise(Failure::locationUnavailable);
  const auto standard = support::standardizePath(base.path);
  // `raise` throws, so the dereferences of `standard` below are reached only when it holds a path.
  if (!standard) support::raise(Failure::locationUnavailable);
  std::string candidate = support::appendingPathComponent(*standard, name);
  // Both halves are read back from the joined path. Base "/home/dev/Projects" and name "app" give
  // "/home/dev/Projects/app", which must split into exactly that name and that parent; a join that
  // changed either one is refused as an invalid name.
  if (!textEquals(support::lastPathComponent(candidate), name)) support::raise(Failure::invalidName);
  if (!textEquals(support::deletingLastPathComponent(candidate), *standard)) support::raise(Failure::invalidName);
  return candidate;
}

// Answers false where `destination` would throw. No base is passed in, so both "/srv/app" and
// "/home/dev/app" pass for the name "app"; "/srv/x/../app" fails because its standard form differs
// from the text given.
bool isDestination(std::string_view path, std::string_view name) {
  if (!isValidName(name) || !isUsableDirectory(path)) return false;
  const auto standard = support::standardizePath(path);
  return standard && textEquals(*standard, path) && textEquals(support::lastPathComponent(path), name);
}

VARN_DEFINE_VARIANT_JSON(Receipt)

}  // namespace ProjectCreation

namespace ProjectNewThreadRules {

namespace {

// One agent's directory together with the machine id of its project key. The directory is the
// agent's own `projectDirectory`, not the key's `rootDirectory`.
struct Match {
  std::string directory;
  std::string machineID;
};

// An identity is compared only with the wanted text of its own kind, so with both texts absent
// nothing matches. The unchecked `std::get` relies on the variant having just two cases; a third
// would make it throw.
bool matchesWanted(const ProjectIdentity& identity, const std::optional<std::string>& wantedName,
                   const std::optional<std::string>& wantedLocation) {
  if (const auto* location = std::get_if<ProjectIdentityLocation>(&identity)) {
    return wantedLocation && textEquals(location->value, *wantedLocation);
  }
  const auto& id = std::get<ProjectIdentityProjectID>(identity).value;
  return wantedName && textEquals(id, *wantedName);
}

// Tries the rules from strongest to weakest: last component equal to the wanted name, exact wanted
// location, same last component as that location, then simply the first match. For location
// "/srv/app" and matches "/tmp/w1" and "/work/app", the third rule picks "/work/app". The result
// points into `matches`, so the vector must outlive it unchanged.
const Match* pick(const std::vector<Match>& matches, const std::optional<std::string>& wantedName,
                  const std::optional<std::string>& wantedLocation) {
  if (matches.empty()) return nullptr;
  auto firstWhere = [&](auto&& predicate) -> const Match* {
    for (const auto& m : matches) {
      if (predicate(m)) return &m;
    }
    return nullptr;
  };
  if (wantedName) {
    if (const auto* m = firstWhere([&](const Match& m) {
          return textEquals(support::lastPathComponent(m.directory), *wantedName);
        })) {
      return m;
    }
  }
  if (wantedLocation) {
    if (const auto* m = firstWhere([&](const Match& m) { return textEquals(m.directory, *wantedLocation); })) return m;
    const auto wantedLast = support::lastPathComponent(*wantedLocation);
    if (const auto* m = firstWhere([&](const Match& m) {
          return textEquals(support::lastPathComponent(m.directory), wantedLast);
        })) {
      return m;
    }
  }
  return &matches.front();
}

}  // namespace

std::vector<ProjectNewThreadHost> candidates(const std::optional<std::string>& wantedName,
                                             const std::optional<std::string>& wantedLocation,
                                             const std::vector<AgentSummary>& agents,
                                             const std::vector<ProjectNewThreadHostRef>& hosts) {
  std::vector<ProjectNewThreadHost> result;
  for (const auto& host : hosts) {
    std::vector<Match> matches;
    for (const auto& agent : agents) {
      if (!textEquals(agent.hostID, host.hostID)) continue;
      if (!agent.projectDirectory || !isUsableDirectory(*agent.projectDirectory)) continue;
      // Null for an agent that has no association as well as for one that explicitly has no
      // project; both are passed over.
      const ProjectKey* key = knownProjectKey(agent.projectAssociation);
      if (!key || !matchesWanted(key->identity, wantedName, wantedLocation)) continue;
      matches.push_back({*agent.projectDirectory, key->machineID});
    }
    const Match* picked = pick(matches, wantedName, wantedLocation);
    if (!picked) continue;
    const std::string& machineID = host.machineID.empty() ? picked->machineID : host.machineID;
    // Keeps the promise that a candidate's machine id is never empty: a host is dropped when
    // neither its ref nor the picked match supplies one.
    if (machineID.empty()) continue;
    result.push_back({host.hostID, host.online, machineID, picked->directory});
  }
  return result;
}

// With the remembered host "b" offline, "a" offline and "c" online, the answer is "c"; with "c"
// offline too, it stays "b".
std::optional<ProjectNewThreadHost> choose(const std::vector<ProjectNewThreadHost>& candidates,
                                           const std::optional<std::string>& rememberedHostID) {
  if (candidates.empty()) return std::nullopt;
  const ProjectNewThreadHost* remembered = nullptr;
  if (rememberedHostID) {
    for (const auto& c : candidates) {
      if (textEquals(c.hostID, *rememberedHostID)) {
        remembered = &c;
        break;
      }
    }
  }
  // The first candidate is taken here whether or not it is online.
  if (!remembered) return candidates.front();
  if (remembered->online) return *remembered;
  for (const auto& c : candidates) {
    if (c.online && !textEquals(c.hostID, remembered->hostID)) return c;
  }
  return *remembered;
}

std::optional<ProjectNewThreadHost> currentConversationCandidate(const ConversationKey& key,
                                                                 const std::vector<AgentSummary>& agents,
                                                                 const std::vector<ProjectNewThreadHostRef>& hosts) {
  const AgentSummary* conversation = nullptr;
  for (const auto& agent : agents) {
    if (textEquals(agent.hostID, key.hostID) && textEquals(agent.id, key.agentID)) {
      conversation = &agent;
      break;
    }
  }
  if (!conversation) return std::nullopt;
  const ProjectKey* projectKey = knownProjectKey(conversation->projectAssociation);
  // The project key carries a host id of its own; a key that names another host than the
  // conversation's is not used.
  if (!projectKey || !textEquals(projectKey->hostID, key.hostID)) return std::nullopt;
  std::vector<ProjectNewThreadHostRef> ownHosts;
  for (const auto& host : hosts) {
    if (textEquals(host.hostID, key.hostID)) ownHosts.push_back(host);
  }
  // Exactly one of the two texts gets set, taken from the conversation's own identity. The match
  // in `candidates` is then against itself, and what still decides is a usable directory, a listed
  // host and a machine id.
  std::optional<std::string> wantedName;
  std::optional<std::string> wantedLocation;
  if (std::holds_alternative<ProjectIdentityLocation>(projectKey->identity)) {
    wantedLocation = identityText(projectKey->identity);
  } else {
    wantedName = identityText(projectKey->identity);
  }
  auto found = candidates(wantedName, wantedLocation, {*conversation}, ownHosts);
  if (found.empty()) return std::nullopt;
  return found.front();
}

}  // namespace ProjectNewThreadRules

// Names, directories and last components share one map, and the latest write wins. Recording "h1"
// for "/srv/app" and then "h2" for "/work/app" leaves "/srv/app" with "h1" but moves "app" to
// "h2".
void ProjectHostMemory::record(const std::string& hostID, const std::optional<std::string>& projectName,
                               const std::optional<std::string>& directory) {
  if (projectName && !projectName->empty()) hostByKey.insert_or_assign(*projectName, hostID);
  // The name is already stored at this point, so an absent or unusable directory loses only the
  // directory keys.
  if (!directory || !directory->starts_with('/') || hasNul(*directory)) return;
  hostByKey.insert_or_assign(*directory, hostID);
  const auto last = support::lastPathComponent(*directory);
  if (!last.empty() && !textEquals(last, *directory)) hostByKey.insert_or_assign(std::string(last), hostID);
}

// Looks up from the most to the least specific directory key, after the name. A name without an
// entry falls through to the directory instead of ending the search.
std::optional<std::string> ProjectHostMemory::rememberedHostID(const std::optional<std::string>& name,
                                                               const std::optional<std::string>& directory) const {
  if (name && !name->empty()) {
    if (auto it = hostByKey.find(*name); it != hostByKey.end()) return it->second;
  }
  if (!directory || !directory->starts_with('/') || hasNul(*directory)) return std::nullopt;
  if (auto it = hostByKey.find(*directory); it != hostByKey.end()) return it->second;
  const auto last = support::lastPathComponent(*directory);
  // Mirrors the condition in `record`: for "/" the last component is the path itself, so a second
  // lookup would only repeat the first.
  if (!last.empty() && !textEquals(last, *directory)) {
    if (auto it = hostByKey.find(last); it != hostByKey.end()) return it->second;
  }
  return std::nullopt;
}

VARN_DEFINE_FIELDS_JSON(ProjectHostMemory)

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(ProjectNewThreadHostRef)
VARN_DOMAIN_DEFINE_EQUALS(ProjectNewThreadHost)
VARN_DOMAIN_DEFINE_EQUALS(ProjectHostMemory)

}  // namespace varn::domain
