// The GUI test support itself: the image rule, the reference comparison's failure pictures, the
// modal watcher and the PNG writer.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>

#include "qtwin/testing.h"

namespace {

using qtwin::testing::imagesMatch;

// A red difference of up to 16 may cover the whole picture. Above that, a picture of 10000 pixels
// passes with 50 changed and fails with 51, however large each change is.
TEST(ImageComparison, ToleranceRule)
{
    QImage a(100, 100, QImage::Format_RGB32);
    a.fill(qRgb(100, 100, 100));
    struct Case {
        int pixels;  // pixels changed
        int delta;   // by so much in red
        bool match;
    };
    // The pairs sit on both sides of each limit: 16 against 17 for the difference, 50 against 51
    // for the count. One pixel at 255 passes because the count decides once a pixel is past 16.
    const Case cases[] = {{0, 0, true}, {10000, 16, true}, {50, 17, true}, {51, 17, false}, {1, 255, true}, {100, 200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixels << " x " << c.delta);
        QImage b = a.copy();
        // Pixels are changed row by row from the top left: i = 50 lands at (50, 0), i = 100 at (0,
        // 1). Red stops at 255, so a delta of 200 or 255 really changes it by 155, still far above
        // 16.
        for (int i = 0; i < c.pixels; ++i) b.setPixel(i % 100, i / 100, qRgb(100 + c.delta > 255 ? 255 : 100 + c.delta, 100, 100));
        qsizetype off = 0;
        EXPECT_EQ(imagesMatch(a, b, &off), c.match);
    }
    // A picture one row shorter is no match even though all the pixels both have are equal.
    EXPECT_FALSE(imagesMatch(a, a.copy(0, 0, 100, 99)));
}

TEST(ImageComparison, FailureWritesActualAndDifference)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The comparison writes its failure pictures below this folder. It has to be set before the
    // first comparison and is unset at the end, since the folder goes away with dir and later
    // tests share the environment.
    qputenv("JM_TEST_ARTIFACTS", dir.filePath(QStringLiteral("out")).toUtf8());
    QImage reference(40, 20, QImage::Format_RGB32);
    reference.fill(Qt::black);
    const QString refPath = dir.filePath(QStringLiteral("ref.png"));
    ASSERT_TRUE(reference.save(refPath));
    QImage actual = reference.copy();
    // One full row changes from black to white: 40 of the 800 pixels, the figures the message must
    // give.
    for (int x = 0; x < 40; ++x) actual.setPixel(x, 3, qRgb(255, 255, 255));
    EXPECT_TRUE(qtwin::testing::compareWithReferenceFile(reference, refPath));
    const auto result = qtwin::testing::compareWithReferenceFile(actual, refPath);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("40 of 800 pixels"), std::string::npos) << result.message();
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("out/ref.actual.png"))));
    const QImage diff(dir.filePath(QStringLiteral("out/ref.diff.png")));
    ASSERT_FALSE(diff.isNull());
    // The difference picture marks a changed pixel in pure red. Row 3 was changed and row 4 was
    // not, so the pair shows that only differing pixels are marked.
    EXPECT_EQ(diff.pixel(5, 3), qRgb(255, 0, 0));
    EXPECT_NE(diff.pixel(5, 4), qRgb(255, 0, 0));
    // A reference that can't be read is a failure, so a mistyped or forgotten file does not let a
    // test pass.
    EXPECT_FALSE(qtwin::testing::compareWithReferenceFile(actual, dir.filePath(QStringLiteral("missing.png"))));
    qunsetenv("JM_TEST_ARTIFACTS");
}

// A text that is missing or changed passes the layout rule (a few pixels of a whole window) but
// not the text rule of its region; pixels within 16 pass both.
TEST(ImageComparison, TextRegionsSeeAMissingOrChangedText)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("JM_TEST_ARTIFACTS", dir.filePath(QStringLiteral("out")).toUtf8());
    QImage reference(400, 200, QImage::Format_RGB32);
    reference.fill(qRgb(83, 83, 83));
    {
        // The painter lives in its own block so that it has ended before the picture is saved and
        // copied.
        QPainter p(&reference);
        p.setPen(Qt::white);
        p.drawText(QRect(10, 10, 60, 16), Qt::AlignCenter, QStringLiteral("0.00"));
        p.drawText(QRect(100, 10, 60, 16), Qt::AlignCenter, QStringLiteral("OUT 1-2"));
    }
    const QString refPath = dir.filePath(QStringLiteral("window.png"));
    ASSERT_TRUE(reference.save(refPath));
    const qtwin::testing::TextRegions texts = {{QStringLiteral("value text"), QRect(10, 10, 60, 16)},
                                               {QStringLiteral("tab name"), QRect(100, 10, 60, 16)}};
    EXPECT_TRUE(qtwin::testing::compareWithReferenceFile(reference, refPath, texts));

    QImage blanked = reference.copy();
    // Painting the region in the background's colour removes "0.00" and leaves no other trace. The
    // region is 960 of 80000 pixels, and only those the glyphs covered differ.
    QPainter(&blanked).fillRect(QRect(10, 10, 60, 16), QColor(83, 83, 83));
    EXPECT_TRUE(qtwin::testing::compareWithReferenceFile(blanked, refPath)) << "the layout rule alone cannot see it";
    const auto result = qtwin::testing::compareWithReferenceFile(blanked, refPath, texts);
    EXPECT_FALSE(result);
    const std::string message = result.message();
    EXPECT_NE(message.find("\"value text\""), std::string::npos) << message;
    // The other region is unchanged, so the message must not name it: each region is judged by
    // itself.
    EXPECT_EQ(message.find("\"tab name\""), std::string::npos) << message;
    // The file name joins the reference's base name and the region's name, with the blank in
    // "value text" turned into a hyphen.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("out/window.value-text.actual.png"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("out/window.value-text.reference.png"))));

    QImage changed = reference.copy();
    {
        QPainter p(&changed);
        // The old text is erased first; otherwise the new glyphs would lie over the old ones and
        // the picture would not be that of a changed label.
        p.fillRect(QRect(100, 10, 60, 16), QColor(83, 83, 83));
        p.setPen(Qt::white);
        p.drawText(QRect(100, 10, 60, 16), Qt::AlignCenter, QStringLiteral("OUT 3-4"));
    }
    EXPECT_FALSE(qtwin::testing::compareWithReferenceFile(changed, refPath, texts));

    QImage near = reference.copy();
    // Flipping the low four bits moves red by at most 15: 83 (0x53) becomes 92 (0x5C). Green and
    // blue are written as the background's 83, so the row stays near the reference where it holds
    // background.
    for (int x = 10; x < 70; ++x) near.setPixel(x, 12, qRgb(qRed(near.pixel(x, 12)) ^ 0x0F, 83, 83));
    EXPECT_TRUE(qtwin::testing::regionMatches(near, reference, QRect(10, 10, 60, 16)));
    // A region outside the picture is the test's fault.
    EXPECT_FALSE(qtwin::testing::compareWithReferenceFile(reference, refPath, {{QStringLiteral("off"), QRect(390, 190, 20, 20)}}));
    // The region ends at 410 x 210, beyond the 400 x 200 picture. It is refused even when a
    // picture is compared with itself, so a misplaced region can't pass unnoticed.
    EXPECT_FALSE(qtwin::testing::regionMatches(reference, reference, QRect(390, 190, 20, 20)));
    qunsetenv("JM_TEST_ARTIFACTS");
}

TEST(ModalWatcher, RecordsAndAnswersMessageBoxes)
{
    qtwin::testing::ModalWatcher watcher(QMessageBox::No);
    // A queued answer goes before the watcher's standing one and serves one box: the first gets
    // Yes, the second falls back to No.
    watcher.queueAnswer(QMessageBox::Yes);
    QMessageBox first(QMessageBox::Question, QStringLiteral("ZE Zoruro"), QStringLiteral("Store?"), QMessageBox::Yes | QMessageBox::No);
    // exec() blocks in its own event loop, so the answer has to come from the watcher while that
    // loop runs; without it the test would hang here.
    EXPECT_EQ(first.exec(), QMessageBox::Yes);
    QMessageBox second(QMessageBox::Warning, QStringLiteral("T"), QStringLiteral("Sure?"), QMessageBox::Yes | QMessageBox::No);
    // The message box takes ownership of the check box, so nothing here deletes it.
    second.setCheckBox(new QCheckBox(QStringLiteral("Don't ask")));
    EXPECT_EQ(second.exec(), QMessageBox::No);
    QMessageBox third(QMessageBox::Information, QStringLiteral("T"), QStringLiteral("Done"), QMessageBox::Ok);
    (void)third.exec();  // no "No" button: rejected

    // This must stop the test on a wrong count, as the lines below index the records.
    ASSERT_EQ(watcher.records().size(), 3u);
    const auto& r = watcher.records();
    EXPECT_EQ(r[0].title, QStringLiteral("ZE Zoruro"));
    EXPECT_EQ(r[0].text, QStringLiteral("Store?"));
    EXPECT_EQ(r[0].icon, QMessageBox::Question);
    EXPECT_EQ(r[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(r[0].answer, QMessageBox::Yes);
    EXPECT_EQ(r[1].checkBoxText, QStringLiteral("Don't ask"));
    EXPECT_EQ(r[1].icon, QMessageBox::Warning);
    // The third box offers only Ok, so the standing No can't be pressed; the record then holds
    // NoButton.
    EXPECT_EQ(r[2].answer, QMessageBox::NoButton);
    EXPECT_FALSE(third.isVisible());
}

TEST(SaveWidgetPng, WritesTheRenderedWidget)
{
    QTemporaryDir dir;
    QLabel label(QStringLiteral("hello"));
    label.resize(60, 20);
    label.setStyleSheet(QStringLiteral("background: #ff0000"));
    // The label is never shown, and the folder "pages" does not exist yet: the writer has to
    // render a hidden widget and make the folder.
    const QString path = qtwin::testing::saveWidgetPng(&label, dir.filePath(QStringLiteral("pages")), QStringLiteral("label"));
    ASSERT_FALSE(path.isEmpty());
    const QImage image(path);
    EXPECT_EQ(image.size(), QSize(60, 20));
    // The corner lies outside the text, so it shows the style sheet's plain background.
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
}

}  // namespace
