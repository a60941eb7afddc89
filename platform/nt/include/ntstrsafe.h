// Bounded string formatting for kernel code. Wide text is UTF-16 (char16_t). The formats: %d %i %u
// %x %X %c %s (wide string in the W forms, narrow in the A forms) %S (the other width) %ls %hs %%,
// flags "-0", width, precision, and the size prefixes l, ll, I64, z.
#pragma once

#include <cstdarg>

#include "wdm.h"

NTSYSAPI_NODISCARD NTSTATUS NTAPI RtlStringCbPrintfW(PWSTR destination, SIZE_T bytes, PCWSTR format, ...);
NTSYSAPI_NODISCARD NTSTATUS NTAPI RtlStringCchPrintfW(PWSTR destination, SIZE_T characters, PCWSTR format, ...);
NTSYSAPI_NODISCARD NTSTATUS NTAPI RtlStringCbPrintfA(PSTR destination, SIZE_T bytes, PCSTR format, ...);
NTSYSAPI_NODISCARD NTSTATUS NTAPI RtlStringCbVPrintfW(PWSTR destination, SIZE_T bytes, PCWSTR format, va_list args);
NTSYSAPI_NODISCARD NTSTATUS NTAPI RtlStringCbCopyW(PWSTR destination, SIZE_T bytes, PCWSTR source);
NTSYSAPI_NODISCARD NTSTATUS NTAPI RtlStringCbLengthW(PCWSTR string, SIZE_T maximumBytes, SIZE_T* length);
