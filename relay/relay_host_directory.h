#pragma once
// Plaintext JSON documents for home, exchanged between a device and the host
// through the read mailbox. The device asks (`RelayHostDirectoryRequest`)
// for the conversation directory, a home snapshot, a setup snapshot or a
// home watch; the host answers (`RelayHomeSnapshot`,
// `RelayHomeSetupSnapshot`, `RelayHomeWatchReady`) and later sends updates
// (`RelayHomeUpdate`).
//
//   {"kind":"hostConversationDirectory","mode":"snapshot/v2",
//    "operation":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","acceptsCompressedSnapshot":true}
//   {"directory":{"_0":{...}}}                   a RelayHomeUpdate
//
// Member names are the field names; absent optionals are left out (a missing
// and a null member both read as absent); unknown members are ignored; UUIDs
// are written upper case and read in either case. The answers are generic
// over their payloads, which belong to the connector; their field tables
// are here and their codec is support/json_codec.h (included where they are
// encoded). Values; thread-safe.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"
#include "support/uuid.h"

namespace varn::relay {

struct RelayHostDirectoryRequest {
  enum class Mode { snapshot, setupSnapshot, homeWatch };
  friend constexpr auto varnEnumNames(Mode) {
    return support::makeEnumNames<Mode>("RelayHostDirectoryRequest.Mode", {{Mode::snapshot, "snapshot/v2"},
                                                                           {Mode::setupSnapshot, "setup-snapshot/v2"},
                                                                           {Mode::homeWatch, "home-watch/v2"}});
  }

  static constexpr std::string_view directoryKind = "hostConversationDirectory";
  // How many cached timeline ids the host looks at, and their largest size.
  static constexpr std::size_t maxTimelineAgentIDs = 32;
  static constexpr std::size_t maxTimelineAgentIDBytes = 96;

  std::string kind{directoryKind};
  support::Uuid operation{};
  std::optional<Mode> mode{};
  std::optional<bool> acceptsCompressedSnapshot{};
  std::optional<std::vector<std::string>> cachedTimelineAgentIDs{};

  // The request in these bytes, or none when they are no directory request
  // (not JSON, a member missing or mistyped, an unknown mode, a kind other
  // than exactly "hostConversationDirectory"). The operation id is not
  // compared: the caller compares it with the read it claimed. Never fails.
  static std::optional<RelayHostDirectoryRequest> decodeIfPresent(support::ByteView bytes);

  // The ids a host uses, in order of first occurrence: empty ids, ids over 96
  // UTF-8 bytes and ids holding a control or format character (general
  // categories Cc, Cf) are skipped, repeats are skipped, and the list stops at
  // 32 kept ids.
  static std::vector<std::string> boundedTimelineAgentIDs(const std::vector<std::string>& ids);

  friend bool operator==(const RelayHostDirectoryRequest&, const RelayHostDirectoryRequest&) = default;
  template <class S = RelayHostDirectoryRequest>
  static auto jsonFields() {
    return support::FieldTable{support::field("kind", &S::kind), support::field("operation", &S::operation),
                               support::field("mode", &S::mode),
                               support::field("acceptsCompressedSnapshot", &S::acceptsCompressedSnapshot),
                               support::field("cachedTimelineAgentIDs", &S::cachedTimelineAgentIDs)};
  }
};
VARN_DECLARE_JSON(RelayHostDirectoryRequest)

template <class Directory, class Setup>
struct RelayHomeSnapshot {
  Directory directory{};
  std::optional<Setup> setup{};  // left out when too large to send
  friend bool operator==(const RelayHomeSnapshot&, const RelayHomeSnapshot&) = default;
  template <class Self = RelayHomeSnapshot>
  static auto jsonFields() {
    return support::FieldTable{support::field("directory", &Self::directory),
                               support::field("setup", &Self::setup)};
  }
};

template <class Projection>
struct RelayHomeSetupSnapshot {
  std::uint64_t cursor = 0;  // always 0 when the connector sends it
  Projection projection{};
  // Agent id to the raw name of the ecosystem that serves it.
  std::optional<std::map<std::string, std::string>> timelineRoutes{};
  friend bool operator==(const RelayHomeSetupSnapshot&, const RelayHomeSetupSnapshot&) = default;
  template <class S = RelayHomeSetupSnapshot>
  static auto jsonFields() {
    return support::FieldTable{support::field("cursor", &S::cursor), support::field("projection", &S::projection),
                               support::field("timelineRoutes", &S::timelineRoutes)};
  }
};

struct RelayHomeWatchReady {
  static constexpr std::int64_t currentVersion = 2;

  std::int64_t version = currentVersion;
  support::Uuid stream{};
  std::optional<bool> homeJournal{};  // present (and true) only for a home-journal stream

  RelayHomeWatchReady() = default;
  RelayHomeWatchReady(const support::Uuid& streamID, bool isHomeJournal)
      : stream(streamID), homeJournal(isHomeJournal ? std::optional<bool>(true) : std::nullopt) {}

  bool isValid() const { return version == currentVersion; }

  friend bool operator==(const RelayHomeWatchReady&, const RelayHomeWatchReady&) = default;
  template <class S = RelayHomeWatchReady>
  static auto jsonFields() {
    return support::FieldTable{support::field("version", &S::version), support::field("stream", &S::stream),
                               support::field("homeJournal", &S::homeJournal)};
  }
};
VARN_DECLARE_JSON(RelayHomeWatchReady)

// The kind of a home update; never encoded.
enum class RelayHomeTopic { directory, setup };

template <class Directory>
struct RelayHomeDirectoryUpdate {
  static constexpr std::string_view kCaseName = "directory";
  Directory value{};
  friend bool operator==(const RelayHomeDirectoryUpdate&, const RelayHomeDirectoryUpdate&) = default;
  template <class Self = RelayHomeDirectoryUpdate>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::value)}; }
};

template <class Setup>
struct RelayHomeSetupUpdate {
  static constexpr std::string_view kCaseName = "setup";
  Setup value{};
  friend bool operator==(const RelayHomeSetupUpdate&, const RelayHomeSetupUpdate&) = default;
  template <class Self = RelayHomeSetupUpdate>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::value)}; }
};

template <class Directory, class Setup>
using RelayHomeUpdate = std::variant<RelayHomeDirectoryUpdate<Directory>, RelayHomeSetupUpdate<Setup>>;

template <class Directory, class Setup>
RelayHomeTopic topicOf(const RelayHomeUpdate<Directory, Setup>& update) {
  return update.index() == 0 ? RelayHomeTopic::directory : RelayHomeTopic::setup;
}

}  // namespace varn::relay
