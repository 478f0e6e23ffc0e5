// SPDX-License-Identifier: MIT
// A PNG decoded to RGBA through libpng's simple API, for tests that look at pixels.
#ifndef TESTS_SUPPORT_PNG_READ_H
#define TESTS_SUPPORT_PNG_READ_H

#include <png.h>

#include <cstring>
#include <string>
#include <vector>

namespace test_support {

struct rgba_image {
  bool ok = false;
  unsigned width = 0, height = 0;
  std::vector<unsigned char> pixels;  // RGBA
  const unsigned char *at(unsigned x, unsigned y) const { return &pixels[(y * width + x) * 4]; }
};

// The image the bytes hold; ok false when they do not read as a PNG.
inline rgba_image read_png(const std::string &bytes) {
  rgba_image out;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return out;
  image.format = PNG_FORMAT_RGBA;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return out;
  out.ok = true;
  out.width = image.width;
  out.height = image.height;
  return out;
}

}  // namespace test_support

#endif
