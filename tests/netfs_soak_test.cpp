// SPDX-License-Identifier: MIT
// A soak of a shared home. Two "machines", each in pid, mount and UTS namespaces of its
// own with one host name and a private /tmp, as containers on one kernel, write and read
// one database through two passlock mounts of one folder: a FUSE passthrough that
// forwards POSIX locks as NFS clients with a lock service do, built here from
// passlock.c. Each machine runs nemvowintegrate on command files of three items, a
// libqx writer (qx_test_client, five records a process) and readers (qx type and list,
// SQLite's integrity_check) side by side for NEMVO_SOAK_SECONDS (300 unless set; paced
// so that passlock's descriptors last about 10 minutes, see soak_machine.sh). Afterwards
// the database must be whole and hold every record of every writer that reported
// success, and no writer may have lost its lock to a takeover (none is killed); failed
// runs are counted by cause, printed and written to soak-report.txt in the build tree.
// Labelled soak, which scripts/test leaves out. Skipped unless root with /dev/fuse,
// unshare, cc, libfuse3's headers and passlock.c (in $NEMVO_SHARED_TOOLS, else
// ../shared/tools beside the source tree).
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/file_check.h"
#include "tests/support/programs.h"
#include "tests/support/run_world.h"

namespace {

using namespace e2e;

const char UNSHARE[] = "/usr/bin/unshare";
const unsigned FUSE_MAGIC = 0x65735546u;

std::string env_or(const char *name, const std::string &fallback) {
  const char *v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A failure's cause as one line, without what differs from run to run: numbers, and the
// folder of this soak.
std::string cause_of(std::string text, const std::string &dir) {
  text = text.substr(0, text.find('\n'));
  for (size_t at; !dir.empty() && (at = text.find(dir)) != std::string::npos;)
    text.replace(at, dir.size(), "DIR");
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      if (out.empty() || out.back() != 'N') out += 'N';
      while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') ++i;
    } else {
      out += text[i];
    }
  }
  return out.empty() ? "(nothing on standard error)" : out;
}

std::string integrity_check(const std::string &db) {
  sqlite3 *h = nullptr;
  std::string verdict;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK)
      while (sqlite3_step(s) == SQLITE_ROW)
        verdict += reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
  }
  sqlite3_close(h);
  return verdict;
}

// What qx check reported, counted by kind; its notes left out.
void report_problems(std::ostringstream *report, const std::string &title, const std::string &out,
                     const std::string &dir) {
  std::map<std::string, long> kinds;
  for (const std::string &line : lines_of(out))
    if (line.rfind("note: ", 0) != 0) ++kinds[cause_of(line, dir)];
  *report << title << (kinds.empty() ? ": none\n" : "\n");
  for (const auto &[kind, count] : kinds) *report << "  " << count << " x " << kind << "\n";
}

class PasslockMounts : public ::testing::Test {
 protected:
  std::string old_tmpdir;
  std::unique_ptr<temp_dir> dir;
  std::string real, bin, mounts[2];
  pid_t passlock[2] = {-1, -1};

  void SetUp() override {
    const std::string source = env_or("NEMVO_SHARED_TOOLS", SHARED_TOOLS_DIR) + "/passlock.c";
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 || access(UNSHARE, X_OK) != 0 ||
        access(source.c_str(), R_OK) != 0 ||
        run_program({"/bin/sh", "-c", "command -v cc && pkg-config --exists fuse3"}).status != 0)
      GTEST_SKIP() << "needs root, /dev/fuse, unshare, cc, libfuse3-dev and " << source;
    const char *t = std::getenv("TMPDIR");
    old_tmpdir = t ? t : "";
    setenv("TMPDIR", "/var/tmp", 1);  // each machine has a /tmp of its own
    dir = std::make_unique<temp_dir>();
    // Programs from copies beside the mounts: a build tree under /tmp would be hidden.
    bin = *dir / "bin";
    mkdir(bin.c_str(), 0700);
    const std::pair<const char *, const char *> programs[] = {
        {NEMVOWINTEGRATE_BIN, "nemvowintegrate"}, {QX_BIN, "qx"}, {QX_TEST_CLIENT, "qx_test_client"}};
    for (const auto &[from, name] : programs)
      ASSERT_EQ(run_program({"/bin/cp", from, bin + "/" + name}).status, 0);
    program_result built =
        run_program({"/bin/sh", "-c", "cc -Wall -O2 \"$0\" $(pkg-config fuse3 --cflags --libs) -o \"$1\"",
                     source, *dir / "passlock"});
    ASSERT_EQ(built.status, 0) << built.err;
    real = *dir / "real";
    mkdir(real.c_str(), 0700);
    for (int m = 0; m < 2; ++m) {
      mounts[m] = *dir / (m ? "b" : "a");
      mkdir(mounts[m].c_str(), 0700);
      // passlock keeps a descriptor per file and lock owner (process) for good: as much
      // room as may be for the processes of the soak (about 15 a second a machine).
      passlock[m] =
          spawn_program({"/bin/sh", "-c", "ulimit -n \"$(ulimit -Hn)\"; exec \"$0\" \"$@\"",
                         *dir / "passlock", "-f", "-o", "allow_other", mounts[m]},
                        {{"PASSLOCK_BASE", real}}, "", *dir / ("passlock" + std::to_string(m) + ".err"));
      bool up = false;
      for (int i = 0; i < 100 && !up; ++i) {
        struct statfs sf;
        up = statfs(mounts[m].c_str(), &sf) == 0 && static_cast<unsigned>(sf.f_type) == FUSE_MAGIC;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ASSERT_TRUE(up) << read_file(*dir / ("passlock" + std::to_string(m) + ".err"));
    }
  }
  void TearDown() override {
    for (int m = 0; m < 2; ++m)
      if (passlock[m] > 0) {
        umount2(mounts[m].c_str(), MNT_DETACH);
        kill(passlock[m], SIGTERM);
        wait_program(passlock[m]);
      }
    dir.reset();
    if (old_tmpdir.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", old_tmpdir.c_str(), 1);
  }
};

TEST_F(PasslockMounts, TwoContainersOfOneHostNameLoseNothingAndDamageNothing) {
  const long seconds = std::strtol(env_or("NEMVO_SOAK_SECONDS", "300").c_str(), nullptr, 10);
  mkdir((real + "/home").c_str(), 0700);
  mkdir((real + "/home/.qxtables").c_str(), 0700);
  const std::string script = SOAK_MACHINE_SCRIPT;
  std::string work[2];
  for (int m = 0; m < 2; ++m) {
    work[m] = *dir / ("machine" + std::to_string(m));
    mkdir(work[m].c_str(), 0700);
    mkdir((work[m] + "/nemvo").c_str(), 0700);
    mkdir((work[m] + "/nemvo/windows").c_str(), 0700);
    write_file(work[m] + "/nemvo/windows/win.ini", "[windows]\nload=\n[Extensions]\n[fonts]\n");
    write_file(work[m] + "/icon.xpm", xpm(m));
  }
  // The types that the libqx writers' records name, registered first, so that the
  // database exists before the readers start and its records are whole.
  {
    const std::string in = *dir / "seed";
    mkdir(in.c_str(), 0700);
    std::string lines;
    for (int m = 0; m < 2; ++m) {
      std::string base = in + "/Lib" + std::to_string(m);
      write_file(base + ".xpm", xpm(m));
      write_file(base + "-mask.xpm", xpm(m + 1));
      write_file(base + ".tmp5", "5");
      write_file(base + ".tmp6", "6");
      lines += "[AddItem(C:\\APPS\\LIB" + std::to_string(m) + ".EXE,Lib" + std::to_string(m) + "," + base +
               ".xpm," + base + "-mask.xpm," + base + ".tmp5," + base + ".tmp6,0,0,0,0,0)]\n";
    }
    write_file(in + "/seed.cmd", lines);
    program_result seeded =
        run_program({UNSHARE, "-m", "sh", "-c", "mount -t tmpfs tmpfs /tmp && exec \"$0\" \"$@\"",
                     bin + "/nemvowintegrate", in + "/seed.cmd"},
                    {{"HOME", mounts[0] + "/home"},
                     {"QX_USER_DB", mounts[0] + "/home/.qxtables/user.qxdb"},
                     {"NEMVODIR", work[0] + "/nemvo"},
                     {"-QX_TEST_FAIL", ""}});
    ASSERT_EQ(seeded.status, 0) << seeded.err;
  }
  const long end = static_cast<long>(std::time(nullptr)) + seconds;
  pid_t machine[2];
  for (int m = 0; m < 2; ++m)
    machine[m] = spawn_program({UNSHARE, "--pid", "--fork", "--mount-proc", "--uts", "/bin/sh", script,
                                std::to_string(m), mounts[m], work[m], bin, std::to_string(end)},
                               {}, work[m] + "/machine.out", work[m] + "/machine.err");
  for (int m = 0; m < 2; ++m)
    EXPECT_EQ(wait_program(machine[m]), 0) << read_file(work[m] + "/machine.err");

  // How close passlock came to its limit: one descriptor for every file each process
  // closed through it, for good.
  std::string descriptors;
  for (int m = 0; m < 2; ++m) {
    long used = 0;
    program_result fds = run_program({"/bin/ls", "/proc/" + std::to_string(passlock[m]) + "/fd"});
    for (const std::string &line : lines_of(fds.out)) used += !line.empty();
    std::string limit;
    for (const std::string &line : lines_of(read_file("/proc/" + std::to_string(passlock[m]) + "/limits")))
      if (line.rfind("Max open files", 0) == 0) {
        std::istringstream in(line.substr(14));
        in >> limit;
      }
    descriptors += (m ? ", " : "") + std::to_string(used) + " of " + limit;
  }

  // The database as the server has it, read on the lower folder after both mounts went.
  for (int m = 0; m < 2; ++m) umount2(mounts[m].c_str(), MNT_DETACH);
  const std::string db = real + "/home/.qxtables/user.qxdb";
  const std::string integrity = integrity_check(db);
  EXPECT_EQ(integrity, "ok");
  const std::string check = file_check(db);
  EXPECT_EQ(check, "ok");
  program_result dumped = run_program({QX_BIN, "--db", db, "dump"});
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  std::set<std::string> file_names;
  for (const std::string &line : lines_of(dumped.out)) {
    std::vector<std::string> col;
    std::istringstream in(line);
    for (std::string c; std::getline(in, c, '\t');) col.push_back(c);
    if (col.size() == 5 && col[0] == "Files" && col[2] == "FNS_FILENAME") file_names.insert(col[4]);
  }

  std::ostringstream report;
  report << "shared-home soak: " << seconds
         << " s, two machines (pid, mount and UTS namespaces, one host name) "
         << "on two passlock mounts\ndatabase: integrity_check " << integrity << ", qx check "
         << (check == "ok" ? "ok" : "problems") << ", " << file_names.size() << " file entries\n";
  long lost = 0, crashed = 0, taken_over = 0, written[2] = {0, 0};
  const std::string takeover = "another writer took the writer lock over";
  for (int m = 0; m < 2; ++m) {
    std::map<std::string, long> causes;
    long runs = 0, ok = 0;
    for (const std::string &line : lines_of(read_file(work[m] + "/runs"))) {
      std::istringstream in(line);
      long n = 0;
      int status = -1;
      in >> n >> status;
      ++runs;
      const std::string err = read_file(work[m] + "/log/run" + std::to_string(n) + ".err");
      if (err.find("Sanitizer") != std::string::npos || (status != 0 && status != 1)) {
        ++crashed;
        ADD_FAILURE() << "machine " << m << " run " << n << " status " << status << ": " << err;
      }
      if (status != 0) {
        ++causes[cause_of(err, dir->path)];
        taken_over += err.find(takeover) != std::string::npos;
        continue;
      }
      ++ok;
      for (int k = 1; k <= 3; ++k) {
        std::string exe =
            "m" + std::to_string(m) + "r" + std::to_string(n) + "i" + std::to_string(k) + ".exe";
        if (!file_names.count(exe)) {
          ++lost;
          ADD_FAILURE() << "machine " << m << " run " << n << " exited 0 without " << exe;
        }
      }
    }
    written[m] = ok;
    report << "machine " << m << ": nemvowintegrate " << runs << " runs, " << ok << " exited 0, "
           << runs - ok << " failed\n";
    for (const auto &[cause, count] : causes) report << "  " << count << " x " << cause << "\n";

    // The libqx writer: "file NAME RC" then "why TEXT" per record.
    std::map<std::string, long> lib_causes;
    long records = 0, committed = 0;
    std::vector<std::string> lib = lines_of(read_file(work[m] + "/library"));
    for (size_t i = 0; i < lib.size(); ++i) {
      if (lib[i].rfind("file ", 0) != 0) continue;
      std::istringstream in(lib[i].substr(5));
      std::string name;
      int rc = -1;
      in >> name >> rc;
      ++records;
      if (rc == 0) {
        ++committed;
        if (!file_names.count(name)) {
          ++lost;
          ADD_FAILURE() << "machine " << m << ": record " << name << " committed and missing";
        }
      } else {
        std::string why =
            i + 1 < lib.size() && lib[i + 1].rfind("why ", 0) == 0 ? lib[i + 1].substr(4) : "";
        ++lib_causes[qx_strerror(rc) + std::string(": ") + cause_of(why, dir->path)];
        taken_over += why.find(takeover) != std::string::npos;
      }
    }
    const std::string lib_err = read_file(work[m] + "/library.err");
    if (lib_err.find("Sanitizer") != std::string::npos) {
      ++crashed;
      ADD_FAILURE() << "machine " << m << " libqx writer: " << lib_err.substr(0, 2000);
    }
    report << "machine " << m << ": libqx writer " << records << " records, " << committed
           << " committed, " << records - committed << " failed\n";
    for (const auto &[cause, count] : lib_causes) report << "  " << count << " x " << cause << "\n";

    // Readers: qx's status 0 or 1 answers, 2 is trouble; integrity_check's 0 is "ok".
    // Trouble is counted by its line.
    std::map<std::string, long> reads;
    for (const std::string &line : lines_of(read_file(work[m] + "/reads"))) {
      std::istringstream in(line);
      std::string what, rest;
      int status = -1;
      in >> what >> status >> std::ws;
      std::getline(in, rest);
      std::string key = what + " " + std::to_string(status);
      if (status >= 2 || (what == "integrity" && status != 0)) key += ": " + cause_of(rest, dir->path);
      ++reads[key];
      if (status >= 128) {
        ++crashed;
        ADD_FAILURE() << "machine " << m << " reader: " << line;
      }
    }
    report << "machine " << m << ": readers\n";
    for (const auto &[key, count] : reads) report << "  " << count << " x " << key << "\n";
  }
  program_result final_check = run_program({QX_BIN, "--db", db, "check"}, {{"HOME", real + "/home"}});
  report_problems(&report,
                  "qx check at the end (icons included): status " + std::to_string(final_check.status),
                  final_check.out, dir->path);
  report << "passlock descriptors at the end: " << descriptors << "\n";
  report << "lost records: " << lost << ", crashes: " << crashed << "\n";
  std::printf("%s", report.str().c_str());
  write_file(SOAK_REPORT, report.str());
  EXPECT_EQ(lost, 0);
  // No writer is killed here, and none stops for minutes: a lock taken over was live.
  EXPECT_EQ(taken_over, 0);
  EXPECT_GT(written[0], 0);
  EXPECT_GT(written[1], 0);
}

}  // namespace
