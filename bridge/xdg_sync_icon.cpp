// SPDX-License-Identifier: MIT
// qx xdg-sync: icons for the hicolor theme, fitted to its square sizes.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <unordered_map>
#include <vector>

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

namespace {

// How often each colour is opaque in an image: thin lines are rarer than the areas they
// cross, whether they are darker (an outline) or lighter (a light ink on a dark paper).
struct colour_counts {
  std::unordered_map<uint32_t, int> count;
  explicit colour_counts(const rgba_image &image) {
    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4)
      if (image.pixels[i + 3] >= 128) ++count[key(&image.pixels[i])];
  }
  static uint32_t key(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
  }
  int of(const unsigned char *p) const {
    auto it = count.find(key(p));
    return it == count.end() ? 0 : it->second;
  }
};

// The pixel of the source rectangle [x0, x1) x [y0, y1) that a reduction keeps: an opaque
// one before any other, and among them the one whose colour is rarest in the image (then
// the darker), so that a one-pixel line survives where averaging would blend it away;
// else the most opaque. Null for an empty rectangle.
template <typename Src>
const unsigned char *telling(const Src &src, const colour_counts &counts, int x0, int x1, int y0, int y1) {
  const unsigned char *best = nullptr;
  int best_count = INT_MAX, best_luma = INT_MAX, best_alpha = -1;
  for (int sy = y0; sy < y1; ++sy)
    for (int sx = x0; sx < x1; ++sx) {
      const unsigned char *p = src(sx, sy);
      int luma = 299 * p[0] + 587 * p[1] + 114 * p[2], n = counts.of(p);
      bool opaque = p[3] >= 128, best_opaque = best_alpha >= 128;
      bool rarer = n < best_count || (n == best_count && luma < best_luma);
      if (!best || (opaque && !best_opaque) || (opaque && best_opaque && rarer) ||
          (!opaque && !best_opaque && p[3] > best_alpha)) {
        best = p;
        best_count = n;
        best_luma = luma;
        best_alpha = p[3];
      }
    }
  return best;
}

// Whole factors only: up by `up` (nearest neighbour), or down by `down`, each block
// keeping its telling pixel (one of the two is 1).
rgba_image whole_factor_square(const rgba_image &image, int size, int up, int down) {
  rgba_image out;
  out.width = out.height = size;
  out.pixels.assign(static_cast<size_t>(size) * static_cast<size_t>(size) * 4, 0);
  const int w = (image.width * up + down - 1) / down, h = (image.height * up + down - 1) / down;
  const int x0 = (size - w) / 2, y0 = (size - h) / 2;
  const colour_counts counts(image);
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
        best = telling(src, counts, x * down, std::min(image.width, (x + 1) * down), y * down,
                       std::min(image.height, (y + 1) * down));
      }
      unsigned char *q = &out.pixels[(static_cast<size_t>(y0 + y) * static_cast<size_t>(size) +
                                      static_cast<size_t>(x0 + x)) *
                                     4];
      std::copy(best, best + 4, q);
    }
  }
  return out;
}

}  // namespace

rgba_image xs_pixel_art_square(const rgba_image &image, int size) {
  const int longest = std::max(image.width, image.height);
  if (image.width <= 0 || image.height <= 0 || size <= 0)
    return whole_factor_square({}, std::max(size, 0), 1, 1);
  if (longest <= size && size % longest == 0) return whole_factor_square(image, size, size / longest, 1);
  if (longest > size && longest % size == 0) return whole_factor_square(image, size, 1, longest / size);
  if (longest < size) {
    // Up by a factor between two whole ones (32 to 48): nearest neighbour up to the
    // next whole factor, then area averaging down, so that edges blend over one pixel
    // at most and the drawing fills the square ("sharp bilinear").
    const int up = size / longest + 1;
    return xs_fit_square(whole_factor_square(image, longest * up, up, 1), size);
  }
  // Down by a factor between two whole ones (32 to 24): each source pixel goes to the
  // output pixel its centre falls in, and each output pixel keeps the telling one of
  // its own, as the whole-factor blocks do: no line thickens, none is lost or greyed.
  rgba_image out;
  out.width = out.height = size;
  out.pixels.assign(static_cast<size_t>(size) * static_cast<size_t>(size) * 4, 0);
  const int w = (image.width * size + longest - 1) / longest,
            h = (image.height * size + longest - 1) / longest;
  const int x0 = (size - w) / 2, y0 = (size - h) / 2;
  std::vector<int> first_x(static_cast<size_t>(w) + 1, image.width),
      first_y(static_cast<size_t>(h) + 1, image.height);
  for (int sx = image.width - 1; sx >= 0; --sx)
    first_x[static_cast<size_t>((2 * sx + 1) * size / (2 * longest))] = sx;
  for (int sy = image.height - 1; sy >= 0; --sy)
    first_y[static_cast<size_t>((2 * sy + 1) * size / (2 * longest))] = sy;
  const colour_counts counts(image);
  auto src = [&](int x, int y) {
    return &image.pixels[(static_cast<size_t>(y) * static_cast<size_t>(image.width) +
                          static_cast<size_t>(x)) *
                         4];
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char *best =
          telling(src, counts, first_x[static_cast<size_t>(x)], first_x[static_cast<size_t>(x) + 1],
                  first_y[static_cast<size_t>(y)], first_y[static_cast<size_t>(y) + 1]);
      if (!best) continue;
      unsigned char *q = &out.pixels[(static_cast<size_t>(y0 + y) * static_cast<size_t>(size) +
                                      static_cast<size_t>(x0 + x)) *
                                     4];
      std::copy(best, best + 4, q);
    }
  return out;
}
