#include "connector/requests/git_requests.h"

#include <set>
#include <utility>

#include "connector/engine/contracts/host_page_cache.h"
#include "connector/engine/creation_bindings.h"
#include "connector/engine/engine_service.h"
#include "connector/ingress/response_send.h"
#include "connector/requests/requests_internal.h"
#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_replies.h"
#include "crypto/key_agreement.h"
#include "git/git_branch_checks.h"
#include "git/local_git_executor.h"
#include "support/enum_names.h"
#include "support/json_codec.h"
#include "support/real_path.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;

void GitRequests::refuse(std::string message, const support::Uuid& connID) const {
  replies_.countBadFrame();
  log_.log(LogLevel::warning, "relay.data", std::move(message), "badFrame", {}, connID.text());
}

std::optional<std::string> GitRequests::admittedDirectory(Ecosystem eco, const std::string& directory) const {
  const std::string wanted = support::canonicalPath(directory);
  if (wanted.empty() || wanted.front() != '/') return std::nullopt;
  const std::optional<DirectoryGate> gate = creation_.directoryGate(eco);
  std::set<std::string> known;
  if (gate) known = (*gate)();
  if (const std::shared_ptr<HostPageCache>& cache = cache_) {
    if (auto snapshot = cache->directorySnapshot(std::string(support::rawValue(eco)))) {
      known.insert(snapshot->directories.begin(), snapshot->directories.end());
    }
  }
  for (const std::string& candidate : known) {
    if (candidate == directory || support::canonicalPath(candidate) == wanted) return wanted;
  }
  return std::nullopt;
}

support::Task<void> GitRequests::handleGitDiffRequest(RequestContext context, support::Bytes payload) const {
  const support::Uuid connID = context.connID;
  const std::optional<DataPlaneCodec::GitDiffRequest> request =
      support::tryDecode([&] { return DataPlaneCodec::decodeGitDiffRequest(payload); });
  if (!request) {
    refuse("gitDiffRequest decode failed", connID);
    co_return;
  }
  support::Bytes reply;
  try {
    reply = DataPlaneCodec::encodeGitDiffFailure(DataPlaneCodec::GitDiffFailureCode::unavailable, request->operationID,
                                                 request->eco);
  } catch (...) {
    replies_.recordEncodeFailure(connID, support::rawValue(request->eco),
                                 requests_detail::errorDescription(std::current_exception()));
    co_return;
  }
  replies_.sendResponse(context.binding, connID, std::move(reply));
}

support::Task<void> GitRequests::handleGitBranchCatalogRequest(RequestContext context,
                                                               support::Bytes payload) const {
  const support::Uuid connID = context.connID;
  const std::optional<DataPlaneCodec::GitBranchCatalogRequest> request =
      support::tryDecode([&] { return DataPlaneCodec::decodeGitBranchCatalogRequest(payload); });
  if (!request) {
    refuse("gitBranchCatalogRequest decode failed", connID);
    co_return;
  }
  std::optional<std::string> directory;
  if (git::GitBranchCatalogQuery::acceptsDirectory(request->directory)) {
    directory = admittedDirectory(request->eco, request->directory);
  }
  std::optional<git::GitBranchCatalogQuery::Outcome> outcome;
  if (directory) {
    const git::LocalGitExecutor executor(std::string(git::LocalGitExecutor::defaultGitExecutable), {*directory},
                                         clock_);
    outcome = co_await git::GitBranchCatalogQuery::load(*directory, executor);
  }
  support::Bytes reply;
  try {
    using Code = DataPlaneCodec::GitBranchCatalogFailureCode;
    if (!outcome) {
      reply = DataPlaneCodec::encodeGitBranchCatalogFailure(Code::unavailable, request->operationID, request->eco);
    } else if (const auto* facts = std::get_if<git::GitBranchCatalogQuery::Facts>(&*outcome)) {
      reply = DataPlaneCodec::encodeGitBranchCatalog(*facts, request->operationID, request->eco);
    } else {
      const bool timedOut = std::get<git::GitBranchCatalogQuery::LoadFailure>(*outcome) ==
                            git::GitBranchCatalogQuery::LoadFailure::timeout;
      reply = DataPlaneCodec::encodeGitBranchCatalogFailure(timedOut ? Code::timeout : Code::rpcFailure,
                                                            request->operationID, request->eco);
    }
  } catch (...) {
    replies_.recordEncodeFailure(connID, support::rawValue(request->eco),
                                 requests_detail::errorDescription(std::current_exception()));
    co_return;
  }
  replies_.sendResponse(context.binding, connID, std::move(reply));
}

}  // namespace varn::connector
