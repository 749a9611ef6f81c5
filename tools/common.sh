# Shared by the project's commands: package set-up, the Wine environment.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
MINGW_BUILD="$ROOT/build/mingw"
NATIVE_BUILD="$ROOT/build/native"

# Debian packages the cross build and Wine need.
BUILD_PACKAGES=(cmake ninja-build g++-mingw-w64-i686 wine wine32:i386 wine64)
# And what the tests need on top.
TEST_PACKAGES=(g++ googletest zlib1g-dev libz-mingw-w64-dev python3-pefile clang libclang-rt-14-dev clang-tidy)
# And what the benchmarks need on top of those.
BENCH_PACKAGES=(libbenchmark-dev libdeflate-dev)
FUZZ_BUILD="$ROOT/build/fuzz"
BENCH_BUILD="$ROOT/build/bench"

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

# A private Wine prefix inside the build tree, quiet, without the Mono and
# Gecko prompts.
export WINEPREFIX="$MINGW_BUILD/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

wine_start() {
    mkdir -p "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
}

wine_stop() {
    wineserver -k >/dev/null 2>&1 || true
}

configure_mingw() {
    cmake --preset mingw "$@" >/dev/null
}
