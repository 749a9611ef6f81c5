# Shared by the project's commands: package set-up, build folders, Wine.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# One build folder per purpose, each made by the preset of the same name
# (CMakePresets.json); no command reconfigures another purpose's folder.
MINGW_BUILD="$ROOT/build/mingw"       # module and Windows test programs
MODULE_BUILD="$ROOT/build/module"     # module and stand-in host only
NATIVE_BUILD="$ROOT/build/native"     # unit tests on the test double (also native-asan, native32, native32-asan)
FUZZ_BUILD="$ROOT/build/fuzz"         # libFuzzer targets (clang)
BENCH_BUILD="$ROOT/build/bench"       # native checksum benchmarks
BENCH_MINGW_BUILD="$ROOT/build/bench-mingw" # file benchmark under Wine

# Debian packages the cross build and Wine need; every build of the module
# also makes its release package with python3.
BUILD_PACKAGES=(cmake ninja-build g++-mingw-w64-i686 wine wine32:i386 wine64 python3)
# And what the tests need on top: the rig and the module checks are Python;
# the native tests also run as 32-bit code, with Debian's multilib compiler,
# sanitizer runtimes and zlib.
TEST_PACKAGES=(g++ googletest zlib1g-dev libz-mingw-w64-dev python3 python3-pefile clang libclang-rt-14-dev
               clang-tidy g++-multilib lib32asan8 lib32ubsan1 lib32z1-dev)
# And what the benchmarks need on top of those.
BENCH_PACKAGES=(libbenchmark-dev libdeflate-dev)

# The exit status of a command whose set-up failed (packages it cannot
# install, a build that fails). A command whose statuses say more sets its
# own before it calls the helpers below (tools/hash: 2).
SETUP_FAILED=1

# Installs what is missing of the named packages when run as root; otherwise
# prints the exact commands and stops.
ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$pkg")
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
    if ! DEBIAN_FRONTEND=noninteractive apt-get update >"$log" 2>&1 ||
        ! DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >>"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "Installing ${missing[*]} failed (apt's output above)" >&2
        exit "$SETUP_FAILED"
    fi
    rm -f "$log"
}

# build_preset PRESET: configures the preset's folder and builds it. Silent
# when both succeed; otherwise prints everything that CMake and the build
# printed (the failing command and the compiler's messages) and returns 1.
build_preset() {
    local output
    if ! output=$(cd "$ROOT" && cmake --preset "$1" 2>&1 && cmake --build --preset "$1" 2>&1); then
        printf '%s\n' "$output" >&2
        echo "The $1 build failed (its output above)." >&2
        return 1
    fi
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

# The Windows programs run through tools/wine-run, in private prefixes
# inside their build folder: PREFIX_ROOT/win32 and PREFIX_ROOT/wow64.
WINE_RUN="$ROOT/tools/wine-run"

# Stops the Wine servers of the prefixes under the given folder, if any run.
wine_stop() {
    local prefix
    for prefix in "$1"/win32 "$1"/wow64; do
        [ -d "$prefix" ] && WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
    done
}
