// SPDX-License-Identifier: MIT
// The PNG writer.
#include "bridge/png_write.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool encode_png(const rgba_image &img, std::string *png, std::string *error) {
  png_image info;
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  info.width = static_cast<png_uint_32>(img.width);
  info.height = static_cast<png_uint_32>(img.height);
  info.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  bool ok = png_image_write_to_memory(&info, nullptr, &size, 0, img.pixels.data(), 0, nullptr) != 0;
  if (ok) {
    png->assign(size, '\0');
    ok = png_image_write_to_memory(&info, &(*png)[0], &size, 0, img.pixels.data(), 0, nullptr) != 0;
    png->resize(size);
  }
  if (!ok) *error = info.message[0] ? info.message : "cannot encode the PNG";
  png_image_free(&info);
  return ok;
}

namespace {

bool fail(std::string *error, const std::string &text) {
  *error = text;
  return false;
}

bool put_png(const rgba_image &img, FILE *f, std::string *error) {
  std::string png;
  if (!encode_png(img, &png, error)) return false;
  errno = 0;
  if (std::fwrite(png.data(), 1, png.size(), f) == png.size() && std::fflush(f) == 0 && !std::ferror(f))
    return true;
  *error = errno ? std::strerror(errno) : "write error";
  return false;
}

}  // namespace

bool write_png(const char *out_path, const rgba_image &img, std::string *error) {
  if (img.width < 1 || img.height < 1) return fail(error, "no pixels to write");
  if (std::strcmp(out_path, "-") == 0) return put_png(img, stdout, error);
  std::string tmp = std::string(out_path) + ".XXXXXX";
  int fd = mkstemp(&tmp[0]);
  if (fd < 0) return fail(error, std::strerror(errno));
  mode_t mask_bits = umask(0);
  umask(mask_bits);
  fchmod(fd, 0666 & ~mask_bits);
  FILE *f = fdopen(fd, "wb");
  if (!f) {
    *error = std::strerror(errno);
    close(fd);
    unlink(tmp.c_str());
    return false;
  }

  bool ok = put_png(img, f, error);
  if (std::fclose(f) != 0 && ok) {
    *error = std::strerror(errno);
    ok = false;
  }
  if (ok && std::rename(tmp.c_str(), out_path) != 0) {
    *error = std::strerror(errno);
    ok = false;
  }
  if (!ok) unlink(tmp.c_str());
  return ok;
}
