#pragma once
// Private to ui/conversation: the system fonts the prose views draw with.

#include <QFont>

#include <optional>

#include "ui/theme/typography.h"

namespace varn::ui::prose {

// The system font at `points` (taken to the nearest whole point, halves away
// from zero), in the monospaced design when asked.
QFont systemFont(double points, FontWeight weight = FontWeight::regular, bool monospaced = false, bool italic = false);

// The body size of agent prose: 17 points at the default text size, grown
// with the text scale as the body text style grows.
double proseBodyPointSize(double textScale);
// The body size of prose its owner sets in the footnote text style (an
// agent's thinking): the footnote's own size at the text scale.
double proseFootnotePointSize(double textScale);

// Halves away from zero, as the prose's sizes are taken to whole points.
double wholePoints(double points);

}  // namespace varn::ui::prose
