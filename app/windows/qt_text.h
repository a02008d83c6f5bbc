#pragma once
// Text between the view models' UTF-8 strings and Qt's.
#include <QString>

#include <string>
#include <string_view>

namespace varn::app {
inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
}  // namespace varn::app
