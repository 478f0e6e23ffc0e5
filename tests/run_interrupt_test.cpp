// SPDX-License-Identifier: MIT
// The clean-up and the signal handler, in child processes that install the handler.
// The two libqx calls of the fatal branch are replaced by a double that notes each call,
// and whether the command file was still there at that moment, in a trace file.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qx/qx.h"
#include "runlock/lock.h"
#include "tests/support/items.h"
#include "tests/support/programs.h"
#include "wintegrate/icon/icon.h"
#include "wintegrate/run/interrupt.h"
#include "wintegrate/run/run_state.h"

using test_support::file_exists;
using test_support::free_items;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

namespace {
int trace_fd = -1;
const char *trace_probe = "";  // the file whose presence each call notes

void note(char call) {
  if (trace_fd < 0) return;
  char entry[2] = {call, access(trace_probe, F_OK) == 0 ? '+' : '-'};
  (void)!write(trace_fd, entry, 2);
}
}  // namespace

extern "C" int qx_abort_write(int) {
  note('A');
  return QX_OK;
}
extern "C" int qx_end(void) {
  note('E');
  return QX_OK;
}

namespace {

// Empty fields are one shared text, as the reader makes them.
char empty_field[1] = "";
char *text(const std::string &s) { return s.empty() ? empty_field : strdup(s.c_str()); }

item_rec *make_item(const std::string &icon, const std::string &mask, const std::string &t5,
                    const std::string &t6) {
  item_rec *rec = static_cast<item_rec *>(calloc(1, sizeof(item_rec)));
  rec->cmd_line = text("C:\\APPS\\EDIT.EXE");
  rec->item_name = text("Editor");
  rec->icon_xpm = text(icon);
  rec->mask_xpm = text(mask);
  rec->temp_file_5 = text(t5);
  rec->temp_file_6 = text(t6);
  for (char **spare : {&rec->spare_7, &rec->spare_8, &rec->spare_9, &rec->spare_10, &rec->spare_11})
    *spare = text("0");
  return rec;
}

// A run's leftovers in a temp folder: three records (the middle one with four empty
// paths, the last naming one file twice), the command file, a converted icon that must
// stay, and a lock path.
struct scene {
  temp_dir dir;
  std::vector<std::string> temp_files;
  std::string command_file = dir / "install.cmd";
  std::string icon = dir / "Editor.icon";
  std::string lock = dir / "nemvo.qxlock";
  std::string trace = dir / "trace";
  std::string err_file = dir / "err";
  item_rec *list = nullptr;

  scene() {
    for (const char *name : {"a.xpm", "a-mask.xpm", "a.5", "a.6", "b.xpm", "b.5"}) {
      temp_files.push_back(dir / name);
      write_file(dir / name, "x");
    }
    write_file(command_file, "[AddItem(...)]\n");
    write_file(icon, "icon");
    list = make_item(dir / "a.xpm", dir / "a-mask.xpm", dir / "a.5", dir / "a.6");
    list->next = make_item("", "", "", "");
    list->next->next = make_item(dir / "b.xpm", dir / "b.xpm", dir / "b.5", "");
  }
  ~scene() { free_items(list); }
  scene(const scene &) = delete;
  scene &operator=(const scene &) = delete;

  // Run state as a run would have it: list read, command file recorded, the lock held,
  // the request done or not; standard error into the file err.
  void adopt(bool take_lock, bool done = true) {
    command_list = list;
    command_file_name = command_file.c_str();
    request_done = done;
    trace_fd = open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    trace_probe = command_file.c_str();
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || dup2(err, 2) < 0) _exit(89);
    if (take_lock && !exclusive_lock_at(lock.c_str(), 1, 0)) _exit(90);
  }

  // The line a kept request writes.
  std::string kept_line(const std::string &reason) const {
    return "nemvowintegrate: " + reason + "; kept " + command_file + ", run again to finish\n";
  }

  int files_left() const {
    int left = 0;
    for (const auto &f : temp_files) left += file_exists(f);
    return left + file_exists(command_file);
  }
};

int run_child(void (*body)(scene &), scene &s) {
  pid_t pid = fork();
  if (pid == 0) {
    body(s);
    _exit(0);
  }
  return test_support::wait_program(pid);
}

struct named_signal {
  const char *name;
  int number;
};

const named_signal fatal_signals[] = {
    {"SIGHUP", SIGHUP},   {"SIGINT", SIGINT},   {"SIGQUIT", SIGQUIT},
    {"SIGILL", SIGILL},   {"SIGABRT", SIGABRT}, {"SIGFPE", SIGFPE},
    {"SIGBUS", SIGBUS},   {"SIGSEGV", SIGSEGV}, {"SIGTERM", SIGTERM},
#ifdef SIGEMT
    {"SIGEMT", SIGEMT},
#endif
#ifdef SIGPWR
    {"SIGPWR", SIGPWR},
#endif
    {"SIGXCPU", SIGXCPU}, {"SIGXFSZ", SIGXFSZ},
};

const named_signal ignored_signals[] = {
    {"SIGTRAP", SIGTRAP},     {"SIGSYS", SIGSYS},       {"SIGPIPE", SIGPIPE},
    {"SIGALRM", SIGALRM},     {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2},
    {"SIGCHLD", SIGCHLD},     {"SIGWINCH", SIGWINCH},   {"SIGURG", SIGURG},
#ifdef SIGPOLL
    {"SIGPOLL", SIGPOLL},
#endif
    {"SIGTSTP", SIGTSTP},     {"SIGCONT", SIGCONT},     {"SIGTTIN", SIGTTIN},
    {"SIGTTOU", SIGTTOU},     {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},
#ifdef SIGSTKFLT
    {"SIGSTKFLT", SIGSTKFLT},
#endif
#ifdef SIGRTMIN
    {"SIGRTMIN", -1},         {"SIGRTMAX", -2},
#endif
};

int number_of(const named_signal &s) {
#ifdef SIGRTMIN
  if (s.number == -1) return SIGRTMIN;
  if (s.number == -2) return SIGRTMAX;
#endif
  return s.number;
}

int signal_to_raise;

TEST(SignalHandler, FatalSignalsAbandonTheWorkRemoveTheFilesAndReleaseTheLock) {
  for (const named_signal &sig : fatal_signals) {
    SCOPED_TRACE(sig.name);
    scene s;
    signal_to_raise = sig.number;
    int status = run_child(
        [](scene &child) {
          child.adopt(true);
          install_signal_handler();
          raise(signal_to_raise);
          _exit(91);  // the fatal branch never returns
        },
        s);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(s.files_left(), 0);
    EXPECT_FALSE(file_exists(s.lock));
    EXPECT_TRUE(file_exists(s.icon)) << "converted icons stay";
    EXPECT_EQ(read_file(s.trace), "A+E+") << "abandon, then end, both before any removal";
  }
}

TEST(SignalHandler, RealFaultsAndAbortTakeTheFatalBranch) {
  struct fault_case {
    const char *label;
    void (*body)(scene &);
  };
  const fault_case cases[] = {
      {"abort()",
       [](scene &s) {
         s.adopt(true);
         install_signal_handler();
         abort();
       }},
      {"write to a page without access",
       [](scene &s) {
         s.adopt(true);
         install_signal_handler();
         void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         *static_cast<volatile int *>(page) = 1;
         _exit(91);
       }},
  };
  for (const fault_case &c : cases) {
    SCOPED_TRACE(c.label);
    scene s;
    EXPECT_EQ(run_child(c.body, s), 1);
    EXPECT_EQ(s.files_left(), 0);
    EXPECT_FALSE(file_exists(s.lock));
  }
}

TEST(SignalHandler, FatalBranchLeavesAnotherRunsLockFileAlone) {
  scene s;
  write_file(s.lock, "");  // another run holds the lock; this one never took it
  int status = run_child(
      [](scene &child) {
        child.adopt(false, false);
        command_list = nullptr;  // still waiting: nothing read yet
        install_signal_handler();
        raise(SIGINT);
      },
      s);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(file_exists(s.lock));
  EXPECT_TRUE(file_exists(s.command_file)) << "the request is kept";
  EXPECT_EQ(s.files_left(), static_cast<int>(s.temp_files.size()) + 1) << "never read, so kept";
  EXPECT_EQ(read_file(s.err_file), s.kept_line("interrupted by SIGINT"));
}

// Before the request is done, a fatal signal keeps it for a rerun: the files of the
// registered record go, the command file and the files of the others stay. The same
// for keep_request at the end of a failed run.
TEST(SignalHandler, FatalSignalKeepsARequestNotDone) {
  for (bool by_signal : {true, false}) {
    SCOPED_TRACE(by_signal ? "fatal signal" : "keep_request");
    scene s;
    s.list->registered = 1;
    static bool signal_branch;
    signal_branch = by_signal;
    int status = run_child(
        [](scene &child) {
          child.adopt(true, false);
          install_signal_handler();
          if (signal_branch) raise(SIGTERM);
          keep_request(command_list, "registration failed");
          _exit(exclusive_unlock() == 1 ? 0 : 92);
        },
        s);
    EXPECT_EQ(status, by_signal ? 1 : 0);
    for (size_t i = 0; i < s.temp_files.size(); ++i)
      EXPECT_EQ(file_exists(s.temp_files[i]), i >= 4) << s.temp_files[i];
    EXPECT_TRUE(file_exists(s.command_file));
    EXPECT_FALSE(file_exists(s.lock));
    EXPECT_EQ(read_file(s.err_file),
              s.kept_line(by_signal ? "interrupted by SIGTERM" : "registration failed"));
  }
}

// No command file to keep: nothing to say.
TEST(CleanUp, KeepRequestWithoutACommandFileSaysNothing) {
  scene s;
  unlink(s.command_file.c_str());
  int status = run_child(
      [](scene &child) {
        child.adopt(false, false);
        keep_request(command_list, "registration failed");
      },
      s);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(s.err_file), "");
  EXPECT_EQ(s.files_left(), static_cast<int>(s.temp_files.size()));
}

// A fatal signal in the middle of writing an icon (here SIGXFSZ from the file size
// limit) leaves the icon that was there, and no temporary file beside it.
TEST(SignalHandler, FatalSignalDuringAConversionLeavesTheIconAsItWas) {
  scene s;
  std::string text = "/* XPM */\n\"32 32 2 1\",\n\"X c #000000\",\n\". c #ffffff\",\n";
  for (int row = 0; row < 32; ++row) text += "\"" + std::string(32, row % 2 ? 'X' : '.') + "\",\n";
  write_file(s.dir / "big.xpm", text);
  int status = run_child(
      [](scene &child) {
        install_signal_handler();
        struct rlimit limit = {64, 64};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
        convert_xpm_to_icon((child.dir / "big.xpm").c_str(), child.icon.c_str());
        _exit(91);  // the write past the limit must have ended the process
      },
      s);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_file(s.icon), "icon");
  std::vector<std::string> names;
  DIR *d = opendir(s.dir.path.c_str());
  while (struct dirent *e = readdir(d))
    if (std::strncmp(e->d_name, ".icon-", 6) == 0) names.push_back(e->d_name);
  closedir(d);
  EXPECT_EQ(names, std::vector<std::string>{}) << "the temporary icon is removed";
}

TEST(SignalHandler, IgnoredSignalsRepeatedlyChangeNothing) {
  for (const named_signal &sig : ignored_signals) {
    SCOPED_TRACE(sig.name);
    scene s;
    signal_to_raise = number_of(sig);
    int status = run_child(
        [](scene &child) {
          child.adopt(true);
          install_signal_handler();
          for (int i = 0; i < 5; ++i) raise(signal_to_raise);
          struct sigaction now;
          sigaction(signal_to_raise, nullptr, &now);
          if (now.sa_handler != signal_handler) _exit(92);  // still in force
          _exit(child.files_left() == 7 && file_exists(child.lock) ? 0 : 93);
        },
        s);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(s.trace), "") << "no libqx call";
  }
}

TEST(SignalHandler, InstalledForEveryNamedSignalToStayInForce) {
  scene s;
  int status = run_child(
      [](scene &child) {
        install_signal_handler();
        std::string wrong;
        std::vector<named_signal> all(std::begin(fatal_signals), std::end(fatal_signals));
        all.insert(all.end(), std::begin(ignored_signals), std::end(ignored_signals));
        for (const named_signal &sig : all) {
          struct sigaction now;
          sigaction(number_of(sig), nullptr, &now);
          bool mask_full = true;
          for (int other : {SIGHUP, SIGINT, SIGTERM, SIGCHLD, SIGUSR1, SIGPIPE, SIGALRM})
            mask_full = mask_full && sigismember(&now.sa_mask, other);
          if (now.sa_handler != signal_handler || (now.sa_flags & SA_RESETHAND) ||
              !(now.sa_flags & SA_RESTART) || !mask_full)
            wrong += std::string(sig.name) + " ";
        }
        write_file(child.trace, wrong);
      },
      s);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(s.trace), "");
}

int read_end;

TEST(SignalHandler, IgnoredSignalsDoNotCutAReadShort) {
  scene s;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  read_end = fds[0];
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[1]);
    install_signal_handler();
    FILE *in = fdopen(read_end, "r");
    char line[64];
    bool ok = fgets(line, sizeof line, in) && std::strcmp(line, "AddItem\n") == 0;
    _exit(ok ? 0 : 94);
  }
  close(fds[0]);
  usleep(50 * 1000);  // let the child block in its read
  for (int sig : {SIGCHLD, SIGWINCH, SIGCHLD, SIGURG}) {
    kill(pid, sig);
    usleep(2000);
  }
  // A child that already gave up has closed its end: no SIGPIPE for the test itself.
  void (*old)(int) = signal(SIGPIPE, SIG_IGN);
  (void)!write(fds[1], "AddItem\n", 8);
  signal(SIGPIPE, old);
  close(fds[1]);
  EXPECT_EQ(test_support::wait_program(pid), 0);
}

TEST(CleanUp, RemovesEveryRecordsFilesAndTheCommandFileOnly) {
  scene s;
  command_file_name = s.command_file.c_str();
  EXPECT_EQ(clean_up(s.list), 1);
  command_file_name = "";
  EXPECT_EQ(s.files_left(), 0);
  EXPECT_TRUE(file_exists(s.icon));
}

TEST(CleanUp, WithNothingRecordedRemovesNothing) {
  scene s;
  command_file_name = "";
  EXPECT_EQ(clean_up(nullptr), 1);
  EXPECT_EQ(s.files_left(), 7);
}

// What a clean-up may find at a path the command file names: each row makes one thing
// at the path and says whether it must be gone afterwards. HOME and QX_USER_DB point
// into the folder, the database in a folder of its own.
struct guard_case {
  const char *label;
  bool removed;
  // Makes the thing; gives the path to name, or "" when the platform refuses it.
  std::string (*make)(const temp_dir &dir);
};

bool make_node(const std::string &path, mode_t mode, dev_t device = 0) {
  return mknod(path.c_str(), mode, device) == 0;
}

const guard_case guard_cases[] = {
    {"regular file", true,
     [](const temp_dir &d) {
       write_file(d / "in/a.5", "5");
       return d / "in/a.5";
     }},
    {"symbolic link: the link goes, its target stays", true,
     [](const temp_dir &d) {
       write_file(d / "target", "t");
       return symlink((d / "target").c_str(), (d / "in/link").c_str()) == 0 ? d / "in/link" : "";
     }},
    {"FIFO", false,
     [](const temp_dir &d) { return make_node(d / "in/fifo", S_IFIFO | 0600) ? d / "in/fifo" : ""; }},
    {"socket", false,
     [](const temp_dir &d) { return make_node(d / "in/sock", S_IFSOCK | 0600) ? d / "in/sock" : ""; }},
    {"character device", false,
     [](const temp_dir &d) {
       return make_node(d / "in/null", S_IFCHR | 0666, makedev(1, 3)) ? d / "in/null" : "";
     }},
    {"directory", false,
     [](const temp_dir &d) { return mkdir((d / "in/sub").c_str(), 0700) == 0 ? d / "in/sub" : ""; }},
    {"a file of another user", false,
     [](const temp_dir &d) {
       write_file(d / "in/theirs", "t");
       return chown((d / "in/theirs").c_str(), geteuid() == 65534 ? 65533 : 65534, 65534) == 0
                  ? d / "in/theirs"
                  : "";
     }},
    {"the database file", false, [](const temp_dir &d) { return d / "db/user.qxdb"; }},
    {"the database through \"..\"", false, [](const temp_dir &d) { return d / "in/../db/user.qxdb"; }},
    {"the database through a linked folder", false,
     [](const temp_dir &d) {
       return symlink((d / "db").c_str(), (d / "in/dblink").c_str()) == 0 ? d / "in/dblink/user.qxdb" : "";
     }},
    {"a hard link to the database", false,
     [](const temp_dir &d) {
       return link((d / "db/user.qxdb").c_str(), (d / "in/hard").c_str()) == 0 ? d / "in/hard" : "";
     }},
    {"the database's write-ahead log", false,
     [](const temp_dir &d) {
       write_file(d / "db/user.qxdb-wal", "w");
       return d / "db/user.qxdb-wal";
     }},
    {"the database's shared-memory file", false,
     [](const temp_dir &d) {
       write_file(d / "db/user.qxdb-shm", "s");
       return d / "db/user.qxdb-shm";
     }},
    {"the lock file of the database's writers", false,
     [](const temp_dir &d) {
       write_file(d / "db/user.qxdb-writer", "host 1\n");
       return d / "db/user.qxdb-writer";
     }},
    {"the log of a database named through a link, beside the link's target", false,
     [](const temp_dir &d) {
       mkdir((d / "real").c_str(), 0700);
       write_file(d / "real/user.qxdb", "SQLite format 3");
       write_file(d / "real/user.qxdb-wal", "w");
       unlink((d / "db/user.qxdb").c_str());
       return symlink((d / "real/user.qxdb").c_str(), (d / "db/user.qxdb").c_str()) == 0
                  ? d / "real/user.qxdb-wal"
                  : "";
     }},
    {"a log of that name in another folder", true,
     [](const temp_dir &d) {
       write_file(d / "in/user.qxdb-wal", "w");
       return d / "in/user.qxdb-wal";
     }},
    {"an icon in the icon folder", false,
     [](const temp_dir &d) {
       write_file(d / "home/.qxtables/Editor.icon", "i");
       return d / "home/.qxtables/Editor.icon";
     }},
    {"a link in the icon folder", false,
     [](const temp_dir &d) {
       write_file(d / "target", "t");
       return symlink((d / "target").c_str(), (d / "home/.qxtables/link").c_str()) == 0
                  ? d / "home/.qxtables/link"
                  : "";
     }},
    {"a file in a folder below the icon folder", false,
     [](const temp_dir &d) {
       mkdir((d / "home/.qxtables/sub").c_str(), 0700);
       write_file(d / "home/.qxtables/sub/x", "x");
       return d / "home/.qxtables/sub/x";
     }},
    {"a folder below the icon folder through a linked folder", false,
     [](const temp_dir &d) {
       mkdir((d / "home/.qxtables/sub").c_str(), 0700);
       write_file(d / "home/.qxtables/sub/x", "x");
       return symlink((d / "home/.qxtables/sub").c_str(), (d / "in/sublink").c_str()) == 0
                  ? d / "in/sublink/x"
                  : "";
     }},
    {"the icon folder through a linked folder", false,
     [](const temp_dir &d) {
       write_file(d / "home/.qxtables/Editor-mask.icon", "m");
       return symlink((d / "home/.qxtables").c_str(), (d / "in/icons").c_str()) == 0
                  ? d / "in/icons/Editor-mask.icon"
                  : "";
     }},
};

// A folder with HOME, its icon folder, the database elsewhere and an inbox.
struct guarded_world {
  temp_dir dir;
  guarded_world() {
    for (const char *sub : {"home", "home/.qxtables", "db", "in"}) mkdir((dir / sub).c_str(), 0700);
    write_file(dir / "db/user.qxdb", "SQLite format 3");
  }
};

const guarded_world *world;
std::string named;
bool by_signal, as_command_file;

// Every row as a temporary file of a record and, on its own, as the command file; the
// clean-up at a normal end and the fatal branch must treat it alike.
TEST(CleanUp, RemovesOnlyRegularFilesAndLinksOutsideTheDatabaseAndIconFolder) {
  for (bool signal_branch : {false, true}) {
    for (bool command_file : {false, true}) {
      for (const guard_case &c : guard_cases) {
        SCOPED_TRACE(std::string(c.label) +
                     (command_file ? ", as the command file" : ", as a temporary file") +
                     (signal_branch ? ", fatal signal" : ", normal end"));
        guarded_world g;
        named = c.make(g.dir);
        if (named.empty()) {
          std::printf("row skipped, the platform refuses it: %s\n", c.label);
          continue;
        }
        world = &g;
        by_signal = signal_branch;
        as_command_file = command_file;
        scene unused;
        int status = run_child(
            [](scene &) {
              setenv("HOME", (world->dir / "home").c_str(), 1);
              setenv("QX_USER_DB", (world->dir / "db/user.qxdb").c_str(), 1);
              record_database_paths();
              request_done = 1;
              command_list = as_command_file ? nullptr : make_item(named, "", "", "");
              command_file_name = as_command_file ? named.c_str() : "";
              if (by_signal) {
                install_signal_handler();
                raise(SIGTERM);
              }
              clean_up(command_list);
              _exit(0);
            },
            unused);
        EXPECT_EQ(status, signal_branch ? 1 : 0);
        EXPECT_EQ(file_exists(named), !c.removed);
        EXPECT_EQ(read_file(g.dir / "db/user.qxdb"), "SQLite format 3");
        if (file_exists(g.dir / "target")) {
          EXPECT_EQ(read_file(g.dir / "target"), "t");
        }
      }
    }
  }
}

TEST(RunState, ArgumentsAreRecordedWhole) {
  for (size_t length : {0u, 1u, 1023u, 1024u, 5000u}) {
    SCOPED_TRACE(length);
    std::string path(length, 'p');
    record_command_file_name(path.c_str());
    EXPECT_EQ(std::string(command_file_name), path);
    record_command_name(path.c_str());
    EXPECT_EQ(std::string(command_name), path);
    // A run records each once; here the heap copies of the long ones are handed back.
    if (length >= 1024) {
      free(const_cast<char *>(command_file_name));
      free(const_cast<char *>(command_name));
    }
  }
  record_command_name(nullptr);
  EXPECT_STREQ(command_name, "nemvowintegrate");
  command_file_name = "";
}

}  // namespace
