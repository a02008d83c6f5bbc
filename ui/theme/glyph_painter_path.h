#pragma once
// A drawn glyph's path (glyph_path.h) as the QPainterPath its item strokes
// or fills.

#include <QPainterPath>

#include "ui/theme/glyph_path.h"

namespace varn::ui {

QPainterPath painterPath(const GlyphPath& path);

}  // namespace varn::ui
