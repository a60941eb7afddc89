// QString and the UTF-16 text of the platform (WCHAR is char16_t): views without copying.
#pragma once

#include <QString>

#include <string_view>

namespace qtwin {

// The string's UTF-16 units, zero-terminated, valid while the string is unchanged.
inline const char16_t* wideText(const QString& s)
{
    return reinterpret_cast<const char16_t*>(s.utf16());
}

inline std::u16string_view wideView(const QString& s)
{
    return std::u16string_view(wideText(s), static_cast<size_t>(s.size()));
}

}  // namespace qtwin
