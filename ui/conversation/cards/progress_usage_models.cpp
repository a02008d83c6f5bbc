/*
 * Converts the progress and usage rules into Qt values for QML, resolving text keys on the way.
 * Each getter builds its result from the stored rules object when called, and the choices of what
 * to show stay in that object.
 */
#include "ui/conversation/cards/progress_usage_models.h"

#include <QVariantMap>

#include "ui/conversation/view_tasks.h"
#include "ui/theme/l10n.h"

namespace varn::ui::conversation {

ProgressStepsModel::ProgressStepsModel(ProgressSteps steps, QObject* parent)
    : QObject(parent), steps_(std::move(steps)) {}

QVariantList ProgressStepsModel::shown() const {
  QVariantList list;
  for (const ProgressStep& step : steps_.shown()) {
    list.push_back(QVariantMap{{"id", static_cast<qlonglong>(step.id)}, {"text", qs(step.text)}});
  }
  return list;
}

QString ProgressStepsModel::collapsedText() const {
  const auto text = steps_.collapsedText();
  // No collapsed line becomes an empty string, which `accessibilityLabel` below relies on to leave
  // it out.
  return text ? qs(text->resolved()) : QString();
}

QString ProgressStepsModel::accessibilityLabel() const {
  QStringList parts;
  for (const ProgressStep& step : steps_.shown()) parts.push_back(qs(step.text));
  // The collapsed line goes last: two shown steps "Read" and "Edit" give "Read, Edit, " followed
  // by that line, or just "Read, Edit" when nothing is hidden.
  if (const QString collapsed = collapsedText(); !collapsed.isEmpty()) parts.push_back(collapsed);
  return parts.join(QStringLiteral(", "));
}

UsageIndicatorModel::UsageIndicatorModel(UsageIndicator usage, QObject* parent)
    : QObject(parent), usage_(std::move(usage)) {}

QVariantList UsageIndicatorModel::tokens() const {
  QVariantList list;
  for (const auto& token : usage_.tokens()) {
    list.push_back(QVariantMap{{"label", keyText(token.labelKey)},
                               {"value", qs(plainCount(token.value))}});
  }
  return list;
}

QString UsageIndicatorModel::percentText() const {
  // Empty without a usable context window, so "0%" appears only when there is a window to measure
  // against.
  return usage_.hasContext() ? qs(plainCount(usage_.percent()) + "%") : QString();
}

QString UsageIndicatorModel::accessibilityLabel() const { return qs(usage_.accessibilityLabel().resolved()); }

bool UsageIndicatorModel::stacked(double textScale, bool lineFits) const {
  return usage_.layout(textScale, lineFits) == UsageIndicator::Layout::column;
}

}  // namespace varn::ui::conversation
