/* SPDX-License-Identifier: MIT */
/* qx.h used from plain C: writes an entry, reads it back in a new session, and lets
   every handle end as the header says. Run under the sanitizers of the build. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "qx/qx.h"

static int failures = 0;

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

static int add(qx_namespace ns, qx_entry *e, const char *name, const char *type, const char *value) {
  return qx_add_attribute(ns, e, name, type, value, (int)strlen(value));
}

/* The walk's rows joined as "NS ENTRY NAME=VALUE;". */
static int join_row(const qx_walk_row *row, void *context) {
  char *out = context;
  size_t used = strlen(out);
  snprintf(out + used, 256 - used, "%s %lld %s=%.*s;", row->ns, row->entry, row->name,
           (int)row->value_length, row->value);
  return 0;
}

static int count_finding(int kind, const char *text, void *context) {
  (void)kind;
  (void)text;
  ++*(int *)context;
  return 0;
}

int main(void) {
  char dir[] = "/tmp/qx-c-test-XXXXXX";
  char path[64];
  qx_namespace files = NULL, found_ns;
  qx_entry entry = NULL, found;
  const char *value;
  char walked[256];
  int findings = 0;

  if (!mkdtemp(dir)) return 2;
  snprintf(path, sizeof path, "%s/user.qxdb", dir);
  setenv("QX_USER_DB", path, 1);

  CHECK(qx_begin(NULL) == QX_OK);
  CHECK(qx_start_write("user") == QX_OK);
  CHECK(qx_add_namespace("Files", &files) == QX_OK);
  CHECK(qx_alloc_entry(files, &entry) == QX_OK);
  CHECK(add(files, &entry, "FNS_FILENAME", "str", "edit.exe") == QX_OK);
  CHECK(add(files, &entry, "FNS_TYPE", "refto-Types", "Editor-prog") == QX_OK);
  CHECK(add(files, &entry, "FNS_TYPE", "refto-Types", "again") == QX_ATTRIBUTE_EXISTS);
  CHECK(qx_add_entry(files, entry) == QX_OK);
  CHECK(qx_commit_write(0) == QX_OK);
  CHECK(qx_end() == QX_OK);

  CHECK(qx_begin(NULL) == QX_OK);
  found_ns = qx_get_namespace_id("Files");
  CHECK(found_ns != NULL);
  found = qx_get_entry(found_ns, 1, "Edit.EXE");
  CHECK(found != NULL);
  value = qx_get_attribute(found_ns, found, qx_get_attribute_id(found_ns, "FNS_TYPE"));
  CHECK(value != NULL && strcmp(value, "Editor-prog") == 0);
  CHECK(qx_get_entry(found_ns, 1, "other.exe") == NULL);
  walked[0] = '\0';
  CHECK(qx_walk(join_row, walked) == QX_OK);
  CHECK(strcmp(walked, "Files 1 FNS_FILENAME=edit.exe;Files 1 FNS_TYPE=Editor-prog;") == 0);
  CHECK(qx_check_file(path, count_finding, &findings) == QX_OK && findings == 0);
  CHECK(qx_end() == QX_OK);
  CHECK(qx_end() == QX_ERR_NOT_BEGUN);
  CHECK(qx_strerror(QX_ATTRIBUTE_EXISTS) != NULL && qx_strerror(-7) != NULL);
  CHECK(qx_last_error() != NULL && qx_strerror(QX_ERR_REPLACED) != NULL);

  /* A later call frees what qx_end left; then the files go. */
  CHECK(qx_get_namespace_id("Files") == NULL);
  unlink(path);
  snprintf(path, sizeof path, "%s/user.qxdb-wal", dir);
  unlink(path);
  snprintf(path, sizeof path, "%s/user.qxdb-shm", dir);
  unlink(path);
  rmdir(dir);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
