#pragma once

// Leak checkers name what is left allocated at exit by the stacks that allocated it. A
// graphics driver (Mesa's *_dri.so) is unloaded when the display closes, before that check, so
// what it keeps until exit shows with unnamed frames that no suppression can match. Marking
// the drivers loaded so far as never to be unloaded keeps their names. Harmless without a
// leak checker: the process is about to end.

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

namespace velmora::testing {

inline void keepGraphicsDriversLoaded()
{
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *found) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.ends_with("_dri.so"))
                static_cast<std::vector<std::string> *>(found)->push_back(name);
            return 0;
        },
        &drivers);
    for (const std::string &name : drivers)
        dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace velmora::testing
