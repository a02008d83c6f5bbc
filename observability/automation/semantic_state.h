#pragma once
// What `dumpState` writes on the UI automation channel: the application's
// semantic state when the snapshot was taken. It holds the build, the page
// on screen, hosts, an optional banner, conversations, the composer, an
// optional start-up error, and optionally the faces of the terminal tabs,
// herdr panes, new-thread sheet, console, feature admission and the home
// list's visibility. The host's state provider fills every value and the
// records only carry them (ids travel as their leading characters, as long
// as the provider makes them).
//
// JSON follows the channel's document rules (observability/automation/
// semantic_action.h). An absent optional list and an empty one differ: the
// first leaves its key out, the second writes []; so do an absent flag or
// count and false or 0.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "observability/automation/semantic_console.h"
#include "observability/semantic_new_thread_mode.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::observability {

// The pages on screen; the UI observation and the motion trace name their
// page with it too.
VARN_ENUM(SemanticRoutePage, home, thread, terminal, devices, library, settings, console, needsYou, newThread)

VARN_ENUM(SemanticHostState, idle, connecting, online, degraded, offline)

// The typed error shown for a host; its texts are snake case.
enum class SemanticTypedError { unreachable, authRejected, pairingExpired, wireDrift, tunnelFailed, rateLimited, ecoDisabled };
constexpr auto varnEnumNames(SemanticTypedError) {
  using enum SemanticTypedError;
  return support::makeEnumNames<SemanticTypedError>("SemanticTypedError", {{unreachable, "unreachable"},
                                                                            {authRejected, "auth_rejected"},
                                                                            {pairingExpired, "pairing_expired"},
                                                                            {wireDrift, "wire_drift"},
                                                                            {tunnelFailed, "tunnel_failed"},
                                                                            {rateLimited, "rate_limited"},
                                                                            {ecoDisabled, "eco_disabled"}});
}

// What the composer of a conversation may do.
struct ConversationControl {
  bool maySend = false;
  std::int64_t activeTurnCount = 0;
  std::int64_t pendingPermissionCount = 0;

  friend bool operator==(const ConversationControl&, const ConversationControl&) = default;
  template <class S = ConversationControl>
  static auto jsonFields() {
    return support::FieldTable{support::field("maySend", &S::maySend),
                               support::field("activeTurnCount", &S::activeTurnCount),
                               support::field("pendingPermissionCount", &S::pendingPermissionCount)};
  }
};

struct FeatureAdmissionFace {
  std::optional<std::string> pageFeature{};  // the feature tied to the page on screen
  std::vector<std::string> admitted{};       // in the provider's order

  friend bool operator==(const FeatureAdmissionFace&, const FeatureAdmissionFace&) = default;
  template <class S = FeatureAdmissionFace>
  static auto jsonFields() {
    return support::FieldTable{support::field("pageFeature", &S::pageFeature), support::field("admitted", &S::admitted)};
  }
};

struct SemanticState {
  static constexpr std::string_view schemaValue = "varn.semantic-state/v1";

  struct BuildInfo {
    std::string sha{};
    std::string version{};
    std::string configuration{};
    friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
    template <class S = BuildInfo>
    static auto jsonFields() {
      return support::FieldTable{support::field("sha", &S::sha), support::field("version", &S::version),
                                 support::field("configuration", &S::configuration)};
    }
  };

  struct Route {
    SemanticRoutePage page = SemanticRoutePage::home;
    std::optional<std::string> conversationIdPrefix{};
    friend bool operator==(const Route&, const Route&) = default;
    template <class S = Route>
    static auto jsonFields() {
      return support::FieldTable{support::field("page", &S::page),
                                 support::field("conversationIdPrefix", &S::conversationIdPrefix)};
    }
  };

  struct Banner {
    std::string kind{};
    std::optional<std::string> typedKey{};
    friend bool operator==(const Banner&, const Banner&) = default;
    template <class S = Banner>
    static auto jsonFields() {
      return support::FieldTable{support::field("kind", &S::kind), support::field("typedKey", &S::typedKey)};
    }
  };

  // One conversation on the home list; the two ids are spelled with "ID".
  struct HomeVisibilityRow {
    std::string hostID{};
    std::string agentID{};
    std::optional<std::string> hiddenReason{};
    friend bool operator==(const HomeVisibilityRow&, const HomeVisibilityRow&) = default;
    template <class S = HomeVisibilityRow>
    static auto jsonFields() {
      return support::FieldTable{support::field("hostID", &S::hostID), support::field("agentID", &S::agentID),
                                 support::field("hiddenReason", &S::hiddenReason)};
    }
  };

  struct HostFace {
    std::string idPrefix{};
    std::string name{};
    SemanticHostState state = SemanticHostState::idle;
    std::optional<SemanticTypedError> typedError{};
    std::int64_t queuedCount = 0;
    friend bool operator==(const HostFace&, const HostFace&) = default;
    template <class S = HostFace>
    static auto jsonFields() {
      return support::FieldTable{support::field("idPrefix", &S::idPrefix), support::field("name", &S::name),
                                 support::field("state", &S::state), support::field("typedError", &S::typedError),
                                 support::field("queuedCount", &S::queuedCount)};
    }
  };

  struct Conversation {
    std::string idPrefix{};
    std::string hostIdPrefix{};
    std::optional<std::string> title{};
    std::int64_t messageCount = 0;
    std::int64_t unreadCount = 0;
    std::optional<ConversationControl> control{};
    std::optional<std::int64_t> queuedFailedCount{};  // absent and 0 differ
    friend bool operator==(const Conversation&, const Conversation&) = default;
    template <class S = Conversation>
    static auto jsonFields() {
      return support::FieldTable{support::field("idPrefix", &S::idPrefix),
                                 support::field("hostIdPrefix", &S::hostIdPrefix),
                                 support::field("title", &S::title),
                                 support::field("messageCount", &S::messageCount),
                                 support::field("unreadCount", &S::unreadCount),
                                 support::field("control", &S::control),
                                 support::field("queuedFailedCount", &S::queuedFailedCount)};
    }
  };

  struct Composer {
    bool draftPresent = false;
    std::int64_t queueCount = 0;
    friend bool operator==(const Composer&, const Composer&) = default;
    template <class S = Composer>
    static auto jsonFields() {
      return support::FieldTable{support::field("draftPresent", &S::draftPresent),
                                 support::field("queueCount", &S::queueCount)};
    }
  };

  // The new-thread sheet; every field is optional, so {} is a face.
  struct NewThreadFace {
    struct BranchSelector {
      enum class Status { loading, ready, error, disabled };
      VARN_ENUM_NAMES_IN_CLASS(Status, loading, ready, error, disabled)

      Status status = Status::loading;
      std::int64_t occupiedCount = 0;            // branches already checked out by a worktree
      std::optional<std::int64_t> branchCount{};  // absent and 0 differ
      friend bool operator==(const BranchSelector&, const BranchSelector&) = default;
      template <class S = BranchSelector>
      static auto jsonFields() {
        return support::FieldTable{support::field("status", &S::status),
                                   support::field("occupiedCount", &S::occupiedCount),
                                   support::field("branchCount", &S::branchCount)};
      }
    };
    struct CreationPhase {
      enum class Phase { idle, creating, failed, unknown };
      VARN_ENUM_NAMES_IN_CLASS(Phase, idle, creating, failed, unknown)

      Phase phase = Phase::idle;
      std::optional<std::string> code{};  // such as why a creation failed
      friend bool operator==(const CreationPhase&, const CreationPhase&) = default;
      template <class S = CreationPhase>
      static auto jsonFields() {
        return support::FieldTable{support::field("phase", &S::phase), support::field("code", &S::code)};
      }
    };

    std::optional<SemanticNewThreadMode> mode{};
    std::optional<BranchSelector> branchSelector{};
    std::optional<CreationPhase> creationPhase{};
    std::optional<bool> environmentProgressVisible{};
    std::optional<std::string> creationStage{};
    std::optional<std::vector<std::string>> resumableOperationPrefixes{};  // one per resumable creation, in order
    friend bool operator==(const NewThreadFace&, const NewThreadFace&) = default;
    template <class S = NewThreadFace>
    static auto jsonFields() {
      return support::FieldTable{support::field("mode", &S::mode),
                                 support::field("branchSelector", &S::branchSelector),
                                 support::field("creationPhase", &S::creationPhase),
                                 support::field("environmentProgressVisible", &S::environmentProgressVisible),
                                 support::field("creationStage", &S::creationStage),
                                 support::field("resumableOperationPrefixes", &S::resumableOperationPrefixes)};
    }
  };

  struct SemanticTerminalTab {
    std::string sessionIdPrefix{};
    std::string kind{};
    std::string status{};
    std::optional<std::string> mutedReason{};  // absent and "" differ
    friend bool operator==(const SemanticTerminalTab&, const SemanticTerminalTab&) = default;
    template <class S = SemanticTerminalTab>
    static auto jsonFields() {
      return support::FieldTable{support::field("sessionIdPrefix", &S::sessionIdPrefix),
                                 support::field("kind", &S::kind), support::field("status", &S::status),
                                 support::field("mutedReason", &S::mutedReason)};
    }
  };

  struct SemanticHerdrPane {
    std::string sessionIdPrefix{};
    std::string paneIdPrefix{};
    std::string hostIdPrefix{};
    std::string title{};
    std::string status{};
    friend bool operator==(const SemanticHerdrPane&, const SemanticHerdrPane&) = default;
    template <class S = SemanticHerdrPane>
    static auto jsonFields() {
      return support::FieldTable{support::field("sessionIdPrefix", &S::sessionIdPrefix),
                                 support::field("paneIdPrefix", &S::paneIdPrefix),
                                 support::field("hostIdPrefix", &S::hostIdPrefix),
                                 support::field("title", &S::title), support::field("status", &S::status)};
    }
  };

  std::string schema{schemaValue};  // kept as read; a new document always carries schemaValue
  support::Date capturedAt{};
  BuildInfo build{};
  Route route{};
  std::vector<HostFace> hosts{};
  std::optional<Banner> banner{};
  std::vector<Conversation> conversations{};
  Composer composer{};
  std::optional<std::string> bootError{};
  std::optional<std::vector<SemanticTerminalTab>> terminal{};
  std::optional<std::vector<SemanticHerdrPane>> herdrPanes{};
  std::optional<NewThreadFace> newThread{};
  std::optional<SemanticConsoleFacet> console{};
  std::optional<FeatureAdmissionFace> features{};
  std::optional<std::vector<HomeVisibilityRow>> homeVisibility{};

  friend bool operator==(const SemanticState&, const SemanticState&) = default;
  template <class S = SemanticState>
  static auto jsonFields() {
    return support::FieldTable{support::field("schema", &S::schema),
                               support::field("capturedAt", &S::capturedAt),
                               support::field("build", &S::build),
                               support::field("route", &S::route),
                               support::field("hosts", &S::hosts),
                               support::field("banner", &S::banner),
                               support::field("conversations", &S::conversations),
                               support::field("composer", &S::composer),
                               support::field("bootError", &S::bootError),
                               support::field("terminal", &S::terminal),
                               support::field("herdrPanes", &S::herdrPanes),
                               support::field("newThread", &S::newThread),
                               support::field("console", &S::console),
                               support::field("features", &S::features),
                               support::field("homeVisibility", &S::homeVisibility)};
  }

  // Throws `Error(JsonWriteError)` only for a date outside the text form's range.
  std::string wireJSON() const;
  // Throws `support::DecodeError` for text that is not a semantic state.
  static SemanticState fromWireJSON(std::string_view text);

  // Each id cut to its shortest leading part of at least 12 characters
  // (grapheme clusters) that no other id of the list begins with; ids equal
  // to it as text do not count against it. An id of 12 characters or fewer
  // comes back whole, and so does one that another, longer id begins with.
  static std::vector<std::string> uniqueOperationPrefixes(const std::vector<std::string>& ids);
};

VARN_DECLARE_JSON(SemanticState)

}  // namespace varn::observability
