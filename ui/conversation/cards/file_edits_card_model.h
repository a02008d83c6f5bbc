#pragma once
// The card of one folded run of finished tool calls: a summary header that
// opens into the calls, each a one-line summary or, when it has something
// to show, its full tool-call card that opens in place. The open state is
// the host's when it keeps one (so it survives the card being rebuilt or
// scrolled away), else the card's own; only the header writes it, and
// collapsing keeps which calls were open. Main thread only.

#include <QObject>
#include <QString>
#include <QVariantList>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "diff/file_edits_aggregation.h"
#include "diff/tool_group_disclosure.h"
#include "ui/conversation/cards/tool_call_card_model.h"

namespace varn::ui::conversation {

class EstimatedListModel;

class FileEditsCardModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool terminal READ terminal NOTIFY changed)
  Q_PROPERTY(QString iconName READ iconName NOTIFY changed)
  Q_PROPERTY(QString summary READ summary NOTIFY changed)
  Q_PROPERTY(bool expanded READ expanded NOTIFY changed)
  Q_PROPERTY(QString accessibilityHint READ accessibilityHint NOTIFY changed)
  // Per call: {callID, card (a ToolCallCardViewModel, or null), summary,
  // summaryMarks (its marks' UTF-16 ranges)}.
  Q_PROPERTY(QVariantList items READ items NOTIFY changed)
  // The same as a list model kept by call id, for a column that makes only
  // the calls near the viewport: a call keeps its delegate while it stays.
  Q_PROPERTY(QObject* itemRows READ itemRows CONSTANT)

 public:
  struct Binding {
    std::function<diff::ToolGroupDisclosure()> get;
    std::function<void(const diff::ToolGroupDisclosure&)> set;
  };

  FileEditsCardModel(diff::FileEditsAggregation::Group group, std::optional<Binding> restored,
                     ArchivedToolFiles archived, ConversationEnvironment* environment, const ViewTasks& tasks,
                     bool initiallyExpanded = false, QObject* parent = nullptr);
  ~FileEditsCardModel() override;

  void update(diff::FileEditsAggregation::Group group, ArchivedToolFiles archived);
  diff::ToolGroupDisclosure disclosure() const;

  bool terminal() const { return group_.verb.kind() == diff::ToolVerb::Kind::terminal; }
  QString iconName() const;
  QString summary() const;
  bool expanded() const { return disclosure().isExpanded; }
  QString accessibilityHint() const;
  QVariantList items() const;
  QObject* itemRows() const;

  Q_INVOKABLE void toggle();

 Q_SIGNALS:
  void changed();

 private:
  void write(const diff::ToolGroupDisclosure& disclosure);
  void syncCards();

  diff::FileEditsAggregation::Group group_;
  std::optional<Binding> restored_;
  diff::ToolGroupDisclosure local_;
  ArchivedToolFiles archived_;
  ConversationEnvironment* environment_;
  ViewTasks tasks_;
  std::map<std::string, std::unique_ptr<ToolCallCardViewModel>> cards_;  // by call id
  std::unique_ptr<EstimatedListModel> itemRows_;
};

// Whether a grouped call shows its full card: it has a detail, or the
// timeline archived file patches for it.
bool showsFullCard(const renderer::ToolCardModel& model, const ArchivedToolFiles& archived);

}  // namespace varn::ui::conversation
