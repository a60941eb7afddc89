// Random files as a module's skin "ht.srf" through the template loader: the container's reader,
// every member it lists and the description. Refused or read, never a crash, a hang or a leak; a
// refused skin gives no window, a read one a window of each of its templates and the names each
// window reads.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "jmwin32/resources.h"
#include "vst3host/hostservices.h"

namespace {

// The resource table is the program's (named by an address inside it).
const char kTableAnchor = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const jmwin32::ResourceEntry entry{u"#10", u"HT.SRF", data, size};
    jmwin32::registerResources(&kTableAnchor, &entry, 1);
    vst3host::TemplateLoader loader;
    const bool read = loader.loadSkin(nullptr, "ht.srf") == Quellmark::kResultOk;
    if (read != (loader.skins().size() == 1) || read != loader.lastError().empty()) __builtin_trap();
    if (read) {
        const vst3host::Skin& skin = loader.skins()[0];
        for (const vst3host::SkinMember& m : skin.container.members) {
            if (skin.container.find(m.path) != &m || m.bytes.size() > vst3host::kSkinMaxMemberSize) __builtin_trap();
            volatile char sink = 0;
            for (char c : m.bytes) sink = static_cast<char>(sink ^ c);
        }
        for (const vst3host::SkinTemplate& t : skin.templates) {
            Quellmark::IHostWindow* w = loader.createWindow(t.name.c_str(), nullptr);
            if (!w) __builtin_trap();
            w->release();
            for (const vst3host::SkinName& n : skin.namesFrom(t.name))
                if (n.name.empty() || n.name[0] == '$') __builtin_trap();
        }
    } else if (Quellmark::IHostWindow* w = loader.createWindow("AudioHardwareSetupPanel", nullptr)) {
        w->release();
        __builtin_trap();
    }
    // A container the reader takes, read straight from the bytes, gives the same members.
    vst3host::SkinContainer direct;
    std::string error;
    if (readSkinContainer(std::string_view(reinterpret_cast<const char*>(data), size), &direct, &error) && read &&
        direct.members.size() != loader.skins()[0].container.members.size())
        __builtin_trap();
    jmwin32::unregisterResources(&kTableAnchor);
    return 0;
}
