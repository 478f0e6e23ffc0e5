// SPDX-License-Identifier: MIT
// SQLite's own checks of the file, for the qx command's check. Part of libqx but not
// of its client contract in qx.h.
#ifndef QX_CHECK_H
#define QX_CHECK_H

// Calls visit once for each problem that SQLite's integrity_check and
// foreign_key_check find in the session's file, with a line of text that is valid
// during the call only. These read every page (about 3 ms per 10^3 entries), which is
// why no run makes them: quick_check alone would cost a 10-record run several times
// over at 10^5 entries and would not even see an index that disagrees with its table.
// Needs qx_begin; works inside or outside a write transaction. A missing or still
// empty file has no problems. Returns QX_OK (also when problems were found), a QX_ERR_*
// code (QX_ERR_CORRUPT for a file that is no type database), or the first non-zero
// result of visit, which ends the check.
int qxi_check_file(int (*visit)(const char *problem, void *context), void *context);

#endif
