// SPDX-License-Identifier: MIT
// Conversion of a two-colour XPM file into the desktop's icon text format.
#ifndef WINTEGRATE_ICON_ICON_H
#define WINTEGRATE_ICON_ICON_H

#include <string>

// Converts xpm_path into icon_path, in the icon text format (common/icon_text.h): the
// header, then one row line per input line whose length equals the width, as many words
// as the format's row rule gives. 1 when the input passed the checks and the whole icon
// is in place at icon_path; 0 otherwise.
// The icon is written into a new file in icon_path's folder and renamed over icon_path
// only when complete, so on every failure icon_path is as it was (absent, or the icon
// written before) and no temporary file is left; a link at icon_path is replaced, never
// written through. xpm_path must be a regular file: it is opened without waiting, so a
// FIFO or a device is refused at once. Never changes xpm_path and creates no folders.
// On failure errno holds the cause:
//   ENOENT, ENOTDIR  the XPM file, or icon_path's folder, does not exist
//   EINVAL           the input is refused: not a regular file, not the XPM subset
//                    accepted (no "XPM" in the first line, no values line, more than
//                    two colours), or icon_path names the XPM file itself
//   EAGAIN           the temporary icon was gone before its rename (another process
//                    removed it): nothing is wrong with the item, try again
//   anything else    opening or reading the XPM, or writing the icon, failed (EACCES,
//                    EMFILE, EIO, ENOSPC, EFBIG, ENOMEM, ...)
int convert_xpm_to_icon(const char *xpm_path, const char *icon_path);
// Removes the temporary icon of a conversion that a signal interrupted. Async-signal-
// safe, for the signal handler, which ends the process next.
void remove_icon_in_flight(void);
// Each icon's content is synced (fdatasync) before it is renamed into place; this syncs
// the folder the icons were renamed into since the last call, so that the names are on
// disk too. Call before an icon's input is removed. 1 when there was nothing to sync or
// the sync succeeded; 0 with errno set otherwise, and then the next call tries again.
// Async-signal-safe.
int sync_icons(void);
// Removes from folder the temporary icons (".icon-MACHINE-PIDNS-PID-START-N", regular
// files of the effective user) that a run killed during a conversion left behind: those
// whose maker is provably gone, a process of this machine (host name and boot id) and
// this pid namespace whose pid names no process, or one started at another time. Those
// of other machines and containers sharing the folder, whose pids cannot be judged
// here, those of live processes, and everything else, stay. The number removed.
int remove_stale_icon_temporaries(const char *folder);
// What the names of the temporary icons of process pid (of this machine and pid
// namespace) begin with, ".icon-MACHINE-PIDNS-PID-START-", the counter following.
std::string icon_temporary_prefix(long long pid);
// The hexadecimal digit of up to four pixel characters ("0" and "X" are bit 0, the
// leftmost character the top bit). Positions not reached are 1-bits, so an empty or null
// text gives 'F'; of a longer text only the first four characters count.
char bin2hex(const char *pixels);
// base to the power exponent; 1 for an exponent of 0 or less.
int power(int base, int exponent);

#endif
