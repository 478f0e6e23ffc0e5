// qx xdg-sync: icons for the hicolor theme, fitted to its square sizes.
#include <algorithm>

#include "qx/tool/xdg_sync.h"

rgba_image xs_fit_square(const rgba_image &image, int size) {
  rgba_image out;
  out.width = out.height = size;
  out.pixels.assign(static_cast<size_t>(size) * static_cast<size_t>(size) * 4, 0);
  if (image.width <= 0 || image.height <= 0) return out;
  // Keep the aspect: the longer side fills the square, the other is centred.
  const double scale = static_cast<double>(size) / std::max(image.width, image.height);
  const double w = image.width * scale, h = image.height * scale;
  const double x0 = (size - w) / 2, y0 = (size - h) / 2;
  for (int dy = 0; dy < size; ++dy) {
    for (int dx = 0; dx < size; ++dx) {
      // The source area under this pixel, averaged with alpha premultiplied so that
      // transparent pixels lend no colour to the edge.
      double sx0 = (dx - x0) / scale, sx1 = (dx + 1 - x0) / scale;
      double sy0 = (dy - y0) / scale, sy1 = (dy + 1 - y0) / scale;
      double acc[4] = {0, 0, 0, 0}, area = (sx1 - sx0) * (sy1 - sy0);
      for (int sy = std::max(0, static_cast<int>(sy0)); sy < image.height && sy < sy1; ++sy) {
        double cy = std::min<double>(sy + 1, sy1) - std::max<double>(sy, sy0);
        if (cy <= 0) continue;
        for (int sx = std::max(0, static_cast<int>(sx0)); sx < image.width && sx < sx1; ++sx) {
          double cx = std::min<double>(sx + 1, sx1) - std::max<double>(sx, sx0);
          if (cx <= 0) continue;
          const unsigned char *p =
              &image.pixels[(static_cast<size_t>(sy) * static_cast<size_t>(image.width) + static_cast<size_t>(sx)) * 4];
          double a = p[3] / 255.0, weight = cx * cy;
          for (int c = 0; c < 3; ++c) acc[c] += p[c] * a * weight;
          acc[3] += a * weight;
        }
      }
      unsigned char *q = &out.pixels[(static_cast<size_t>(dy) * static_cast<size_t>(size) + static_cast<size_t>(dx)) * 4];
      if (acc[3] <= 0) continue;
      for (int c = 0; c < 3; ++c) q[c] = static_cast<unsigned char>(std::min(255.0, acc[c] / acc[3] + 0.5));
      q[3] = static_cast<unsigned char>(std::min(255.0, acc[3] / area * 255 + 0.5));
    }
  }
  return out;
}
