#include "connector/requests/paseo_plan_modes.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "connector/engine/bridge_registry.h"
#include "connector/engine/bridge_tunnel.h"
#include "connector/engine/engine_service.h"
#include "connector/engine/host_bridging.h"
#include "connector/pairing/pairing_book.h"
#include "connector/requests/paseo_plan_writes.h"
#include "domain/composer_menus.h"
#include "domain/host_protocols.h"
#include "domain/paseo_plan_exit.h"
#include "domain/plan_mode.h"
#include "domain/thread_control_state.h"
#include "domain/tolm_snapshot.h"
#include "store/tolm_store.h"
#include "support/enum_names.h"
#include "support/utf8.h"

namespace varn::connector {

namespace {

namespace wire = domain::PaseoPlanModeWire;
using Outcome = wire::Outcome;

constexpr std::size_t kNoticeBytes = 2040;
constexpr std::size_t kMaximumUnconfirmedThreads = 32;
constexpr auto kConfirmationWindow = std::chrono::seconds(2);
constexpr auto kConfirmationPoll = std::chrono::milliseconds(100);
constexpr std::string_view kPlanID = "plan";

domain::ApprovalMode syntheticPlanMode() {
  domain::ApprovalMode mode;
  mode.id = std::string(kPlanID);
  mode.label = "Plan";
  mode.colorTier = domain::ApprovalColorTier::planning;
  mode.isUnattended = false;
  return mode;
}

wire::Mode wireMode(const domain::ApprovalMode& mode) {
  return wire::Mode{mode.id, mode.label, mode.detail, std::string(support::rawValue(mode.colorTier)),
                    mode.isUnattended};
}

bool offers(const std::vector<domain::ApprovalMode>& modes, const std::string& id) {
  return std::any_of(modes.begin(), modes.end(), [&](const domain::ApprovalMode& m) { return m.id == id; });
}

std::vector<domain::ApprovalMode> without(std::vector<domain::ApprovalMode> modes, const std::string& id) {
  std::erase_if(modes, [&](const domain::ApprovalMode& m) { return m.id == id; });
  return modes;
}

// The bridge's text, first 2040 bytes only; a split character at the cut
// turns into U+FFFD.
std::string noticeOf(const std::string& text) {
  return support::sanitizeUtf8(std::string_view(text).substr(0, std::min(text.size(), kNoticeBytes)));
}

}  // namespace

support::Task<wire::Response> PaseoPlanModes::paseoPlanModeResponse(wire::Request request, Admitted admitted,
                                                                    Authorized authorized, bool approvalOnly) const {
  const Faces& core = engine_;
  if (!authorized) authorized = [] { return true; };
  const auto cancellation = co_await support::cancellationState;
  // `body(SessionSection&)` in the section the write is admitted in.
  const auto inAdmission = [&](auto&& body) {
    return admitted.connID ? core.sessions.withSession(*admitted.connID, admitted.generation, body)
                           : core.sessions.withEngine(body);
  };
  const auto isAdmitted = [&] { return inAdmission([&](SessionSection& section) { return admitted.holds(section); }); };

  if (!request.isValid() || !authorized() || !isAdmitted()) co_return wire::Response(request, Outcome::unsupported);

  // The bridge, its tunnel and the mode source, compared by identity later.
  const std::shared_ptr<HostBridging> bridge = core.bridges.bridge(Ecosystem::paseo);
  const auto planBridge = std::dynamic_pointer_cast<PaseoPlanModeBridging>(bridge);
  const std::shared_ptr<BridgeTunnel> tunnel = planBridge ? planBridge->paseoPlanModeTunnel() : nullptr;
  const std::shared_ptr<domain::SessionApprovalSource> source = tunnel ? tunnel->paseoPlanModeSource() : nullptr;
  if (!source) co_return wire::Response(request, Outcome::unsupported);

  const auto stillCurrent = [&]() -> bool {
    if (support::isCancelled(cancellation) || !authorized() || !isAdmitted()) return false;
    const std::shared_ptr<HostBridging> nowBridge = core.bridges.bridge(Ecosystem::paseo);
    if (nowBridge != bridge) return false;
    const auto nowPlanBridge = std::dynamic_pointer_cast<PaseoPlanModeBridging>(nowBridge);
    if (!nowPlanBridge) return false;
    const std::shared_ptr<BridgeTunnel> nowTunnel = nowPlanBridge->paseoPlanModeTunnel();
    return nowTunnel == tunnel && nowTunnel->paseoPlanModeSource() != nullptr;
  };
  const std::string agentID = request.agentID;
  const bool isWrite = request.modeID.has_value();

  PaseoPlanWrites& writes = writes_;
  const std::optional<std::string> unconfirmed =
      writes.with([&](PaseoPlanWriteState& state) -> std::optional<std::string> {
        if (state.writeTunnel.lock() != tunnel) return std::nullopt;
        const auto it = state.unconfirmedModes.find(agentID);
        if (it == state.unconfirmedModes.end()) return std::nullopt;
        return it->second;
      });

  // A source that fails while the modes are settled leaves nothing to answer with.
  const auto unsupported = [&] { return wire::Response(request, Outcome::unsupported); };
  std::vector<domain::ApprovalMode> listed;
  bool failed = false;
  try {
    listed = co_await source->approvalModes(agentID);
  } catch (...) {
    failed = true;
  }
  if (failed) co_return unsupported();
  const std::optional<domain::ApprovalMode> planEntry = domain::PlanModeReducer::planEntry(listed);
  const auto dodiv = std::dynamic_pointer_cast<domain::PaseoDodivPlanModeSource>(source);
  const bool dodivPath = !planEntry && dodiv && (isWrite || !approvalOnly);
  std::optional<domain::PaseoDodivPlanState> planState;
  if (dodivPath) {
    try {
      planState = co_await dodiv->dodivPlanMode(agentID);
    } catch (...) {
      failed = true;
    }
    if (failed) co_return unsupported();
    if (!planState) planState = domain::PaseoDodivPlanState{};  // no approval mode, switch off
  }
  // The plan state names its approval mode unless that text is empty.
  const bool underlying = dodivPath && !planState->approvalModeID.empty();
  if (dodivPath && approvalOnly && underlying && planState->enabled) {
    co_return wire::Response(request, Outcome::rejected);
  }

  // The offered modes and the plan identity.
  std::vector<domain::ApprovalMode> offered;
  std::optional<std::string> planIdentity;
  if (underlying) {
    planIdentity = std::string(kPlanID);
    if (approvalOnly) {
      offered = without(domain::ComposerMenus::approvalModes(listed), std::string(kPlanID));
    } else {
      offered = listed;
      offered.push_back(syntheticPlanMode());
    }
  } else if (dodivPath) {
    offered = approvalOnly ? domain::ComposerMenus::approvalModes(listed) : listed;
  } else {
    if (planEntry) planIdentity = planEntry->id;
    offered = approvalOnly ? domain::ComposerMenus::approvalModes(listed) : listed;
    if (approvalOnly && planIdentity) offered = without(std::move(offered), *planIdentity);
  }

  std::optional<std::string> sourceCurrent;
  try {
    sourceCurrent = co_await source->currentApprovalModeID(agentID);
  } catch (...) {
    failed = true;
  }
  if (failed) co_return unsupported();
  std::optional<std::string> current = sourceCurrent;
  if (underlying) current = planState->enabled ? std::string(kPlanID) : planState->approvalModeID;

  if (!stillCurrent()) co_return unsupported();
  if (!current || !offers(offered, *current)) co_return unsupported();
  if (!approvalOnly && !planIdentity) co_return unsupported();

  if (!isWrite) {
    std::optional<std::string> defaultMode;
    try {
      defaultMode = co_await source->defaultApprovalModeID(agentID);
    } catch (...) {
      failed = true;
    }
    if (failed) co_return unsupported();
    if (underlying) defaultMode = planState->approvalModeID;
    if (defaultMode && !offers(offered, *defaultMode)) defaultMode.reset();
    if (!stillCurrent()) co_return unsupported();
    if (unconfirmed && *unconfirmed == *current) {
      writes.with([&](PaseoPlanWriteState& state) {
        if (state.writeTunnel.lock() != tunnel) return;
        const auto it = state.unconfirmedModes.find(agentID);
        if (it != state.unconfirmedModes.end() && it->second == *current) state.unconfirmedModes.erase(it);
      });
    }
    std::vector<wire::Mode> modes;
    for (const domain::ApprovalMode& mode : offered) modes.push_back(wireMode(mode));
    wire::Response snapshot(request, Outcome::snapshot, std::move(modes), current, defaultMode, std::nullopt,
                            underlying ? std::optional<std::string>(planState->approvalModeID) : std::nullopt);
    if (!snapshot.isValid()) co_return unsupported();
    co_return snapshot;
  }

  // --- a write ---
  const std::string modeID = *request.modeID;
  std::optional<domain::AgentSummary> summary;
  std::optional<domain::ThreadControlState> control;
  std::optional<std::string> fresh;
  bool readFailed = false;
  try {
    const std::shared_ptr<store::TolmStore> store = tunnel->timelineStore();
    if (store) {
      const domain::TolmSnapshot snapshot = co_await store->snapshot();
      for (const domain::AgentSummary& agent : snapshot.agents) {
        if (agent.id == agentID) {
          summary = agent;
          break;
        }
      }
      const auto controls = co_await store->controls();
      const auto it = controls.find(agentID);
      if (it != controls.end()) control = it->second;
    }
    const std::optional<std::string> again = co_await source->currentApprovalModeID(agentID);
    fresh = again;
  } catch (...) {
    readFailed = true;
  }
  const auto rejected = [&] { return wire::Response(request, Outcome::rejected); };
  if (readFailed || !stillCurrent()) co_return rejected();
  if (!summary || !(summary->status == domain::AgentStatus::idle || summary->status == domain::AgentStatus::blocked ||
                    summary->status == domain::AgentStatus::done)) {
    co_return rejected();
  }
  if (control && control->activeTurnIDs && !control->activeTurnIDs->empty()) co_return rejected();
  const std::optional<std::string> settled = underlying ? std::optional<std::string>(planState->approvalModeID)
                                                        : sourceCurrent;
  if (!fresh || fresh != settled) co_return rejected();
  if (!request.expectedModeID || *request.expectedModeID != *current) co_return rejected();
  if (!offers(offered, modeID)) co_return rejected();
  if (underlying && planState->enabled && modeID != planState->approvalModeID) co_return rejected();
  if (!approvalOnly && (!planIdentity || ((*current == *planIdentity) == (modeID == *planIdentity)))) {
    co_return rejected();
  }

  // Claim the one mode-change slot.
  const support::Uuid requestID = request.requestID;
  // Admitted and claimed in one step: the writes' lock inside the state lock,
  // in their ranks' order.
  const bool claimed = inAdmission([&](SessionSection& section) {
    if (support::isCancelled(cancellation) || !admitted.holds(section)) return false;
    return writes.with([&](PaseoPlanWriteState& state) {
      if (state.mutationInFlight) return false;
      if (state.writeTunnel.lock() != tunnel) {
        state.writeTunnel = tunnel;
        state.unconfirmedModes.clear();
      }
      const auto it = state.unconfirmedModes.find(agentID);
      if (it != state.unconfirmedModes.end() && it->second != *current) return false;
      if (it == state.unconfirmedModes.end() && state.unconfirmedModes.size() >= kMaximumUnconfirmedThreads) {
        return false;
      }
      state.unconfirmedModes[agentID] = modeID;
      state.mutationInFlight = requestID;
      return true;
    });
  });
  if (!claimed) co_return rejected();

  bool issued = false;
  const auto dropUnconfirmed = [&](PaseoPlanWriteState& state) {
    if (state.writeTunnel.lock() == tunnel) state.unconfirmedModes.erase(agentID);
  };
  wire::Response response(request, Outcome::unknown);
  std::exception_ptr cancelled;
  try {
    if (stillCurrent()) {
      issued = true;
      std::optional<domain::ApprovalApplyOutcome> result;
      bool threw = false;
      const bool viaPlanSwitch = !approvalOnly && underlying;
      try {
        if (viaPlanSwitch) {
          const auto dodiv = std::dynamic_pointer_cast<domain::PaseoDodivPlanModeSource>(source);
          const bool enable = modeID == kPlanID;
          const domain::PaseoDodivPlanState expected = *planState;
          domain::AuthorizationCheck check = stillCurrent;
          result = co_await dodiv->setDodivPlanMode(agentID, enable, expected, check);
        } else {
          std::string target = modeID;
          result = co_await source->applyApprovalMode(agentID, target);
        }
      } catch (...) {
        if (support::isCancellation(std::current_exception())) throw;
        threw = true;
      }
      if (!threw) {
        const bool accepted = std::holds_alternative<domain::ApprovalApplyAccepted>(*result);
        if (!accepted) writes.with(dropUnconfirmed);
        if (stillCurrent()) {
          if (const auto* notice = std::get_if<domain::ApprovalApplyAcceptedNotice>(&*result)) {
            response = wire::Response(request, Outcome::acceptedNotice, std::nullopt, std::nullopt, std::nullopt,
                                      noticeOf(notice->message));
          } else if (!accepted) {
            response = rejected();
          } else if (viaPlanSwitch) {
            response = wire::Response(request, Outcome::accepted);
          } else {
            // Confirm: the bridge must show the mode within the window.
            const support::Instant deadline = core.log.clock().monotonicNow() + kConfirmationWindow;
            while (true) {
              if (!stillCurrent()) break;
              const std::optional<std::string> shown = co_await source->currentApprovalModeID(agentID);
              if (shown == modeID) {
                response = wire::Response(request, Outcome::accepted);
                break;
              }
              if (core.log.clock().monotonicNow() >= deadline) break;
              co_await core.log.clock().sleep(kConfirmationPoll);
            }
          }
        }
      }
    }
  } catch (...) {
    // An interrupted wait or a failing read leaves the result unknown; a
    // cancellation ends with the same release.
    if (support::isCancellation(std::current_exception())) cancelled = std::current_exception();
  }
  writes.with([&](PaseoPlanWriteState& state) {
    if (state.mutationInFlight == requestID) state.mutationInFlight.reset();
    if (!issued) dropUnconfirmed(state);
  });
  co_return response;
}

support::Task<wire::Response> PaseoPlanModes::paseoPlanHTTPResponse(wire::Request request, std::string device,
                                                                    bool approvalOnly, Authorized authorized) const {
  // The device's authorization as it stands now (the book's lock inside the
  // state lock, in their ranks' order), with Paseo switched on.
  if (!book_) throw std::logic_error("plan modes of the HTTPS road need the pairing book");
  PairingBook& book = *book_;
  const std::uint64_t epoch = book.authEpoch();
  Admitted admitted{std::nullopt, std::nullopt, [&book, epoch, device = std::move(device)](SessionSection& section) {
                      return !section.refusesHellos() && book.admits(device, epoch) &&
                             section.switchedOn(Ecosystem::paseo);
                    }};
  co_return co_await paseoPlanModeResponse(std::move(request), std::move(admitted), std::move(authorized),
                                           approvalOnly);
}

}  // namespace varn::connector
