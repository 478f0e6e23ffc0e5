// SPDX-License-Identifier: MIT
// Batch sync: what each sync mode syncs, counted at SQLite's file layer, and a run of
// nemvowintegrate whose final sync fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "qx/qx.h"
#include "tests/support/programs.h"
#include "tests/support/qx_file_test.h"
#include "tests/support/qx_session.h"
#include "tests/support/run_world.h"

namespace {

using test_support::write_record;

// A VFS over the default one that counts the syncs of each kind of file, and can make
// them fail. Registered as the default, so libqx's connections go through it.
struct counts {
  int log = 0, main = 0;
  bool fail = false;
} syncs;

sqlite3_vfs *real_vfs = nullptr;

struct counted_file {
  sqlite3_file base;
  sqlite3_file *real;
  bool is_log;
};

sqlite3_file *real_of(sqlite3_file *f) { return reinterpret_cast<counted_file *>(f)->real; }

int c_close(sqlite3_file *f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int c_read(sqlite3_file *f, void *b, int n, sqlite3_int64 o) {
  return real_of(f)->pMethods->xRead(real_of(f), b, n, o);
}
int c_write(sqlite3_file *f, const void *b, int n, sqlite3_int64 o) {
  return real_of(f)->pMethods->xWrite(real_of(f), b, n, o);
}
int c_truncate(sqlite3_file *f, sqlite3_int64 n) { return real_of(f)->pMethods->xTruncate(real_of(f), n); }
int c_sync(sqlite3_file *f, int flags) {
  ++(reinterpret_cast<counted_file *>(f)->is_log ? syncs.log : syncs.main);
  if (syncs.fail) return SQLITE_IOERR_FSYNC;
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int c_size(sqlite3_file *f, sqlite3_int64 *n) { return real_of(f)->pMethods->xFileSize(real_of(f), n); }
int c_lock(sqlite3_file *f, int l) { return real_of(f)->pMethods->xLock(real_of(f), l); }
int c_unlock(sqlite3_file *f, int l) { return real_of(f)->pMethods->xUnlock(real_of(f), l); }
int c_reserved(sqlite3_file *f, int *r) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), r); }
int c_control(sqlite3_file *f, int op, void *a) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, a);
}
int c_sector(sqlite3_file *f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int c_device(sqlite3_file *f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int c_shm_map(sqlite3_file *f, int i, int s, int e, void volatile **p) {
  return real_of(f)->pMethods->xShmMap(real_of(f), i, s, e, p);
}
int c_shm_lock(sqlite3_file *f, int o, int n, int fl) {
  return real_of(f)->pMethods->xShmLock(real_of(f), o, n, fl);
}
void c_shm_barrier(sqlite3_file *f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int c_shm_unmap(sqlite3_file *f, int d) { return real_of(f)->pMethods->xShmUnmap(real_of(f), d); }
int c_fetch(sqlite3_file *f, sqlite3_int64 o, int n, void **p) {
  return real_of(f)->pMethods->xFetch(real_of(f), o, n, p);
}
int c_unfetch(sqlite3_file *f, sqlite3_int64 o, void *p) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), o, p);
}

const sqlite3_io_methods counted_methods = {
    3,          c_close,       c_read,      c_write,   c_truncate, c_sync,   c_size,
    c_lock,     c_unlock,      c_reserved,  c_control, c_sector,   c_device, c_shm_map,
    c_shm_lock, c_shm_barrier, c_shm_unmap, c_fetch,   c_unfetch,
};

int c_open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *out) {
  counted_file *c = reinterpret_cast<counted_file *>(f);
  c->real = reinterpret_cast<sqlite3_file *>(c + 1);
  c->is_log = (flags & SQLITE_OPEN_WAL) != 0;
  int rc = real_vfs->xOpen(real_vfs, name, c->real, flags, out);
  c->base.pMethods = c->real->pMethods ? &counted_methods : nullptr;
  return rc;
}

sqlite3_vfs counting_vfs;

void register_counting_vfs() {
  if (real_vfs) return;
  real_vfs = sqlite3_vfs_find(nullptr);
  counting_vfs = *real_vfs;
  counting_vfs.szOsFile = static_cast<int>(sizeof(counted_file)) + real_vfs->szOsFile;
  counting_vfs.zName = "qx-test-counting";
  counting_vfs.xOpen = c_open;
  counting_vfs.pNext = nullptr;
  sqlite3_vfs_register(&counting_vfs, 1);
}

bool found(const std::string &file_name) {
  if (qx_begin(nullptr) != QX_OK) return false;
  qx_namespace files = qx_get_namespace_id("Files");
  bool hit = files && qx_get_entry(files, 1, file_name.c_str()) != nullptr;
  qx_end();
  return hit;
}

class QxSync : public test_support::qx_file_test {
 protected:
  void SetUp() override {
    register_counting_vfs();
    qx_file_test::SetUp();
    syncs = counts();
    ASSERT_TRUE(write_record("first.exe"));  // the file and its log exist from here
  }
  void TearDown() override {
    qx_file_test::TearDown();
    syncs.fail = false;
    qx_set_sync(QX_SYNC_FULL);
    qx_sync();
    leave_file();
  }
};

TEST_F(QxSync, FullSyncsTheLogAtEveryCommitBatchOnlyAtQxSync) {
  syncs = counts();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(write_record("full" + std::to_string(i)));
  EXPECT_GE(syncs.log, 3) << "each commit";
  EXPECT_EQ(qx_sync(), QX_OK);

  ASSERT_EQ(qx_set_sync(QX_SYNC_BATCH), QX_OK);
  // A session that committed ends with the log emptied into the file, so the next
  // commit starts a new log, whose header SQLite syncs once.
  ASSERT_TRUE(write_record("batch-first"));
  syncs = counts();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(write_record("batch" + std::to_string(i)));
  EXPECT_EQ(syncs.log, 0);
  EXPECT_EQ(syncs.main, 0);
  EXPECT_TRUE(found("batch9")) << "committed, for every reader";
  EXPECT_EQ(qx_sync(), QX_OK);
  EXPECT_EQ(syncs.log, 1) << "one sync of the log for all ten";
  EXPECT_EQ(syncs.main, 0) << "no checkpoint";
  EXPECT_EQ(qx_sync(), QX_OK);
  EXPECT_EQ(syncs.log, 1) << "nothing left to sync";
}

TEST_F(QxSync, AFailedSyncIsReportedAndTriedAgain) {
  ASSERT_EQ(qx_set_sync(QX_SYNC_BATCH), QX_OK);
  ASSERT_TRUE(write_record("a.exe"));
  syncs.fail = true;
  EXPECT_EQ(qx_sync(), QX_ERR_IO);
  EXPECT_TRUE(found("a.exe")) << "the commit stays";
  syncs.fail = false;
  syncs.log = 0;
  EXPECT_EQ(qx_sync(), QX_OK);
  EXPECT_EQ(syncs.log, 1);

  // A connection that goes with unsynced commits syncs them; its failure waits for qx_sync.
  ASSERT_TRUE(write_record("b.exe"));
  syncs.fail = true;
  setenv("QX_USER_DB", (dir / "other.qxdb").c_str(), 1);
  ASSERT_EQ(qx_begin(nullptr), QX_OK);  // another file: the connection is closed
  qx_end();
  syncs.fail = false;
  EXPECT_EQ(qx_sync(), QX_ERR_IO);
  EXPECT_EQ(qx_sync(), QX_OK);
  setenv("QX_USER_DB", path.c_str(), 1);
  EXPECT_TRUE(found("b.exe"));
}

TEST_F(QxSync, SetSyncChecks) {
  EXPECT_EQ(qx_set_sync(2), QX_ERR_BAD_ARGUMENT);
  EXPECT_EQ(qx_set_sync(-1), QX_ERR_BAD_ARGUMENT);
  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  ASSERT_EQ(qx_start_write("user"), QX_OK);
  EXPECT_EQ(qx_set_sync(QX_SYNC_BATCH), QX_ERR_IN_WRITE);
  ASSERT_EQ(qx_commit_write(0), QX_OK);
  EXPECT_EQ(qx_set_sync(QX_SYNC_BATCH), QX_OK);
  qx_end();
}

// The run syncs once after its records and before its clean-up; when that sync fails
// the run fails and keeps every input, though its records are committed.
TEST(RunSync, AFailedSyncFailsTheRunAndKeepsTheRequest) {
  struct row {
    const char *test_fail;
    int status;
    bool kept;
  };
  const row rows[] = {
      {"", 0, false},
#ifdef NEMVO_TEST_SEAM  // QX_TEST_FAIL exists in test builds only
      {"sync:1", 1, true},
#endif
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.test_fail);
    e2e::run_world w;
    e2e::settle_lock();
    w.write_win_ini("wri=write.exe ^.wri\n");
    std::vector<e2e::item_files> items;
    test_support::write_file(w.command_file, w.items(1, 2, &items));
    test_support::program_result p = w.run({w.command_file}, r.test_fail);
    EXPECT_EQ(p.status, r.status) << p.err;
    EXPECT_EQ(test_support::file_exists(w.command_file), r.kept);
    for (const auto &item : items)
      for (const auto &f : item.temp) EXPECT_EQ(test_support::file_exists(f), r.kept) << f;
    if (r.kept) {
      EXPECT_NE(p.err.find("the type database could not be synced; kept"), std::string::npos) << p.err;
    }
    auto entries = w.dump();
    EXPECT_EQ(e2e::count_entries(entries, "Files", "FNS_FILENAME", "prog1.exe"), 1);
    EXPECT_EQ(e2e::count_entries(entries, "Files", "FNS_FILENAME", "*.wri"), 1);
  }
}

}  // namespace

extern volatile sig_atomic_t qxi_log_fd, qxi_log_unsynced;

namespace {

// A signal handler calls qx_abort_write before it removes the inputs of committed
// records: in batch mode that call syncs the log, with no SQLite call.
TEST_F(QxSync, AbortWriteSyncsUnsyncedBatchCommitsForASignalHandler) {
  ASSERT_EQ(qx_set_sync(QX_SYNC_BATCH), QX_OK);
  ASSERT_TRUE(write_record("a.exe"));
  EXPECT_EQ(qxi_log_unsynced, 1);
  struct stat held, now;
  ASSERT_GE(qxi_log_fd, 0);
  ASSERT_EQ(fstat(qxi_log_fd, &held), 0);
  ASSERT_EQ(stat((path + "-wal").c_str(), &now), 0);
  EXPECT_EQ(held.st_ino, now.st_ino) << "the log the commits went to";
  syncs = counts();
  qx_abort_write(0);
  EXPECT_EQ(qxi_log_unsynced, 0);
  EXPECT_EQ(syncs.log, 0) << "not through SQLite";

  ASSERT_EQ(qx_set_sync(QX_SYNC_FULL), QX_OK);
  ASSERT_TRUE(write_record("b.exe"));
  EXPECT_EQ(qxi_log_unsynced, 0) << "a synced commit leaves nothing to do";

  // Named through a link: SQLite keeps the log beside the file the link leads to.
  ASSERT_EQ(symlink(path.c_str(), (dir / "link.qxdb").c_str()), 0);
  setenv("QX_USER_DB", (dir / "link.qxdb").c_str(), 1);
  ASSERT_EQ(qx_set_sync(QX_SYNC_BATCH), QX_OK);
  ASSERT_TRUE(write_record("c.exe"));
  ASSERT_GE(qxi_log_fd, 0) << "the log beside the linked file";
  ASSERT_EQ(fstat(qxi_log_fd, &held), 0);
  ASSERT_EQ(stat((path + "-wal").c_str(), &now), 0);
  EXPECT_EQ(held.st_ino, now.st_ino);
  qx_abort_write(0);
  EXPECT_EQ(qxi_log_unsynced, 0);
}

}  // namespace
