// The image check: the image rule of the reference pictures applied to two PNG files, its verdict,
// the difference picture, and the reference rewritten when asked.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "e2echeck/command.h"

namespace {

namespace fs = std::filesystem;

// The pictures have 40 x 20 = 800 pixels, so the 0.5 % limit lies at 4 pixels: one differing pixel
// passes, a line of 40 fails.
TEST(ImageCheck, TheRuleAndTheDifferencePicture)
{
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("jm_e2e_image_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto file = [&](const char* name) { return (dir / name).string(); };
    std::string out, err;
    // Takes its words by value so that it can put the command name in front. out and err are
    // replaced on each call, so they must be checked before the next one.
    const auto run = [&](std::vector<std::string> args) {
        std::ostringstream o, e;
        args.insert(args.begin(), "image");
        const int code = e2echeck::runCommand(args, o, e);
        out = o.str();
        err = e.str();
        return code;
    };
    QImage reference(40, 20, QImage::Format_RGB32);
    reference.fill(Qt::black);
    ASSERT_TRUE(reference.save(QString::fromStdString(file("reference.png"))));
    QImage near = reference.copy();
    // Exactly 16 is the edge of the tolerance: these 40 pixels must not be counted, which is why
    // the message below speaks of 1 pixel and not 41.
    for (int x = 0; x < 40; ++x) near.setPixel(x, 7, qRgb(16, 16, 16));  // within the tolerance
    near.setPixel(0, 0, qRgb(255, 255, 255));                            // one pixel of 800 off
    ASSERT_TRUE(near.save(QString::fromStdString(file("near.png"))));
    QImage line = reference.copy();
    for (int x = 0; x < 40; ++x) line.setPixel(x, 3, qRgb(255, 255, 255));  // 5 % off
    ASSERT_TRUE(line.save(QString::fromStdString(file("line.png"))));
    ASSERT_TRUE(reference.copy(0, 0, 40, 19).save(QString::fromStdString(file("smaller.png"))));

    EXPECT_EQ(run({file("near.png"), file("reference.png")}), 0) << err;
    EXPECT_EQ(out, file("near.png") + ": matches: 1 of 800 pixels differ by more than 16\n");

    EXPECT_EQ(run({file("line.png"), file("reference.png"), "--diff", file("diff.png")}), 1) << err;
    EXPECT_EQ(out, file("line.png") + ": 40 of 800 pixels differ by more than 16 (at most 0.5 % may)\n");
    const QImage diff(QString::fromStdString(file("diff.png")));
    ASSERT_EQ(diff.size(), QSize(40, 20));
    // Row 3 holds the white line, so its pixels are marked red; the row below is equal in both
    // pictures and must not be.
    EXPECT_EQ(diff.pixel(5, 3), qRgb(255, 0, 0));
    EXPECT_NE(diff.pixel(5, 4), qRgb(255, 0, 0));

    EXPECT_EQ(run({file("smaller.png"), file("reference.png"), "--diff", file("diff2.png")}), 1);
    EXPECT_NE(out.find("size 40x19 differs from the reference's 40x20"), std::string::npos) << out;
    // With differing sizes there is no picture to save, yet the exit code stays 1, because the
    // sizes are a verdict.
    EXPECT_FALSE(fs::exists(file("diff2.png")));

    // What cannot be judged: exit code 2.
    EXPECT_EQ(run({file("line.png"), file("missing.png")}), 2);
    EXPECT_NE(err.find("cannot read the reference"), std::string::npos) << err;
    EXPECT_EQ(run({file("missing.png"), file("reference.png")}), 2);
    EXPECT_EQ(run({file("line.png")}), 2);
    // These two pictures differ, which alone would give 1; the difference picture that cannot be
    // written raises it to 2.
    EXPECT_EQ(run({file("line.png"), file("reference.png"), "--diff", file("no/such/folder/diff.png")}), 2);

    // Rewritten when asked: the actual picture becomes the reference (its folder made), and holds.
    ::setenv("JM_REWRITE_REFERENCES", "1", 1);
    // Neither the file nor its folder exists yet, so this passes only if rewriting happens before
    // the reference is read.
    EXPECT_EQ(run({file("line.png"), file("new/line.png")}), 0) << err;
    EXPECT_EQ(out, "reference rewritten: " + file("new/line.png") + "\n");
    ::setenv("JM_REWRITE_REFERENCES", "0", 1);
    EXPECT_EQ(run({file("line.png"), file("new/line.png")}), 0) << "0 rewrites nothing: " << out;
    // Had "0" still rewritten, this would return 0 and replace the black reference.
    EXPECT_EQ(run({file("line.png"), file("reference.png")}), 1) << "0 rewrites nothing";
    ::unsetenv("JM_REWRITE_REFERENCES");
    fs::remove_all(dir);
}

}  // namespace
