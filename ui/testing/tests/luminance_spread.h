#pragma once
// The spread of luminance (0 to 255) inside a rectangle of a grab, given in
// window points: text drawn in its ground's own shade, or close to it,
// spreads little.
#include <QImage>
#include <QRectF>

#include <algorithm>

namespace views_host_test {

inline int luminanceSpread(const QImage& image, const QRectF& rect) {
  const double scale = image.devicePixelRatio();
  const int x0 = std::max(0, static_cast<int>(rect.left() * scale));
  const int y0 = std::max(0, static_cast<int>(rect.top() * scale));
  const int x1 = std::min(image.width(), static_cast<int>(rect.right() * scale));
  const int y1 = std::min(image.height(), static_cast<int>(rect.bottom() * scale));
  int low = 255;
  int high = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const int luminance = qGray(image.pixel(x, y));
      low = std::min(low, luminance);
      high = std::max(high, luminance);
    }
  }
  return high < low ? 0 : high - low;
}

}  // namespace views_host_test
