/*
 * Turns a task-list call into the card's texts, computing each value from the call on every read
 * through the TaskProgress rules and storing none of them. QML therefore sees a call changed in
 * place only after refresh(), and a changed expansion only after refreshExpansion().
 */
#include "ui/conversation/cards/task_progress_card_model.h"

#include <QVariantMap>

#include <utility>

#include "ui/conversation/cards/tool_call_rules.h"
#include "ui/theme/qt_text.h"

namespace varn::ui::conversation {

TaskProgressCardModel::TaskProgressCardModel(const renderer::ToolCardModel& model, std::function<bool()> expanded,
                                             QObject* parent)
    : QObject(parent), model_(&model), expanded_(std::move(expanded)) {}

QString TaskProgressCardModel::summary() const {
  const auto summary = TaskProgress::summary(*model_);
  // An empty key in `visible` selects the counts; with a key, its resolved text is drawn instead.
  return summary.visible.key.empty() ? qs(summary.counts) : qs(summary.visible.resolved());
}

QString TaskProgressCardModel::spokenSummary() const { return qs(TaskProgress::summary(*model_).spoken.resolved()); }

bool TaskProgressCardModel::failed() const { return model_->state == domain::ToolCallState::failed; }

QVariantList TaskProgressCardModel::tasks() const {
  QVariantList list;
  for (const auto& item : TaskProgress::rows(*model_)) {
    const auto style = TaskProgress::rowStyle(item.status);
    list.push_back(QVariantMap{{"title", qs(item.title)},
                               {"status", keyText(style.statusKey)},
                               {"glyph", qs(style.glyph)},
                               {"success", style.success}});
  }
  return list;
}

bool TaskProgressCardModel::showsBody() const { return TaskProgress::showsBody(*model_); }

QString TaskProgressCardModel::hint() const {
  // The hint names what the next toggle does, so an expanded list speaks the collapse text.
  return keyText(TaskProgress::expanded(*model_, expanded_()) ? "task_list.collapse" : "task_list.expand");
}

}  // namespace varn::ui::conversation
