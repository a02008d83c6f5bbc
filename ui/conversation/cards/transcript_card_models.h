#pragma once
// The thinking section, the system error card and the blocked pill as QML
// reads them. The thinking section keeps its open state for as long as it
// lives (only the user changes it) and tells the owner each change; the
// owner hands newer text through `update`.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "domain/agent_summary.h"
#include "renderer/agent_system_error.h"
#include "timeline/thinking_support.h"

namespace varn::ui::conversation {

class ThinkingSectionModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasHeading READ hasHeading NOTIFY changed)
  Q_PROPERTY(QString summaryTitle READ summaryTitle NOTIFY changed)
  Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY changed)
  Q_PROPERTY(bool isOpen READ isOpen NOTIFY changed)
  // Under a step: only the sections, whatever the open state.
  Q_PROPERTY(bool nested READ nested NOTIFY changed)
  // {title, body} per listed section; drawn while `showsSections`.
  Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
  Q_PROPERTY(bool showsSections READ showsSections NOTIFY changed)
  Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY changed)
  Q_PROPERTY(QString accessibilityHint READ accessibilityHint NOTIFY changed)

 public:
  using ManualToggle = std::function<void(bool isOpen)>;

  ThinkingSectionModel(std::string content, bool isStreaming, bool initiallyExpanded, ManualToggle onManualToggle,
                       QObject* parent = nullptr);

  // Newer text and streaming state; the open state stays the user's.
  void update(std::string content, bool isStreaming);
  void setEnclosingStepTitle(std::optional<std::string> title);
  const timeline::ThinkingSupport::FSM& fsm() const { return fsm_; }

  bool hasHeading() const;
  QString summaryTitle() const;
  bool isStreaming() const { return isStreaming_; }
  bool isOpen() const { return fsm_.isOpen; }
  bool nested() const { return enclosingStepTitle_.has_value(); }
  QVariantList sections() const;
  bool showsSections() const;
  QString accessibilityLabel() const;
  QString accessibilityHint() const;

  // The user's tap on the disclosure line.
  Q_INVOKABLE void toggle();

 Q_SIGNALS:
  void changed();

 private:
  std::string content_;
  bool isStreaming_ = false;
  timeline::ThinkingSupport::FSM fsm_;
  ManualToggle onManualToggle_;
  std::optional<std::string> enclosingStepTitle_;
};

// How long an agent has waited for the user, as a small floating capsule.
class BlockedStatusPillModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString text READ text CONSTANT)

 public:
  // None unless the agent is blocked and the start of the wait is known.
  static std::unique_ptr<BlockedStatusPillModel> make(domain::AgentStatus status,
                                                      std::optional<std::chrono::system_clock::time_point> blockedSince,
                                                      std::chrono::system_clock::time_point now);
  QString text() const { return text_; }

 private:
  explicit BlockedStatusPillModel(QString text) : text_(std::move(text)) {}
  QString text_;
};

class SystemErrorCardModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString headline READ headline CONSTANT)
  Q_PROPERTY(bool showsHint READ showsHint CONSTANT)
  Q_PROPERTY(QString hint READ hint CONSTANT)
  Q_PROPERTY(QString detailsLabel READ detailsLabel CONSTANT)
  Q_PROPERTY(QStringList detailLines READ detailLines CONSTANT)
  Q_PROPERTY(bool showsDetails READ showsDetails WRITE setShowsDetails NOTIFY showsDetailsChanged)

 public:
  explicit SystemErrorCardModel(renderer::AgentSystemError error, QObject* parent = nullptr);
  QString headline() const;
  bool showsHint() const;
  QString hint() const;
  QString detailsLabel() const;
  QStringList detailLines() const;
  bool showsDetails() const { return showsDetails_; }
  void setShowsDetails(bool shows);

 Q_SIGNALS:
  void showsDetailsChanged();

 private:
  renderer::AgentSystemError error_;
  bool showsDetails_ = false;
};

}  // namespace varn::ui::conversation
