/*
 * Derives one row per involved ecosystem from the companion model, maps it to the look and text
 * the list draws, and decides when the list folds into its summary. Rows are worked out again on
 * each read; what the class keeps is the fold's state and its timer. Each model change runs
 * evaluate(), which starts or stops that timer only when the answer to "are all rows done" flips,
 * and then tells the views to read again. The buttons start tasks on the model, whose results
 * return as further changes.
 */
#include "app/windows/eco_flow_status_model.h"

#include "support/task_handle.h"
#include "support/visit.h"
#include "ui/theme/l10n.h"
#include "ui/theme/qt_text.h"

namespace varn::app {

using ui::qs;

bool isInvolved(Ecosystem eco, const CompanionModel& model) {
  return eco == Ecosystem::happy || isDiscovered(model.statuses(), eco);
}

// The model's own flow state wins over the rest, so an ecosystem with such an entry keeps its row
// even when bridging is stored as off. Rows come out in the order of the admitted ecosystems.
std::vector<FlowRow> flowRows(const CompanionModel& model) {
  std::vector<FlowRow> rows;
  for (Ecosystem eco : model.admittedEcosystems()) {
    if (!isInvolved(eco, model)) continue;
    if (auto it = model.flowStates().find(eco); it != model.flowStates().end()) {
      rows.push_back(FlowRow{eco, it->second, true});
      continue;
    }
    // Only a stored false hides the row; an ecosystem without an entry is treated as switched on.
    if (auto it = model.bridgingEnabled().find(eco); it != model.bridgingEnabled().end() && !it->second) continue;
    const bool assembled = model.assembledBridges().contains(eco);
    rows.push_back(FlowRow{eco, assembled ? EcoFlowState{EcoFlowState::Done{}} : EcoFlowState{EcoFlowState::InProgress{}},
                           false});
  }
  return rows;
}

bool allRowsDone(const std::vector<FlowRow>& rows) {
  // An empty list is not done, or the card would fold into a summary of zero agents.
  if (rows.empty()) return false;
  for (const auto& row : rows) {
    if (!std::holds_alternative<EcoFlowState::Done>(row.state.value)) return false;
  }
  return true;
}

// InProgress has two looks: as the model's own entry it means credentials are being fetched, while
// derived from a bridge not yet assembled it shows as connecting.
FlowView flowView(const FlowRow& row, const CompanionModel& model) {
  return std::visit(
      support::Overloaded{
          [](const EcoFlowState::WaitingPhone& w) { return w.online ? FlowView::waitingOnline : FlowView::waitingOffline; },
          [&](const EcoFlowState::InProgress&) {
            return row.fromModel ? FlowView::fetchingCredentials : FlowView::connecting;
          },
          [](const EcoFlowState::Done&) { return FlowView::done; },
          [](const EcoFlowState::Declined&) { return FlowView::declined; },
          [](const EcoFlowState::Disabled&) { return FlowView::disabled; },
          [&](const EcoFlowState::Failed& failed) {
            // An exact comparison, for opencode only.
            return row.eco == Ecosystem::opencode && failed.reason == model.opencodeCredentialRejectedReason()
                       ? FlowView::failedCredentialRejected
                       : FlowView::failed;
          }},
      row.state.value);
}

std::string waitCopy(Ecosystem eco) {
  if (eco == Ecosystem::opencode) return ui::TolmL10n::string("companion.pairing.phase.opencode_password");
  return ui::TolmL10n::string("companion.pairing.phase.waiting_confirm", {std::string(ecosystemDisplayName(eco))});
}

namespace {
const char* flowGlyph(Ecosystem eco) {
  switch (eco) {
    case Ecosystem::happy: return "face.smiling";
    case Ecosystem::paseo: return "puzzlepiece.extension";
    case Ecosystem::herdr: return "terminal";
    case Ecosystem::opencode: return "chevron.left.forwardslash.chevron.right";
  }
  return "";
}

// The key of a view's text, when it has one; the views without one show a
// wait line or a failure's reason instead.
const char* textKey(FlowView view) {
  switch (view) {
    case FlowView::waitingOffline: return "companion.pairing.phone_disconnected";
    case FlowView::fetchingCredentials: return "companion.pairing.fetching_credentials";
    case FlowView::connecting: return "companion.pairing.connecting";
    case FlowView::done: return "companion.common.connected";
    case FlowView::declined: return "companion.pairing.rejected_on_phone";
    case FlowView::disabled: return "companion.common.disabled";
    // A null key matters beyond the text: rows() also reads it as "not muted", so giving one of
    // these views a key would change its look.
    case FlowView::waitingOnline:
    case FlowView::failedCredentialRejected:
    case FlowView::failed: return nullptr;
  }
  return nullptr;
}
}  // namespace

// Shared between the pane and its waiting task. The pane holds the strong reference and the task a
// weak one, so the task can tell that its timer was replaced or that the pane is gone.
struct EcoFlowStatusModel::Timer {
  support::TaskHandle<void> task;
  bool cancelled = false;
};

EcoFlowStatusModel::EcoFlowStatusModel(PaneContext context, QObject* parent)
    : QObject(parent), context_(std::move(context)) {
  connect(&context_.model, &CompanionModel::changed, this, &EcoFlowStatusModel::evaluate);
  evaluate();
}

EcoFlowStatusModel::~EcoFlowStatusModel() {
  // The waiting task captures this, so it has to be stopped here: once the flag is set or the
  // timer is released, it returns before it touches a member.
  if (timer_) {
    timer_->cancelled = true;
    timer_->task.cancel();
  }
}

void EcoFlowStatusModel::evaluate() {
  const bool allDone = allRowsDone(flowRows(context_.model));
  // Restarts on a flip or on the first evaluation, not on each model change. If the rows become
  // done at 0 s and the model changes again at 1 s, the fold still comes at 1.5 s instead of being
  // put off to 2.5 s.
  const bool restart = !evaluated_ || allDone != allDone_;
  evaluated_ = true;
  allDone_ = allDone;
  if (restart) restartCollapseTimer();
  Q_EMIT changed();
}

// The fold: at once unfolded when a row is not done; folded 1.5 s after every
// row became done, unless that changed meanwhile (a cancelled timer writes nothing).
void EcoFlowStatusModel::restartCollapseTimer() {
  // The old timer goes first in both directions, so at most one can still fold the card.
  if (timer_) {
    timer_->cancelled = true;
    timer_->task.cancel();
    timer_.reset();
  }
  if (!allDone_) {
    showsCollapsedSummary_ = false;
    return;
  }
  auto timer = std::make_shared<Timer>();
  // A strong capture would let the task keep alive the very timer that holds its handle, and the
  // lock below would then no longer show that the pane had let go of it.
  std::weak_ptr<Timer> weak = timer;
  support::Clock& clock = context_.clock;
  timer->task = support::spawn(context_.executor, [this, weak, &clock]() -> support::Task<void> {
    const bool reached = co_await clock.reached(kCollapsePause);
    auto self = weak.lock();
    // These checks must come before the writes below, as this may no longer exist when the wait
    // ends.
    if (!reached || !self || self->cancelled) co_return;
    showsCollapsedSummary_ = true;
    Q_EMIT changed();
  });
  timer_ = std::move(timer);
}

// Muted covers the views with a fixed text except done, such as connecting or declined. Both kinds
// of failure carry a reason and no text, but a restart is offered for the plain one alone; a
// rejected credential has its own flag instead.
QVariantList EcoFlowStatusModel::rows() const {
  QVariantList list;
  for (const FlowRow& row : flowRows(context_.model)) {
    const FlowView view = flowView(row, context_.model);
    const char* key = textKey(view);
    std::string text = key ? ui::TolmL10n::string(key) : std::string();
    std::string reason;
    if (view == FlowView::waitingOnline) text = waitCopy(row.eco);
    if (const auto* failed = std::get_if<EcoFlowState::Failed>(&row.state.value)) reason = failed->reason;
    list.push_back(QVariantMap{{"eco", qs(support::rawValue(row.eco))},
                               {"name", qs(ecosystemDisplayName(row.eco))},
                               {"glyph", QString::fromLatin1(flowGlyph(row.eco))},
                               // What the row draws: a shimmering wait, a check, a muted line
                               // or a failure with its own actions.
                               {"waiting", view == FlowView::waitingOnline},
                               {"done", view == FlowView::done},
                               {"muted", key != nullptr && view != FlowView::done},
                               {"failed", view == FlowView::failed || view == FlowView::failedCredentialRejected},
                               {"credentialRejected", view == FlowView::failedCredentialRejected},
                               {"restartOffered", view == FlowView::failed},
                               {"text", QString::fromStdString(text)},
                               {"reason", QString::fromStdString(reason)}});
  }
  return list;
}

QString EcoFlowStatusModel::summaryText() const {
  std::int64_t done = 0;
  for (const FlowRow& row : flowRows(context_.model)) {
    if (std::holds_alternative<EcoFlowState::Done>(row.state.value)) ++done;
  }
  return QString::fromStdString(ui::TolmL10n::string("companion.pairing.agents_connected", {done}));
}

QString EcoFlowStatusModel::hostName() const {
  // A missing name and an empty one both fall back to the fixed word. The property is declared
  // CONSTANT, so bindings do not follow a later change of the name.
  const auto name = context_.desktop.hostName();
  return QString::fromStdString(name && !name->empty() ? *name : std::string("Mac"));
}

bool EcoFlowStatusModel::canRequestPhoneAuthorization() const { return context_.model.canRequestPhoneAuthorization(); }

// The steps run in order, each after the one before has finished; if one throws, the later ones
// are skipped. Unlike the other two buttons, this one does not ask whether the phone can be asked
// for authorization.
void EcoFlowStatusModel::retryReconnect() {
  CompanionModel* model = &context_.model;
  support::spawn(context_.executor, [model]() -> support::Task<void> {
    co_await model->refreshEcosystems();
    co_await model->applyEcoLifecycle();
    model->refreshSyncProjections();
  });
}

void EcoFlowStatusModel::reenterPassword() {
  // Checked again at the moment of the call, since the model may have changed after the button was
  // drawn.
  if (!context_.model.canRequestPhoneAuthorization()) return;
  CompanionModel* model = &context_.model;
  support::spawn(context_.executor, [model]() -> support::Task<void> { co_await model->restartOpencodeCredential(); });
}

void EcoFlowStatusModel::restartAuth() {
  if (!context_.model.canRequestPhoneAuthorization()) return;
  CompanionModel* model = &context_.model;
  support::spawn(context_.executor,
                 [model]() -> support::Task<void> { co_await model->evaluateProvisioningConditions(); });
}

}  // namespace varn::app
