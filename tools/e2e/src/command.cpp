/*
 * Turns the words of a command line into one of three actions and reports through two text streams
 * and an exit code. runCommand picks the handler by the first word, and each handler splits the
 * rest with splitWords, checks the values, and only then reads or writes files. Judging itself is
 * left to the audio and image libraries, whose verdicts go to out while reasons for not judging go
 * to err. The handlers share no state: words, error text and loaded data live in locals, so one
 * call leaves nothing in memory for the next.
 */
#include "e2echeck/command.h"

#include <QImage>
#include <QString>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

#include "e2echeck/audio.h"
#include "jmwav/wav.h"
#include "qtwin/compare.h"

namespace e2echeck {

namespace {

constexpr const char* kUsage =
    "usage: e2e_check audio PLAYED.wav RECORDED.wav --map P:R[,P:R...]\n"
    "       e2e_check signal OUT.wav --channels N --seconds S [--rate 48000]\n"
    "       e2e_check image ACTUAL.png REFERENCE.png [--diff FILE]\n"
    "exit code: 0 passed, 1 a difference, 2 nothing could be judged\n";

// Kept apart from 1 so that a caller can tell a real difference from input that gave no verdict. A
// signal file that cannot be written also ends here.
constexpr int kCannotJudge = 2;

// A command's words: its positional arguments and its "--name value" options.
struct Words {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
};

// Splits args (after the command) into words; only the options in allowed are taken, each once.
bool splitWords(const std::vector<std::string>& args, const std::vector<std::string>& allowed, Words& words, std::string& error)
{
    // Starts at 1 because args[0] is the command's own name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. A word such as "-x" therefore counts as positional.
        if (a.rfind("--", 0) != 0) {
            words.positional.push_back(a);
            continue;
        }
        bool known = false;
        // The whole name must match, so "--mapping" is not taken for "--map".
        for (const std::string& name : allowed) known = known || name == a;
        if (!known) {
            error = "unknown option " + a;
            return false;
        }
        // Only the end of the list counts as a missing value. A following word is taken as the
        // value even when it begins with "--".
        if (i + 1 >= args.size()) {
            error = a + " needs a value";
            return false;
        }
        // The increment steps over the value so that the loop does not read it again as a word.
        // emplace leaves an existing entry alone and returns false for it, which is how a repeated
        // option is noticed.
        if (!words.options.emplace(a, args[++i]).second) {
            error = a + " is given twice";
            return false;
        }
    }
    return true;
}

// A whole decimal number in [low, high].
bool wholeNumber(const std::string& text, unsigned long low, unsigned long high, unsigned long& value)
{
    const char* end = text.data() + text.size();
    // from_chars takes no leading blank and no plus sign, and no minus for an unsigned type. When
    // it cannot parse, value keeps what the caller put in; a number outside the range has already
    // been stored by the time false is returned.
    const auto [p, e] = std::from_chars(text.data(), end, value);
    // p == end refuses trailing text: "2x" parses as 2 but stops one character early.
    return e == std::errc() && p == end && !text.empty() && value >= low && value <= high;
}

int runAudio(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    Words words;
    std::string error;
    // When splitWords succeeds but a path or the map is missing, error is still empty, and the
    // message falls back to what the command needs.
    if (!splitWords(args, {"--map"}, words, error) || words.positional.size() != 2 || !words.options.count("--map")) {
        err << "e2e_check audio: " << (error.empty() ? "needs PLAYED.wav RECORDED.wav --map P:R[,P:R...]" : error) << "\n" << kUsage;
        return kCannotJudge;
    }
    std::vector<ChannelPair> map;
    if (!parseMap(words.options["--map"], map, &error)) {
        err << "e2e_check audio: " << error << "\n";
        return kCannotJudge;
    }
    jmwav::Audio played, recorded;
    // The pairs hold pointers, so the loop fills the two Audio objects themselves. The played file
    // is read first, so its failure is the one reported when both are unreadable.
    for (auto [path, audio] : {std::pair{&words.positional[0], &played}, std::pair{&words.positional[1], &recorded}}) {
        if (!jmwav::readFile(*path, *audio, &error)) {
            err << "e2e_check audio: cannot read " << *path << ": " << error << "\n";
            return kCannotJudge;
        }
    }
    const std::vector<PairResult> results = checkAudio(played, recorded, map);
    for (const PairResult& r : results) out << describe(r) << "\n";
    return exitCode(results);
}

int runSignal(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    Words words;
    std::string error;
    if (!splitWords(args, {"--channels", "--seconds", "--rate"}, words, error) || words.positional.size() != 1 ||
        !words.options.count("--channels") || !words.options.count("--seconds")) {
        err << "e2e_check signal: " << (error.empty() ? "needs OUT.wav --channels N --seconds S" : error) << "\n" << kUsage;
        return kCannotJudge;
    }
    // 48000 stays in force when --rate is absent, since wholeNumber is then not called for it.
    unsigned long channels = 0, rate = 48000;
    if (!wholeNumber(words.options["--channels"], 1, jmwav::kMaxChannels, channels)) {
        err << "e2e_check signal: --channels takes 1 to " << jmwav::kMaxChannels << "\n";
        return kCannotJudge;
    }
    if (words.options.count("--rate") && !wholeNumber(words.options["--rate"], 8000, 192000, rate)) {
        err << "e2e_check signal: --rate takes 8000 to 192000 (Hz)\n";
        return kCannotJudge;
    }
    const std::string& secondsText = words.options["--seconds"];
    char* end = nullptr;
    const double seconds = std::strtod(secondsText.c_str(), &end);
    // Rounded to whole frames before the limits are tested: 0.5 s at 48000 Hz gives 24000 frames.
    const double frames = std::round(seconds * static_cast<double>(rate));
    // strtod accepts "nan" and "inf", and NaN would slip through the comparisons below because
    // each is false for it, hence isfinite. The limits also keep the later conversion to
    // std::size_t in range: 600 s at 192000 Hz is 115200000 frames.
    if (secondsText.empty() || end != secondsText.c_str() + secondsText.size() || !std::isfinite(seconds) || seconds <= 0 ||
        seconds > 600 || frames < static_cast<double>(kKeyFrames)) {
        err << "e2e_check signal: --seconds takes up to 600 seconds, at least the " << kKeyFrames << " frames of the key\n";
        return kCannotJudge;
    }
    const jmwav::Audio signal =
        makeSignal(static_cast<std::uint32_t>(channels), static_cast<std::size_t>(frames), static_cast<std::uint32_t>(rate));
    if (!jmwav::writeFile(words.positional[0], signal, &error)) {
        err << "e2e_check signal: cannot write " << words.positional[0] << ": " << error << "\n";
        return kCannotJudge;
    }
    out << words.positional[0] << ": " << channels << " channels, " << signal.frames() << " frames at " << rate << " Hz, 24 bits\n";
    return 0;
}

int runImage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    Words words;
    std::string error;
    if (!splitWords(args, {"--diff"}, words, error) || words.positional.size() != 2) {
        err << "e2e_check image: " << (error.empty() ? "needs ACTUAL.png REFERENCE.png" : error) << "\n" << kUsage;
        return kCannotJudge;
    }
    const QString actualPath = QString::fromStdString(words.positional[0]), referencePath = QString::fromStdString(words.positional[1]);
    const QImage actual(actualPath);
    if (actual.isNull()) {
        err << "e2e_check image: cannot read the picture " << words.positional[0] << "\n";
        return kCannotJudge;
    }
    // Comes before the reference is loaded, so that a reference that does not exist yet can be
    // created. Nothing is compared in this mode, and --diff has no effect.
    if (qtwin::rewritingReferences()) {
        if (!qtwin::rewriteReference(actual, referencePath)) {
            err << "e2e_check image: cannot write the reference " << words.positional[1] << "\n";
            return kCannotJudge;
        }
        out << "reference rewritten: " << words.positional[1] << "\n";
        return 0;
    }
    const QImage reference(referencePath);
    if (reference.isNull()) {
        err << "e2e_check image: cannot read the reference " << words.positional[1]
            << " (look at the picture, then JM_REWRITE_REFERENCES=1 writes it as the reference)\n";
        return kCannotJudge;
    }
    const qtwin::ImageComparison comparison = qtwin::compareImages(actual, reference);
    out << words.positional[0] << ": " << comparison.verdict.toStdString() << "\n";
    // The verdict is already printed at this point. Differing sizes leave no picture to save,
    // which is only noted and keeps the comparison's exit code, whereas a failed save turns the
    // result into 2.
    if (words.options.count("--diff")) {
        const std::string& diff = words.options["--diff"];
        if (comparison.differencePicture.isNull()) {
            out << "no difference picture (the sizes differ)\n";
        } else if (!comparison.differencePicture.save(QString::fromStdString(diff), "PNG")) {
            err << "e2e_check image: cannot write the difference picture " << diff << "\n";
            return kCannotJudge;
        }
    }
    return comparison.matches ? 0 : 1;
}

}  // namespace

int runCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    // Must come before args[0] is read, which an empty list does not have.
    if (args.empty()) {
        err << kUsage;
        return kCannotJudge;
    }
    if (args[0] == "audio") return runAudio(args, out, err);
    if (args[0] == "signal") return runSignal(args, out, err);
    if (args[0] == "image") return runImage(args, out, err);
    err << "e2e_check: unknown command " << args[0] << "\n" << kUsage;
    return kCannotJudge;
}

}  // namespace e2echeck
