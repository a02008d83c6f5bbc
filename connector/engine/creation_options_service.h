#pragma once
// `CreationOptionsService` is the one place that asks an ecosystem's
// creation-options resolver: it applies the rules every ecosystem shares
// (opencode is never asked; a model read may name only a directory the gate
// admits) and turns every failure into an `unavailable` payload with a short
// kebab-case reason. The host page cache's option fetches and the lane's
// reads go through it.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "connector/engine/contracts/creation_options.h"
#include "support/task.h"

namespace varn::connector {

struct CreationOptionsService {
  // The resolver of an ecosystem (by raw value), or none.
  std::function<std::shared_ptr<CreationOptionsResolving>(std::string_view eco)> resolver;
  // The directories a model read of an ecosystem may name.
  std::function<std::set<std::string>(std::string_view eco)> directoryGate;

  struct AuthorityAnswer {
    CreationOptionsPayload payload;
    std::optional<CreationOptionsAuthoritySnapshot> authority;
  };

  // The options of an ecosystem: its providers, or one provider's models.
  // Never throws: failures are `unavailable`.
  support::Task<CreationOptionsPayload> options(std::string eco, std::optional<std::string> provider,
                                                std::optional<std::string> directory) const;
  // The same with the resolver's authority snapshot when it gives one.
  support::Task<AuthorityAnswer> authority(std::string eco, std::optional<std::string> provider,
                                           std::optional<std::string> directory,
                                           std::optional<AuthorityAttemptBudget> modelRefreshBudget) const;
  // The rich provider status ("paseo" only); none for other ecosystems and
  // resolvers without it; the source's own errors pass through.
  support::Task<std::optional<ProviderStatusSource>> providerStatus(std::string eco, ProviderStatusIntent intent,
                                                                    AuthorityAttemptBudget budget) const;

  // "rpc-failure" and "timeout" for the two git transport failures,
  // "query-failed" for any other error.
  static std::string unavailableReason(const std::exception_ptr& error);
};

}  // namespace varn::connector
