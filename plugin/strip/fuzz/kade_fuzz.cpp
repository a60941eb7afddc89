// A random file as a morph preset in the KADE folder: the scan, the selection list (every folder
// open), the match against the unit and the application of every entry against a recording
// memory. The first byte picks where the file goes (the folder or a sub-folder) and its extension's
// case; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>
#include <unistd.h>

#include "parmbank/testing/recording_bank.h"
#include "jstrip/kade.h"
#include "jstrip/strip_plugin.h"
#include "sim/machine.h"
#include "sim/process.h"

namespace {

struct World {
    World()
    {
        char base[] = "/tmp/jm_kade_fuzz_XXXXXX";
        if (!mkdtemp(base)) abort();
        documents = base;
        machine.setCommonDocumentsFolder(documents);
        bank.setHeldByTest(true);
        (void)bank.Open(1, 0);  // the memory takes the morph table from its first Open on
    }
    ~World() { std::filesystem::remove_all(documents); }
    sim::Machine machine;
    sim::ProcessScope scope{machine.createProcess(u"strip_kade_fuzz.exe")};
    parmbank::testing::RecordingParmBank bank;
    std::string documents;
};

World& world()
{
    static World w;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World& w = world();
    const std::filesystem::path kade = std::filesystem::path(w.documents) / "Jemora" / "KADE";
    std::filesystem::remove_all(kade);
    const uint8_t how = size > 0 ? data[0] : 0;
    const std::filesystem::path folder = how & 1 ? kade / "Folder" : kade;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / (how & 2 ? "Preset.SSD" : "Preset.ssd"), std::ios::binary)
        .write(reinterpret_cast<const char*>(data + (size > 0)), static_cast<std::streamsize>(size > 0 ? size - 1 : 0));
    jstrip::JDAX_VoxcellStorage storage(how & 4);
    storage.setDeviceMemory(&w.bank, how >> 4 & 7, 0);
    jstrip::KADE_Manager& m = *storage.getKadeManager();
    for (const auto& e : m.entries()) e->setExpanded(true);
    m.rebuild();
    for (const auto& line : m.getSelectList()) {
        jstrip::KADE_Data* e = line->getData();
        const int32_t result = m.applyToStorage(e->getName(), e->getData(), e->getSize());
        const bool valid = e->getSize() == jstrip::kKadeFileSize && jstrip::KadeBlockView(e->getData(), e->getSize()).hasMagic();
        if (!valid && result == jstrip::kKadeApplied) abort();  // a block that is none reached the unit
    }
    m.syncFromStorage();
    storage.setDeviceMemory(nullptr, 0, 0);
    w.bank.clearLogs();  // the memory's log of writes would grow with every input
    return 0;
}
