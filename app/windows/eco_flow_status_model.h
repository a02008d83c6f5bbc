#pragma once
// The ecosystem flow status list: per ecosystem, how far the connection of
// its agent tool to the paired phones has come, with the buttons that retry
// or restart a failed flow; once every row is connected for 1.5 s the card
// folds into a summary (a check mark, how many agents, this computer's name).
// Main thread only; the fold waits on the pane's clock.

#include <QObject>
#include <QString>
#include <QVariantList>

#include <vector>

#include "app/windows/companion_model.h"
#include "support/task.h"

namespace varn::app {

struct FlowRow {
  Ecosystem eco = Ecosystem::happy;
  EcoFlowState state;
  bool fromModel = false;  // the state is the model's own entry, not derived
  friend bool operator==(const FlowRow&, const FlowRow&) = default;
};

// Happy is always involved; another ecosystem only when its first status says installed.
bool isInvolved(Ecosystem eco, const CompanionModel& model);
// The admitted, involved ecosystems: their flow state, else none when bridging
// is stored off, else done (bridge assembled) or in progress.
std::vector<FlowRow> flowRows(const CompanionModel& model);
bool allRowsDone(const std::vector<FlowRow>& rows);

enum class FlowView {
  waitingOnline, waitingOffline, fetchingCredentials, connecting, done, declined, disabled,
  failedCredentialRejected, failed
};
FlowView flowView(const FlowRow& row, const CompanionModel& model);
// The waiting text of an ecosystem.
std::string waitCopy(Ecosystem eco);

inline constexpr support::Duration kCollapsePause = std::chrono::milliseconds(1500);

class EcoFlowStatusModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(bool showsCollapsedSummary READ showsCollapsedSummary NOTIFY changed)
  Q_PROPERTY(QString summaryText READ summaryText NOTIFY changed)
  Q_PROPERTY(QString hostName READ hostName CONSTANT)
  Q_PROPERTY(bool canRequestPhoneAuthorization READ canRequestPhoneAuthorization NOTIFY changed)

 public:
  explicit EcoFlowStatusModel(PaneContext context, QObject* parent = nullptr);
  ~EcoFlowStatusModel() override;

  // {eco, name, glyph, waiting, done, muted, failed, credentialRejected, restartOffered, text,
  // reason}, in row order: the flags say which of the row's looks it draws.
  QVariantList rows() const;
  bool showsCollapsedSummary() const { return showsCollapsedSummary_ && allDone_; }
  QString summaryText() const;
  QString hostName() const;
  bool canRequestPhoneAuthorization() const;

  // The buttons of a failed row; each starts its own task and does not wait.
  Q_INVOKABLE void retryReconnect();
  Q_INVOKABLE void reenterPassword();
  Q_INVOKABLE void restartAuth();

 Q_SIGNALS:
  void changed();

 private:
  void evaluate();
  void restartCollapseTimer();

  struct Timer;
  PaneContext context_;
  bool allDone_ = false;
  bool evaluated_ = false;
  bool showsCollapsedSummary_ = false;
  std::shared_ptr<Timer> timer_;
};

}  // namespace varn::app
