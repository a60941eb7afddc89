// The module's handle and folder as its entry kept them (htext/extension.h).
#include <cstdio>
#include <cstring>

#include "htext/extension.h"

namespace Quellmark {

namespace {
HINSTANCE gModule = nullptr;
char8 gFolder[MAX_PATH + 1] = {};
}  // namespace

HINSTANCE extensionModule()
{
    // Outside the module (the tests' static build) the program's own resources serve.
    return gModule ? gModule : GetModuleHandleW(nullptr);
}

const char8* extensionFolder()
{
    return gFolder;
}

void setExtensionModule(HINSTANCE module, const char8* path)
{
    gModule = module;
    if (!path) return;
    std::snprintf(gFolder, sizeof gFolder, "%s", path);
    char* cut = std::strrchr(gFolder, '\\');
    if (!cut) cut = std::strrchr(gFolder, '/');
    if (cut) cut[1] = 0;
}

}  // namespace Quellmark
