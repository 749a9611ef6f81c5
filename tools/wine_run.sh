#!/usr/bin/env bash
# Runs a Windows program under Wine, the one place that says how the
# project's Windows programs are run.
#
#   tools/wine_run.sh win32|wow64 PROGRAM [ARGUMENTS...]
#   tools/wine_run.sh win32|wow64 --set-up
#   tools/wine_run.sh win32|wow64 --prefix
#
# win32 is a 32-bit prefix (32-bit Windows); wow64 a 64-bit prefix in which
# the 32-bit program runs under WoW64, as on most Windows machines today.
# The two prefixes are the project's own, build/wine/win32 and
# build/wine/wow64, shared by every build folder: each is made once, on
# first use, under a lock, so two runs never make one at once (--set-up
# makes it and runs nothing: the tests' fixture; --prefix prints its path).
# A prefix is taken as made only by the mark written once its set-up has
# ended (wineserver -w) with its system32 and its drive Z: at the Linux
# root, which the commands' paths go through: one whose set-up was stopped
# halfway is removed and made anew. When that fails, Wine's output is
# printed and the status is 2. Wine stays quiet, offers no Mono or Gecko
# install, and starts no debugger on a crash: the program just ends, and
# the caller judges it by what it left behind.
#
# While its program runs, a run holds the prefix's users lock shared (the
# program itself does not inherit it): the prefix's one Wine server serves
# every program in it, so whoever stops the server (the test rig, after a
# test) takes that lock first, exclusively, and leaves a server that
# another run still uses.
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: tools/wine_run.sh win32|wow64 PROGRAM [ARGUMENTS...] | --set-up | --prefix" >&2
    exit 2
fi
windows=$1
prefix="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/wine/$windows"
shift
case $windows in
    win32) export WINEARCH=win32 ;;
    wow64) export WINEARCH=win64 ;;
    *) echo "wine_run: unknown Windows '$windows' (win32 or wow64)" >&2; exit 2 ;;
esac
if [ "$1" = "--prefix" ]; then
    echo "$prefix"
    exit 0
fi
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export ADLER_WINDOWS=$windows

mkdir -p "$(dirname "$prefix")"
# Wine 9 and later try a Wayland display where no X display is set, and
# Wayland's library then writes "XDG_RUNTIME_DIR is invalid or not set" to
# each program's error output where the session has no runtime folder (a
# chroot, CI, cron). The programs show nothing: where none is set, they get
# an empty one of the prefixes' own, in which no display is found.
if [[ ${XDG_RUNTIME_DIR:-} != /* ]]; then
    XDG_RUNTIME_DIR=$(dirname "$prefix")/runtime
    export XDG_RUNTIME_DIR
    mkdir -m 0700 "$XDG_RUNTIME_DIR" 2>/dev/null || [ -d "$XDG_RUNTIME_DIR" ]
fi
# One set-up at a time per prefix; later runs find it made.
exec 9>"$prefix.lock"
flock 9
ready="$prefix.ready"
if [ ! -e "$ready" ]; then
    echo "wine_run: setting up the Wine prefix $prefix ($windows), the first time only" >&2
    # Whatever a set-up stopped halfway left is no prefix to use.
    rm -rf "$prefix"
    # Into a file, not a pipe: the Wine server that wineboot starts keeps its
    # output open long after wineboot ends.
    log="$prefix.setup.log"
    failed=
    if ! wineboot --init >"$log" 2>&1 || ! wineserver -w >>"$log" 2>&1; then
        failed="failed"
    elif [ ! -d "$prefix/drive_c/windows/system32" ]; then
        failed="made no drive_c/windows/system32"
    elif [ "$(readlink "$prefix/dosdevices/z:")" != / ]; then
        failed="made no drive Z: at the Linux root"
    fi
    if [ -n "$failed" ]; then
        echo "wine_run: setting up the Wine prefix $prefix ($windows) $failed. Wine said:" >&2
        cat "$log" >&2
        exit 2
    fi
    touch "$ready"
fi
flock -u 9
[ "$1" = "--set-up" ] && exit 0
exec 8>>"$prefix.users"
flock -s 8
status=0
wine "$@" 8>&- 9>&- || status=$?
exit $status
