/*
 * qx.h: client library of the desktop type database.
 *
 * The type database holds entries grouped in namespaces; each entry carries named,
 * typed text attributes. The user's database "user" is one SQLite file:
 * $QX_USER_DB when set, else $HOME/.qxtables/user.qxdb.
 *
 * Conventions:
 *  1. Handles (qx_namespace, qx_entry, qx_attribute) are opaque pointers handed out by
 *     the library; a null handle means "none". The caller never frees a handle.
 *  2. Operations that return int give QX_OK (0) on success and one of the QX_ERR_*
 *     codes (or QX_ATTRIBUTE_EXISTS) otherwise; qx_strerror names every code.
 *     Operations that return a handle or a text give null on failure.
 *  3. A failed operation changes nothing.
 *  4. Texts are NUL-terminated 8-bit strings. Texts passed in are copied when kept.
 *  5. Lifetimes: namespace handles and attribute ids stay valid until qx_end. Entry
 *     handles and value texts from qx_get_attribute stay valid until the write
 *     transaction ends (commit, abort or qx_end), or, outside a write transaction,
 *     until the next qx_end. The library owns them all.
 *  6. Session: qx_begin opens (or reuses) the process's connection; qx_end ends the
 *     use. Reads work after qx_begin, inside or outside a write transaction, and see
 *     the committed state plus the caller's own uncommitted writes.
 *  7. qx_abort_write and qx_end are async-signal-safe: a signal handler may call them at
 *     any moment, even while another qx call is half done. They only mark the
 *     transaction and the session as over; the rollback happens at the start of the next
 *     qx call (any but these two), at normal exit, or by SQLite's recovery the next time
 *     the file is opened. No read ever sees an abandoned write.
 *  8. Test seam: QX_TEST_FAIL=op:n[:action][,...] (read once per process) makes the n-th
 *     call of qx_<op> fail with QX_ERR_INJECTED (action "fail", the default) or raise
 *     the signal named by action (TERM, INT, KILL, ...) before doing the call.
 */
#ifndef QX_QX_H
#define QX_QX_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qx_namespace_rec *qx_namespace;
typedef struct qx_entry_rec *qx_entry;
typedef struct qx_attribute_rec *qx_attribute;

/* Result codes. */
#define QX_OK 0
#define QX_ERR_NO_DATABASE 1      /* no database can be found or created (no HOME, no QX_USER_DB) */
#define QX_ERR_BUSY 2             /* another process holds the write lock for too long */
#define QX_ERR_IO 3               /* the store could not be read or written */
#define QX_ERR_NOT_BEGUN 4        /* no qx_begin before this operation */
#define QX_ERR_NO_WRITE 5         /* the operation needs a write transaction and none is open */
#define QX_ERR_NAMESPACE_EXISTS 6 /* qx_add_namespace of a name that exists */
#define QX_ERR_BAD_ARGUMENT 7     /* null text, negative length, unknown database, ... */
#define QX_ERR_NO_MEMORY 8
#define QX_ERR_CORRUPT 9          /* the file is no type database or is damaged */
#define QX_ATTRIBUTE_EXISTS 10    /* qx_add_attribute: the entry already has the attribute */
#define QX_ERR_INJECTED 11        /* failure injected through QX_TEST_FAIL */
#define QX_ERR_WRONG_NAMESPACE 12 /* an entry or attribute handle of another namespace */
#define QX_ERR_IN_WRITE 13        /* qx_start_write while a write transaction is open */
#define QX_ERR_NO_ATTRIBUTE 14    /* qx_modify_attribute: the entry lacks the attribute */

/* Opens (or reuses) the connection. reserved: pass 0. */
int qx_begin(void *reserved);

/* Begins a write transaction on the named database; only "user" can be written.
   Creates the database folder (mode 0700) and file on first use. */
int qx_start_write(const char *database);

/* Adds a namespace and stores its handle in *ns. QX_ERR_NAMESPACE_EXISTS when the name
   is taken (*ns is left unchanged). Needs a write transaction. */
int qx_add_namespace(const char *name, qx_namespace *ns);

/* The handle of an existing namespace, or null. */
qx_namespace qx_get_namespace_id(const char *name);

/* The id of an attribute name within a namespace, for qx_get_attribute. Any name gives
   an id, also one that no entry carries yet; null only on bad arguments. */
qx_attribute qx_get_attribute_id(qx_namespace ns, const char *name);

/* The entry that matches text, or null. count: pass 1 (the first match).
   "Types" matches TYPE_NAME exactly. "Files" tries, in this order: FNS_FILENAME equal
   to text; equal ignoring ASCII case; a pattern "*.EXT" whose EXT equals, ignoring case,
   the longest dotted suffix of text that has one; any other glob pattern that matches
   (case folded). Among several entries with the same key the newest wins. Other
   namespaces have no key and find nothing. */
qx_entry qx_get_entry(qx_namespace ns, int count, const char *text);

/* The value of an attribute of an entry, or null when the entry lacks it. */
const char *qx_get_attribute(qx_namespace ns, qx_entry entry, qx_attribute attribute);

/* A new, not yet stored entry of ns in *entry. Its attributes are held until
   qx_add_entry stores it. Needs a write transaction. */
int qx_alloc_entry(qx_namespace ns, qx_entry *entry);

/* Adds attribute name (of attribute type type) with the first length bytes of value.
   QX_ATTRIBUTE_EXISTS when the entry has it already. On an entry already stored the
   write goes into the transaction at once. Needs a write transaction. */
int qx_add_attribute(qx_namespace ns, qx_entry *entry, const char *name, const char *type,
                     const char *value, int length);

/* Replaces the value (and type) of an attribute the entry has; QX_ERR_NO_ATTRIBUTE when
   it has none. */
int qx_modify_attribute(qx_namespace ns, qx_entry *entry, const char *name, const char *type,
                        const char *value, int length);

/* Stores an entry from qx_alloc_entry; an entry already stored gives QX_OK. */
int qx_add_entry(qx_namespace ns, qx_entry entry);

/* Commits the write transaction. reserved: pass 0. */
int qx_commit_write(int reserved);

/* Abandons the write transaction, if any. Async-signal-safe. reserved: pass 0. */
int qx_abort_write(int reserved);

/* Ends the use of the database; an open write transaction is abandoned.
   Async-signal-safe. */
int qx_end(void);

/* A static text naming a result code; never null. */
const char *qx_strerror(int code);

#ifdef __cplusplus
}
#endif

#endif /* QX_QX_H */
