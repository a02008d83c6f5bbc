#include "ui/conversation/prose/prose_font_preparation.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "ui/conversation/prose/code_block_model.h"
#include "ui/conversation/prose/prose_fonts.h"
#include "ui/conversation/prose/prose_painting.h"
#include "ui/conversation/row_estimates.h"
#include "ui/theme/markdown_theme.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui::prose {

namespace {

// The fonts of text at `size` as the painter and the rows' estimates pick
// them: strong semibold, else the weight `imposed` (a heading's), a web
// link's medium or regular; emphasis italic; code monospaced and smaller;
// and a web link's globe. A paragraph's in every combination, other text's
// (headings, cells) in the common ones: each of its weights upright, and
// code upright in the weight of the text around it.
void addTextFonts(std::vector<QFont>& fonts, double size, std::optional<FontWeight> imposed, bool everyStyle) {
  std::vector<FontWeight> weights{FontWeight::semibold, imposed.value_or(FontWeight::regular)};
  if (!imposed) weights.push_back(FontWeight::medium);
  for (const bool code : {false, true}) {
    for (const bool emphasis : {false, true}) {
      if (emphasis && !everyStyle) continue;
      for (const FontWeight weight : weights) {
        if (code && !everyStyle && weight != weights[1]) continue;
        fonts.push_back(systemFont(size * (code ? kCodeSpanScale : 1.0), weight, code, emphasis));
      }
    }
  }
  // Estimated in the size's regular run fonts whatever it is drawn in.
  fonts.push_back(systemFont(size));
  fonts.push_back(systemFont(size * kGlobeScale));
}

// Draws the printable ASCII characters in `font` into an image at `ratio`,
// as a window's painter draws them: at each quarter of a pixel, where a
// font positioned finer than the pixel keeps a glyph of each.
void drawOnce(const QFont& font, double ratio) {
  static const QString characters = [] {
    QString all;
    for (char16_t c = 0x21; c < 0x7F; ++c) all.append(QChar(c));
    return all;
  }();
  const QFontMetricsF metrics(font);
  const QSizeF size(metrics.horizontalAdvance(characters) + 2, 4 * metrics.height() + 2);
  QImage image((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return;
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  for (int quarter = 0; quarter < 4; ++quarter) {
    painter.drawText(QPointF(1 + quarter / (4 * ratio), 1 + metrics.ascent() + quarter * metrics.height()), characters);
  }
}

void prepareFrom(std::shared_ptr<const std::vector<QFont>> fonts, std::size_t next) {
  if (next >= fonts->size()) return;
  const QFont& font = (*fonts)[next];
  advancesOf(font);
  drawOnce(font, qGuiApp->devicePixelRatio());
  QTimer::singleShot(0, qGuiApp, [fonts = std::move(fonts), next] { prepareFrom(fonts, next + 1); });
}

}  // namespace

std::vector<QFont> settledProseFonts(double bodyPointSize, double textScale) {
  std::vector<QFont> fonts;
  addTextFonts(fonts, bodyPointSize, std::nullopt, true);
  for (int level = 1; level <= 6; ++level) {
    const ProseLabelSpec label = headingStyle(tolmTheme(), level).label.value_or(ProseLabelSpec{});
    addTextFonts(fonts, bodyPointSize * label.bodyScale, label.headingWeight, false);
  }
  addTextFonts(fonts, bodyPointSize * tokens::md_table_header_cell::fontScale, FontWeight::semibold, false);
  addTextFonts(fonts, bodyPointSize * tokens::md_table_body_cell::fontScale, std::nullopt, false);
  fonts.push_back(CodeBlockModel::codeFont());
  fonts.push_back(CodeBlockModel::titleFontAt(textScale));
  std::vector<QFont> distinct;
  for (const QFont& font : fonts) {
    if (std::find(distinct.begin(), distinct.end(), font) == distinct.end()) distinct.push_back(font);
  }
  return distinct;
}

void prepareSettledProseFonts(double bodyPointSize, double textScale) {
  if (!qGuiApp) return;
  static std::set<std::pair<double, double>> asked;
  if (!asked.emplace(bodyPointSize, textScale).second) return;
  auto fonts = std::make_shared<const std::vector<QFont>>(settledProseFonts(bodyPointSize, textScale));
  QTimer::singleShot(0, qGuiApp, [fonts = std::move(fonts)] { prepareFrom(fonts, 0); });
}

}  // namespace varn::ui::prose
