// How a host reaches a hashing plug-in: it loads the DLL and looks up its two
// stdcall exports by name. Shared by the stand-in host, the Windows test
// programs and the benchmark.
#pragma once

#include <windows.h>

using InitFn = int(__stdcall*)(char* buffer, int maximum);
using GetHashFn = int(__stdcall*)(const char* path, char* buffer, int maximum);

struct Plugin {
    HMODULE Module; // null when the file did not load
    InitFn Init;    // null when the export is missing
    GetHashFn GetHash;
};

inline void* PluginProc(HMODULE module, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}

inline Plugin LoadPlugin(const char* file)
{
    Plugin plugin{LoadLibraryA(file), nullptr, nullptr};
    if (plugin.Module != nullptr) {
        plugin.Init = reinterpret_cast<InitFn>(PluginProc(plugin.Module, "Init"));
        plugin.GetHash = reinterpret_cast<GetHashFn>(PluginProc(plugin.Module, "GetHash"));
    }
    return plugin;
}

inline bool UnloadPlugin(Plugin& plugin)
{
    const bool freed = plugin.Module == nullptr || FreeLibrary(plugin.Module) != 0;
    plugin = {};
    return freed;
}
