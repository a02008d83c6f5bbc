#pragma once
// Internal: how the request server reads a body into a case of `KivRequest`
// or `KivSubscription`. Both are decoded by one fold over the cases of the
// variant: each case names the methods it serves and how its record is read
// (`KivCase<Case>`), and `decodeByMethod` takes the first case that serves
// the body's "method". A case with a `kMethod` of its own is read as its
// record; any other case says how it is read below. A case that neither
// names a method nor says how it is read does not compile, so a new request
// or subscription is decoded once it is in its variant, never forgotten.
//
// For the session's .cpp files and the compile checks only: it pulls in the
// JSON codec.

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "peer-listener/kiv_request.h"
#include "peer-listener/kiv_subscription.h"
#include "support/json_codec.h"

namespace varn::peer_listener::kiv_decoding {

// A body as the fold hands it to a case: its bytes and its JSON, parsed once.
struct Body {
  support::ByteView bytes;
  const support::Json& json;
};

template <class Case>
concept NamesItsMethod = requires {
  { Case::kMethod } -> std::convertible_to<std::string_view>;
};

// The methods a case serves and how it is read: a record of the peer message
// set by its own `kMethod`.
template <class Case>
struct KivCase {
  static_assert(NamesItsMethod<Case>, "a request case names no method and says not how it is read");
  static constexpr std::array<std::string_view, 1> methods{Case::kMethod};
  static Case decode(const Body& body) { return support::decodeJson<Case>(body.json); }
};

// --- unary cases whose methods or reading are their own ---------------------------------------

template <>
struct KivCase<kiv_request::Confirm> {
  static constexpr std::array<std::string_view, 1> methods{PairCommand::confirmMethod};
  static kiv_request::Confirm decode(const Body& body);
};
template <>
struct KivCase<kiv_request::Status> {
  static constexpr std::array<std::string_view, 1> methods{PairCommand::statusMethod};
  static kiv_request::Status decode(const Body& body);
};
template <>
struct KivCase<kiv_request::ServiceTier> {
  static constexpr std::array<std::string_view, 1> methods{peer_protocol::kServiceTierMethod};
  static kiv_request::ServiceTier decode(const Body& body);
};
template <>
struct KivCase<kiv_request::PushControl> {
  static constexpr std::array<std::string_view, 1> methods{peer_protocol::kPushControlMethod};
  static kiv_request::PushControl decode(const Body& body);
};
// An agent's history, or a subagent's through its parent; the method and the
// parent must agree.
template <>
struct KivCase<peer_protocol::TimelineHistoryRequest> {
  static constexpr std::array<std::string_view, 2> methods{peer_protocol::TimelineHistoryRequest::kMethod,
                                                           peer_protocol::TimelineHistoryRequest::subagentMethod};
  static peer_protocol::TimelineHistoryRequest decode(const Body& body);
};
template <>
struct KivCase<peer_protocol::ComposerOptionsRPC> {
  static constexpr std::array<std::string_view, 2> methods{peer_protocol::ComposerOptionsRPC::readMethod,
                                                           peer_protocol::ComposerOptionsRPC::writeMethod};
  static peer_protocol::ComposerOptionsRPC decode(const Body& body);
};
template <>
struct KivCase<peer_protocol::ProjectCreationRequest> {
  static constexpr std::array<std::string_view, 2> methods{peer_protocol::ProjectCreationRequest::kMethod,
                                                           peer_protocol::ProjectCreationRequest::validationMethod};
  static peer_protocol::ProjectCreationRequest decode(const Body& body);
};
// A creation's unary methods; its status stream is a subscription.
template <>
struct KivCase<peer_protocol::SessionCreationRPC> {
  static constexpr std::array<std::string_view, 3> methods{"session.create", "operation.get",
                                                           "session.confirmCreation"};
  static peer_protocol::SessionCreationRPC decode(const Body& body);
};

// --- subscription cases whose reading is their own ----------------------------------------------

template <>
struct KivCase<kiv_subscription::OperationWatch> {
  static constexpr std::array<std::string_view, 1> methods{kiv_subscription::OperationWatch::kMethod};
  static kiv_subscription::OperationWatch decode(const Body& body);
};
template <>
struct KivCase<kiv_subscription::Download> {
  static constexpr std::array<std::string_view, 1> methods{kiv_subscription::Download::kMethod};
  static kiv_subscription::Download decode(const Body& body);
};

// --- the fold ---------------------------------------------------------------------------------

template <class Case>
bool serves(std::string_view method) {
  for (const std::string_view served : KivCase<Case>::methods) {
    if (method == served) return true;
  }
  return false;
}

template <class Variant, std::size_t... I>
std::optional<Variant> decodeFirst(std::string_view method, const Body& body, std::index_sequence<I...>) {
  std::optional<Variant> decoded;
  (void)((serves<std::variant_alternative_t<I, Variant>>(method) &&
          (decoded.emplace(std::in_place_index<I>, KivCase<std::variant_alternative_t<I, Variant>>::decode(body)),
           true)) ||
         ...);
  return decoded;
}

// The first case of `Variant` that serves `method`, read from `body`; none
// when no case serves it.
template <class Variant>
std::optional<Variant> decodeByMethod(std::string_view method, const Body& body) {
  return decodeFirst<Variant>(method, body, std::make_index_sequence<std::variant_size_v<Variant>>{});
}

}  // namespace varn::peer_listener::kiv_decoding
