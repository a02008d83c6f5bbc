/*
 * Forwards QML lookups to the shared TolmL10n object; format() first sorts each QVariant into an
 * integer, a double or text.
 */
#include "ui/theme/l10n_object.h"

#include <cmath>
#include <vector>

#include "ui/theme/l10n.h"
#include "ui/theme/qt_text.h"

namespace varn::ui {

QString L10nObject::string(const QString& key) const {
  return qs(TolmL10n::shared().string(us(key)));
}

QString L10nObject::format(const QString& key, const QVariantList& arguments) const {
  std::vector<L10nArgument> converted;
  for (const QVariant& argument : arguments) {
    bool number = false;
    const double value = argument.toDouble(&number);
    if (number && argument.typeId() != QMetaType::QString && std::isfinite(value) && value == std::trunc(value)) {
      converted.emplace_back(static_cast<std::int64_t>(value));
    } else if (number && argument.typeId() != QMetaType::QString) {
      converted.emplace_back(value);
    } else {
      converted.emplace_back(argument.toString().toStdString());
    }
  }
  return qs(TolmL10n::shared().string(us(key), converted));
}

}  // namespace varn::ui
