// SPDX-License-Identifier: MIT
// Keeping the freedesktop publication up to date after our own tools change the
// database. A small header of its own, for the programs that only call the hook.
#ifndef BRIDGE_XDG_SYNC_HOOK_H
#define BRIDGE_XDG_SYNC_HOOK_H

// When the user's data home has been published to (qx xdg-sync wrote its manifest),
// syncs it again in-process. A failure is one line "PROGRAM: ..." on standard error and
// nothing else: the change to the database stands whatever happens here. Nothing is
// printed on success.
void xs_sync_if_published(const char *program);

#endif
