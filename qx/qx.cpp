// Placeholder: the SQLite-backed library replaces this file.
#include "qx/qx.h"
extern "C" {
int qx_begin(void *) { return QX_ERR_NO_DATABASE; }
int qx_start_write(const char *) { return QX_ERR_NOT_BEGUN; }
int qx_add_namespace(const char *, qx_namespace *) { return QX_ERR_NOT_BEGUN; }
qx_namespace qx_get_namespace_id(const char *) { return nullptr; }
qx_attribute qx_get_attribute_id(qx_namespace, const char *) { return nullptr; }
qx_entry qx_get_entry(qx_namespace, int, const char *) { return nullptr; }
const char *qx_get_attribute(qx_namespace, qx_entry, qx_attribute) { return nullptr; }
int qx_alloc_entry(qx_namespace, qx_entry *) { return QX_ERR_NOT_BEGUN; }
int qx_add_attribute(qx_namespace, qx_entry *, const char *, const char *, const char *, int) { return QX_ERR_NOT_BEGUN; }
int qx_modify_attribute(qx_namespace, qx_entry *, const char *, const char *, const char *, int) { return QX_ERR_NOT_BEGUN; }
int qx_add_entry(qx_namespace, qx_entry) { return QX_ERR_NOT_BEGUN; }
int qx_commit_write(int) { return QX_ERR_NOT_BEGUN; }
int qx_abort_write(int) { return QX_OK; }
int qx_end(void) { return QX_OK; }
const char *qx_strerror(int) { return "unknown"; }
}
