// A stand-in for the host application: loads a hashing plug-in by path and
// prints "digest  path" for each file, as the familiar *sum tools do.
//
//   plughost.exe PLUGIN.dll FILE...
//
// Exit status: 0 when every file gave a digest, 1 when any did not, 2 when
// the plug-in could not be used. When every file was tried, the last line
// on the standard error says so ("plughost: N of M files hashed"): a run
// without it ended early, whatever its status.
#include "PluginApi.h"

#include <cstdio>

#include <fcntl.h>
#include <io.h>

namespace {

// Room for any digest a plug-in may announce through Init.
constexpr int MaxDigest = 256;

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
    int status = 0;
    int hashed = 0;
    for (int i = 2; i < argc; ++i) {
        char digest[MaxDigest + 1] = {};
        if (plugin.GetHash(argv[i], digest, length) == length) {
            std::printf("%s  %s\n", digest, argv[i]);
            ++hashed;
        } else {
            std::fprintf(stderr, "plughost: %s: no %s digest (missing, unreadable or in use for writing)\n", argv[i],
                         name);
            status = 1;
        }
    }
    std::fflush(stdout);
    UnloadPlugin(plugin);
    std::fprintf(stderr, "plughost: %d of %d files hashed\n", hashed, argc - 2);
    return status;
}
