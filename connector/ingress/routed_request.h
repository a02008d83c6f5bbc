#pragma once
// What routing reads a decrypted data-plane plaintext as, once: a
// `RoutedRequest`, with one case per request kind. The cases are every case
// of the data-plane codec's `DeviceRequest` and the five kinds whose handlers
// read the whole plaintext themselves, because their failure answers are
// their own (git diffs, branch catalogs, git facts reads, creation options
// reads, provider status reads).
//
// Routing (request_routing.cpp) and the deadline answers
// (request_deadlines.cpp) decide about every case in an exhaustive visit, and
// the handler table (device_request_handlers.h) about every case routing hands
// it: a new request kind does not compile until each of them has decided.

#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "connector/model/device_request.h"
#include "support/bytes.h"
#include "support/json_fwd.h"

namespace varn::connector {

// A git diff request ("gitDiffRequest"), read by its handler.
struct GitDiffPlaintext {
  static constexpr std::string_view kind = "gitDiffRequest";
  support::Bytes payload;
};
// A branch catalog request ("gitBranchCatalogRequest"), read by its handler.
struct GitBranchCatalogPlaintext {
  static constexpr std::string_view kind = "gitBranchCatalogRequest";
  support::Bytes payload;
};
// A git facts read ("gitFacts"), read by its handler.
struct GitFactsPlaintext {
  static constexpr std::string_view kind = "gitFacts";
  support::Bytes payload;
};
// A creation options read ("creationOptions"), read by its handler.
struct CreationOptionsPlaintext {
  static constexpr std::string_view kind = "creationOptions";
  support::Bytes payload;
};
// A provider status read ("providerStatus"), read by its handler.
struct ProviderStatusPlaintext {
  static constexpr std::string_view kind = "providerStatus";
  support::Bytes payload;
};

namespace routed_request_detail {
template <class Variant, class... More>
struct Joined;
template <class... Cases, class... More>
struct Joined<std::variant<Cases...>, More...> {
  using type = std::variant<Cases..., More...>;
};
}  // namespace routed_request_detail

using RoutedRequest =
    routed_request_detail::Joined<DataPlaneCodec::DeviceRequest, GitDiffPlaintext, GitBranchCatalogPlaintext,
                                  GitFactsPlaintext, CreationOptionsPlaintext, ProviderStatusPlaintext>::type;

// How a plaintext reads: a request, a plan-mode request that is not valid
// (dropped without a record), or nothing the codec decodes (a bad frame).
struct RoutedRead {
  enum class Refusal { none, invalidPlanMode, undecodable };
  std::optional<RoutedRequest> request;
  Refusal refusal = Refusal::none;
  bool decodedByCodec = false;  // the data-plane codec decoded it (not read by "kind" alone)
};

// Reads a plaintext by its "kind": the five plaintext kinds by the kind
// alone, "paseoPlanMode" by its own wire (valid only), anything else by the
// data-plane codec. `document` is the plaintext parsed when the caller has it
// (else the plaintext is parsed here). Never throws.
RoutedRead readRoutedRequest(const support::Json* document, support::ByteView plaintext);

// The common command frame (a "sendMessage" envelope of the usual shape, see
// ingress/frame_document.h) read in one pass into the request the codec
// decodes it to; none for any other plaintext, which is parsed and read by
// readRoutedRequest instead. Made in its shared block, which the ingress
// carries to routing.
std::shared_ptr<DataPlaneCodec::request::Command> readCommandFrame(support::ByteView plaintext);

}  // namespace varn::connector
