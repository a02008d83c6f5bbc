#pragma once
// The localisation lookup as QML sees it: the singleton `L10n` of module
// "Varn.Ui" (`L10n.string(key)`, `L10n.format(key, [args])`). Numbers that are
// whole pass as integers, everything else as text; the checked formatter
// decides whether they fit. Main thread only.
#include <QObject>
#include <QString>
#include <QVariantList>

namespace varn::ui {

class L10nObject : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  Q_INVOKABLE QString string(const QString& key) const;
  Q_INVOKABLE QString format(const QString& key, const QVariantList& arguments) const;
};

}  // namespace varn::ui
