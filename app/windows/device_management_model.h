#pragma once
// The devices pane: the phones paired with this computer (each with a revoke
// button), the connections card that mirrors how far the provisioning of each
// admitted ecosystem has come, and the revocation-failure alert. The pane owns
// no state: everything is derived from the model at each evaluation.
// Main thread only.

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <optional>
#include <string>
#include <string_view>

#include "app/windows/companion_model.h"
#include "support/date.h"

namespace varn::app {

// The platform's most distant past (0001-01-01): a device paired then has no date line.
inline constexpr support::Date kDistantPast{-63114076800.0};

enum class ProvisioningView { connecting, connected, failed, pendingAuth, undiscovered };
struct ProvisioningStateView {
  ProvisioningView kind = ProvisioningView::undiscovered;
  std::string failureReason;  // `failed` only, shown unchanged
  friend bool operator==(const ProvisioningStateView&, const ProvisioningStateView&) = default;
};
ProvisioningStateView provisioningStateView(Ecosystem eco, const CompanionModel& model);
// No provisioning row running (any ecosystem) and some admitted ecosystem effective.
bool provisioningAllSettled(const CompanionModel& model);
// A phone's name as the pane draws it: every bidirectional control and
// invisible format character (support/text.h) drawn as its mark, never
// obeyed, an invalid byte as U+FFFD; and the marks' UTF-16 ranges, a flat
// list [begin, end, ...] for MarkedText, which draws them on their tint.
struct ShownName {
  QString text;
  QList<int> marks;
};
ShownName shownName(std::string_view name);
// Year, abbreviated month and day in the override's locale, else the user's.
std::string pairedDate(support::Date date, const std::optional<std::string>& languageOverride,
                       const std::string& currentLocale, const std::string& timeZone);

class DeviceManagementModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList devices READ devices NOTIFY changed)
  Q_PROPERTY(QVariantList connections READ connections NOTIFY changed)
  Q_PROPERTY(bool allSettled READ allSettled NOTIFY changed)
  Q_PROPERTY(bool revocationAlert READ revocationAlert NOTIFY changed)

 public:
  explicit DeviceManagementModel(PaneContext context, QObject* parent = nullptr);

  // {deviceID, name, nameMarks, dateLine (empty: none), revokeEnabled}, in
  // model order; the name as shownName draws it.
  QVariantList devices() const;
  // {eco, name, busy (connecting), connected, failed, muted (awaiting authorization or undiscovered), text}.
  QVariantList connections() const;
  bool allSettled() const;
  bool revocationAlert() const;

  // Starts the model's revocation of that device; the pane keeps no handle on it.
  Q_INVOKABLE void revoke(const QString& deviceID);
  Q_INVOKABLE void dismissRevocationAlert();

 Q_SIGNALS:
  void changed();

 private:
  PaneContext context_;
};

}  // namespace varn::app
