#include "connector/engine/creation_options_service.h"

#include "git/git_command.h"
#include "support/error.h"

namespace varn::connector {

namespace {

using creation_options_payload::Options;
using creation_options_payload::Unavailable;

constexpr std::string_view opencodeRawValue = "opencode";

// The gate refuses a named directory it does not list exactly.
bool outsideGate(const CreationOptionsService& service, std::string_view eco,
                 const std::optional<std::string>& directory) {
  if (!directory) return false;
  const std::set<std::string> allowed = service.directoryGate ? service.directoryGate(eco) : std::set<std::string>{};
  return allowed.find(*directory) == allowed.end();
}

}  // namespace

support::Task<CreationOptionsPayload> CreationOptionsService::options(std::string eco,
                                                                      std::optional<std::string> provider,
                                                                      std::optional<std::string> directory) const {
  if (eco == opencodeRawValue) co_return Unavailable{"opencode-deferred"};
  auto resolving = resolver ? resolver(eco) : nullptr;
  if (!resolving) co_return Unavailable{"no-creation-options-source"};
  if (provider && outsideGate(*this, eco, directory)) co_return Unavailable{"directory-not-in-catalog"};
  std::exception_ptr failure;
  try {
    if (!provider) co_return Options{co_await resolving->providers()};
    co_return Options{co_await resolving->models(*provider, directory)};
  } catch (...) {
    failure = std::current_exception();
  }
  if (support::isCancellation(failure)) std::rethrow_exception(failure);
  co_return Unavailable{unavailableReason(failure)};
}

support::Task<CreationOptionsService::AuthorityAnswer> CreationOptionsService::authority(
    std::string eco, std::optional<std::string> provider, std::optional<std::string> directory,
    std::optional<AuthorityAttemptBudget> modelRefreshBudget) const {
  if (eco == opencodeRawValue) co_return AuthorityAnswer{Unavailable{"opencode-deferred"}, std::nullopt};
  auto resolving = resolver ? resolver(eco) : nullptr;
  if (!resolving) co_return AuthorityAnswer{Unavailable{"no-creation-options-source"}, std::nullopt};
  if (provider && outsideGate(*this, eco, directory)) {
    co_return AuthorityAnswer{Unavailable{"directory-not-in-catalog"}, std::nullopt};
  }
  auto* authoritative = dynamic_cast<CreationOptionsAuthorityResolving*>(resolving.get());
  if (!authoritative) {
    CreationOptionsPayload payload = co_await options(eco, provider, directory);
    co_return AuthorityAnswer{std::move(payload), std::nullopt};
  }
  std::exception_ptr failure;
  try {
    std::optional<CreationOptionsAuthoritySnapshot> snapshot;
    if (!provider) {
      snapshot = co_await authoritative->providerAuthority();
    } else if (auto* scoped = dynamic_cast<ScopedModelRefreshResolving*>(resolving.get());
               scoped && directory && modelRefreshBudget) {
      snapshot = co_await scoped->refreshModelAuthority(*provider, *directory, *modelRefreshBudget);
    } else {
      snapshot = co_await authoritative->modelAuthority(*provider, directory);
    }
    co_return AuthorityAnswer{Options{snapshot->rows}, std::move(snapshot)};
  } catch (...) {
    failure = std::current_exception();
  }
  if (support::isCancellation(failure)) std::rethrow_exception(failure);
  co_return AuthorityAnswer{Unavailable{unavailableReason(failure)}, std::nullopt};
}

support::Task<std::optional<ProviderStatusSource>> CreationOptionsService::providerStatus(
    std::string eco, ProviderStatusIntent intent, AuthorityAttemptBudget budget) const {
  if (eco != "paseo") co_return std::nullopt;
  auto resolving = resolver ? resolver(eco) : nullptr;
  auto* status = dynamic_cast<ProviderStatusResolving*>(resolving.get());
  if (!status) co_return std::nullopt;
  co_return co_await status->providerStatus(intent, std::move(budget));
}

std::string CreationOptionsService::unavailableReason(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const support::Error& e) {
    if (e.is(git::GitTransportFailure::rpcFailure)) return "rpc-failure";
    if (e.is(git::GitTransportFailure::timeout)) return "timeout";
  } catch (...) {
    // Any other error: the query failed.
  }
  return "query-failed";
}

}  // namespace varn::connector
