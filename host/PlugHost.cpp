// A stand-in for the host application: loads a hashing plug-in by path and
// prints "digest  path" for each file, as the familiar *sum tools do.
//
//   plughost.exe PLUGIN.dll FILE...
//
// The plug-in takes ANSI paths, as the host gives them: each name, read as
// the system gave it (UTF-16), goes to it in the ANSI code page, and a name
// that the code page cannot hold (a Cyrillic one under code page 1252, say)
// is reported as exactly that, never changed into another name. Names are
// printed in UTF-8, as given.
//
// Exit status: 0 when every file gave a digest, 1 when any did not, 2 when
// the plug-in could not be used. When every file was tried, the last line
// on the standard error says so ("plughost: N of M files hashed"): a run
// without it ended early, whatever its status.
#include "PluginApi.h"

#include <shellapi.h>

#include <cstdio>
#include <optional>
#include <string>

#include <fcntl.h>
#include <io.h>

namespace {

// Room for any digest a plug-in may announce through Init.
constexpr int MaxDigest = 256;

// A name in a code page; nothing when the code page cannot hold all of it
// (no character is replaced by a look-alike or by '?').
std::optional<std::string> Encoded(const wchar_t* name, UINT codePage)
{
    // A conversion to UTF-8 can always be made, and takes no question of
    // whether it had to replace anything.
    const bool exact = codePage == CP_UTF8;
    const DWORD flags = exact ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL replaced = FALSE;
    const int length = WideCharToMultiByte(codePage, flags, name, -1, nullptr, 0, nullptr, exact ? nullptr : &replaced);
    if (length <= 0 || replaced)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(codePage, flags, name, -1, text.data(), length, nullptr, exact ? nullptr : &replaced) !=
            length ||
        replaced)
        return std::nullopt;
    text.pop_back(); // the terminating zero
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: plughost PLUGIN.dll FILE...\n");
        return 2;
    }
    // Lines end in a bare newline, as the *sum tools' do, also when the
    // output goes to a Linux pipe under Wine.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    Plugin plugin = LoadPlugin(argv[1]);
    if (plugin.Module == nullptr) {
        std::fprintf(stderr, "plughost: %s: cannot load the plug-in (error %lu)\n", argv[1], GetLastError());
        return 2;
    }
    if (plugin.Init == nullptr || plugin.GetHash == nullptr) {
        std::fprintf(stderr, "plughost: %s: not a hashing plug-in (no Init or GetHash)\n", argv[1]);
        UnloadPlugin(plugin);
        return 2;
    }
    char name[MaxDigest + 1] = {};
    const int length = plugin.Init(name, MaxDigest);
    if (length <= 0 || length > MaxDigest) {
        std::fprintf(stderr, "plughost: %s: announces an unusable digest length %d\n", argv[1], length);
        UnloadPlugin(plugin);
        return 2;
    }
    int count = 0;
    LPWSTR* names = CommandLineToArgvW(GetCommandLineW(), &count);
    if (names == nullptr || count != argc) {
        std::fprintf(stderr, "plughost: the command line cannot be read as UTF-16 (error %lu)\n", GetLastError());
        UnloadPlugin(plugin);
        return 2;
    }
    const UINT ansi = GetACP();
    int status = 0;
    int hashed = 0;
    for (int i = 2; i < argc; ++i) {
        // UTF-16 from the system always has a UTF-8 form.
        const std::string shown = Encoded(names[i], CP_UTF8).value_or("");
        const std::optional<std::string> path = Encoded(names[i], ansi);
        char digest[MaxDigest + 1] = {};
        if (!path) {
            std::fprintf(stderr,
                         "plughost: %s: the ANSI code page (%u) cannot hold this name, and the plug-in takes "
                         "ANSI paths\n",
                         shown.c_str(), ansi);
            status = 1;
        } else if (plugin.GetHash(path->c_str(), digest, length) == length) {
            std::printf("%s  %s\n", digest, shown.c_str());
            ++hashed;
        } else {
            std::fprintf(stderr, "plughost: %s: no %s digest (missing, unreadable or in use for writing)\n",
                         shown.c_str(), name);
            status = 1;
        }
    }
    LocalFree(names);
    std::fflush(stdout);
    UnloadPlugin(plugin);
    std::fprintf(stderr, "plughost: %d of %d files hashed\n", hashed, argc - 2);
    return status;
}
