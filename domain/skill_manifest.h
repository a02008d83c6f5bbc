#pragma once
// Skill manifests and the skills present on hosts.
//
// A skill is a folder whose manifest text opens with a frontmatter block:
//
//   ---
//   name: review
//   description: Reviews a change
//   ---
//   (body)
//
// `SkillManifest::parse` reads only that block. Manifests come from hosts,
// projects and the clipboard: the parser never fails other than with a typed
// `SkillParseError`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/value_semantics.h"
#include "support/date.h"
#include "support/enum_names.h"

namespace varn::domain {

// Why a text is not a skill manifest; thrown as `support::Error`, whose detail
// says which line of the frontmatter failed (`malformedFrontmatter` only).
VARN_ENUM(SkillParseError, malformedFrontmatter, missingFrontmatter, missingName, missingDescription)

struct SkillManifest {
  std::string name;
  std::string description;
  std::string body;  // the whole text given to the parser, frontmatter included

  // Reads the frontmatter: lines split at line feeds (a carriage return and
  // line feed pair does not split); the first line must be "---" (blanks and
  // tabs around it allowed); then "key: value" lines up to a closing "---".
  // Indented lines after a key other than "name" and "description" continue
  // it and are skipped. Values are taken as written (trimmed of blanks and
  // tabs); later keys replace earlier ones. Throws `SkillParseError` on the
  // first fault.
  static SkillManifest parse(std::string_view text);

  friend bool operator==(const SkillManifest& a, const SkillManifest& b);
  template <class Self = SkillManifest>
  static auto valueFields() {
    return support::FieldTable{support::field("name", &Self::name),
                               support::field("description", &Self::description),
                               support::field("body", &Self::body)};
  }
};

VARN_ENUM(SkillScope, user, project)
VARN_ENUM(SkillSyncState, draft, mirrored, stale, missing)

// One skill present on a host. Identified by `id()`: hostID + "/" + name, so a
// user skill and a project skill of one name on one host share an id.
struct HostSkillEntry {
  std::string hostID;
  std::string name;
  SkillScope scope = SkillScope::user;
  std::string path;
  std::string bodyHash;
  std::optional<std::string> summary;
  SkillSyncState state = SkillSyncState::draft;
  std::optional<support::Date> updatedAt;

  std::string id() const { return hostID + "/" + name; }

  friend bool operator==(const HostSkillEntry& a, const HostSkillEntry& b);
  template <class Self = HostSkillEntry>
  static auto valueFields() {
    return support::FieldTable{support::field("hostID", &Self::hostID),
                               support::field("name", &Self::name),
                               support::field("scope", &Self::scope),
                               support::field("path", &Self::path),
                               support::field("bodyHash", &Self::bodyHash),
                               support::field("summary", &Self::summary),
                               support::field("state", &Self::state),
                               support::field("updatedAt", &Self::updatedAt)};
  }
};

// A skill being written before it is sent to hosts; identified by `id`.
struct SkillDraft {
  std::string id;
  SkillManifest manifest;
  std::vector<std::string> targetHostIDs;
  support::Date createdAt;
  support::Date updatedAt;

  friend bool operator==(const SkillDraft& a, const SkillDraft& b);
  template <class Self = SkillDraft>
  static auto valueFields() {
    return support::FieldTable{support::field("id", &Self::id),
                               support::field("manifest", &Self::manifest),
                               support::field("targetHostIDs", &Self::targetHostIDs),
                               support::field("createdAt", &Self::createdAt),
                               support::field("updatedAt", &Self::updatedAt)};
  }
};

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::SkillManifest)
VARN_DOMAIN_HASH(varn::domain::HostSkillEntry)
VARN_DOMAIN_HASH(varn::domain::SkillDraft)
