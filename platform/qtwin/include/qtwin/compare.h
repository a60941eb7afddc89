// The image rule that holds a picture of a window against its reference picture, shared by the GUI
// tests (qtwin::testing::compareWithReference) and the end-to-end check (e2e_check image).
//
// Two pictures match when both have the same size and at most 0.5 % of the pixels differ by more
// than 16 in some channel (the layout rule), and, in each text region named, no pixel differs by
// more than 16 (the text rule: a missing or changed text is a few hundred pixels, far below the
// layout rule's share of a whole window).
#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <vector>

#include "jmbase/export.h"

namespace qtwin {

// A part of a picture that holds text (value texts, labels, tab names ...), held to the text rule.
// The name says in a verdict which text differs.
struct TextRegion {
    QString name;
    QRect rect;
};
using TextRegions = std::vector<TextRegion>;

// A text region that failed the text rule, and how many of its pixels are off.
struct TextDifference {
    TextRegion region;
    qsizetype pixels = 0;
};

// What compareImages found.
struct ImageComparison {
    bool matches = false;
    // One line for a person: what matched, or what differs and by how much.
    QString verdict;
    // Pixels of the whole picture off by more than 16, and the picture's pixels.
    qsizetype differences = 0;
    qsizetype pixels = 0;
    // The differing pixels in red over a faded copy of the reference; null when the sizes differ or
    // there is no reference.
    QImage differencePicture;
    // The text regions that failed (only judged once the layout rule passed).
    std::vector<TextDifference> textDifferences;
};

// The rule applied to actual against reference. A null reference, or a text region that does not
// lie inside actual, is no match (the verdict says which).
JM_API ImageComparison compareImages(const QImage& actual, const QImage& reference, const TextRegions& texts = {});

// Empty when every text region lies inside the picture, else the verdict naming the first that
// does not.
JM_API QString textRegionsOutside(const QImage& picture, const TextRegions& texts);

// The layout rule alone: same size, at most 0.5 % of the pixels off by more than 16. differences
// (optional) receives the number of such pixels, differencePicture (optional) the difference picture.
JM_API bool imagesMatch(const QImage& a, const QImage& b, qsizetype* differences = nullptr, QImage* differencePicture = nullptr);
// The text rule alone: both pictures hold region, and no pixel of it is off by more than 16.
// differences (optional) receives the number of pixels that are.
JM_API bool regionMatches(const QImage& a, const QImage& b, const QRect& region, qsizetype* differences = nullptr);

// Whether references are to be rewritten from the actual pictures (JM_REWRITE_REFERENCES set and
// not "0"): after a person has looked at the new pictures and found them right.
JM_API bool rewritingReferences();
// Writes actual as the reference PNG at path (its folder made when missing); false when it cannot.
[[nodiscard]] JM_API bool rewriteReference(const QImage& actual, const QString& path);

}  // namespace qtwin
