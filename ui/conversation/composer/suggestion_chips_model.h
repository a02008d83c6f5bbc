#pragma once
// Prompt templates offered as a row of chips: each chip is labelled with its
// template's title and hands that template to the owner when tapped. The
// model keeps nothing of its own beyond the owner's list.

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <vector>

#include "domain/prompt_template.h"

namespace varn::ui::conversation {

class SuggestionChipsModel : public QObject {
  Q_OBJECT
  // {id, title, accessibilityLabel} per chip, in the owner's order.
  Q_PROPERTY(QVariantList chips READ chips CONSTANT)
  Q_PROPERTY(bool scrollsHorizontally READ scrollsHorizontally CONSTANT)

 public:
  SuggestionChipsModel(std::vector<domain::PromptTemplate> suggestions, bool scrollsHorizontally,
                       std::function<void(const domain::PromptTemplate&)> onPick, QObject* parent = nullptr);

  QVariantList chips() const;
  bool scrollsHorizontally() const { return scrollsHorizontally_; }
  // The chip at `index` was tapped.
  Q_INVOKABLE void pick(int index);

 private:
  std::vector<domain::PromptTemplate> suggestions_;
  bool scrollsHorizontally_ = false;
  std::function<void(const domain::PromptTemplate&)> onPick_;
};

}  // namespace varn::ui::conversation
