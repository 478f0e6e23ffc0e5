// SPDX-License-Identifier: MIT
// XPM to icon text conversion.
//
// Accepts the narrow XPM subset the layer writes: C-source layout, at most two colours,
// rows whose line length equals the width. Every pixel character is one pixel; "0" and
// "X" are bit 0, anything else bit 1. The colour definitions are never read.
#include "wintegrate/icon/icon.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/icon_text.h"
#include "wintegrate/input/input.h"

namespace {

const char hex_digits[] = "0123456789ABCDEF";

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// The four numbers of the values line, read as "%d %d %d %d" would, except that a
// number outside the range of int is refused instead of wrapping silently.
bool parse_values_line(const char *line, int values[4]) {
  const char *p = line;
  for (int k = 0; k < 4; ++k) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(p, &end, 10);
    if (end == p) return false;
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    values[k] = static_cast<int>(v);
    p = end;
  }
  return true;
}

// One row: digit i encodes characters 4i..4i+3 and the row computes width / 4 digits;
// digits past those are "F", as for a pixel text that is not there. words is the
// caller's, so that its room is reused from row to row.
void write_row(FILE *icon, const char *row, int width, std::vector<uint16_t> *words) {
  const int digits = width / 4;
  words->assign(static_cast<size_t>(icon_row_words(width)), 0);
  for (size_t w = 0; w < words->size(); ++w) {
    unsigned value = 0;
    for (int d = 0; d < 4; ++d) {
      int i = static_cast<int>(w) * 4 + d;
      char digit = 'F';
      if (i < digits) {
        char pixels[5] = {row[4 * i], row[4 * i + 1], row[4 * i + 2], row[4 * i + 3], '\0'};
        digit = bin2hex(pixels);
      }
      value = value << 4 | static_cast<unsigned>(std::strchr(hex_digits, digit) - hex_digits);
    }
    (*words)[w] = static_cast<uint16_t>(value);
  }
  write_icon_row(icon, words->data(), words->size());
}

}  // namespace

int power(int base, int exponent) {
  int result = 1;
  for (int i = 0; i < exponent; ++i) result *= base;
  return result;
}

// Position j counts from the last character leftwards; a position the text does not
// reach stays a 1-bit. Only the first four characters count, so the sum never exceeds 15.
char bin2hex(const char *pixels) {
  int sum = 0;
  if (pixels) {
    size_t n = strnlen(pixels, 4);
    for (size_t k = 0; k < n; ++k) {
      char c = pixels[n - 1 - k];
      if (c == '0' || c == 'X') sum += power(2, static_cast<int>(k));
    }
  }
  return hex_digits[15 - sum];
}

namespace {

// The temporary icon of the conversion in flight, for the signal handler: the path is
// complete whenever in_flight is 1. Both change only with every signal held back.
char in_flight_path[PATH_MAX];
volatile sig_atomic_t in_flight = 0;

void hold_signals(sigset_t *saved) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, saved);
}

void let_signals(const sigset_t *saved) { sigprocmask(SIG_SETMASK, saved, nullptr); }

// A new file beside icon_path, for the icon to be written into: its descriptor, with its
// path in *temp_path; -1 with errno set when none can be made. A short name of its own,
// so that an icon name near the length limit still gets one, and exclusive, so that
// nothing planted at the name (a link, another file) is ever written through.
int create_temporary(const char *icon_path, std::string *temp_path) {
  const char *slash = std::strrchr(icon_path, '/');
  std::string folder = slash ? std::string(icon_path, static_cast<size_t>(slash - icon_path) + 1) : "";
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp_path = folder + ".icon-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    if (temp_path->size() >= sizeof in_flight_path) {
      errno = ENAMETOOLONG;
      return -1;
    }
    sigset_t saved;
    hold_signals(&saved);
    int fd = open(temp_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    int open_errno = errno;
    if (fd >= 0) {
      std::memcpy(in_flight_path, temp_path->c_str(), temp_path->size() + 1);
      in_flight = 1;
    }
    let_signals(&saved);
    if (fd >= 0) return fd;
    if (open_errno != EEXIST) {
      errno = open_errno;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

// The folder that icons were renamed into since the last sync_icons, complete whenever
// renamed_pending is 1; both change only with every signal held back.
// A failed sync of a folder left behind for another is reported by the next sync_icons.
char renamed_folder[PATH_MAX];
volatile sig_atomic_t renamed_pending = 0;
volatile sig_atomic_t earlier_sync_error = 0;

// Notes icon_path's folder as the one to sync. A run's icons go into one folder; should
// one go elsewhere, the folder noted before is synced at once (one that is gone holds
// nothing to sync).
void note_renamed(const char *icon_path) {
  const char *slash = std::strrchr(icon_path, '/');
  std::string folder = !slash ? "."
                       : slash == icon_path
                           ? "/"
                           : std::string(icon_path, static_cast<size_t>(slash - icon_path));
  if (renamed_pending && std::strcmp(renamed_folder, folder.c_str()) != 0 && !sync_icons() &&
      errno != ENOENT && errno != ENOTDIR)
    earlier_sync_error = errno;
  // Shorter than the temporary's path, which create_temporary checked.
  std::memcpy(renamed_folder, folder.c_str(), folder.size() + 1);
  renamed_pending = 1;
}

// Puts the whole temporary icon in place of icon_path (keep), or removes it. 0, or the
// errno of the failed rename.
int finish_temporary(const std::string &temp_path, const char *icon_path, bool keep) {
  sigset_t saved;
  hold_signals(&saved);
  int result = 0;
  if (keep && std::rename(temp_path.c_str(), icon_path) != 0) {
    result = errno;
    keep = false;
  }
  if (!keep) unlink(temp_path.c_str());
  in_flight = 0;
  if (keep) note_renamed(icon_path);
  let_signals(&saved);
  return result;
}

// A temporary icon's name, ".icon-PID-N" as create_temporary makes it: its pid, or 0
// when name is not of that form.
pid_t temporary_owner_pid(const char *name) {
  const char prefix[] = ".icon-";
  if (std::strncmp(name, prefix, sizeof prefix - 1) != 0) return 0;
  const char *p = name + sizeof prefix - 1;
  long long pid = 0;
  const char *digits = p;
  for (; is_decimal_digit(*p); ++p) {
    pid = pid * 10 + (*p - '0');
    if (pid > INT_MAX) return 0;
  }
  // Decimal as std::to_string writes it: no sign, no leading zero.
  if (p == digits || (digits[0] == '0') || *p != '-') return 0;
  const char *counter = ++p;
  unsigned long long n = 0;
  for (; is_decimal_digit(*p); ++p) {
    n = n * 10 + static_cast<unsigned>(*p - '0');
    if (n > UINT_MAX) return 0;
  }
  if (p == counter || *p != '\0' || (counter[0] == '0' && p - counter > 1)) return 0;
  return static_cast<pid_t>(pid);
}

// The cause of read_line's null: a read error, a line buffer that could not be had, or
// 0 at the plain end of the input.
int read_failure(FILE *xpm, int read_errno) {
  if (std::ferror(xpm)) return read_errno ? read_errno : EIO;
  return std::feof(xpm) ? 0 : ENOMEM;
}

}  // namespace

void remove_icon_in_flight(void) {
  if (in_flight) unlink(in_flight_path);
}

int sync_icons(void) {
  if (earlier_sync_error) {
    errno = earlier_sync_error;
    earlier_sync_error = 0;
    return 0;
  }
  if (!renamed_pending) return 1;
  int fd = open(renamed_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int synced = fsync(fd) == 0;
  int cause = errno;
  close(fd);
  if (!synced) {
    errno = cause;
    return 0;
  }
  renamed_pending = 0;
  return 1;
}

int remove_stale_icon_temporaries(const char *folder) {
  DIR *dir = folder && folder[0] ? opendir(folder) : nullptr;
  if (!dir) return 0;
  int removed = 0;
  const pid_t self = getpid();
  const uid_t user = geteuid();
  while (struct dirent *e = readdir(dir)) {
    pid_t pid = temporary_owner_pid(e->d_name);
    // kill(pid, 0) fails with ESRCH only for a process that is gone; EPERM means alive.
    if (pid <= 0 || pid == self || kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != user)
      continue;
    removed += unlinkat(dirfd(dir), e->d_name, 0) == 0;
  }
  closedir(dir);
  return removed;
}

int convert_xpm_to_icon(const char *xpm_path, const char *icon_path) {
  if (!xpm_path || !icon_path) {
    errno = EINVAL;
    return 0;
  }
  // Never waits: a FIFO or a device is refused without a read.
  FILE *xpm = open_regular_file(xpm_path);
  if (!xpm) return 0;

  // The first line is read raw: no comment skipping, no quote stripping.
  char first[256];
  errno = 0;
  if (!std::fgets(first, sizeof first, xpm) || !std::strstr(first, "XPM")) {
    int cause = std::ferror(xpm) ? (errno ? errno : EIO) : EINVAL;
    std::fclose(xpm);
    errno = cause;
    return 0;
  }

  // An icon path that names the XPM file itself (the same path, a link) would have the
  // rename replace the input: refused.
  struct stat xpm_stat, icon_stat;
  if (stat(icon_path, &icon_stat) == 0 &&
      (fstat(fileno(xpm), &xpm_stat) != 0 ||
       (xpm_stat.st_dev == icon_stat.st_dev && xpm_stat.st_ino == icon_stat.st_ino))) {
    std::fclose(xpm);
    errno = EINVAL;
    return 0;
  }

  // The icon is written into a temporary file and renamed over icon_path only when it is
  // whole, so that an icon already named by a registered type is never seen empty or cut.
  std::string temp_path;
  int temp_fd = create_temporary(icon_path, &temp_path);
  FILE *icon = temp_fd < 0 ? nullptr : fdopen(temp_fd, "w");
  if (!icon) {
    int cause = errno;
    if (temp_fd >= 0) {
      close(temp_fd);
      finish_temporary(temp_path, icon_path, false);
    }
    std::fclose(xpm);
    errno = cause;
    return 0;
  }

  int cause = 0;  // errno of the failure, 0 while there is none
  // The values line is the first line that starts with a digit; no later line is tried.
  const char *line;
  errno = 0;
  while ((line = read_line(xpm)) && !is_decimal_digit(line[0])) {
  }
  int values[4];
  if (!line) cause = read_failure(xpm, errno);
  if (!line || !parse_values_line(line, values)) {
    if (!cause) cause = EINVAL;
  } else if (values[2] > 2) {
    cause = EINVAL;
  }

  if (!cause) {
    const int width = values[0], height = values[1], colours = values[2];
    bool input_left = true;
    errno = 0;
    for (int i = 0; i < colours && input_left; ++i) input_left = read_line(xpm) != nullptr;
    if (!input_left) cause = read_failure(xpm, errno);

    write_icon_header(icon, width, height);
    if (!cause && input_left && width >= 0) {
      std::vector<uint16_t> words;
      errno = 0;
      while ((line = read_line(xpm))) {
        if (std::strlen(line) == static_cast<size_t>(width)) write_row(icon, line, width, &words);
        errno = 0;
      }
      cause = read_failure(xpm, errno);
    }
  }

  // A write that failed (a full disk) is a failed conversion: the caller must not name
  // a truncated icon file.
  if (!cause && (std::fflush(icon) != 0 || std::ferror(icon))) cause = errno ? errno : EIO;
  // On disk before it takes the icon's name: after a power cut the name must not lead to
  // an empty file once the XPM it came from is gone.
  if (!cause && fdatasync(fileno(icon)) != 0) cause = errno ? errno : EIO;
  if (std::fclose(icon) != 0 && !cause) cause = errno ? errno : EIO;
  std::fclose(xpm);
  int rename_errno = finish_temporary(temp_path, icon_path, cause == 0);
  if (!cause) cause = rename_errno;
  if (cause) {
    errno = cause;
    return 0;
  }
  return 1;
}
