#pragma once
// Host setup records: how a paired device follows and changes the host's
// setup state (what still needs setting up, configuration documents, setup
// requests waiting for an answer, withdrawn requests, the directory of
// bridged hosts, and notices that an ecosystem's projects, providers or git
// state changed).
//
// JSON objects whose keys are the field names; bytes as standard Base64 with
// padding, UUIDs as upper-case text (either case read), revisions as numbers.
// Optional fields are left out when absent; unknown keys are ignored.
// Decoding checks presence and types only (`support::DecodeError`); every
// receiver applies the `isValid` rules afterwards. Layouts in pairing/WIRE.md.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"
#include "support/json_hooks.h"
#include "support/uuid.h"

namespace varn::pairing {

namespace HostSetupWire {

inline constexpr std::string_view watchKind = "hostSetupWatch";
inline constexpr std::string_view mutationKind = "hostSetupMutation";
// A snapshot whose encoding with its project catalogs would be longer is sent
// with every project catalog left out.
inline constexpr std::size_t maximumSnapshotBytes = 1048448;

// A device's request to watch one operation's host-setup state.
struct Watch {
  std::string kind = std::string(watchKind);  // a decoded watch keeps what it read
  support::Uuid operation;

  Watch() = default;
  explicit Watch(const support::Uuid& operation) : operation(operation) {}
  bool isValid() const { return kind == watchKind; }

  friend bool operator==(const Watch&, const Watch&) = default;
  template <class Self = Watch>
  static auto jsonFields() {
    return support::FieldTable{support::field("kind", &Self::kind), support::field("operation", &Self::operation)};
  }
};

// A device's change request: one encoded data-plane device request.
struct Mutation {
  std::string kind = std::string(mutationKind);
  support::Uuid id;
  support::Bytes payload;

  Mutation() = default;
  Mutation(const support::Uuid& id, support::Bytes payload) : id(id), payload(std::move(payload)) {}
  // The kind, and a payload of at least one byte (no upper bound here).
  bool isValid() const { return kind == mutationKind && !payload.empty(); }

  friend bool operator==(const Mutation&, const Mutation&) = default;
  template <class Self = Mutation>
  static auto jsonFields() {
    return support::FieldTable{support::field("kind", &Self::kind), support::field("id", &Self::id),
                               support::field("payload", &Self::payload)};
  }
};

VARN_ENUM(Outcome, applied, rejected, unknown)

// The host's answer to one mutation.
struct Receipt {
  support::Uuid id;  // the mutation's
  Outcome outcome = Outcome::unknown;
  std::optional<support::Bytes> payload;  // the wrapped request's encoded reply

  friend bool operator==(const Receipt&, const Receipt&) = default;
  template <class Self = Receipt>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &Self::id), support::field("outcome", &Self::outcome),
                               support::field("payload", &Self::payload)};
  }
};

// A notice that one ecosystem's projects, providers or git state changed.
struct Invalidation {
  enum class Kind { projects, providers, git };
  VARN_ENUM_NAMES_IN_CLASS(Kind, projects, providers, git)

  static constexpr std::size_t maxProjectCatalogBytes = 8192;

  Kind kind = Kind::projects;
  std::string ecosystem;  // "happy", "paseo", "herdr" or "opencode"
  std::uint64_t revision = 0;  // greater is newer; 0 is never valid
  std::optional<bool> online;  // projects only, required there
  std::optional<support::Bytes> projectCatalog;  // projects only

  // revision not 0, and: projects for happy, paseo or opencode with `online`;
  // providers for paseo without `online`; git for happy or paseo without
  // `online`. `projectCatalog` is not looked at.
  bool isValid() const;
  // "projects:paseo": a receiver keeps at most one invalidation per key.
  std::string key() const;
  // Whether `candidate` (valid, same key) replaces what is held: strictly
  // newer revisions only.
  bool isSupersededBy(const Invalidation& candidate) const { return candidate.revision > revision; }

  friend bool operator==(const Invalidation&, const Invalidation&) = default;
  template <class Self = Invalidation>
  static auto jsonFields() {
    return support::FieldTable{support::field("kind", &Self::kind), support::field("ecosystem", &Self::ecosystem),
                               support::field("revision", &Self::revision),
                               support::field("online", &Self::online),
                               support::field("projectCatalog", &Self::projectCatalog)};
  }
};

// The whole host-setup state as one device may see it.
struct Snapshot {
  support::Uuid instance;  // random per host-setup state, kept for its life
  std::optional<support::Bytes> needs;
  std::vector<support::Bytes> configs;
  std::vector<support::Bytes> pending;
  std::vector<support::Bytes> cancellations;
  std::optional<support::Bytes> directory;
  std::vector<Invalidation> invalidations;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
  template <class Self = Snapshot>
  static auto jsonFields() {
    return support::FieldTable{support::field("instance", &Self::instance), support::field("needs", &Self::needs),
                               support::field("configs", &Self::configs), support::field("pending", &Self::pending),
                               support::field("cancellations", &Self::cancellations),
                               support::field("directory", &Self::directory),
                               support::field("invalidations", &Self::invalidations)};
  }
};

VARN_DECLARE_JSON(Watch)
VARN_DECLARE_JSON(Mutation)
VARN_DECLARE_JSON(Receipt)
VARN_DECLARE_JSON(Invalidation)
VARN_DECLARE_JSON(Snapshot)

}  // namespace HostSetupWire

}  // namespace varn::pairing
