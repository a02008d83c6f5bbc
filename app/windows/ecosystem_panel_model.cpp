/*
 * Builds the ecosystem cards from the companion model and carries out their refresh, bridging
 * switch and download link. For each card, cardInputs() gathers the model's scattered facts into
 * one value, from which the subtitle and the health dot are chosen separately. Nothing of the
 * cards is stored, so the model's changed signal is enough to redraw them; the pane's own state is
 * the refreshing flag and the task started on appearance. Actions run as tasks that hold the
 * model, or the pane weakly, and so can outlast the pane.
 */
#include "app/windows/ecosystem_panel_model.h"

#include <QPointer>

#include "support/task_handle.h"
#include "ui/theme/l10n.h"
#include "ui/theme/qt_text.h"
#include "ui/theme/toast_presenter.h"

namespace varn::app {

using ui::qs;

// A map without an entry for this ecosystem leaves the struct's default in place, so those
// defaults decide how an ecosystem the model has not yet reported on is drawn.
EcosystemCardInputs cardInputs(Ecosystem eco, const CompanionModel& model) {
  EcosystemCardInputs card;
  card.eco = eco;
  card.discovered = isDiscovered(model.statuses(), eco);
  if (auto it = model.caps().find(eco); it != model.caps().end()) card.effective = it->second;
  if (auto it = model.bridgingEnabled().find(eco); it != model.bridgingEnabled().end()) card.intentEnabled = it->second;
  card.pendingRestart = model.pendingRestartBridges().contains(eco);
  card.bridgeAssembled = model.assembledBridges().contains(eco);
  if (const auto* status = firstStatus(model.statuses(), eco)) card.status = *status;
  return card;
}

// The order of the checks is the priority of the messages, from the most basic obstacle to the
// finest. An ecosystem that is switched off and also waits for a restart reads as disabled, and
// the probe's own result is reached only when nothing before it applies.
CardSubtitle cardSubtitle(const EcosystemCardInputs& card, const CompanionModel& model) {
  if (!card.discovered) {
    return {card.eco == Ecosystem::paseo ? "companion.eco.paseo_undetected" : "companion.eco.not_installed"};
  }
  if (!card.intentEnabled) return {"companion.common.disabled"};
  if (card.pendingRestart) return {"companion.eco.enabled_reconnecting"};
  // Needs all three: the ecosystem is opencode, its status asks for authorization, and no
  // credential has been seeded. Once one is seeded, the later checks decide.
  const bool credentialMissing = card.eco == Ecosystem::opencode && isOpenCodeAuthRequired(model.statuses()) &&
                                 !model.openCodeCredentialSeeded();
  if (credentialMissing) return {"companion.eco.needs_password"};
  if (!card.bridgeAssembled) return {"companion.eco.enabled_no_bridge"};
  if (!card.effective) return {"companion.eco.withdrawing"};
  std::optional<std::string> detail;
  if (card.status) {
    if (const auto* installed = std::get_if<connector::DiscoveryState::Installed>(&card.status->state.value)) {
      detail = installed->detail;
    }
  }
  // The true sets probeText, which cards() passes on as subtitleOnOneLine; the fixed messages
  // above leave it at its default.
  return {ecosystem_probe_copy::userFacingKey(detail, card.status ? card.status->healthy : std::nullopt), true};
}

std::string subtitleKey(const EcosystemCardInputs& card, const CompanionModel& model) {
  return cardSubtitle(card, model).key;
}

// The dot speaks of health only where the bridge is in full use; otherwise there is none. Gray
// means in use but with no health reported, which is not the same as no dot.
std::optional<HealthDot> healthDot(const EcosystemCardInputs& card) {
  if (!card.discovered || !card.intentEnabled || !card.bridgeAssembled || !card.effective || card.pendingRestart) {
    return std::nullopt;
  }
  const std::optional<bool> healthy = card.status ? card.status->healthy : std::nullopt;
  if (!healthy) return HealthDot::gray;
  return *healthy ? HealthDot::green : HealthDot::red;
}

namespace ecosystem_probe_copy {
// The detail's prefix outranks health: "auth-required" with healthy true still asks the user to
// sign in. Unknown health reads as active here, although healthDot() shows gray for it.
std::string userFacingKey(const std::optional<std::string>& detail, std::optional<bool> healthy) {
  if (detail && detail->starts_with("auth-required")) return "companion.eco.status.sign_in";
  if (!healthy || *healthy) return "companion.eco.active";
  return "companion.eco.status.unresponsive";
}
std::string userFacing(const std::optional<std::string>& detail, std::optional<bool> healthy) {
  return ui::TolmL10n::string(userFacingKey(detail, healthy));
}
}  // namespace ecosystem_probe_copy

namespace ecosystem_download_links {
std::string_view forEcosystem(Ecosystem eco) {
  switch (eco) {
    case Ecosystem::paseo: return paseo;
    case Ecosystem::herdr: return herdr;
    case Ecosystem::opencode: return opencode;
    // No link for Happy; openDownload() takes the empty view as nothing to open.
    case Ecosystem::happy: return {};
  }
  return {};
}
}  // namespace ecosystem_download_links

namespace {
const char* cardGlyph(Ecosystem eco) {
  switch (eco) {
    case Ecosystem::paseo: return "puzzlepiece.extension";
    case Ecosystem::herdr: return "terminal";
    case Ecosystem::opencode: return "chevron.left.forwardslash.chevron.right";
    case Ecosystem::happy: return "face.smiling";
  }
  return "";
}
}  // namespace

struct EcosystemPanelModel::Tasks {
  std::optional<support::ScopedTask<void>> appearance;
};

EcosystemPanelModel::EcosystemPanelModel(PaneContext context, QObject* parent)
    : QObject(parent), context_(std::move(context)), tasks_(std::make_unique<Tasks>()) {
  connect(&context_.model, &CompanionModel::changed, this, &EcosystemPanelModel::changed);
}

// Defaulted here rather than in the class, because the unique_ptr needs the complete Tasks type to
// destroy it.
EcosystemPanelModel::~EcosystemPanelModel() = default;

QVariantList EcosystemPanelModel::cards() const {
  QVariantList list;
  for (Ecosystem eco : context_.model.ecosystemsShownOnPairingPage()) {
    if (eco == Ecosystem::happy) continue;  // never a card for Happy
    const EcosystemCardInputs card = cardInputs(eco, context_.model);
    // The optional stays usable below without a check: an empty one compares unequal to green and
    // red, so both flags are false, and the tooltip is empty.
    const auto dot = healthDot(card);
    const char* dotKey = !dot                       ? nullptr
                         : *dot == HealthDot::gray  ? "companion.eco.health.unknown"
                         : *dot == HealthDot::green ? "companion.eco.health.healthy"
                                                    : "companion.eco.health.unhealthy";
    const std::string name(ecosystemDisplayName(eco));
    const CardSubtitle subtitle = cardSubtitle(card, context_.model);
    list.push_back(QVariantMap{
        {"eco", qs(support::rawValue(eco))},
        {"name", QString::fromStdString(name)},
        {"glyph", QString::fromLatin1(cardGlyph(eco))},
        {"discovered", card.discovered},
        {"subtitle", QString::fromStdString(ui::TolmL10n::string(subtitle.key))},
        {"subtitleOnOneLine", subtitle.probeText},
        {"intentEnabled", card.intentEnabled},
        {"dotShown", dot.has_value()},
        {"dotGreen", dot == HealthDot::green},
        {"dotRed", dot == HealthDot::red},
        {"dotTooltip", dotKey ? QString::fromStdString(ui::TolmL10n::string(dotKey)) : QString()},
        {"toggleLabel", QString::fromStdString(ui::TolmL10n::string("companion.eco.a11y.bridging_toggle", {name}))}});
  }
  return list;
}

// One discovered ecosystem besides Happy is enough for the footer about the switches; with none,
// it speaks of installing.
QString EcosystemPanelModel::footer() const {
  bool switchShown = false;
  for (Ecosystem eco : context_.model.ecosystemsShownOnPairingPage()) {
    if (eco != Ecosystem::happy && isDiscovered(context_.model.statuses(), eco)) switchShown = true;
  }
  return QString::fromStdString(
      ui::TolmL10n::string(switchShown ? "companion.eco.toggle_footer" : "companion.eco.install_footer"));
}

// The refresh sequence, shared by the appearance task and the button: the
// flag is set for as long as the model's refresh runs. The task may outlive
// the pane (the button's is not kept), so it reaches the pane weakly.
support::Task<void> EcosystemPanelModel::refreshSequence(QPointer<EcosystemPanelModel> self, CompanionModel* model) {
  // Looks at the pointer again at the end, since the pane may have been destroyed while the
  // refresh was suspended; QPointer is null from then on.
  auto finish = [self] {
    if (!self) return;
    self->isRefreshing_ = false;
    Q_EMIT self->changed();
  };
  // The pane can also go between the spawn and the task's first step.
  if (!self) co_return;
  self->isRefreshing_ = true;
  Q_EMIT self->changed();
  try {
    co_await model->refreshEcosystems();
  } catch (...) {
    // The flag must be cleared on failure too, or refresh() would return early from then on. The
    // exception still goes on to the task.
    finish();
    throw;
  }
  finish();
}

void EcosystemPanelModel::appear() {
  // The handle is kept so that disappear() can let go of it; a new appearance replaces the task of
  // the one before.
  tasks_->appearance.emplace(support::spawn(context_.executor, refreshSequence(this, &context_.model)));
}

void EcosystemPanelModel::disappear() { tasks_->appearance.reset(); }

void EcosystemPanelModel::refresh() {
  if (isRefreshing_) return;  // the button is disabled
  // The arguments are taken by value and so live in the coroutine itself, which lets this task run
  // on after the call returns.
  support::spawn(context_.executor, refreshSequence(this, &context_.model));
}

// Stores nothing in the pane: the switch is drawn from the model's bridgingEnabled, so its
// position follows what the model makes of the request. A name that is not a known ecosystem is
// ignored.
void EcosystemPanelModel::setBridging(const QString& eco, bool enabled) {
  const auto ecosystem = connector::ecosystemFromRaw(eco.toStdString());
  if (!ecosystem) return;
  CompanionModel* model = &context_.model;
  const Ecosystem which = *ecosystem;
  support::spawn(context_.executor,
                 [model, which, enabled]() -> support::Task<void> { co_await model->setBridging(which, enabled); });
}

void EcosystemPanelModel::openDownload(const QString& eco) {
  const auto ecosystem = connector::ecosystemFromRaw(eco.toStdString());
  if (!ecosystem) return;
  const std::string_view url = ecosystem_download_links::forEcosystem(*ecosystem);
  if (url.empty()) return;
  // Nothing else on screen would tell that the page did not open.
  if (!context_.desktop.openUrl(std::string(url))) {
    // The toast carries the address, so the user still has it when no browser opened.
    context_.toasts.present({ui::TolmL10n::string("companion.toast.no_browser", {std::string(url)})});
  }
}

}  // namespace varn::app
