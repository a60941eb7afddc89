// The texts of the control panel's reference pictures (references/), held to the text rule of the
// picture comparison: a missing, changed or moved text is a few hundred pixels, which the layout
// rule alone lets pass. Each region is a row of labels and the values beside them, as the
// reference shows them.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include "qtwin/testing.h"

namespace jmdcpl::testing {

// The tab bar's height: a picture of a page without it starts there.
inline constexpr int kTabBarHeight = 24;

inline const qtwin::testing::TextRegion kTabNames{QStringLiteral("tab names"), QRect(9, 5, 234, 14)};

// general_tab.png (466 x 372): the General tab on the default bed with both units.
inline qtwin::testing::TextRegions generalTabTexts()
{
    return {kTabNames,
            {QStringLiteral("sample rate"), QRect(24, 55, 240, 15)},
            {QStringLiteral("WORD CLOCK master"), QRect(23, 82, 207, 14)},
            {QStringLiteral("clock source"), QRect(24, 109, 196, 14)},
            {QStringLiteral("ASIO"), QRect(12, 144, 32, 14)},
            {QStringLiteral("buffer size"), QRect(25, 173, 152, 15)},
            {QStringLiteral("input latency"), QRect(25, 195, 146, 15)},
            {QStringLiteral("output latency"), QRect(25, 214, 151, 15)},
            {QStringLiteral("Enable MMCSS"), QRect(27, 236, 99, 14)},
            {QStringLiteral("WDM"), QRect(12, 271, 33, 14)},
            {QStringLiteral("Audio Routing..."), QRect(50, 301, 82, 15)},
            {QStringLiteral("Place icon in the taskbar"), QRect(15, 340, 141, 14)},
            {QStringLiteral("Reset Device Number"), QRect(325, 340, 119, 14)}};
}

// ht470ds_tab.png (466 x 372): the HT470DS tab after the unit's replies.
inline qtwin::testing::TextRegions ht470dsTabTexts()
{
    return {kTabNames,
            {QStringLiteral("Firmware Version"), QRect(13, 34, 90, 14)},
            {QStringLiteral("Boot version"), QRect(28, 70, 131, 14)},
            {QStringLiteral("Main version"), QRect(28, 112, 131, 14)},
            {QStringLiteral("IEEE1394 version, Check for Updates"), QRect(28, 145, 390, 16)},
            {QStringLiteral("Settings"), QRect(13, 186, 44, 16)},
            {QStringLiteral("Digital I/O, External FX"), QRect(28, 215, 248, 16)},
            {QStringLiteral("Velora Morphing Ch. Strip"), QRect(27, 241, 289, 16)},
            {QStringLiteral("External FX Type (inactive)"), QRect(28, 297, 268, 15)},
            {QStringLiteral("Identify"), QRect(387, 340, 40, 16)}};
}

// about_tab.png (466 x 372).
inline qtwin::testing::TextRegions aboutTabTexts()
{
    return {kTabNames, {QStringLiteral("product, copyright and rights"), QRect(136, 173, 184, 42)}};
}

// routing_dialog.png (333 x 229): the routing dialog on the default bed.
inline qtwin::testing::TextRegions routingDialogTexts()
{
    return {{QStringLiteral("Input"), QRect(8, 11, 30, 16)},
            {QStringLiteral("input device"), QRect(20, 41, 138, 14)},
            {QStringLiteral("input ports"), QRect(20, 68, 116, 14)},
            {QStringLiteral("Output"), QRect(8, 104, 39, 16)},
            {QStringLiteral("output device"), QRect(20, 134, 138, 14)},
            {QStringLiteral("output ports"), QRect(20, 161, 125, 14)},
            {QStringLiteral("OK and Cancel"), QRect(185, 200, 117, 14)}};
}

// The regions of a tab's texts in the picture of its page without the tab bar.
inline qtwin::testing::TextRegions belowTabBar(const qtwin::testing::TextRegions& texts)
{
    qtwin::testing::TextRegions page;
    for (const qtwin::testing::TextRegion& t : texts)
        if (t.rect.top() >= kTabBarHeight) page.push_back({t.name, t.rect.translated(0, -kTabBarHeight)});
    return page;
}

// The regions but those named.
inline qtwin::testing::TextRegions without(const qtwin::testing::TextRegions& texts, const QStringList& names)
{
    qtwin::testing::TextRegions kept;
    for (const qtwin::testing::TextRegion& t : texts)
        if (!names.contains(t.name)) kept.push_back(t);
    return kept;
}

// The names of the regions in which two pictures differ by the text rule (empty: none).
inline QString differingTexts(const QImage& a, const QImage& b, const qtwin::testing::TextRegions& texts)
{
    QString names;
    for (const qtwin::testing::TextRegion& t : texts)
        if (!qtwin::testing::regionMatches(a, b, t.rect)) names += (names.isEmpty() ? QString() : QStringLiteral(", ")) + t.name;
    return names;
}

}  // namespace jmdcpl::testing
