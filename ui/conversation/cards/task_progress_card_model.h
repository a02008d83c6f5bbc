#pragma once
// A task-list call's card as QML reads it: the header's counts (or the
// state's label while the call is not done), what a screen reader hears, the
// tasks once the call is done, whether the body block follows them, and the
// hint the header's toggle speaks. The tool-call card owns it and tells it
// each newer call and each change of the expansion.

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>

#include "renderer/display_message.h"

namespace varn::ui::conversation {

class TaskProgressCardModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString summary READ summary NOTIFY changed)
  Q_PROPERTY(QString spokenSummary READ spokenSummary NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
  // {title, status, glyph, success} per task, once the call is done.
  Q_PROPERTY(QVariantList tasks READ tasks NOTIFY changed)
  Q_PROPERTY(bool showsBody READ showsBody NOTIFY changed)
  Q_PROPERTY(QString hint READ hint NOTIFY expansionChanged)

 public:
  // `model` is the card's call, read in place (the card outlives this object
  // and keeps the value at one address); `expanded` reads the card's
  // expansion.
  TaskProgressCardModel(const renderer::ToolCardModel& model, std::function<bool()> expanded,
                        QObject* parent = nullptr);

  // The call changed, or the expansion did.
  void refresh() { Q_EMIT changed(); }
  void refreshExpansion() { Q_EMIT expansionChanged(); }

  QString summary() const;
  QString spokenSummary() const;
  bool failed() const;
  QVariantList tasks() const;
  bool showsBody() const;
  QString hint() const;

 Q_SIGNALS:
  void changed();
  void expansionChanged();

 private:
  const renderer::ToolCardModel* model_;
  std::function<bool()> expanded_;
};

}  // namespace varn::ui::conversation
