/*
 * Turns the companion model's state into what the devices pane draws, and hands the pane's actions
 * back to the model. The free functions hold the rules for an ecosystem's progress, a date and a
 * phone's name; the class's getters apply them afresh on each read and cache nothing. The model's
 * changed signal, forwarded as the pane's own, therefore makes the views read again, and a
 * revocation shows its progress by the same path.
 */
#include "app/windows/device_management_model.h"

#include "support/locale_date.h"
#include "support/task_handle.h"
#include "support/text.h"
#include "support/utf8.h"
#include "support/visit.h"
#include "ui/theme/l10n.h"
#include "ui/theme/qt_text.h"

namespace varn::app {

using ui::qs;

// A provisioning row, where the model has one, decides before the capability map is looked at: a
// Failed row shows as failed even if the capability is true. Without a row, discovery comes first,
// and a discovered ecosystem is connected just when the map holds true for it; a missing entry
// counts as false.
ProvisioningStateView provisioningStateView(Ecosystem eco, const CompanionModel& model) {
  const bool discovered = isDiscovered(model.statuses(), eco);
  const auto& states = model.provisioningStates();
  if (auto it = states.find(eco); it != states.end()) {
    return std::visit(
        support::Overloaded{
            [](const ProvisioningRowState::Running&) { return ProvisioningStateView{ProvisioningView::connecting, {}}; },
            [](const ProvisioningRowState::Active&) { return ProvisioningStateView{ProvisioningView::connected, {}}; },
            [](const ProvisioningRowState::Failed& f) { return ProvisioningStateView{ProvisioningView::failed, f.reason}; },
            [&](const ProvisioningRowState::PendingAuth&) {
              return ProvisioningStateView{discovered ? ProvisioningView::pendingAuth : ProvisioningView::undiscovered, {}};
            }},
        it->second.value);
  }
  if (!discovered) return {ProvisioningView::undiscovered, {}};
  const auto& caps = model.caps();
  auto cap = caps.find(eco);
  return {cap != caps.end() && cap->second ? ProvisioningView::connected : ProvisioningView::pendingAuth, {}};
}

// The two loops cover different sets. A running row blocks settling even for an ecosystem that is
// not admitted, while a true capability counts just for admitted ones. Failed and pending rows do
// not block.
bool provisioningAllSettled(const CompanionModel& model) {
  for (const auto& [eco, state] : model.provisioningStates()) {
    if (std::holds_alternative<ProvisioningRowState::Running>(state.value)) return false;
  }
  const auto& caps = model.caps();
  for (Ecosystem eco : model.admittedEcosystems()) {
    auto cap = caps.find(eco);
    if (cap != caps.end() && cap->second) return true;
  }
  return false;
}

std::string pairedDate(support::Date date, const std::optional<std::string>& languageOverride,
                       const std::string& currentLocale, const std::string& timeZone) {
  std::string locale = languageOverride ? *languageOverride : currentLocale;
  for (char& c : locale) {
    if (c == '-') c = '_';
  }
  // An error here leads to a second attempt in UTC, whose day can differ from the local one near
  // midnight. That attempt stands outside the try, so an error not caused by the time zone reaches
  // the caller.
  try {
    return support::DateFormatter::fromTemplate("yMMMd", locale, timeZone).format(date);
  } catch (const support::Error&) {
    return support::DateFormatter::fromTemplate("yMMMd", locale, "UTC").format(date);
  }
}

namespace {
std::string viewText(const ProvisioningStateView& view) {
  switch (view.kind) {
    case ProvisioningView::connecting: return ui::TolmL10n::string("companion.eco.state.connecting");
    case ProvisioningView::connected: return ui::TolmL10n::string("companion.common.connected");
    case ProvisioningView::failed: return view.failureReason;
    case ProvisioningView::pendingAuth: return ui::TolmL10n::string("companion.eco.row.pending_auth");
    case ProvisioningView::undiscovered: return ui::TolmL10n::string("companion.eco.row.undiscovered");
  }
  return {};
}
}  // namespace

// Ranges are counted in UTF-16 units of the text built so far, not in bytes of the input. For the
// bytes 'A', 0xFF, 'B' the text is A, U+FFFD, B and marks is [1, 2].
ShownName shownName(std::string_view name) {
  ShownName shown;
  for (std::size_t at = 0; at < name.size();) {
    const auto decoded = support::decodeUtf8Scalar(name, at);
    const char32_t c = decoded ? decoded->scalar : 0xFFFD;
    // A byte that does not decode moves the walk on by one, so the loop cannot stall there and the
    // next byte gets its own chance to decode.
    const std::size_t length = decoded ? decoded->length : 1;
    // The character that opens a mark is itself replaced, so one found in the name cannot pass for
    // the start of a real mark.
    if (!decoded || c == support::kMarkOpening || support::isBidiControl(c) || support::isInvisibleFormat(c)) {
      const QString mark = decoded ? qs(support::scalarMark(c)) : QStringLiteral("\uFFFD");
      // Both ends are computed before the mark is appended; afterwards text.size() would already
      // lie past it.
      shown.marks << static_cast<int>(shown.text.size()) << static_cast<int>(shown.text.size() + mark.size());
      shown.text += mark;
    } else {
      shown.text += QString::fromUtf8(name.data() + at, static_cast<qsizetype>(length));
    }
    at += length;
  }
  return shown;
}

DeviceManagementModel::DeviceManagementModel(PaneContext context, QObject* parent)
    : QObject(parent), context_(std::move(context)) {
  // Connects through the member, since the context parameter has been moved from by now.
  connect(&context_.model, &CompanionModel::changed, this, &DeviceManagementModel::changed);
}

QVariantList DeviceManagementModel::devices() const {
  QVariantList rows;
  const auto& revoking = context_.model.revokingDeviceIDs();
  const auto override = ui::TolmL10n::languageOverride();
  for (const auto& device : context_.model.devices()) {
    const std::string name =
        device.deviceName() ? *device.deviceName() : ui::TolmL10n::string("companion.pairing.unnamed_device");
    std::string dateLine;
    if (device.pairedAt() != kDistantPast) {
      const std::string date =
          pairedDate(device.pairedAt(), override, context_.desktop.currentLocale(), context_.desktop.timeZone());
      dateLine = ui::TolmL10n::string("companion.devices.paired_at", {date});
    }
    const ShownName shown = shownName(name);
    rows.push_back(QVariantMap{{"deviceID", QString::fromStdString(device.deviceID())},
                               {"name", shown.text},
                               {"nameMarks", QVariant::fromValue(shown.marks)},
                               {"dateLine", QString::fromStdString(dateLine)},
                               {"revokeEnabled", !revoking.contains(device.deviceID())}});
  }
  return rows;
}

// The four flags exclude each other: whatever the view's kind, exactly one of busy, connected,
// failed and muted is true.
QVariantList DeviceManagementModel::connections() const {
  QVariantList rows;
  for (Ecosystem eco : context_.model.admittedEcosystems()) {
    const ProvisioningStateView view = provisioningStateView(eco, context_.model);
    rows.push_back(QVariantMap{{"eco", qs(support::rawValue(eco))},
                               {"name", qs(ecosystemDisplayName(eco))},
                               {"busy", view.kind == ProvisioningView::connecting},
                               {"connected", view.kind == ProvisioningView::connected},
                               {"failed", view.kind == ProvisioningView::failed},
                               {"muted", view.kind == ProvisioningView::pendingAuth ||
                                             view.kind == ProvisioningView::undiscovered},
                               {"text", QString::fromStdString(viewText(view))}});
  }
  return rows;
}

bool DeviceManagementModel::allSettled() const { return provisioningAllSettled(context_.model); }

bool DeviceManagementModel::revocationAlert() const { return context_.model.deviceRevocationFailed(); }

// An ID that no longer matches a device does nothing, as the list may have changed since the row
// was drawn.
void DeviceManagementModel::revoke(const QString& deviceID) {
  const std::string id = deviceID.toStdString();
  for (const auto& device : context_.model.devices()) {
    if (device.deviceID() != id) continue;
    if (context_.model.revokingDeviceIDs().contains(id)) return;  // the button is disabled
    CompanionModel* model = &context_.model;
    // The task takes the device by value, because the loop's reference ends with this call, and
    // the model rather than the pane, so it does not depend on the pane still being there.
    support::spawn(context_.executor, [model, device]() -> support::Task<void> { co_await model->revoke(device); });
    return;
  }
}

void DeviceManagementModel::dismissRevocationAlert() { context_.model.setDeviceRevocationFailed(false); }

}  // namespace varn::app
