#pragma once
// The progress steps and the usage indicator as QML reads them: values fixed
// at creation (the owner builds a new one when its inputs change), texts
// resolved.

#include <QObject>
#include <QString>
#include <QVariantList>

#include "ui/conversation/cards/progress_usage_rules.h"

namespace varn::ui::conversation {

class ProgressStepsModel : public QObject {
  Q_OBJECT
  // {id, text} per shown step, oldest first.
  Q_PROPERTY(QVariantList shown READ shown CONSTANT)
  // The closing line, empty when nothing is left out.
  Q_PROPERTY(QString collapsedText READ collapsedText CONSTANT)
  Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel CONSTANT)

 public:
  explicit ProgressStepsModel(ProgressSteps steps, QObject* parent = nullptr);
  QVariantList shown() const;
  QString collapsedText() const;
  QString accessibilityLabel() const;

 private:
  ProgressSteps steps_;
};

class UsageIndicatorModel : public QObject {
  Q_OBJECT
  // {label, value} per token, the value as a plain decimal.
  Q_PROPERTY(QVariantList tokens READ tokens CONSTANT)
  Q_PROPERTY(bool hasContext READ hasContext CONSTANT)
  Q_PROPERTY(double fraction READ fraction CONSTANT)
  Q_PROPERTY(QString percentText READ percentText CONSTANT)
  Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel CONSTANT)

 public:
  explicit UsageIndicatorModel(UsageIndicator usage, QObject* parent = nullptr);
  QVariantList tokens() const;
  bool hasContext() const { return usage_.hasContext(); }
  double fraction() const { return usage_.fraction(); }
  QString percentText() const;
  QString accessibilityLabel() const;
  // Whether the parts stack into a column at this text size and fit.
  Q_INVOKABLE bool stacked(double textScale, bool lineFits) const;

 private:
  UsageIndicator usage_;
};

}  // namespace varn::ui::conversation
