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

// Who made a temporary icon, as its name says: the machine (a hash of the host name and
// the kernel's boot id), the pid namespace (its inode), the pid and the process's start
// time (clock ticks after boot). A home may be shared by other machines and by
// containers of this kernel, whose pids mean nothing here: only a temporary of this
// machine and pid namespace can be judged, by its pid and its start time.
struct temporary_owner {
  unsigned long long machine, pid_namespace, start;
  long long pid;
};

// 64-bit FNV-1a: a short, fixed-length stand-in for "HOST BOOTID" in a file name.
unsigned long long fnv1a(const std::string &text) {
  unsigned long long hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
  return hash;
}

std::string read_small_file(const char *path) {
  std::string text;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[512];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) text.assign(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// The start time of process pid as the /proc of this pid namespace shows it; false when
// it cannot be read (no such process, /proc not there).
bool start_time_of(long long pid, unsigned long long *start) {
  const std::string stat = read_small_file(("/proc/" + std::to_string(pid) + "/stat").c_str());
  // The command name (field 2) may hold blanks and ')': the fields after it are counted
  // from its last ')'. The start time is field 22.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  const char *p = stat.c_str() + close + 1;
  for (int field = 3; field < 22; ++field) {
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
    if (!*p) return false;
  }
  char *end = nullptr;
  errno = 0;
  *start = std::strtoull(p, &end, 10);
  return end != p && errno == 0;
}

// Whether this process's /proc belongs to its own pid namespace: in a container that
// kept its host's /proc, /proc/PID is another process than PID here.
bool proc_is_ours() {
  char link[32];
  ssize_t n = readlink("/proc/self", link, sizeof link - 1);
  if (n <= 0) return false;
  link[n] = '\0';
  return std::strtoll(link, nullptr, 10) == getpid();
}

// This process as a temporary's name states it; machine 0 when the host name or boot id
// cannot be had, and then no temporary is ever judged ours.
temporary_owner this_process() {
  temporary_owner self = {};
  self.pid = getpid();
  char host[256] = {};
  std::string boot = read_small_file("/proc/sys/kernel/random/boot_id");
  while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' ')) boot.pop_back();
  if (gethostname(host, sizeof host - 1) == 0 && !boot.empty())
    self.machine = fnv1a(std::string(host) + " " + boot);
  struct stat ns;
  if (stat("/proc/self/ns/pid", &ns) == 0) self.pid_namespace = ns.st_ino;
  if (!proc_is_ours() || !start_time_of(self.pid, &self.start)) self.start = 0;
  return self;
}

std::string hex(unsigned long long value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", value);
  return text;
}

// ".icon-MACHINE-PIDNS-PID-START-N": the machine in 16 hex digits, the rest decimal.
std::string temporary_name(const temporary_owner &owner, unsigned counter) {
  return ".icon-" + hex(owner.machine) + "-" + std::to_string(owner.pid_namespace) + "-" +
         std::to_string(owner.pid) + "-" + std::to_string(owner.start) + "-" + std::to_string(counter);
}

// A new file beside icon_path, for the icon to be written into: its descriptor, with its
// path in *temp_path; -1 with errno set when none can be made. A short name of its own,
// so that an icon name near the length limit still gets one, and exclusive, so that
// nothing planted at the name (a link, another file) is ever written through.
int create_temporary(const char *icon_path, std::string *temp_path) {
  const char *slash = std::strrchr(icon_path, '/');
  std::string folder = slash ? std::string(icon_path, static_cast<size_t>(slash - icon_path) + 1) : "";
  static const temporary_owner self = this_process();
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp_path = folder + temporary_name(self, counter++);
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

// One decimal number as std::to_string writes it (no sign, no leading zero) at *p, up to
// limit, followed by stop; *p moves past stop. False when there is none.
bool take_decimal(const char **p, char stop, unsigned long long limit, unsigned long long *value) {
  const char *digits = *p, *q = *p;
  unsigned long long n = 0;
  for (; is_decimal_digit(*q); ++q) {
    n = n * 10 + static_cast<unsigned>(*q - '0');
    if (n > limit) return false;
  }
  if (q == digits || (digits[0] == '0' && q - digits > 1) || *q != stop) return false;
  *value = n;
  *p = stop ? q + 1 : q;
  return true;
}

// The owner a temporary's name states, as temporary_name writes it; false for any other
// name (the ".icon-PID-N" of earlier versions included, which says nothing of the machine).
bool parse_temporary_name(const char *name, temporary_owner *owner) {
  const char prefix[] = ".icon-";
  if (std::strncmp(name, prefix, sizeof prefix - 1) != 0) return false;
  const char *p = name + sizeof prefix - 1;
  owner->machine = 0;
  for (int i = 0; i < 16; ++i, ++p) {
    const char *digit = *p ? std::strchr("0123456789abcdef", *p) : nullptr;
    if (!digit) return false;
    owner->machine = owner->machine << 4 | static_cast<unsigned>(digit - "0123456789abcdef");
  }
  unsigned long long pid = 0, counter = 0;
  if (*p++ != '-' || !take_decimal(&p, '-', ULLONG_MAX / 10, &owner->pid_namespace) ||
      !take_decimal(&p, '-', INT_MAX, &pid) || !take_decimal(&p, '-', ULLONG_MAX / 10, &owner->start) ||
      !take_decimal(&p, '\0', UINT_MAX, &counter))
    return false;
  owner->pid = static_cast<long long>(pid);
  return true;
}

// Whether the process that made a temporary is provably gone: it is of this machine and
// pid namespace, and its pid names no process or (where /proc shows this namespace)
// a process started at another time, its pid reused. Anything else may be alive: a
// run of another machine or container sharing the home, or one stopped mid-write.
bool owner_is_gone(const temporary_owner &owner, const temporary_owner &self, bool proc_ours) {
  if (owner.machine == 0 || owner.machine != self.machine || owner.pid_namespace != self.pid_namespace ||
      owner.pid <= 0 || owner.pid == self.pid)
    return false;
  // kill(pid, 0) fails with ESRCH only for a process that is gone; EPERM means alive.
  if (kill(static_cast<pid_t>(owner.pid), 0) != 0) return errno == ESRCH;
  unsigned long long start = 0;
  return proc_ours && owner.start != 0 && start_time_of(owner.pid, &start) && start != owner.start;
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

std::string icon_temporary_prefix(long long pid) {
  temporary_owner owner = this_process();
  owner.pid = pid;
  if (!proc_is_ours() || !start_time_of(pid, &owner.start)) owner.start = 0;
  const std::string name = temporary_name(owner, 0);
  return name.substr(0, name.size() - 1);
}

int remove_stale_icon_temporaries(const char *folder) {
  DIR *dir = folder && folder[0] ? opendir(folder) : nullptr;
  if (!dir) return 0;
  int removed = 0;
  const temporary_owner self = this_process();
  const bool proc_ours = proc_is_ours();
  const uid_t user = geteuid();
  while (struct dirent *e = readdir(dir)) {
    temporary_owner owner;
    if (!parse_temporary_name(e->d_name, &owner) || !owner_is_gone(owner, self, proc_ours)) continue;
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
  // Our own temporary gone before its rename (removed by another process sharing the
  // folder) says nothing of the item: a cause that reads as "no icon" would register the
  // stock icon and let the XPM files go.
  if (rename_errno == ENOENT || rename_errno == ENOTDIR || rename_errno == EINVAL) rename_errno = EAGAIN;
  if (!cause) cause = rename_errno;
  if (cause) {
    errno = cause;
    return 0;
  }
  return 1;
}
