#pragma once
// The ecosystem pane: one card per ecosystem the pairing page shows (never
// Happy), with its subtitle, and either a download button (the tool is not
// on this computer) or a health dot and the bridging switch. Showing the pane
// and its refresh button re-run the discovery of the tools. Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>
#include <string>

#include "app/model/ecosystem_facts.h"
#include "app/windows/companion_model.h"

namespace varn::app {

struct EcosystemCardInputs {
  Ecosystem eco = Ecosystem::paseo;
  bool discovered = false;
  bool effective = false;       // caps entry, false when none
  bool intentEnabled = true;    // bridging entry, true when none
  bool pendingRestart = false;
  bool bridgeAssembled = false;
  std::optional<connector::EcosystemStatus> status;  // the first status of the ecosystem
};
EcosystemCardInputs cardInputs(Ecosystem eco, const CompanionModel& model);


// A card's subtitle: its localisation key, and whether it is the probe's text,
// which keeps to one line, shortened in the middle when it does not fit (the
// other subtitles wrap).
struct CardSubtitle {
  std::string key;
  bool probeText = false;
};
CardSubtitle cardSubtitle(const EcosystemCardInputs& card, const CompanionModel& model);
std::string subtitleKey(const EcosystemCardInputs& card, const CompanionModel& model);

enum class HealthDot { gray, green, red };
// The dot when it is shown: discovered, switched on, assembled, effective, not restarting.
std::optional<HealthDot> healthDot(const EcosystemCardInputs& card);

// The health probe's result as the key of a status text.
namespace ecosystem_probe_copy {
std::string userFacingKey(const std::optional<std::string>& detail, std::optional<bool> healthy);
std::string userFacing(const std::optional<std::string>& detail, std::optional<bool> healthy);
}  // namespace ecosystem_probe_copy

// Where each tool can be had.
namespace ecosystem_download_links {
inline constexpr std::string_view paseo = "https://paseo.sh/download";
inline constexpr std::string_view herdr = "https://github.com/herdr-dev/herdr";
inline constexpr std::string_view opencode = "https://opencode.ai";
std::string_view forEcosystem(Ecosystem eco);
}  // namespace ecosystem_download_links

class EcosystemPanelModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
  Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY changed)
  Q_PROPERTY(QString footer READ footer NOTIFY changed)

 public:
  explicit EcosystemPanelModel(PaneContext context, QObject* parent = nullptr);
  ~EcosystemPanelModel() override;

  // {eco, name, glyph, discovered, subtitle, intentEnabled, dot ("" or "gray", "green", "red"),
  //  dotTooltip, toggleLabel}.
  QVariantList cards() const;
  bool isRefreshing() const { return isRefreshing_; }
  // Below the cards: how to stop bridging a tool while a card shows its
  // switch; how a tool gets one while none does (none is installed).
  QString footer() const;

  // The pane came on screen: one refresh bound to the pane's presence.
  Q_INVOKABLE void appear();
  Q_INVOKABLE void disappear();
  // The refresh button (disabled while a refresh runs).
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void setBridging(const QString& eco, bool enabled);
  Q_INVOKABLE void openDownload(const QString& eco);

 Q_SIGNALS:
  void changed();

 private:
  struct Tasks;
  static support::Task<void> refreshSequence(QPointer<EcosystemPanelModel> self, CompanionModel* model);
  PaneContext context_;
  bool isRefreshing_ = false;
  std::unique_ptr<Tasks> tasks_;
};

}  // namespace varn::app
