#pragma once
// Text between the models' UTF-8 strings and Qt's, the one way across:
// `qs` carries UTF-8 into a QString (invalid bytes become U+FFFD), `us` a
// QString back into UTF-8, `keyText` a catalogue key's text in the current
// language.

#include <QString>

#include <string>
#include <string_view>

namespace varn::ui {

inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
inline std::string us(const QString& text) { return text.toStdString(); }

// The text of a key in the current language (`TolmL10n`), unformatted; a key
// the catalogue lacks reads as the key itself.
QString keyText(std::string_view key);

}  // namespace varn::ui
