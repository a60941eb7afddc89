// Windows scalar and handle types (LLP64: LONG and ULONG are 32 bits on every build).
#pragma once

#include <cstddef>
#include <cstdint>

using CHAR = char;
using UCHAR = unsigned char;
using BYTE = std::uint8_t;
using BOOLEAN = std::uint8_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using WORD = std::uint16_t;
using INT = int;
using UINT = unsigned int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DWORD64 = std::uint64_t;
using ULONG64 = std::uint64_t;
using LONG64 = std::int64_t;
using INT8 = std::int8_t;
using UINT8 = std::uint8_t;
using INT16 = std::int16_t;
using UINT16 = std::uint16_t;
using INT32 = std::int32_t;
using UINT32 = std::uint32_t;
using INT64 = std::int64_t;
using UINT64 = std::uint64_t;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using SSIZE_T = std::intptr_t;
using BOOL = int;
using FLOAT = float;
// Windows wide characters are 16-bit: UTF-16 at every boundary.
using WCHAR = char16_t;

using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
using PHANDLE = HANDLE*;
using PCHAR = CHAR*;
using PUCHAR = UCHAR*;
using PBYTE = BYTE*;
using LPBYTE = BYTE*;
using PUSHORT = USHORT*;
using PULONG = ULONG*;
using PLONG = LONG*;
using LPLONG = LONG*;
using PDWORD = DWORD*;
using LPDWORD = DWORD*;
using PULONG_PTR = ULONG_PTR*;
using PSIZE_T = SIZE_T*;
using PBOOLEAN = BOOLEAN*;
using LPBOOL = BOOL*;
using PSTR = CHAR*;
using LPSTR = CHAR*;
using PCSTR = const CHAR*;
using LPCSTR = const CHAR*;
using PWCHAR = WCHAR*;
using PWSTR = WCHAR*;
using LPWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using LPCWSTR = const WCHAR*;

using NTSTATUS = LONG;
using HRESULT = LONG;

#ifndef VOID
#define VOID void
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// One 64-bit signed value that can also be reached as two halves. LowPart comes first, which
// matches the low half of QuadPart on a little-endian machine. Only HighPart carries the sign: -2
// is HighPart -1 and LowPart 0xFFFFFFFE.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

// The unsigned counterpart, with the same layout; here HighPart is unsigned too.
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
using PULARGE_INTEGER = ULARGE_INTEGER*;

// On 64-bit Linux the compiler's own long has 64 bits, so these names must stay on fixed-width
// types; a change of that kind stops the build here.
static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4, "LLP64 LONG");
// The compiler's wchar_t has 4 bytes on Linux, which is why WCHAR is char16_t and wide text is
// written as u"..." and not L"...".
static_assert(sizeof(WCHAR) == 2, "UTF-16 wide characters");
static_assert(sizeof(LARGE_INTEGER) == 8, "LARGE_INTEGER");

// The argument is widened to an unsigned pointer-sized integer before masking, so a negative value
// gives its two's complement bits: LOWORD(-1) is 0xFFFF.
#define LOBYTE(w) (static_cast<BYTE>(static_cast<DWORD_PTR>(w) & 0xff))
#define HIBYTE(w) (static_cast<BYTE>((static_cast<DWORD_PTR>(w) >> 8) & 0xff))
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))
// The low part comes first: MAKEWORD(0x34, 0x12) is 0x1234. Each argument is cut to a byte, so
// extra bits can't leak into the other half.
#define MAKEWORD(a, b) (static_cast<WORD>((static_cast<BYTE>(a)) | (static_cast<WORD>(static_cast<BYTE>(b)) << 8)))
// The low word comes first here too: MAKELONG(0x5678, 0x1234) is 0x12345678. The high word is
// widened to DWORD before the shift, so its top bit isn't shifted into the sign of an int.
#define MAKELONG(a, b) (static_cast<LONG>((static_cast<WORD>(a)) | (static_cast<DWORD>(static_cast<WORD>(b)) << 16)))

#ifndef UNREFERENCED_PARAMETER
#define UNREFERENCED_PARAMETER(p) (void)(p)
#endif
