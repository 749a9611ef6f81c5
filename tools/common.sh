# Shared by the project's commands: package set-up, build folders, Wine.
# Sourced, not run.
# shellcheck shell=bash
# The lists and names below are used by the commands that source this file:
# shellcheck disable=SC2034

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The checkout's own top: a command may point ROOT at another tree (an
# export of a commit), whose folders are then named from here.
PROJECT_ROOT=$ROOT

# One build folder per purpose: the preset NAME of CMakePresets.json builds
# in build/NAME, and no command reconfigures another purpose's folder.
# Folders that no preset makes follow the same rule (build/check-fresh).
build_folder() {
    printf '%s/build/%s\n' "$ROOT" "$1"
}

# Debian's Python, as CMakeLists.txt names it (ADLER_PYTHON), which says
# why: read from there.
PYTHON=$(sed -n 's/^set(ADLER_PYTHON \(.*\))$/\1/p' "$ROOT/CMakeLists.txt")

# The Debian packages, each named once; each command installs the lists it
# needs. Configuring any preset:
CMAKE_PACKAGES=(cmake ninja-build)
# The module's cross build: the shipped DLL is clang's and lld's, the
# second build GCC's (whose MinGW-w64 headers, import libraries and libgcc
# both use); its configure holds the module file's contract to its schema
# (jsonschema); every build of it also makes the release package with
# Python, and clang's the symbols package, which reads the DLL with pefile.
MODULE_PACKAGES=("${CMAKE_PACKAGES[@]}" g++-mingw-w64-i686 clang-19 lld-19 python3 python3-pefile python3-jsonschema)
# Running Windows programs: a 32-bit and a 64-bit Wine.
WINE_PACKAGES=(wine wine32:i386 wine64)
BUILD_PACKAGES=("${MODULE_PACKAGES[@]}" "${WINE_PACKAGES[@]}")
# The native builds with their tests (GoogleTest's sources, zlib as the
# oracle, SIMDe for the emulated vector routines); the same as 32-bit code (Debian's multilib compiler, 32-bit
# sanitizer runtimes and zlib); the Windows test programs' zlib.
NATIVE_PACKAGES=(g++ googletest zlib1g-dev libsimde-dev)
NATIVE32_PACKAGES=(g++-multilib lib32asan8 lib32ubsan1 lib32z1-dev)
MINGW_TEST_PACKAGES=(libz-mingw-w64-dev)
# Signing the module (tools/release, when given a certificate): osslsigncode,
# openssl, OpenSSL's pkcs11 engine for a key kept in a token or an HSM, and
# the system's roots, which the signed file is verified against by default.
SIGNING_PACKAGES=(osslsigncode openssl libengine-pkcs11-openssl ca-certificates)
# The tests of signing, which make throw-away certificates, a key pair in a
# SoftHSM2 token (with opensc's pkcs11-tool) and a time-stamping server,
# and run the maker's guide, whose recipient unpacks the package with unzip.
SIGNING_TEST_PACKAGES=("${SIGNING_PACKAGES[@]}" softhsm2 opensc unzip git)
# The bare-metal tests: Bochs, with its terminal display (Debian's Bochs
# has none that needs no display at all).
BARE_METAL_PACKAGES=(bochs bochs-term)
# Reading the module's symbols: llvm-19's readers and symbolizer
# (tools/symbolize, and the symbols package's check).
SYMBOLS_PACKAGES=(llvm-19)
# Making a locale that the system lacks (tools/hash, and the test of names
# under code page 1251): localedef's sources.
LOCALE_PACKAGES=(locales)
# The rig and the module checks are Python, and read the file with pefile.
CHECK_PACKAGES=(python3 python3-pefile)
# The libFuzzer targets are built with clang-19, the module's own compiler,
# whose runtimes (libFuzzer, the sanitizers, 64-bit and 32-bit) come apart.
FUZZ_PACKAGES=("${CMAKE_PACKAGES[@]}" "${NATIVE_PACKAGES[@]}" clang-19 libclang-rt-19-dev)
# Static analysis of the C++, the shell scripts and the Python. It reads the
# Windows build's compile commands, so it configures the mingw preset, which
# needs the module's toolchains.
LINT_PACKAGES=("${MODULE_PACKAGES[@]}" "${NATIVE_PACKAGES[@]}" "${MINGW_TEST_PACKAGES[@]}"
               clang-tidy-19 clang-format-19 shellcheck pyflakes3)
# The benchmarks: Google Benchmark, and libdeflate to compare with.
BENCH_PACKAGES=(libbenchmark-dev libdeflate-dev)
# The Debian releases the project builds and tests on, by code name, with
# their numbers: every list above names packages that each of them has.
declare -A DEBIAN_RELEASES=([bookworm]=12 [trixie]=13)
# A fresh Debian root for tools/check-fresh.
FRESH_PACKAGES=(debootstrap debian-archive-keyring git)

# The exit status of a command whose set-up failed (packages it cannot
# install): 3, so that it is taken neither for the 1 of a failed check (a
# stage of tools/test) nor for the 2 of bad usage. A command whose statuses
# say more sets its own before it calls the helpers below (tools/hash: 2).
SETUP_FAILED=3

# How long apt waits for another apt's lock before it gives up.
APT_LOCK_SECONDS=300

# apt_waiting LOG ARGUMENTS...: apt-get ARGUMENTS, its output appended to
# LOG. Another apt (an unattended upgrade, say) may hold apt's lock. apt
# waits for the dpkg lock itself, told to by its own option, but apt-get
# update fails at once on the lists' lock (seen with the option given): so
# a run that failed for the lock alone is tried again every few seconds, for
# up to APT_LOCK_SECONDS, and the command says that it waits. apt runs in
# the C locale, so that its messages read as they are looked for here.
apt_waiting() {
    local log=$1 waited=0 mark
    shift
    while true; do
        mark=$(wc -l <"$log")
        LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$APT_LOCK_SECONDS" "$@" \
            >>"$log" 2>&1 && return 0
        tail -n +"$((mark + 1))" "$log" | grep -q 'Could not get lock' || return 1
        [ "$waited" -ge "$APT_LOCK_SECONDS" ] && return 1
        [ "$waited" -eq 0 ] && echo "Another apt holds its lock: waiting for it, up to $APT_LOCK_SECONDS seconds" >&2
        sleep 5
        waited=$((waited + 5))
    done
}

# Installs what is missing of the named packages when run as root; otherwise
# prints the exact commands and stops. dpkg is asked once for them all (a
# package of the machine's own architecture may be listed with it).
ensure_packages() {
    local missing=() pkg present native
    native=$(dpkg --print-architecture 2>/dev/null || true)
    present=$(LC_ALL=C dpkg-query -W -f='${binary:Package} ${db:Status-Abbrev}\n' "$@" 2>/dev/null |
        awk -v native=":$native" '$2 == "ii" {
            name = $1
            if (substr(name, length(name) - length(native) + 1) == native) name = substr(name, 1, length(name) - length(native))
            print name
        }' || true)
    for pkg in "$@"; do
        grep -qxF -- "$pkg" <<<"$present" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local need_i386=0
    for pkg in "${missing[@]}"; do [[ $pkg == *:i386 ]] && need_i386=1; done
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages: ${missing[*]}" >&2
        echo "Install them as root with:" >&2
        [ $need_i386 -eq 1 ] && echo "  dpkg --add-architecture i386" >&2
        echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit "$SETUP_FAILED"
    fi
    echo "Installing: ${missing[*]}" >&2
    if [ $need_i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    local log
    log=$(mktemp)
    if ! apt_waiting "$log" update || ! apt_waiting "$log" install -y --no-install-recommends "${missing[@]}"; then
        cat "$log" >&2
        rm -f "$log"
        echo "Installing ${missing[*]} failed (apt's output above)" >&2
        exit "$SETUP_FAILED"
    fi
    rm -f "$log"
}

# build_preset PRESET [CMAKE_ARGUMENTS...]: configures the preset's folder
# (with any further arguments, such as -DNAME=VALUE) and builds it. Says in
# one line what it builds, with which compilers (the preset's own
# description, CMakePresets.json); then prints nothing more when both steps
# succeed, and otherwise everything that CMake and the build printed (the
# failing command and the compiler's messages), and returns 1. One build at
# a time in a folder: another command building it (a second tools/hash)
# is waited for.
build_preset() {
    local output='' preset=$1 description lock status=0 where
    shift
    description=$(cd "$ROOT" && cmake --list-presets=configure 2>/dev/null |
        sed -n "s/^ *\"$preset\" *- //p")
    where=build/$preset
    [ "$ROOT" = "$PROJECT_ROOT" ] || where=${ROOT#"$PROJECT_ROOT"/}/build/$preset
    echo "building $preset in $where${description:+: $description}" >&2
    mkdir -p "$ROOT/build"
    exec {lock}>"$ROOT/build/$preset.lock"
    flock "$lock"
    # A folder configured from today's presets and with no new settings is
    # only built: the build configures again where a CMake file changed.
    if [ $# -gt 0 ] || [ ! -f "$ROOT/build/$preset/build.ninja" ] ||
        [ "$ROOT/CMakePresets.json" -nt "$ROOT/build/$preset/build.ninja" ]; then
        output=$(cd "$ROOT" && cmake --preset "$preset" "$@" 2>&1) || status=1
    fi
    [ $status -ne 0 ] || output+=$(cd "$ROOT" && cmake --build --preset "$preset" 2>&1) || status=1
    exec {lock}>&-
    if [ $status -ne 0 ]; then
        printf '%s\n' "$output" >&2
        echo "The $preset build failed (its output above)." >&2
        return 1
    fi
}

# owned_here NAME...: stops, saying what to do, where build/ or one of its
# folders build/NAME holds a file of another user (a run as root leaves
# them), which this user cannot replace. Root may write anywhere.
owned_here() {
    local name folder found me
    me=$(id -u)
    [ "$me" -eq 0 ] && return 0
    for name in "" "$@"; do
        folder=$ROOT/build${name:+/$name}
        [ -e "$folder" ] || continue
        if [ -z "$name" ]; then
            found=$(find "$folder" -maxdepth 0 ! -user "$me" -print 2>/dev/null)
        else
            found=$(find "$folder" ! -user "$me" -print -quit 2>/dev/null)
        fi
        [ -n "$found" ] || continue
        echo "$(basename "$0"): $found belongs to $(stat -c %U "$found"), not to $(id -un), so this user cannot" \
            "build there: run as that user, or remove it as that user (sudo rm -rf $folder) and run again" >&2
        exit "$SETUP_FAILED"
    done
}

# A command's stages: stage LABEL [HEADING] says in one line what starts
# ("== HEADING", or "== LABEL") and starts LABEL's clock, which the next
# stage stops; stage_times, as the command ends, prints each stage's time
# and the whole run's, from the first stage on.
stage_labels=() stage_starts=()
stage() {
    if [ $# -lt 1 ] || [ $# -gt 2 ]; then
        echo "stage: a label and at most one heading, not: $*" >&2
        return 2
    fi
    stage_labels+=("$1")
    stage_starts+=("$SECONDS")
    echo "== ${2:-$1}"
}
stage_times() {
    local i end
    [ ${#stage_labels[@]} -gt 0 ] || return 0
    echo "== time of each stage:"
    for i in "${!stage_labels[@]}"; do
        end=${stage_starts[$((i + 1))]:-$SECONDS}
        printf '  %-14s %4d s\n' "${stage_labels[i]}" $((end - stage_starts[i]))
    done
    printf '  %-14s %4d s\n' "in all" $((SECONDS - stage_starts[0]))
}

# configure_preset PRESET: configures only, with the same reporting.
configure_preset() {
    local output
    if ! output=$(cd "$ROOT" && cmake --preset "$1" 2>&1); then
        printf '%s\n' "$output" >&2
        echo "Configuring $1 failed (its output above)." >&2
        return 1
    fi
}

# The Windows programs run through tools/wine_run.sh, in the project's
# one pair of Wine prefixes (wine_run.sh WINDOWS --prefix names each).
WINE_RUN="$ROOT/tools/wine_run.sh"

# Stops the Wine servers of the project's prefixes, if any run, but one
# that another run still uses (a tools/hash beside tools/test): wine_run.sh
# holds the prefix's users lock, shared, while its program runs.
wine_stop() {
    local windows prefix
    for windows in win32 wow64; do
        prefix=$("$WINE_RUN" "$windows" --prefix)
        if [ -d "$prefix" ]; then
            flock -o -n -x "$prefix.users" env WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
        fi
    done
}
