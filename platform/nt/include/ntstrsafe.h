// Bounded string formatting for kernel code. Wide text is UTF-16 (char16_t). The formats: %d %i %u
// %x %X %c %s (wide string in the W forms, narrow in the A forms) %S (the other width) %ls %hs %%,
// flags "-0", width, precision, and the size prefixes l, ll, I64, z.
#pragma once

#include <cstdarg>

#include "wdm.h"

NTSYSAPI [[nodiscard]] NTSTATUS NTAPI RtlStringCbPrintfW(PWSTR destination, SIZE_T bytes, PCWSTR format, ...);
NTSYSAPI [[nodiscard]] NTSTATUS NTAPI RtlStringCchPrintfW(PWSTR destination, SIZE_T characters, PCWSTR format, ...);
NTSYSAPI [[nodiscard]] NTSTATUS NTAPI RtlStringCbPrintfA(PSTR destination, SIZE_T bytes, PCSTR format, ...);
NTSYSAPI [[nodiscard]] NTSTATUS NTAPI RtlStringCbVPrintfW(PWSTR destination, SIZE_T bytes, PCWSTR format, va_list args);
NTSYSAPI [[nodiscard]] NTSTATUS NTAPI RtlStringCbCopyW(PWSTR destination, SIZE_T bytes, PCWSTR source);
NTSYSAPI [[nodiscard]] NTSTATUS NTAPI RtlStringCbLengthW(PCWSTR string, SIZE_T maximumBytes, SIZE_T* length);
