// Any text as an INF file: opened (or refused with an error), every section's lines and fields read,
// the [Version] information and the setup class asked for; never a crash or a hang.
#include <setupapi.h>
#include <windows.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/process.h"

namespace {

struct Bed {
    Bed()
    {
        char base[] = "/tmp/jm_inf_fuzz_XXXXXX";
        if (!mkdtemp(base)) std::abort();
        root = base;
        machine.setDriveFolder(u'C', root, false);
    }
    // The machine stands before the scope because members are built in declaration order and the
    // scope's initializer calls createProcess on it. Destruction runs the other way, so the scope
    // ends while the machine still exists.
    sim::Machine machine;
    sim::ProcessScope scope{machine.createProcess(u"setupapi_inf_fuzz.exe")};
    std::string root;
};

void readAll(HINF h, const char16_t* section)
{
    INFCONTEXT c{};
    if (!SetupFindFirstLineW(h, section, nullptr, &c)) return;
    do {
        const DWORD n = SetupGetFieldCount(&c);
        // The range goes one past the count on purpose: with two fields it asks for 0 (the line's
        // key), 1, 2 and 3. An index that is refused is skipped.
        for (DWORD i = 0; i <= n + 1; ++i) {
            DWORD size = 0;
            if (!SetupGetStringFieldW(&c, i, nullptr, 0, &size)) continue;
            std::vector<WCHAR> text(size ? size : 1);
            (void)SetupGetStringFieldW(&c, i, text.data(), size, nullptr);  // the field may be anything
            INT v = 0;
            (void)SetupGetIntField(&c, i, &v);
        }
        WCHAR line[64];
        (void)SetupGetLineTextW(&c, nullptr, nullptr, nullptr, line, 64, nullptr);  // small buffers fail cleanly
    } while (SetupFindNextLine(&c, &c));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built on the first input and kept for the later ones, so each run rewrites the same x.inf in
    // the same folder.
    static Bed bed;
    {
        // The inner block closes the stream, which flushes the bytes before the file is opened as
        // an INF. Truncation keeps a shorter input from ending in the previous one's tail.
        std::ofstream out(bed.root + "/x.inf", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    UINT errorLine = 0;
    HINF h = SetupOpenInfFileW(u"C:\\X.INF", nullptr, INF_STYLE_WIN4 | INF_STYLE_OLDNT, &errorLine);
    if (h != INVALID_HANDLE_VALUE) {
        for (const char16_t* s : {u"Version", u"Strings", u"Manufacturer", u"JEMORA.ntamd64", u"JMDBUS", u"JMDBUS.Services"}) readAll(h, s);
        (void)SetupGetLineCountW(h, u"JEMORA.ntamd64");
        DWORD need = 0;
        // A first call without a buffer only learns the size. Failing with
        // ERROR_INSUFFICIENT_BUFFER is accepted here, while another error aborts and so counts as
        // a finding.
        if (!SetupGetInfInformationW(h, INFINFO_INF_SPEC_IS_HINF, nullptr, 0, &need) && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            std::abort();
        std::vector<std::uint8_t> block(need);
        auto* info = reinterpret_cast<PSP_INF_INFORMATION>(block.data());
        if (!SetupGetInfInformationW(h, INFINFO_INF_SPEC_IS_HINF, info, need, nullptr)) std::abort();  // the size it gave fits
        WCHAR value[32];
        (void)SetupQueryInfVersionInformationW(info, 0, u"DriverVer", value, 32, nullptr);
        SetupCloseInfFile(h);
    }
    GUID cls{};
    WCHAR name[MAX_CLASS_NAME_LEN];
    (void)SetupDiGetINFClassW(u"c:\\x.inf", &cls, name, MAX_CLASS_NAME_LEN, nullptr);
    return 0;
}
