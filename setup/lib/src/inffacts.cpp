#include "inffacts.h"

#include <jmbase/driverver.h>
#include <setupapi.h>

#include "common.h"

namespace jmdsetup {

namespace {

// A field of the line at c, or false (missing, too long).
bool field(INFCONTEXT& c, DWORD index, std::size_t maxChars, std::u16string& out)
{
    DWORD size = 0;
    if (!SetupGetStringFieldW(&c, index, nullptr, 0, &size) || size == 0 || size > maxChars + 1) return false;
    std::u16string s(size, u'\0');
    if (!SetupGetStringFieldW(&c, index, s.data(), size, nullptr)) return false;
    s.resize(size - 1);
    out = s;
    return true;
}

// "mm/dd/yyyy" as a FILETIME at midnight.
bool driverDate(const std::u16string& text, FILETIME& out)
{
    sim::DriverVerDate d;
    if (!sim::parseDriverVerDate(text, u"/", d)) return false;
    SYSTEMTIME t{};
    t.wMonth = static_cast<WORD>(d.month);
    t.wDay = static_cast<WORD>(d.day);
    t.wYear = static_cast<WORD>(d.year);
    return SystemTimeToFileTime(&t, &out) != FALSE;
}

}  // namespace

bool readInfFacts(const std::u16string& path, InfFacts& out)
{
    out = InfFacts{};
    WCHAR name[MAX_CLASS_NAME_LEN];
    if (!SetupDiGetINFClassW(path.c_str(), &out.classGuid, name, MAX_CLASS_NAME_LEN, nullptr)) return false;
    out.className = name;
    HINF inf = SetupOpenInfFileW(path.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    if (inf == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    INFCONTEXT c{};
    if (!SetupFindFirstLineW(inf, u"JEMORA.ntamd64", nullptr, &c)) {
        ok = false;  // no models section, or an empty one
    } else {
        do {
            std::u16string id;
            if (out.hardwareIds.size() == kMaxIds || !field(c, 2, kMaxIdChars, id)) {
                ok = false;  // more lines than the table holds, or a line without its id
                break;
            }
            out.hardwareIds.push_back(id);
        } while (SetupFindNextLine(&c, &c));
    }
    std::u16string date;
    if (ok &&
        (!SetupFindFirstLineW(inf, u"Version", u"DriverVer", &c) || !field(c, 1, kMaxPath, date) || !driverDate(date, out.driverDate)))
        ok = false;
    SetupCloseInfFile(inf);
    if (!ok) return false;
    out.physical = out.hardwareIds.front().compare(0, 4, u"1394") == 0;
    return true;
}

}  // namespace jmdsetup
