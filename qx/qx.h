/* SPDX-License-Identifier: MIT */
/*
 * qx.h: client library of the desktop type database.
 *
 * The type database holds entries grouped in namespaces; each entry carries named,
 * typed text attributes. The user's database "user" is one SQLite file:
 * $QX_USER_DB when set and not empty, else $HOME/.qxtables/user.qxdb.
 *
 * Conventions:
 *  1. Handles (qx_namespace, qx_entry, qx_attribute) are opaque pointers handed out by
 *     the library; a null handle means "none". The caller never frees a handle. A
 *     pointer the library did not give out, or has freed, is refused as a bad
 *     argument without being dereferenced (unless its memory has since been reused
 *     for a new handle: do not keep handles past their lifetime).
 *  2. Operations that return int give QX_OK (0) on success and one of the QX_ERR_*
 *     codes (or QX_ATTRIBUTE_EXISTS) otherwise; qx_strerror names every code.
 *     Operations that return a handle or a text give null on failure, which they do
 *     not tell apart from "none". After a failure, qx_last_error says its cause in
 *     words when the file system or SQLite failed: the file and the cause, such as
 *     "disk full", "read-only file system", "no locks available", "busy".
 *  3. A failed operation changes nothing: no row, no handle, no out-parameter.
 *  4. Texts are NUL-terminated 8-bit strings, compared byte for byte; "ASCII case"
 *     folds only A-Z. Texts passed in are copied when kept. A value is the first
 *     length bytes of the text passed; a NUL among them is refused, since a reader
 *     would take it for the value's end.
 *  5. Checks come in this order: session (QX_ERR_NOT_BEGUN), write transaction
 *     (QX_ERR_NO_WRITE), arguments (QX_ERR_BAD_ARGUMENT), namespaces of the handles
 *     (QX_ERR_WRONG_NAMESPACE), then the operation's own outcome.
 *  6. Lifetimes. The library owns every handle and text it gives out.
 *     - Namespace handles and attribute ids stay valid until qx_end. A namespace
 *       added in a write transaction that is then abandoned no longer exists: its
 *       handle is refused from then on.
 *     - Entry handles and value texts from qx_get_attribute, got or allocated inside a
 *       write transaction, stay valid until that transaction ends (commit, abort or
 *       qx_end); got outside one, until qx_end. The library frees them when that
 *       time is over: in qx_commit_write, or at the first call after qx_abort_write
 *       or qx_end, never inside those two.
 *     - A value text never changes: a later write of the attribute leaves the text
 *       already handed out as it was, so it can be passed back as a value.
 *     - Outside a write transaction, one session gives one handle per entry and one
 *       text per value, however often they are looked up or read. Such a handle is
 *       refused after qx_end, but its memory stays with the connection: a later
 *       session that finds the same entry gets the same handle. So what a reader
 *       holds grows with the entries it has read (at most the file's), never with
 *       the number of calls or of sessions.
 *     - qx_remove_entry ends the entry's handle at once: it is refused from then on,
 *       also if the transaction is then abandoned and the entry stays (look it up
 *       again). Value texts already read from it stay valid as above.
 *     - A handle got outside a write transaction names the entry as it was at the
 *       lookup: another process may since have changed or removed it (and the number
 *       of a removed newest entry may go to the next one added). Look an entry up
 *       again inside the write transaction before writing or removing it.
 *  7. Session. qx_begin opens (or reuses) the process's one connection; qx_end ends
 *     the use. qx_begin with a session open is a no-op; the file is looked up again at
 *     each new session. Reads (qx_get_namespace_id, qx_get_attribute_id, qx_get_entry,
 *     qx_get_attribute) work after qx_begin, inside or outside a write transaction,
 *     and see the committed state plus the caller's own writes of the transaction
 *     open. Outside a write transaction they see the session's read snapshot: the
 *     committed state as of the session's first read (or the first read after a
 *     write transaction ended). Reads that the snapshot can answer from memory take
 *     no transaction on the file; a read that has to go to the file (a value not
 *     read before in the snapshot, a lookup before the keys are in memory) and finds
 *     that commits came since moves the snapshot forward to the state it finds:
 *     never back, never to half a transaction. So another process's commit is seen
 *     at the latest by the next session: a long-lived reader ends its session (and
 *     begins a new one) between batches, such as two listings of a folder. A
 *     missing file reads as an empty database: only the first write transaction
 *     creates it (and the folder $HOME/.qxtables, mode 0700, for the default path).
 *     Nothing commits by itself: a write transaction still open at normal exit is
 *     abandoned. A process that has not written opens the file
 *     read-only (so a database on a read-only mount can be read); its first write
 *     transaction reopens it for writing. A file that is no type database of this
 *     version is refused before anything is written to it: it is left byte for
 *     byte as it was, and only a verified or new file is switched to WAL (or, on
 *     a shared home, to the rollback journal: convention 11).
 *     The file at the path. Each qx_begin compares the device and inode of the file
 *     at the path with the one open and reopens when they differ: a long-lived
 *     process follows a backup renamed over the database, or a file deleted and
 *     made anew; a path with no file reads as an empty database again. No write goes
 *     to a file that no longer stands at the path: qx_start_write looks again once
 *     it holds the write lock (and moves the session to the new file, unless the
 *     session holds handles of the old one: QX_ERR_REPLACED), and qx_commit_write
 *     gives QX_ERR_REPLACED rather than report a commit into a file replaced or
 *     removed during the transaction (before the commit nothing is written; in the
 *     moment of the commit itself it went into the file no longer there).
 *     New files. The first write makes the file whole before it appears at the
 *     path (schema committed, synced, linked in place, the folder synced), so a
 *     kill never leaves a half-made database; an empty file at the path is
 *     replaced likewise. The database is made mode 0600 whatever the umask and the
 *     folder's mode, and SQLite gives its log and -shm the same mode. A journal left
 *     hot by a writer killed in a rollback transaction is rolled back by the first
 *     connection that may write the file, also by one that only reads.
 *     Full or read-only disks. Where no -shm can be made beside the file (a
 *     read-only mount, a full disk, a folder not writable) and no log holds
 *     commits, the file is read as immutable: nobody can have it open for writing
 *     then. Such a connection is reopened at each qx_begin. A log that holds
 *     commits there cannot be read (SQLite reads a log read-only only through a
 *     -shm, https://www.sqlite.org/wal.html#readonly, and an immutable read would
 *     miss them): QX_ERR_IO, with qx_last_error naming the -wal and saying so.
 *  8. Writes. qx_start_write("user") opens a write transaction (BEGIN IMMEDIATE: one
 *     writer at a time across processes; another waits up to 10 seconds, then gets
 *     QX_ERR_BUSY). Attribute writes on an entry from qx_alloc_entry are held in
 *     memory until qx_add_entry stores the entry; writes on a stored entry go into
 *     the transaction at once. If the store fails in a way that loses the
 *     transaction, later writes and the commit report that failure; a lost
 *     transaction never reports a commit.
 *     Durability. Every commit is atomic: after a crash of the process or of the
 *     machine, a transaction is there whole or not at all, and the file is sound.
 *     In the default sync mode (QX_SYNC_FULL) qx_commit_write also syncs the log
 *     (WAL, synchronous=FULL), so a commit it reports survives a power loss. In
 *     QX_SYNC_BATCH (qx_set_sync) a commit is not synced (synchronous=NORMAL): it
 *     survives a crash or kill of the process, but a power loss or a crash of the
 *     system may take back the latest unsynced commits, until qx_sync makes every
 *     commit before it durable with one sync of the log. What a power loss takes is
 *     always whole transactions, the newest ones: SQLite documents that "WAL mode is
 *     always consistent with synchronous=NORMAL, but WAL mode does lose durability.
 *     A transaction committed in WAL mode with synchronous=NORMAL might roll back
 *     following a power loss or system crash. Transactions are durable across
 *     application crashes regardless of the synchronous setting or journal mode"
 *     (https://www.sqlite.org/pragma.html#pragma_synchronous), and its recovery
 *     reads the log's checksummed frames in order up to the last whole commit
 *     (https://www.sqlite.org/wal.html). A batch writer therefore calls qx_sync
 *     before it acts on the commits as durable (removes their inputs, reports
 *     success); closing the connection (a new file, fork, exit) syncs as well, and
 *     so does qx_abort_write, for a signal handler (convention 9).
 *  9. qx_abort_write and qx_end are async-signal-safe: a signal handler may call them
 *     at any moment, even while another qx call is half done. They only mark the
 *     transaction and the session as over (qx_abort_write also syncs the log when
 *     batch commits are unsynced, with fdatasync and fsync, so that a handler that
 *     goes on to remove what they stand for removes nothing not durable); the
 *     rollback happens first thing in the next qx call (any but these two and
 *     qx_strerror), at normal exit (an atexit hook), or, after _exit or a kill, by
 *     SQLite's recovery the next time the file is opened. No read ever sees an
 *     abandoned write. A program that ends from a signal handler must do so with
 *     _exit: the exit hook is not async-signal-safe.
 * 10. Not thread-safe: one thread uses the library. A child made with fork does not
 *     share the parent's connection: its first qx call drops the inherited state
 *     (handles included) and it opens its own at qx_begin. The library closes its
 *     connection before a fork (the parent reopens it at its next call), since
 *     SQLite's locks do not survive into a child. That cannot be done while a
 *     transaction is open: a child forked while the parent had a write transaction
 *     open (or was inside a qx call) cannot use the database at all, and every
 *     qx_begin in it gives QX_ERR_FORKED at once. Such a child may exec; to write
 *     from a child, fork outside write transactions.
 * 11. Shared homes. When a connection opens the file, statfs(2) tells whether it lies on
 *     a file system whose clients share no memory, by f_type: NFS (0x6969), SMB
 *     (0x517B), CIFS (0xFF534D42), SMB2 (0xFE534D42), AFS (0x5346414F, 0x6B414653),
 *     Ceph (0x00C36400) and FUSE (0x65735546, whatever serves it). WAL's -shm cannot
 *     be shared between machines, so there the file keeps SQLite's rollback journal
 *     (journal_mode=DELETE, synchronous=FULL: every commit is synced, QX_SYNC_BATCH
 *     included). Such a home needs POSIX locks that reach every machine, as NFS clients
 *     with a lock service forward them (not a mount with nolock) and as a FUSE file
 *     system may: SQLite's locks on the file keep writers in turn and readers off a
 *     commit in progress, and correctness rests on them. The lock file NAME-writer beside
 *     the database adds who holds the write and since when: every writer, from
 *     qx_start_write to the end of its transaction, holds it, made with O_EXCL, its line
 *     "host=NAME boot=ID pidns=INODE timens=INODE pid=PID start=TICKS" naming the
 *     holder (host name, the kernel's boot id, the inodes of its pid and time
 *     namespaces, its pid there and its start time, field 22 of /proc/PID/stat), its
 *     modification time, on the file server's clock, the holder's last take or refresh.
 *     Where locks do not reach the other machines it is all that orders the writers. It
 *     is never taken over while its holder may be alive: one that names a process of
 *     this host, boot and namespaces is taken over at once when that pid is gone, is
 *     the waiter's own or is now another process's (another start time); any other
 *     (another host, boot or pid namespace, as of a container that shares the kernel
 *     and host name; an earlier version's "NAME:BOOT_ID PID"; a file not written whole)
 *     when its modification time is more than 10 minutes behind (or ahead of) the file
 *     server's clock, which the waiter reads from a file it makes beside it
 *     (NAME-writer-clock-XXXXXX, removed at once): until then such a holder, even a
 *     dead one, keeps writers out (QX_ERR_BUSY after the wait).
 *     The holder refreshes it as it commits; qx_commit_write gives QX_ERR_BUSY to a
 *     holder that lost it meanwhile and QX_ERR_IO to one that cannot refresh it (by
 *     utimens, or where the file system lacks that by rewriting its line), its
 *     transaction abandoned.
 *     Readers take no lock file and wait out a writer's journal (up to 10 seconds);
 *     one that finds a killed writer's journal rolls it back only while holding the
 *     lock file, so never a live writer's of another machine.
 *     A WAL file found there is switched to the rollback journal by its first writer
 *     once no other connection has it open (QX_ERR_BUSY until then); a file
 *     elsewhere is switched to WAL. A file system that grants no POSIX locks gives
 *     QX_ERR_NO_LOCKS at once. Detection costs one statfs per open.
 * 12. The index. Beside the database lies a read-only index, NAME-index (with
 *     NAME-index-delta for what changed since it was written; NAME is the file a
 *     link at the path leads to), mode 0600: the keys of every kind, the patterns and
 *     each keyed entry's attributes, laid out to be mapped as they lie; only an index
 *     of the process's own user that no one else may write is read. A session
 *     whose qx_begin finds it current answers qx_get_namespace_id, qx_get_entry and
 *     qx_get_attribute outside write transactions from the mapping, shared with every
 *     other reader, and opens SQLite only when something needs it (a write, the walk,
 *     the check); inside write transactions, and when the index is missing, damaged
 *     or stale, reads go to SQLite as convention 7 says. Current means: the inode of
 *     the file (not its device, which btrfs numbers anew at each mount), and the
 *     size, modification and change times of the file and of its log (an empty or
 *     missing log counts as none), are the ones the
 *     index's last file was written for, and the state word in the index header names
 *     that file. Readers learn them by stat alone: libqx never opens the database, its
 *     log or its -shm through a descriptor of its own, whose closing would drop the
 *     POSIX locks of the process's connection. A commit changes that word first:
 *     before its first commit
 *     into a current index, a writer, holding the write lock, sets it to a mark of its
 *     own with pwrite and syncs it (so no commit of libqx is ever made, and no power
 *     loss ever leaves one, while the index claims to be current), and a session
 *     answering from the index sees the mark at its next read and goes on in SQLite.
 *     The mark stays while the process keeps its connection: the commits of its later
 *     sessions find it and sync nothing, and the entries they change join the ones
 *     noted. The upkeep is put off from a session's end: the writer empties the log
 *     into the file where no reader is in the way (a checkpoint, waiting for no one),
 *     takes the write lock again and writes, synced and renamed into place, a delta of
 *     the entries changed since its mark (or a new index from the database, when the
 *     mark is not only its own or the delta would grow past 10 times the square root
 *     of the index's entries, at least 256), then points the word at it. That is done
 *     at the end of the first session (of any kind) that ends a second or more after
 *     the first one that put it off, at once when a new index is due, before the
 *     connection closes (a session on another file, a fork) and at exit (the exit
 *     hook); never by a forked child for its parent. Batch commits not yet synced put
 *     it off to a session that ends with them synced. Meanwhile readers, the
 *     process's own too, use SQLite; a process that writes and then begins no session
 *     and does not exit keeps them there. The crash rule: the mark is synced before
 *     the first commit it covers, so a writer killed at any point, or a power loss,
 *     leaves the index stale, never current for a newer database; readers use SQLite
 *     until the next session that may write makes it current. A session that begins
 *     a write makes one, commit or not, when none is current (a database of an older
 *     libqx, one restored or renamed). A record of the index that points outside its file makes the session go
 *     on in SQLite, and so does an index file cut short under its mapping (cp or
 *     rsync --inplace over it): libqx installs a SIGBUS handler when it first maps an
 *     index, which puts a page of zeros in place of a lost one and passes every other
 *     SIGBUS on to the handler installed before it (or to the default action); a value
 *     text read from the index before may then read as empty. A handler the program
 *     installs later takes that over. qx check reports an index that is damaged or
 *     does not match the database (naming the first key, entry or pattern that
 *     differs), and notes a stale one. A program other than libqx that writes the
 *     file (the sqlite3 shell, a restore) does not change the word, but its commit
 *     changes the size or the times of the file or of its log: readers take the index
 *     for stale and ask SQLite until the next write of libqx makes it anew. So does a
 *     file removed and put back (cp, cp -p) under the inode number of the old one: no
 *     copy keeps the change time. (What stat cannot tell: two commits by such a
 *     program within one tick of the file system's clock that leave the log's size as
 *     it was; as a writer of libqx leaves the log empty, another program's first commit
 *     makes it grow.) A new database file made at the path starts without an index.
 *     Hard links are not followed: write a
 *     database through one name (or symbolic links to it), since a write through
 *     another hard link leaves this name's index current. On a shared home
 *     (convention 11) no index is used, and writers remove one found there: another
 *     machine's write does not reach this machine's mapping.
 * 13. Across versions. A later library of the same ABI version (the SONAME,
 *     libqx.so.0) runs every program built against an earlier qx.h: no operation goes
 *     away or gives up what it promises here. Each operation is exported under the
 *     version node of the release that brought it (QX_0 for the first ones, QX_0.2 for
 *     qx_version_number), so that a program using a newer one refuses to start with a
 *     library that lacks it instead of failing later. Later versions may add result
 *     codes: take a code not known for a failure (qx_strerror names every code). The
 *     texts of qx_strerror and qx_last_error are for people and may change.
 */
/* libqx(3) is made from this layout by man/qx-h-to-man: laid out by hand. */
/* clang-format off */
#ifndef QX_QX_H
#define QX_QX_H

#include <stddef.h>

#include "qx_version.h"

/* Marks the operations that the shared library exports; the rest of it is hidden. */
#if defined(__GNUC__) || defined(__clang__)
#define QX_API __attribute__((visibility("default")))
#else
#define QX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qx_namespace_rec *qx_namespace;
typedef struct qx_entry_rec *qx_entry;
typedef struct qx_attribute_rec *qx_attribute;

/* Result codes. */
#define QX_OK 0                    /* success */
#define QX_ERR_NO_DATABASE 1       /* no database can be found or created (no HOME, no QX_USER_DB) */
#define QX_ERR_BUSY 2              /* another process holds the write lock for too long */
#define QX_ERR_IO 3                /* the store could not be read or written */
#define QX_ERR_NOT_BEGUN 4         /* no qx_begin before this operation */
#define QX_ERR_NO_WRITE 5          /* the operation needs a write transaction and none is open */
#define QX_ERR_NAMESPACE_EXISTS 6  /* qx_add_namespace of a name that exists */
#define QX_ERR_BAD_ARGUMENT 7      /* null or empty name, null text, bad length, unknown handle, reserved not 0 */
#define QX_ERR_NO_MEMORY 8         /* memory ran out */
#define QX_ERR_CORRUPT 9           /* the file is no type database or is damaged */
#define QX_ATTRIBUTE_EXISTS 10     /* qx_add_attribute: the entry already has the attribute */
#define QX_ERR_INJECTED 11         /* failure injected by a test build of libqx */
#define QX_ERR_WRONG_NAMESPACE 12  /* an entry or attribute handle of another namespace */
#define QX_ERR_IN_WRITE 13         /* qx_start_write while a write transaction is open */
#define QX_ERR_NO_ATTRIBUTE 14     /* qx_modify_attribute: the entry lacks the attribute */
#define QX_ERR_UNKNOWN_DATABASE 15 /* qx_start_write of a database other than "user" */
#define QX_ERR_VERSION 16          /* the file was written by a newer libqx */
#define QX_ERR_TOO_BIG 17          /* a value, with its name and type, longer than SQLite can store */
#define QX_ERR_FORKED 18           /* forked while the parent had a transaction open (convention 10) */
#define QX_ERR_REPLACED 19         /* the file at the path was replaced or removed while in use (convention 7) */
#define QX_ERR_NO_LOCKS 20         /* the file system of the database grants no POSIX locks (ENOLCK) */
#define QX_ERR_NO_SHARED_MEMORY 21 /* the file system of the database cannot map the -shm file shared (ENODEV) */

/* Opens (or reuses) the connection and starts a session. reserved: pass 0.
   QX_ERR_NO_DATABASE when neither QX_USER_DB nor HOME is set; QX_ERR_CORRUPT or
   QX_ERR_VERSION when the file exists but is no type database of this version
   (the file is not changed); QX_ERR_FORKED in a child forked during a transaction
   (convention 10); QX_ERR_NO_LOCKS on a shared home whose file system grants no
   locks (convention 11). A missing file is no error and is not created. */
QX_API int qx_begin(void *reserved);

/* The path of the database file that a qx_begin now would use (the rule at the top of
   this header), in *path: a text of the library's, valid until the next call of
   qx_database_path. *is_default, unless is_default is null, is 1 for the default path
   $HOME/.qxtables/user.qxdb (whose folder the first write makes) and 0 for a file
   named by QX_USER_DB. QX_ERR_NO_DATABASE when neither QX_USER_DB nor HOME is set;
   QX_ERR_BAD_ARGUMENT when path is null. Whether a file is there is not looked at.
   Needs no session and touches no other state. */
QX_API int qx_database_path(const char **path, int *is_default);

/* Begins a write transaction on the named database; only "user" can be written
   (QX_ERR_UNKNOWN_DATABASE otherwise). Creates the database folder (mode 0700, for the
   default path) and file on first use. QX_ERR_IN_WRITE when one is open already;
   QX_ERR_BUSY when another process kept its write transaction (or, on a shared home,
   the writer lock file) past the wait; QX_ERR_NO_LOCKS as for qx_begin. */
QX_API int qx_start_write(const char *database);

/* Adds a namespace (name not empty) and stores its handle in *ns.
   QX_ERR_NAMESPACE_EXISTS when the name is taken (*ns is left unchanged). Needs a
   write transaction; the namespace exists for others once it commits. */
QX_API int qx_add_namespace(const char *name, qx_namespace *ns);

/* The handle of an existing namespace, or null. The same namespace gives the same
   handle for the whole session. */
QX_API qx_namespace qx_get_namespace_id(const char *name);

/* The id of an attribute name (not empty) within a namespace, for qx_get_attribute.
   Any name gives an id, also one that no entry carries yet; null only on bad
   arguments. The same name gives the same id for the whole session. */
QX_API qx_attribute qx_get_attribute_id(qx_namespace ns, const char *name);

/* The stored entry that matches text, or null. count: pass 1 (the first match);
   other counts find nothing. "Types" matches TYPE_NAME exactly. "Files" tries, in
   this order: FNS_FILENAME equal to text; equal ignoring ASCII case; a pattern
   "*.EXT" whose EXT equals, ignoring ASCII case, the longest dotted suffix of text
   that has one (a.tar.gz tries *.tar.gz, then *.gz); any other pattern with * ? or [
   that matches as fnmatch(3) would, with ASCII case folded in both. Within a step
   the newest entry wins. Entries from qx_alloc_entry not yet added are not found.
   Other namespaces have no key and find nothing. Outside a write transaction the
   answer is the read snapshot's (convention 7): its first lookups ask the file, and
   once they have cost about what reading every key costs, the keys are read into
   memory and later lookups of the snapshot ask no file at all; a process that looks
   up a few names never pays for that. The patterns of the last step are compiled
   once per snapshot (also for lookups inside write transactions), so a lookup that
   finds nothing costs the same with no such pattern and with thousands. */
QX_API qx_entry qx_get_entry(qx_namespace ns, int count, const char *text);

/* The value of an attribute of an entry, or null when the entry lacks it (or on bad
   arguments). The text lives as convention 6 says. */
QX_API const char *qx_get_attribute(qx_namespace ns, qx_entry entry, qx_attribute attribute);

/* One attribute of a stored entry, as qx_walk hands it to its visitor. */
typedef struct qx_walk_row {
    const char *ns;      /* the namespace's name */
    long long entry;     /* the entry's number: a namespace's entries come in the order added */
    const char *name;    /* the attribute's name */
    const char *type;    /* its type */
    const char *value;   /* its value: value_length bytes and a NUL */
    size_t value_length;
} qx_walk_row;

/* Calls visit once for every attribute of every stored entry: namespaces in the order
   made, each one's entries in the order added, each entry's attributes in the order
   first written. A row gives the namespace's name (ns), the entry's number (entry,
   which grows in the order added), the attribute's name and type, and its value:
   value_length bytes and a NUL (a NUL inside them only in a file that another
   program wrote). The row and its texts are valid during the call only. All of it is
   read in one read transaction, so it shows one committed state (inside a write
   transaction: that state plus the transaction's writes). A missing or still empty
   file has no rows. Returns QX_OK, a QX_ERR_* code (QX_ERR_CORRUPT for a file that is
   no type database), or the first non-zero result of visit, which ends the walk.
   Needs a session; QX_ERR_BAD_ARGUMENT when visit is null. */
QX_API int qx_walk(int (*visit)(const qx_walk_row *row, void *context), void *context);

/* A new entry of ns, not yet stored, in *entry. Its attributes are held until
   qx_add_entry stores it; it is dropped if the transaction ends first. Needs a write
   transaction. */
QX_API int qx_alloc_entry(qx_namespace ns, qx_entry *entry);

/* Adds attribute name (not empty) of attribute type type with the first length bytes
   of value. QX_ATTRIBUTE_EXISTS when the entry has it already (nothing changes);
   QX_ERR_TOO_BIG when the value with its name and type is longer than SQLite
   stores in a row (SQLITE_LIMIT_LENGTH, 10^9 bytes by default; half that for a
   key attribute, which its entry's row holds twice). On an entry already stored
   the write goes into the transaction at once; writing the namespace's key
   attribute (TYPE_NAME, FNS_FILENAME) changes what finds the entry. The library
   reads *entry and never changes it. Needs a write transaction. */
QX_API int qx_add_attribute(qx_namespace ns, qx_entry *entry, const char *name,
                            const char *type, const char *value, int length);

/* Replaces the value (and type) of an attribute the entry has; QX_ERR_NO_ATTRIBUTE when
   it has none. The attribute keeps its place in the order of first writes. Otherwise
   as qx_add_attribute. */
QX_API int qx_modify_attribute(qx_namespace ns, qx_entry *entry, const char *name,
                               const char *type, const char *value, int length);

/* Stores an entry from qx_alloc_entry with its attributes, in the order written, as
   the namespace's newest entry; an entry already stored gives QX_OK and changes
   nothing. Needs a write transaction. */
QX_API int qx_add_entry(qx_namespace ns, qx_entry entry);

/* Removes a stored entry and all its attributes. Needs a write transaction; the entry
   is gone for others once it commits and stays if the transaction is abandoned. From
   the call on, lookups inside the transaction no longer find it (the next match
   wins: an older entry with the same key, a pattern) and the handle is refused
   (convention 6); value texts read from it stay valid. An entry from qx_alloc_entry
   not yet added is dropped with its held attributes. The entry's number may go to
   the next entry added when it was the newest, so the order of entries stays. */
QX_API int qx_remove_entry(qx_namespace ns, qx_entry entry);

/* Sync modes (convention 8). */
#define QX_SYNC_FULL 0  /* the default: each commit synced */
#define QX_SYNC_BATCH 1 /* each commit atomic but not synced, until qx_sync */

/* Sets the sync mode of the process: kept across sessions, also before the first
   qx_begin; commits made from then on follow it. QX_ERR_BAD_ARGUMENT for another
   mode; QX_ERR_IN_WRITE while a write transaction is open. Leaving QX_SYNC_BATCH
   does not sync the commits made in it: call qx_sync. */
QX_API int qx_set_sync(int mode);

/* Makes every commit of this process before it durable, with one sync of the log;
   QX_OK at once when there is none unsynced. Needs no session. QX_ERR_IO when the
   sync fails (the commits are then still there, but may not survive a power loss),
   also for a sync made when the connection was closed since the last qx_sync. */
QX_API int qx_sync(void);

/* Commits the write transaction. reserved: pass 0. Entry handles and values of the
   transaction end with it. When the commit fails, the transaction stays open if the
   store kept it (busy, or an injected failure): commit again, or abort; otherwise it
   is gone and nothing of it was written, as when another writer took the writer lock
   of a shared home over meanwhile (QX_ERR_BUSY) or the lock could not be refreshed
   (QX_ERR_IO, convention 11). */
QX_API int qx_commit_write(int reserved);

/* Abandons the write transaction. Async-signal-safe (convention 9). reserved: pass 0.
   Gives QX_ERR_NOT_BEGUN or QX_ERR_NO_WRITE when there is nothing to abandon, and
   returns in every state. */
QX_API int qx_abort_write(int reserved);

/* Ends the use of the database; an open write transaction is abandoned. Namespace
   handles, attribute ids, entry handles and values end with it. Async-signal-safe
   (convention 9). Gives QX_ERR_NOT_BEGUN when no session is open, and returns in
   every state. */
QX_API int qx_end(void);

/* What qx_check_file reports to its visitor. */
#define QX_CHECK_PROBLEM 0 /* damage: the file, or what a reader would find in it, is not sound */
#define QX_CHECK_NOTE 1    /* no damage, but worth knowing: how the file is kept */

/* Checks the database file at path (qx_database_path names the user's) as SQLite sees
   it, and calls visit once per finding with its kind and a line of text, valid during
   the call only: "integrity_check: ..." and "foreign_key_check: ..." for what those
   checks of SQLite find, "PATH-wal: a log without its database file PATH" (or
   -journal) for a log left where the file has gone, "PATH-index: ..." for an index
   beside it that is damaged or does not match the file, a note for a stale one
   (convention 12), a
   "journal mode ..." note for a file on a shared home (convention 11). The checks read every page (about 3 ms per
   10^3 entries), which is why no other call makes them. A missing file without a log
   has no findings; the file is read, never written, on a read-only connection of the
   call's own: a write transaction of the caller is not seen, and a journal that a
   killed writer left is first rolled back as convention 7 says. Where no -shm can be
   made the file is read as immutable (convention 7); a busy file is waited for up to
   10 seconds. Needs no session. Returns QX_OK (also when problems were found), a
   QX_ERR_* code, with qx_last_error naming the file and the cause (a folder or
   another file that is not a regular one at path is refused unopened: "PATH: is a
   directory", "PATH: not a regular file"), or the first non-zero result of visit,
   which ends the check. QX_ERR_BAD_ARGUMENT for a null or empty path or a null visit. */
QX_API int qx_check_file(const char *path, int (*visit)(int kind, const char *text, void *context),
                         void *context);

/* A static text naming a result code; never null, also for unknown codes. Touches no
   state, so it is async-signal-safe too. */
QX_API const char *qx_strerror(int code);

/* The cause of the latest call's failure in words, naming the file: "PATH: disk
   full", "PATH-shm: read-only file system", "PATH: busy: another process holds the
   write lock". An empty text when that call did not fail in the file system or
   SQLite (its code then says all). Valid until the next qx call; never null. The
   async-signal-safe qx_abort_write and qx_end leave it as it was, so it still
   names the cause after the ending that follows a failure. */
QX_API const char *qx_last_error(void);

/* The version of the library linked, as QX_VERSION gives that of this header
   ("MAJOR.MINOR.PATCH"): a static text. A program can compare the two. Touches no
   state. */
QX_API const char *qx_version(void);

/* The version of the library linked as one number, as QX_VERSION_NUMBER gives that of
   this header (major * 1000000 + minor * 1000 + patch), for a program to compare:
   qx_version_number() >= 2000 holds from 0.2.0 on. Touches no state. Since 0.2.0. */
QX_API int qx_version_number(void);

#ifdef __cplusplus
}
#endif

#endif /* QX_QX_H */
