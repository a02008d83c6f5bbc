#pragma once
// Session creation and option messages: the choices of the new-thread form
// ("session.creationOptions"), the four steps of a creation operation
// ("session.create", "operation.get", "operation.watch" as a subscription,
// "session.confirmCreation"), a thread's composer options
// ("session.composerOptions" reads, "session.setOptions" writes), its service
// tier ("session.serviceTier") and push control ("push.control").
//
// The byte members carry other subsystems' JSON documents (a thread
// selection, an option request, a push-control request), read by the
// receiving side. `directory` of a creation-options request comes from a
// phone and follows no rule here: the listener checks it against the
// directories it knows before asking anything about it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "peer-protocol/message_json.h"
#include "support/json_fields.h"

namespace varn::peer_protocol {

enum class CreationSelectorKind { providers, models, git, approvalModes };
VARN_ENUM_NAMES(CreationSelectorKind, providers, models, git, approvalModes)

struct CreationSelectorRequest {
  static constexpr std::string_view kMethod = "session.creationOptions";
  std::string method = std::string(kMethod);
  CreationSelectorKind kind = CreationSelectorKind::providers;
  std::string directory;  // untrusted: see the header comment
  std::optional<std::string> provider;

  CreationSelectorRequest() = default;
  CreationSelectorRequest(CreationSelectorKind kind, std::string directory, std::optional<std::string> provider)
      : kind(kind), directory(std::move(directory)), provider(std::move(provider)) {}

  friend bool operator==(const CreationSelectorRequest&, const CreationSelectorRequest&) = default;
  template <class S = CreationSelectorRequest>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method), support::field("kind", &S::kind),
                               support::field("directory", &S::directory), support::field("provider", &S::provider)};
  }
};
VARN_DECLARE_JSON(CreationSelectorRequest)

enum class SessionCreationMethod { create, status, watch, confirm };
constexpr auto varnEnumNames(SessionCreationMethod) {
  return support::makeEnumNames<SessionCreationMethod>("SessionCreationMethod",
                                                       {{SessionCreationMethod::create, "session.create"},
                                                        {SessionCreationMethod::status, "operation.get"},
                                                        {SessionCreationMethod::watch, "operation.watch"},
                                                        {SessionCreationMethod::confirm, "session.confirmCreation"}});
}

struct SessionCreationRPC {
  static constexpr std::size_t maximumOperationIDBytes = 96;
  SessionCreationMethod method = SessionCreationMethod::create;
  std::string operationID;
  std::optional<support::Bytes> selection;  // the JSON of a thread selection
  std::optional<std::string> agentID;

  SessionCreationRPC() = default;
  SessionCreationRPC(SessionCreationMethod method, std::string operationID, std::optional<support::Bytes> selection,
                     std::optional<std::string> agentID)
      : method(method),
        operationID(std::move(operationID)),
        selection(std::move(selection)),
        agentID(std::move(agentID)) {}

  bool isValid() const;

  friend bool operator==(const SessionCreationRPC&, const SessionCreationRPC&) = default;
  template <class S = SessionCreationRPC>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method), support::field("operationID", &S::operationID),
                               support::field("selection", &S::selection), support::field("agentID", &S::agentID)};
  }
};
VARN_DECLARE_JSON(SessionCreationRPC)

enum class ComposerOption { model, reasoningEffort, planExit, approvalMode, planMode };
VARN_ENUM_NAMES(ComposerOption, model, reasoningEffort, planExit, approvalMode, planMode)

struct ComposerOptionsRPC {
  static constexpr std::string_view readMethod = "session.composerOptions";
  static constexpr std::string_view writeMethod = "session.setOptions";
  std::string method = std::string(readMethod);
  ComposerOption option = ComposerOption::model;
  support::Bytes payload;

  ComposerOptionsRPC() = default;
  ComposerOptionsRPC(ComposerOption option, support::Bytes payload, bool isWrite)
      : method(isWrite ? writeMethod : readMethod), option(option), payload(std::move(payload)) {}

  bool isWrite() const { return method == writeMethod; }

  friend bool operator==(const ComposerOptionsRPC&, const ComposerOptionsRPC&) = default;
  template <class S = ComposerOptionsRPC>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method), support::field("option", &S::option),
                               support::field("payload", &S::payload)};
  }
};
VARN_DECLARE_JSON(ComposerOptionsRPC)

// "session.serviceTier" and "push.control": a method and one document.
template <const std::string_view& Method>
struct PayloadRPC {
  static constexpr std::string_view kMethod = Method;
  std::string method = std::string(kMethod);
  support::Bytes payload;

  PayloadRPC() = default;
  explicit PayloadRPC(support::Bytes payload) : payload(std::move(payload)) {}

  friend bool operator==(const PayloadRPC&, const PayloadRPC&) = default;
  template <class Self = PayloadRPC>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &Self::method), support::field("payload", &Self::payload)};
  }
};

inline constexpr std::string_view kServiceTierMethod = "session.serviceTier";
inline constexpr std::string_view kPushControlMethod = "push.control";
using ServiceTierRPC = PayloadRPC<kServiceTierMethod>;
using PushControlRPC = PayloadRPC<kPushControlMethod>;
VARN_DECLARE_JSON(ServiceTierRPC)
VARN_DECLARE_JSON(PushControlRPC)

}  // namespace varn::peer_protocol
