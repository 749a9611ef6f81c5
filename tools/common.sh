# Shared by the project's commands: package set-up, build folders, Wine.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# One build folder per purpose, each made by the preset of the same name
# (CMakePresets.json); no command reconfigures another purpose's folder.
MINGW_BUILD="$ROOT/build/mingw"       # module and Windows test programs
MODULE_BUILD="$ROOT/build/module"     # module and stand-in host only
NATIVE_BUILD="$ROOT/build/native"     # unit tests on the test double
FUZZ_BUILD="$ROOT/build/fuzz"         # libFuzzer targets (clang)
BENCH_BUILD="$ROOT/build/bench"       # native checksum benchmarks
BENCH_MINGW_BUILD="$ROOT/build/bench-mingw" # file benchmark under Wine

# Debian packages the cross build and Wine need.
BUILD_PACKAGES=(cmake ninja-build g++-mingw-w64-i686 wine wine32:i386 wine64)
# And what the tests need on top.
TEST_PACKAGES=(g++ googletest zlib1g-dev libz-mingw-w64-dev python3-pefile clang libclang-rt-14-dev clang-tidy)
# And what the benchmarks need on top of those.
BENCH_PACKAGES=(libbenchmark-dev libdeflate-dev)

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
        exit 1
    fi
    echo "Installing: ${missing[*]}" >&2
    if [ $need_i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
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
