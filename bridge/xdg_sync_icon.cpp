// SPDX-License-Identifier: MIT
// qx xdg-sync: icons for the hicolor theme, fitted to its square sizes.
#include <algorithm>
#include <climits>

#include "bridge/xdg_sync.h"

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
              &image.pixels[(static_cast<size_t>(sy) * static_cast<size_t>(image.width) +
                             static_cast<size_t>(sx)) *
                            4];
          double a = p[3] / 255.0, weight = cx * cy;
          for (int c = 0; c < 3; ++c) acc[c] += p[c] * a * weight;
          acc[3] += a * weight;
        }
      }
      unsigned char *q =
          &out.pixels[(static_cast<size_t>(dy) * static_cast<size_t>(size) + static_cast<size_t>(dx)) * 4];
      if (acc[3] <= 0) continue;
      for (int c = 0; c < 3; ++c)
        q[c] = static_cast<unsigned char>(std::min(255.0, acc[c] / acc[3] + 0.5));
      q[3] = static_cast<unsigned char>(std::min(255.0, acc[3] / area * 255 + 0.5));
    }
  }
  return out;
}

const int xs_icon_sizes[7] = {16, 24, 32, 48, 64, 128, 256};

rgba_image xs_pixel_art_square(const rgba_image &image, int size) {
  rgba_image out;
  out.width = out.height = size;
  out.pixels.assign(static_cast<size_t>(size) * static_cast<size_t>(size) * 4, 0);
  const int longest = std::max(image.width, image.height);
  if (image.width <= 0 || image.height <= 0 || size <= 0) return out;
  // Whole factors only: up by `up`, or down by `down` (one of them is 1).
  const int up = longest <= size ? size / longest : 1;
  const int down = longest <= size ? 1 : (longest + size - 1) / size;
  const int w = (image.width * up + down - 1) / down, h = (image.height * up + down - 1) / down;
  const int x0 = (size - w) / 2, y0 = (size - h) / 2;
  auto src = [&](int x, int y) {
    return &image.pixels[(static_cast<size_t>(y) * static_cast<size_t>(image.width) +
                          static_cast<size_t>(x)) *
                         4];
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char *best = nullptr;
      if (up > 1 || down == 1) {
        best = src(x / up, y / up);
      } else {
        // Outlines of icon pixel art are darker than the fills they bound: the darkest
        // opaque pixel of the block keeps a one-pixel line that averaging turns grey.
        int best_luma = INT_MAX, best_alpha = -1;
        for (int sy = y * down; sy < std::min(image.height, (y + 1) * down); ++sy)
          for (int sx = x * down; sx < std::min(image.width, (x + 1) * down); ++sx) {
            const unsigned char *p = src(sx, sy);
            int luma = 299 * p[0] + 587 * p[1] + 114 * p[2];
            bool opaque = p[3] >= 128, best_opaque = best_alpha >= 128;
            if (!best || (opaque && !best_opaque) ||
                (opaque == best_opaque && opaque && luma < best_luma) ||
                (!opaque && !best_opaque && p[3] > best_alpha)) {
              best = p;
              best_luma = luma;
              best_alpha = p[3];
            }
          }
      }
      unsigned char *q = &out.pixels[(static_cast<size_t>(y0 + y) * static_cast<size_t>(size) +
                                      static_cast<size_t>(x0 + x)) *
                                     4];
      std::copy(best, best + 4, q);
    }
  }
  return out;
}
