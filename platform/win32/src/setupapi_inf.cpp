// SetupAPI's INF calls over the INF parser: opening an INF file (a drive path or a path of this
// computer), finding sections and lines, reading fields, the [Version] information and the setup
// class an INF names.
#include <setupapi.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "common.h"
#include "inf.h"
#include "sim/text.h"

using namespace sim;
using namespace sim::win32;

namespace {

// Opens INF files, keeps them parsed in memory and answers the lookup calls from that copy.
// SetupOpenInfFileW loads and checks a file and returns a handle that owns it; the find calls turn
// section and key names into an INFCONTEXT holding the handle and two indices, and the field and
// text calls read the line it points at. SetupGetInfInformationW flattens the [Version] section
// into a block that SetupQueryInfVersionInformationW searches, and SetupDiGetINFClassW combines
// the two. A context is usable only until its handle is closed with SetupCloseInfFile.
constexpr std::uint64_t kInfMagic = 0x464E4948464E4948ULL;

// What an HINF points to: the parsed file, which nothing here changes once it is open, so section
// and line indices stay valid until the handle is closed.
struct InfHandle {
    std::uint64_t magic = kInfMagic;
    inf::File file;
};

// Returns null for a null handle, INVALID_HANDLE_VALUE or an object without the magic value.
InfHandle* infOf(HINF h)
{
    auto* i = static_cast<InfHandle*>(h);
    if (!i || h == INVALID_HANDLE_VALUE || i->magic != kInfMagic) return nullptr;
    return i;
}

// Reads and parses an INF file. errorLine: the line of a syntax error.
DWORD load(LPCWSTR name, inf::File& out, std::uint32_t& errorLine)
{
    errorLine = 0;
    if (!name || !*name) return ERROR_INVALID_PARAMETER;
    DrivePath p;
    if (const DWORD e = resolvePath(view(name), p)) return e;
    std::error_code error;
    std::ifstream in(p.host, std::ios::binary);
    // Separates a file that does not exist from one that cannot be opened: if its attributes
    // cannot be read either, that error is returned, otherwise access is denied.
    if (!in) return GetFileAttributesW(name) == INVALID_FILE_ATTRIBUTES ? GetLastError() : DWORD(ERROR_ACCESS_DENIED);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return ERROR_ACCESS_DENIED;  // a folder
    // Checked before the buffer is allocated, so the limit also bounds the memory used here.
    if (static_cast<std::uint64_t>(size) > inf::kMaxFileBytes) return ERROR_NOT_ENOUGH_MEMORY;
    in.seekg(0);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // An empty file skips the read and goes to the parser as empty text.
    if (size && !in.read(bytes.data(), size)) return ERROR_READ_FAULT;
    return inf::parse(inf::decode(bytes), out, errorLine);
}

// A Windows INF names its signature in [Version].
bool win4Style(const inf::File& f)
{
    // Without a [Version] section the file does not count as Windows style.
    const inf::Section* v = f.find(u"Version");
    if (!v) return false;
    for (const auto& l : v->lines) {
        // The first Signature line that has a field decides; later ones are not looked at.
        if (!l.hasKey || !equalsIgnoreCase(l.key, u"Signature") || l.fields.empty()) continue;
        const std::u16string& s = l.fields.front();
        return equalsIgnoreCase(s, u"$Windows NT$") || equalsIgnoreCase(s, u"$Chicago$") || equalsIgnoreCase(s, u"$Windows 95$");
    }
    return false;
}

// Gives the whole text of the first [Version] line with that key, ignoring case. The pointer
// refers into f and must not be used after f is gone.
const std::u16string* versionValue(const inf::File& f, std::u16string_view key)
{
    const inf::Section* v = f.find(u"Version");
    if (!v) return nullptr;
    const std::u16string wanted = foldCase(key);
    for (const auto& l : v->lines)
        if (l.hasKey && foldCase(l.key) == wanted) return &l.text;
    return nullptr;
}

// Resolves a context to its line, checking the handle and both indices again on each call, since
// the context is the caller's memory. Owner is set only when a line is found.
const inf::Line* lineOf(PINFCONTEXT c, InfHandle** owner = nullptr)
{
    if (!c) return nullptr;
    InfHandle* i = infOf(c->Inf);
    if (!i || c->Section >= i->file.sections.size()) return nullptr;
    const auto& s = i->file.sections[c->Section];
    if (c->Line >= s.lines.size()) return nullptr;
    if (owner) *owner = i;
    return &s.lines[c->Line];
}

// Copies text out with a terminator, with sizes in characters: "Net" needs 4. Unlike the SetupDi
// device calls, a null buffer with size 0 succeeds and just reports the size.
BOOL copyText(std::u16string_view text, PWSTR buffer, DWORD size, PDWORD required)
{
    const DWORD n = static_cast<DWORD>(text.size() + 1);
    if (required) *required = n;
    if (!buffer) {
        if (size) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        return TRUE;  // a size query
    }
    if (size < n) return fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
    // The view need not be zero-terminated, so the text is copied by length and the terminator is
    // added separately.
    std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
    buffer[text.size()] = 0;
    return TRUE;
}

// The line of section (by index) whose key is key (case-insensitive) from line start on; null key:
// the line at start.
BOOL findLine(InfHandle& i, std::size_t section, std::size_t start, PCWSTR key, PINFCONTEXT out)
{
    // The section index is used unchecked; callers pass one from sectionIndex or from a context
    // that lineOf has accepted.
    const auto& lines = i.file.sections[section].lines;
    const std::u16string wanted = key ? foldCase(key) : std::u16string();
    for (std::size_t n = start; n < lines.size(); ++n) {
        // With a key, lines that have none are passed over; without a key the first line tried
        // matches.
        if (key && (!lines[n].hasKey || foldCase(lines[n].key) != wanted)) continue;
        out->Inf = &i;
        out->CurrentInf = &i;
        out->Section = static_cast<UINT>(section);
        out->Line = static_cast<UINT>(n);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    return fail<BOOL>(ERROR_LINE_NOT_FOUND, FALSE);
}

// Gives -1 for a null name as well as for an unknown section, so callers report both as
// ERROR_SECTION_NOT_FOUND.
long sectionIndex(InfHandle& i, PCWSTR section)
{
    if (!section) return -1;
    const inf::Section* s = i.file.find(section);
    // The index is the distance from the start of the vector, which relies on find returning a
    // pointer into sections.
    return s ? static_cast<long>(s - i.file.sections.data()) : -1;
}

}  // namespace

extern "C" {

// Loads the file, then checks style and class. The handle object is created first so that the
// parser can fill it in place, and each failure after that must delete it before returning.
HINF WINAPI SetupOpenInfFileW(PCWSTR FileName, PCWSTR InfClass, DWORD InfStyle, PUINT ErrorLine)
{
    if (ErrorLine) *ErrorLine = 0;
    if (!(InfStyle & (INF_STYLE_WIN4 | INF_STYLE_OLDNT))) return fail<HINF>(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    auto* h = new InfHandle;
    std::uint32_t line = 0;
    if (const DWORD e = load(FileName, h->file, line)) {
        delete h;
        // The other failures leave the 0 written at the start.
        if (ErrorLine) *ErrorLine = line;
        return fail<HINF>(e, INVALID_HANDLE_VALUE);
    }
    // Accepting INF_STYLE_OLDNT, alone or together with the Windows style, turns the signature
    // check off.
    if (!(InfStyle & INF_STYLE_OLDNT) && !win4Style(h->file)) {
        delete h;
        return fail<HINF>(ERROR_WRONG_INF_STYLE, INVALID_HANDLE_VALUE);
    }
    // A given InfClass demands a file of that class; a file without a Class line fails as a
    // mismatch too.
    if (InfClass) {
        const std::u16string* cls = versionValue(h->file, u"Class");
        if (!cls || !equalsIgnoreCase(*cls, InfClass)) {
            delete h;
            return fail<HINF>(ERROR_CLASS_MISMATCH, INVALID_HANDLE_VALUE);
        }
    }
    SetLastError(ERROR_SUCCESS);
    return h;
}

void WINAPI SetupCloseInfFile(HINF InfHandle)
{
    if (auto* i = infOf(InfHandle)) {
        i->magic = 0;
        delete i;
    }
}

// A null Key finds the first line of the section, whether or not that line has a key.
BOOL WINAPI SetupFindFirstLineW(HINF InfHandle, PCWSTR Section, PCWSTR Key, PINFCONTEXT Context)
{
    auto* i = infOf(InfHandle);
    if (!i) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!Context || !Section) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    const long s = sectionIndex(*i, Section);
    if (s < 0) return fail<BOOL>(ERROR_SECTION_NOT_FOUND, FALSE);
    return findLine(*i, static_cast<std::size_t>(s), 0, Key, Context);
}

BOOL WINAPI SetupFindNextLine(PINFCONTEXT ContextIn, PINFCONTEXT ContextOut)
{
    InfHandle* i = nullptr;
    if (!lineOf(ContextIn, &i) || !ContextOut) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    // The position is taken from ContextIn before findLine writes the result, so both parameters
    // may name the same context.
    const INFCONTEXT in = *ContextIn;
    return findLine(*i, in.Section, in.Line + 1, nullptr, ContextOut);
}

BOOL WINAPI SetupFindNextMatchLineW(PINFCONTEXT ContextIn, PCWSTR Key, PINFCONTEXT ContextOut)
{
    InfHandle* i = nullptr;
    if (!lineOf(ContextIn, &i) || !ContextOut) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    const INFCONTEXT in = *ContextIn;
    // The search starts one line further on and stays within the section; with a null Key it acts
    // like SetupFindNextLine.
    return findLine(*i, in.Section, in.Line + 1, Key, ContextOut);
}

// Failure is -1, because 0 is a valid count for an empty section.
LONG WINAPI SetupGetLineCountW(HINF InfHandle, PCWSTR Section)
{
    auto* i = infOf(InfHandle);
    if (!i) return fail<LONG>(ERROR_INVALID_HANDLE, -1);
    const long s = sectionIndex(*i, Section);
    if (s < 0) return fail<LONG>(ERROR_SECTION_NOT_FOUND, -1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<LONG>(i->file.sections[static_cast<std::size_t>(s)].lines.size());
}

BOOL WINAPI SetupGetLineByIndexW(HINF InfHandle, PCWSTR Section, DWORD Index, PINFCONTEXT Context)
{
    auto* i = infOf(InfHandle);
    if (!i) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!Context) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    const long s = sectionIndex(*i, Section);
    if (s < 0) return fail<BOOL>(ERROR_SECTION_NOT_FOUND, FALSE);
    // After this check the search with a null key stops at once, on the line at Index itself.
    if (Index >= i->file.sections[static_cast<std::size_t>(s)].lines.size()) return fail<BOOL>(ERROR_LINE_NOT_FOUND, FALSE);
    return findLine(*i, static_cast<std::size_t>(s), Index, nullptr, Context);
}

DWORD WINAPI SetupGetFieldCount(PINFCONTEXT Context)
{
    const inf::Line* l = lineOf(Context);
    if (!l) return fail<DWORD>(ERROR_INVALID_PARAMETER, 0);
    // A count of 0 can mean a line without fields or a failure; the last error tells them apart.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(l->fields.size());
}

BOOL WINAPI SetupGetStringFieldW(PINFCONTEXT Context, DWORD FieldIndex, PWSTR ReturnBuffer, DWORD ReturnBufferSize, PDWORD RequiredSize)
{
    const inf::Line* l = lineOf(Context);
    if (!l) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    // Field 0 is the key; the values are numbered from 1, hence the - 1 below.
    if (FieldIndex == 0) return copyText(l->key, ReturnBuffer, ReturnBufferSize, RequiredSize);
    if (FieldIndex > l->fields.size()) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    return copyText(l->fields[FieldIndex - 1], ReturnBuffer, ReturnBufferSize, RequiredSize);
}

// Parses the field by hand and accepts nothing but an optional sign, an optional "0x" and digits:
// spaces or trailing characters make it ERROR_INVALID_DATA, and IntegerValue is then left
// unwritten.
BOOL WINAPI SetupGetIntField(PINFCONTEXT Context, DWORD FieldIndex, PINT IntegerValue)
{
    const inf::Line* l = lineOf(Context);
    if (!l || !IntegerValue || FieldIndex > l->fields.size()) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    const std::u16string& f = FieldIndex == 0 ? l->key : l->fields[FieldIndex - 1];
    // Decimal, or hexadecimal after "0x"; an optional sign.
    std::size_t at = 0;
    bool negative = false;
    if (at < f.size() && (f[at] == u'-' || f[at] == u'+')) negative = f[at++] == u'-';
    unsigned base = 10;
    // The test for a second character keeps a plain "0" decimal.
    if (at + 1 < f.size() && f[at] == u'0' && (f[at + 1] == u'x' || f[at + 1] == u'X')) {
        base = 16;
        at += 2;
    }
    // Catches an empty field, a lone sign and a "0x" without digits.
    if (at >= f.size()) return fail<BOOL>(ERROR_INVALID_DATA, FALSE);
    unsigned long long v = 0;
    for (; at < f.size(); ++at) {
        const char16_t c = f[at];
        unsigned d = 0;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
        else return fail<BOOL>(ERROR_INVALID_DATA, FALSE);
        if (d >= base) return fail<BOOL>(ERROR_INVALID_DATA, FALSE);
        // For "0x1F" v becomes 1 and then 1 * 16 + 15 = 31.
        v = v * base + d;
        // Checking after every digit keeps v within 32 bits, so the next multiplication cannot
        // overflow its 64. 0xFFFFFFFF still passes and becomes -1 as an INT.
        if (v > 0xFFFFFFFFull) return fail<BOOL>(ERROR_INVALID_DATA, FALSE);
    }
    *IntegerValue = static_cast<INT>(negative ? -static_cast<long long>(v) : static_cast<long long>(v));
    return TRUE;
}

// Takes the line from Context if there is one and ignores the handle, section and key; otherwise
// it searches by those three, and the search has already set the last error when it fails.
BOOL WINAPI SetupGetLineTextW(PINFCONTEXT Context, HINF InfHandle, PCWSTR Section, PCWSTR Key, PWSTR ReturnBuffer, DWORD ReturnBufferSize,
                              PDWORD RequiredSize)
{
    INFCONTEXT found{};
    if (!Context) {
        if (!SetupFindFirstLineW(InfHandle, Section, Key, &found)) return FALSE;
        Context = &found;
    }
    const inf::Line* l = lineOf(Context);
    if (!l) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    return copyText(l->text, ReturnBuffer, ReturnBufferSize, RequiredSize);
}

// The information block: InfStyle, InfCount 1, then the [Version] lines as "key\0value\0" pairs
// ending with an empty key.
BOOL WINAPI SetupGetInfInformationW(LPCVOID InfSpec, DWORD SearchControl, PSP_INF_INFORMATION ReturnBuffer, DWORD ReturnBufferSize,
                                    PDWORD RequiredSize)
{
    if (!InfSpec) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    // Holds the file when it is given by name; f points into it, so it must live as long as f is
    // used.
    inf::File opened;
    const inf::File* f = nullptr;
    if (SearchControl == INFINFO_INF_SPEC_IS_HINF) {
        auto* i = infOf(const_cast<void*>(InfSpec));
        if (!i) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
        f = &i->file;
    } else if (SearchControl == INFINFO_INF_NAME_IS_ABSOLUTE) {
        std::uint32_t line = 0;
        if (const DWORD e = load(static_cast<LPCWSTR>(InfSpec), opened, line)) return fail<BOOL>(e, FALSE);
        // A file given by name has to pass the signature check here, since it did not come through
        // SetupOpenInfFileW.
        if (!win4Style(opened)) return fail<BOOL>(ERROR_WRONG_INF_STYLE, FALSE);
        f = &opened;
    } else {
        return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    }
    std::u16string data;
    if (const inf::Section* v = f->find(u"Version")) {
        for (const auto& l : v->lines) {
            // The block separates its texts by zeros: a line whose key or text holds one has no place in it.
            if (!l.hasKey || l.key.empty() || l.key.find(u'\0') != std::u16string::npos || l.text.find(u'\0') != std::u16string::npos)
                continue;
            data += l.key;
            data += u'\0';
            data += l.text;
            data += u'\0';
        }
    }
    // The empty key that ends the block. A single line Class=Net gives "Class", "Net" and this
    // end, 6 + 4 + 1 = 11 characters or 22 bytes.
    data += u'\0';
    const DWORD needed = static_cast<DWORD>(offsetof(SP_INF_INFORMATION, VersionData) + data.size() * sizeof(WCHAR));
    if (RequiredSize) *RequiredSize = needed;
    // A null buffer with size 0 is a size query and succeeds; with any other size it is an error.
    if (!ReturnBuffer) return ReturnBufferSize ? fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE) : TRUE;
    if (ReturnBufferSize < needed) return fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
    ReturnBuffer->InfStyle = INF_STYLE_WIN4;
    ReturnBuffer->InfCount = 1;
    std::memcpy(ReturnBuffer->VersionData, data.data(), data.size() * sizeof(WCHAR));
    return TRUE;
}

BOOL WINAPI SetupQueryInfVersionInformationW(PSP_INF_INFORMATION InfInformation, UINT InfIndex, PCWSTR Key, PWSTR ReturnBuffer,
                                             DWORD ReturnBufferSize, PDWORD RequiredSize)
{
    if (!InfInformation || !Key) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    // The block is written with InfCount 1, so index 0 is the one that works.
    if (InfIndex >= InfInformation->InfCount) return fail<BOOL>(ERROR_NO_MORE_ITEMS, FALSE);
    // The block is ours (SetupGetInfInformationW wrote it): pairs up to the empty key.
    auto* p = reinterpret_cast<const char16_t*>(InfInformation->VersionData);
    const std::u16string wanted = foldCase(Key);
    // Relies on the writer leaving out empty keys and texts with embedded zeros; either would end
    // the walk early or shift keys and values against each other. For "Class", "Net" p moves from
    // 0 to 6 and then to 10, where the empty key stops it.
    while (*p) {
        const std::u16string_view key(p);
        p += key.size() + 1;
        const std::u16string_view text(p);
        p += text.size() + 1;
        if (foldCase(key) == wanted) return copyText(text, ReturnBuffer, ReturnBufferSize, RequiredSize);
    }
    return fail<BOOL>(ERROR_INVALID_DATA, FALSE);
}

// Reads the class GUID and name from the [Version] block of the named file. The file is loaded and
// parsed twice, once for the size of the block and once to fill it.
BOOL WINAPI SetupDiGetINFClassW(PCWSTR InfName, LPGUID ClassGuid, PWSTR ClassName, DWORD ClassNameSize, PDWORD RequiredSize)
{
    if (!InfName || !ClassGuid) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    DWORD size = 0;
    if (!SetupGetInfInformationW(InfName, INFINFO_INF_NAME_IS_ABSOLUTE, nullptr, 0, &size)) return FALSE;
    std::vector<std::uint8_t> block(size);
    auto* info = reinterpret_cast<PSP_INF_INFORMATION>(block.data());
    if (!SetupGetInfInformationW(InfName, INFINFO_INF_NAME_IS_ABSOLUTE, info, size, nullptr)) return FALSE;
    WCHAR text[64];
    // A value of 64 characters or more does not fit and is reported as an invalid class, like a
    // missing one. A GUID in braces takes 38.
    if (!SetupQueryInfVersionInformationW(info, 0, u"ClassGUID", text, 64, nullptr)) return fail<BOOL>(ERROR_INVALID_CLASS, FALSE);
    GUID guid{};
    if (!parseGuid(std::u16string_view(text), guid)) return fail<BOOL>(ERROR_INVALID_CLASS, FALSE);
    DWORD nameSize = 0;
    if (!SetupQueryInfVersionInformationW(info, 0, u"Class", nullptr, 0, &nameSize)) return fail<BOOL>(ERROR_INVALID_CLASS, FALSE);
    std::u16string name(nameSize, u'\0');
    if (!SetupQueryInfVersionInformationW(info, 0, u"Class", name.data(), nameSize, nullptr)) return FALSE;
    // nameSize counts the terminator, which copyText would otherwise take for part of the name.
    name.resize(nameSize - 1);
    if (name.size() >= MAX_CLASS_NAME_LEN) return fail<BOOL>(ERROR_INVALID_CLASS, FALSE);
    *ClassGuid = guid;
    // ClassGuid has been written by now, so the caller has it even if ClassName turns out too
    // small.
    return copyText(name, ClassName, ClassNameSize, RequiredSize);
}

}  // extern "C"
