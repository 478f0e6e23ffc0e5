#!/bin/sh
# SPDX-License-Identifier: MIT
# One machine of the shared-home soak (netfs_soak_test.cpp), started in pid, mount
# and UTS namespaces of its own: a /tmp of its own, the host name both machines share,
# then until the time END (seconds since the epoch) side by side nemvowintegrate runs of
# three items, a libqx writer of five records a process, and readers. What each writer
# reported is kept under WORK for the test to hold against the database. Each loop
# pauses a little: passlock keeps a descriptor for every file each process closed
# through it, and its limit must last the soak.
# Arguments: M MOUNT WORK BIN END.
set -u
m=$1 mnt=$2 work=$3 bin=$4 end=$5
mount -t tmpfs tmpfs /tmp || exit 90
hostname nemvo-soak || exit 91
export HOME="$mnt/home" QX_USER_DB="$mnt/home/.qxtables/user.qxdb" NEMVODIR="$work/nemvo"
unset QX_TEST_FAIL
mkdir -p "$work/in" "$work/log"

runs() {  # "$work/runs": N STATUS per run; its standard error in log/runN.err
  n=0
  while [ "$(date +%s)" -lt "$end" ]; do
    n=$((n + 1))
    f="$work/in/run$n.cmd"
    : > "$f"
    for k in 1 2 3; do
      name="M${m}R${n}I$k"
      b="$work/in/$name"
      cp "$work/icon.xpm" "$b.xpm" && cp "$work/icon.xpm" "$b-mask.xpm" && : > "$b.tmp5" && : > "$b.tmp6"
      printf '[AddItem(C:\\APPS\\%s.EXE,%s,%s.xpm,%s-mask.xpm,%s.tmp5,%s.tmp6,0,0,0,0,0)]\n' \
        "$name" "$name" "$b" "$b" "$b" "$b" >> "$f"
    done
    "$bin/nemvowintegrate" "$f" 2> "$work/log/run$n.err"
    echo "$n $?" >> "$work/runs"
    sleep 0.5
  done
}

library() {  # "$work/library": qx_test_client's "file NAME RC" and "why TEXT" lines
  n=0
  while [ "$(date +%s)" -lt "$end" ]; do
    n=$((n + 1))
    set --
    for k in 1 2 3 4 5; do set -- "$@" file "l${m}w${n}k$k.lib" "Lib$m-prog" why; done
    "$bin/qx_test_client" "$@" >> "$work/library" 2>> "$work/library.err"
    sleep 1
  done
}

reads() {  # "$work/reads": WHAT STATUS FIRST-LINE-OF-STDERR
  n=0
  while [ "$(date +%s)" -lt "$end" ]; do
    n=$((n + 1))
    for what in type list integrity; do
      [ "$what" = integrity ] && [ $((n % 10)) -ne 0 ] && continue
      case $what in
        type) "$bin/qx" type "m${m}r1i1.exe" "l${m}w1k1.lib" > /dev/null 2> "$work/read.err" ;;
        list) "$bin/qx" list > /dev/null 2> "$work/read.err" ;;
        integrity)  # SQLite's own reader, through the same locks; 2 for a verdict not ok
          verdict=$(sqlite3 -cmd '.timeout 10000' -readonly "$QX_USER_DB" 'PRAGMA integrity_check' 2> "$work/read.err")
          rc=$?
          if [ $rc -eq 0 ] && [ "$verdict" != ok ]; then echo "$verdict" > "$work/read.err"; rc=2; fi
          (exit $rc) ;;
      esac
      status=$?
      echo "$what $status $(head -n 1 "$work/read.err")" >> "$work/reads"
    done
    sleep 0.2
  done
}

runs &
library &
reads &
wait
