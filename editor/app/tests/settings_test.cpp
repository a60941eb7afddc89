// The editor's settings: the settings file "setting.xml" in the editor's folder below the machine
// user's application-data folder (a temporary folder per test), written at closing and read at
// start-up and for a unit connected later, with the elements of absent units carried over; damaged
// files; the atomic replacement; the folder and its fallback below the home folder.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QXmlStreamWriter>
#include <jmbase/buildpaths.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <windows.h>
#include <winreg.h>

#include <memory>

#include "editor_fixture.h"
#include "settingsfile.h"

namespace {

using namespace editor::testing;

// Every test of this program runs with a home folder and an application-data folder of its own,
// so that nothing it writes reaches the user's folders or the next test.
class EditorFolders : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override
    {
        dir_ = std::make_unique<QTemporaryDir>();
        (void)QDir().mkpath(dir_->filePath(QStringLiteral("home")));
        home_ = qgetenv("HOME");
        qputenv("HOME", dir_->filePath(QStringLiteral("home")).toLocal8Bit());
        qtwin::testing::testMachine().setAppDataFolder(dir_->filePath(QStringLiteral("appdata")).toStdString());
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        qtwin::testing::testMachine().setAppDataFolder({});
        qputenv("HOME", home_);
        dir_.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QByteArray home_;
};
[[maybe_unused]] const bool kFoldersListened = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EditorFolders);
    return true;
}();

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The ids of the "Dev" elements of a file, in order.
QStringList deviceIds(const QByteArray& xml)
{
    QStringList ids;
    static const QRegularExpression dev(QStringLiteral("<Dev ID=\"([^\"]*)\""));
    for (auto it = dev.globalMatch(QString::fromUtf8(xml)); it.hasNext();) ids << it.next().captured(1);
    return ids;
}

// Without the rights that pass over a folder's permissions (a test run as root has them), for the
// calling thread only.
class WithoutOverride {
public:
    WithoutOverride()
    {
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        active_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutOverride()
    {
        if (active_) (void)syscall(SYS_capset, &header_, saved_);
    }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool active_ = false;
};

struct Settings : ::testing::Test {
    QTemporaryDir dir;
    Clocked clocked{qtwin::testing::testMachine()};
    std::unique_ptr<EditorWindow> editor;
    ScriptedOffline* system = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qtwin::testing::testMachine().setAppDataFolder(dir.filePath(QStringLiteral("appdata")).toStdString());
    }
    void TearDown() override { editor.reset(); }
    QString folder() const { return dir.filePath(QStringLiteral("appdata/Jemora/ZE Zoruro")); }
    QString file() const { return folder() + QStringLiteral("/setting.xml"); }

    // One run of the editor on the offline system (both units, or the first alone), started and
    // with access to the units.
    MainWindow* start(bool bothUnits = true)
    {
        editor = std::make_unique<EditorWindow>(clocked);
        system = new ScriptedOffline;
        system->hideSecondUnit = !bothUnits;
        editor->window = new MainWindow(pluginFolder(), system);
        MainWindow* w = editor->window;
        EXPECT_TRUE(clocked.pumping([&] { return w->init(); }));
        w->show();
        EXPECT_TRUE(editor->settleAccess());
        return w;
    }
    // The run ends: the window closes (writing the file) and goes.
    void finish()
    {
        ASSERT_TRUE(editor->window->close());
        editor.reset();
    }
    QWidget* unit(int i) const { return editor->unitWidget(i); }
    QString restored(int i) const { return unit(i) ? unit(i)->property("restored").toString() : QString(); }
    int reads(int i) const { return count(calls(unit(i)), QStringLiteral("readSettings")); }
};

// Two units: two "Dev" elements in the unit list's order with each plug-in's content, then the unit
// shown at closing; the next run gives each unit its own settings back and shows that unit again.
TEST_F(Settings, TwoUnitsAreWrittenInListOrderAndComeBack)
{
    MainWindow* w = start();
    EXPECT_FALSE(QFile::exists(file())) << "made at the first closing";
    unit(0)->setProperty("state", QStringLiteral("alpha"));
    unit(1)->setProperty("state", QStringLiteral("beta"));
    QMetaObject::invokeMethod(w, "selectDev2");
    ASSERT_EQ(w->currentUnit(), w->units()[1]);
    finish();

    const QByteArray golden = readAll(QString::fromUtf8(JM_TEST_DATA_DIR) + QStringLiteral("/setting.xml"));
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(readAll(file()), golden);
    EXPECT_FALSE(QFile::exists(file() + QStringLiteral(".damaged")));

    w = start();
    EXPECT_EQ(restored(0), QStringLiteral("alpha"));
    EXPECT_EQ(restored(1), QStringLiteral("beta"));
    EXPECT_EQ(w->currentUnit(), w->units()[1]) << "the unit shown last";
    EXPECT_TRUE(unit(1)->isVisible());
    EXPECT_FALSE(unit(0)->isVisible());
    EXPECT_TRUE(w->selector()->button(1)->isChecked());
}

// A unit edited in one run and absent in the next keeps its element, unchanged, run after run.
TEST_F(Settings, AnAbsentUnitKeepsItsElementAcrossRuns)
{
    start();
    unit(0)->setProperty("state", QStringLiteral("alpha"));
    unit(1)->setProperty("state", QStringLiteral("beta"));
    finish();
    const QByteArray first = readAll(file());
    const qsizetype at = first.indexOf("<Dev ID=\"1\">");
    const QByteArray element = first.mid(at, first.indexOf("</Dev>", at) + 6 - at);

    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        start(false);
        EXPECT_EQ(restored(0), run == 0 ? QStringLiteral("alpha") : QStringLiteral("gamma"));
        unit(0)->setProperty("state", QStringLiteral("gamma"));
        finish();
        const QByteArray bytes = readAll(file());
        EXPECT_EQ(deviceIds(bytes), (QStringList{QStringLiteral("0"), QStringLiteral("1")}));
        EXPECT_TRUE(bytes.contains(element)) << bytes.constData();
        EXPECT_TRUE(bytes.contains("<CurrentDev ID=\"0\"/>"));
    }
    start();
    EXPECT_EQ(restored(1), QStringLiteral("beta"));
}

const QByteArray kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZuSettingFile>\n<Version>1.0.0</Version>\n";

// A "CurrentDev" naming a unit that is not here: the first unit with a plug-in is shown.
TEST_F(Settings, ACurrentUnitThatIsNotHereFallsBackToTheFirstUnit)
{
    ASSERT_TRUE(makePath(folder()));
    ASSERT_TRUE(writeAll(file(), kHead + "<Dev ID=\"1\"><State>b</State></Dev><CurrentDev ID=\"77\"/></ZuSettingFile>\n"));
    MainWindow* w = start();
    EXPECT_EQ(w->currentUnit(), w->units()[0]);
    EXPECT_TRUE(w->selector()->button(0)->isChecked());
    EXPECT_EQ(restored(1), QStringLiteral("b"));
}

// A unit connected while the editor runs reads its own element only, and "CurrentDev" is not
// applied then.
TEST_F(Settings, AUnitConnectedLaterReadsOnlyItsOwnElement)
{
    ASSERT_TRUE(makePath(folder()));
    ASSERT_TRUE(writeAll(file(), kHead + "<Dev ID=\"0\"><State>a</State></Dev><Dev ID=\"1\"><State>b</State></Dev>"
                                         "<CurrentDev ID=\"1\"/></ZuSettingFile>\n"));
    MainWindow* w = start(false);
    EXPECT_EQ(restored(0), QStringLiteral("a"));
    EXPECT_EQ(reads(0), 1);
    EXPECT_EQ(w->currentUnit(), w->units()[0]);

    system->hideSecondUnit = false;
    QCoreApplication::postEvent(w, new QEvent(kEventDeviceListChanged));
    qtwin::testing::processEvents();
    ASSERT_EQ(w->units().size(), 2);
    EXPECT_EQ(restored(1), QStringLiteral("b"));
    EXPECT_EQ(reads(1), 1);
    EXPECT_EQ(reads(0), 1) << "the other unit reads nothing again";
    EXPECT_EQ(w->currentUnit(), w->units()[0]) << "CurrentDev is read only at start-up";
}

// "useDriver" 0: the editor runs on the offline system and keeps its file the same way.
TEST_F(Settings, TheOfflineSystemChosenByTheStoreUsesTheFile)
{
    setUseDriver(0);
    for (int run = 0; run < 2; ++run) {
        EditorWindow window(clocked);
        ASSERT_TRUE(window.start());
        ASSERT_NE(dynamic_cast<zusystem::ZuSystem*>(window->driver()), nullptr);
        ASSERT_TRUE(window.settleAccess());
        if (run == 0) {
            window.unitWidget(1)->setProperty("state", QStringLiteral("offline"));
            QMetaObject::invokeMethod(window.window, "selectDev2");
            ASSERT_TRUE(window->close());
        } else {
            EXPECT_EQ(window.unitWidget(1)->property("restored").toString(), QStringLiteral("offline"));
            EXPECT_EQ(window->currentUnit(), window->units()[1]);
        }
    }
    setUseDriver(1);
}

// Damaged files: reading stops at the error with what was applied kept, the first-unit fallback
// runs, and the next write carries over the elements read before the error and keeps the damaged
// file beside the new one ("setting.xml.damaged", an older copy replaced).
TEST_F(Settings, DamagedFiles)
{
    const struct {
        const char* name;
        QByteArray content;
        const char* restored0;  // null: nothing read
        int current;            // the unit shown
        QStringList written;    // the ids of the next file
        bool damaged;
    } cases[] = {
        {"truncated",
         kHead + "<Dev ID=\"0\"><State>a</State></Dev>\n<Dev ID=\"7\"><State>seven</State></Dev>\n<Dev ID=\"1\"><Sta",
         "a",
         0,
         {"0", "1", "7"},
         true},
        {"wrong root",
         "<?xml version=\"1.0\"?>\n<Settings><Dev ID=\"0\"><State>a</State></Dev><Dev ID=\"7\"><State>seven</State></Dev>"
         "<CurrentDev ID=\"1\"/></Settings>\n",
         nullptr,
         0,
         {"0", "1"},
         false},
        {"text after the root",
         kHead + "<Dev ID=\"0\"><State>a</State></Dev><Dev ID=\"7\"><State>seven</State></Dev><CurrentDev ID=\"1\"/>"
                 "</ZuSettingFile>\ntrailing text",
         "a",
         1,
         {"0", "1", "7"},
         true},
        {"Dev without ID",
         kHead + "<Dev><State>x</State></Dev><Dev ID=\"0\"><State>a</State></Dev></ZuSettingFile>\n",
         "a",
         0,
         {"0", "1"},
         false},
        {"ID not a number or out of range",
         kHead + "<Dev ID=\"zero\"><State>x</State></Dev><Dev ID=\"99999999999999999999\"><State>y</State></Dev>"
                 "<Dev ID=\"0x0\"><State>z</State></Dev></ZuSettingFile>\n",
         nullptr,
         0,
         {"0", "1"},
         false},
        {"a plug-in element that never ends",
         kHead + "<Dev ID=\"7\"><State>seven</State></Dev><CurrentDev ID=\"1\"/><Dev ID=\"0\"><State>a</State><Extra>",
         "a",
         1,
         {"0", "1", "7"},
         true},
        // The reader fails the whole piece of the file it cannot decode (here all of it), but the
        // elements before the bad bytes are carried over.
        {"bytes that are not UTF-8",
         kHead + "<Dev ID=\"7\"><State>seven</State></Dev><Dev ID=\"5\"><State>\xff</State></Dev>"
                 "<Dev ID=\"0\"><State>a</State></Dev></ZuSettingFile>\n",
         nullptr,
         0,
         {"0", "1", "7"},
         true},
        {"empty", QByteArray(), nullptr, 0, {"0", "1"}, false},  // nothing to keep
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        qtwin::testing::testMachine().setAppDataFolder(caseDir.filePath(QStringLiteral("appdata")).toStdString());
        const QString path = caseDir.filePath(QStringLiteral("appdata/Jemora/ZE Zoruro/setting.xml"));
        ASSERT_TRUE(makePath(QFileInfo(path).path()));
        ASSERT_TRUE(writeAll(path, c.content));
        ASSERT_TRUE(writeAll(path + QStringLiteral(".damaged"), "an older copy"));

        MainWindow* w = start();
        EXPECT_EQ(restored(0), c.restored0 ? QString::fromLatin1(c.restored0) : QString());
        EXPECT_TRUE(restored(1).isEmpty());
        EXPECT_EQ(w->currentUnit(), w->units()[c.current]);
        EXPECT_TRUE(unit(c.current)->isVisible());
        finish();

        const QByteArray next = readAll(path);
        EXPECT_EQ(deviceIds(next), c.written) << next.constData();
        EXPECT_EQ(next.contains("<State>seven</State>"), c.written.contains(QStringLiteral("7")));
        EXPECT_EQ(readAll(path + QStringLiteral(".damaged")), c.damaged ? c.content : QByteArray("an older copy"));
    }
}

// A folder that cannot be written: the old file stays byte for byte and writing says so.
TEST_F(Settings, AReadOnlyFolderKeepsTheOldFile)
{
    start();
    unit(0)->setProperty("state", QStringLiteral("alpha"));
    finish();
    const QByteArray before = readAll(file());
    ASSERT_FALSE(before.isEmpty());

    MainWindow* w = start();
    unit(0)->setProperty("state", QStringLiteral("changed"));
    ASSERT_TRUE(QFile::setPermissions(folder(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
    {
        WithoutOverride rights;
        QFile probe(folder() + QStringLiteral("/probe"));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            (void)QFile::setPermissions(folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            GTEST_SKIP() << "this machine writes into read-only folders";
        }
        EXPECT_FALSE(w->writeSettingFile());
        EXPECT_TRUE(w->close());
    }
    ASSERT_TRUE(QFile::setPermissions(folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_EQ(readAll(file()), before);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("setting.xml")}) << "no temporary file left";
}

// The window's position: written as REG_DWORD values in the user's registry when the window goes,
// and where the next window is made.
TEST_F(Settings, ThePositionWrittenAtDestructionIsReadAtTheNextConstruction)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint place = screen.topLeft() + QPoint(21, 17);
    {
        MainWindow w(pluginFolder(), nullptr);
        w.move(place);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Jemora\\ZE Zoruro", 0, KEY_READ, &key), ERROR_SUCCESS);
    for (const auto& [name, expected] : {std::pair{u"x", place.x()}, std::pair{u"y", place.y()}}) {
        DWORD type = 0, value = 0, size = sizeof value;
        ASSERT_EQ(RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(static_cast<int>(value), expected);
    }
    RegCloseKey(key);
    MainWindow next(pluginFolder(), nullptr);
    EXPECT_EQ(next.pos(), place);
}

// The editor's folder below the application-data folder, made when missing; without one the home
// folder's "Application Data" takes its place.
TEST_F(Settings, TheFolderAndItsFallback)
{
    EXPECT_EQ(settingsFolder(), dir.filePath(QStringLiteral("appdata")) + QStringLiteral("/Jemora/ZE Zoruro"));
    EXPECT_TRUE(QFileInfo(folder()).isDir());
    EXPECT_EQ(settingFilePath(), file());

    qputenv("HOME", dir.filePath(QStringLiteral("home")).toLocal8Bit());
    qtwin::testing::testMachine().setAppDataFolder({});
    const QString fallback = dir.filePath(QStringLiteral("home/Application Data/Jemora/ZE Zoruro"));
    EXPECT_EQ(settingsFolder(), fallback);
    EXPECT_TRUE(QFileInfo(fallback).isDir()) << "parents made too";
}

TEST_F(Settings, MakePathMakesMissingParents)
{
    const QString deep = dir.filePath(QStringLiteral("a/b//c/d/"));
    EXPECT_TRUE(makePath(deep));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("a/b/c/d"))).isDir());
    EXPECT_TRUE(makePath(deep)) << "it exists";
    ASSERT_TRUE(writeAll(dir.filePath(QStringLiteral("file")), "x"));
    EXPECT_FALSE(makePath(dir.filePath(QStringLiteral("file/below"))));
}

// The text carryElements writes, and what it says.
struct Carried {
    QByteArray text;
    CarriedElements result;
};
Carried carry(const QByteArray& old, const QSet<quint64>& written, bool copyRaw = true)
{
    Carried c;
    QBuffer out(&c.text);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    c.result = carryElements(old, written, out, copyRaw);
    EXPECT_FALSE(c.result.disagreed);
    return c;
}

// The elements carried over are copied as their bytes where the old file holds them as the writer
// writes them, and re-serialised otherwise; either way the new file's text is the one the writer
// gives. A file written by the writer itself (every element copied raw), then files whose elements
// or whose start the writer would change, each beside an element of the writer's own form.
TEST(CarryElements, RawCopiesGiveTheWritersText)
{
    QByteArray own;
    {
        QXmlStreamWriter w(&own);
        w.setAutoFormatting(true);
        w.writeStartDocument();
        w.writeStartElement(QStringLiteral("ZuSettingFile"));
        w.writeTextElement(QStringLiteral("Version"), QStringLiteral("1.0.0"));
        const QString texts[] = {
            QStringLiteral("plain"),          QStringLiteral(" spaced\tand\nlined "),
            QStringLiteral("it's"),           QString::fromUtf8("\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80 \xe3\x80\x80\xe9\x9f\xb3"),
            QString::fromUtf8("\xc2\xa0"),    QString::fromUtf8("\xe3\x80\x80"),
            QString::fromUtf8("\xef\xb7\x90")};
        int id = 10;
        for (const QString& t : texts) {
            w.writeStartElement(QStringLiteral("Dev"));
            w.writeAttribute(QStringLiteral("ID"), QString::number(id++));
            w.writeStartElement(QStringLiteral("Scene"));
            w.writeAttribute(QStringLiteral("name"), t.contains(u'\t') ? QStringLiteral("a b") : t);
            w.writeAttribute(QStringLiteral("n.o-1"), QStringLiteral("1"));
            w.writeTextElement(QStringLiteral("State"), t);
            w.writeEmptyElement(QStringLiteral("Empty"));
            w.writeStartElement(QStringLiteral("Deep"));
            w.writeStartElement(QStringLiteral("Deeper"));
            w.writeTextElement(QStringLiteral("Deepest"), t);
            w.writeEndElement();
            w.writeEndElement();
            w.writeEndElement();
            w.writeEndElement();
        }
        w.writeStartElement(QStringLiteral("Dev"));
        w.writeAttribute(QStringLiteral("ID"), QStringLiteral("0"));  // written anew: not carried
        w.writeEndElement();
        w.writeEmptyElement(QStringLiteral("Dev"));
        w.writeAttribute(QStringLiteral("ID"), QStringLiteral("20"));
        w.writeEndElement();
        w.writeEndDocument();
    }
    const QSet<quint64> written{0};
    const Carried ownCarried = carry(own, written);
    EXPECT_EQ(ownCarried.result.copiedRaw, 8);
    EXPECT_EQ(ownCarried.text, carry(own, written, false).text);
    EXPECT_FALSE(ownCarried.result.damaged);

    const QByteArray ownDev = "\n    <Dev ID=\"9\">\n        <State>own</State>\n    </Dev>";
    const QByteArray start = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZuSettingFile>";
    struct Case {
        const char* name;
        QByteArray content;
    };
    // Elements the writer would change, beside one of its own form (copied raw).
    const Case elements[] = {
        {"an empty element with an end tag", start + ownDev + "<Dev ID=\"5\"><A></A></Dev></ZuSettingFile>"},
        {"single quotes", start + ownDev + "<Dev ID='5'><A x='1'/></Dev></ZuSettingFile>"},
        {"other spacing", start + ownDev + "<Dev  ID=\"5\" ><A x = \"1\" /></Dev ></ZuSettingFile>"},
        {"another indent", start + ownDev + "\n<Dev ID=\"5\">\n  <A>x</A>\n</Dev>\n</ZuSettingFile>"},
        {"a comment, CDATA and a processing instruction",
         start + ownDev +
             "<Dev ID=\"5\">\n        <!-- c -->\n        <A><![CDATA[x<y]]></A>\n        <?pi x?>\n    </Dev></ZuSettingFile>"},
        {"references", start + ownDev + "<Dev ID=\"5\"><A x=\"&quot;&#65;\">a &amp; b &#x42; &lt;</A></Dev></ZuSettingFile>"},
        {"characters the writer escapes", start + ownDev + "<Dev ID=\"5\"><A x=\"'>\">a > b \"c\"</A></Dev></ZuSettingFile>"},
        {"white space the writer escapes or folds",
         start + ownDev + "<Dev ID=\"5\"><A x=\"a\tb\nc\"/><B>   </B><C>\n    \n</C></Dev></ZuSettingFile>"},
        {"mixed content", start + ownDev + "<Dev ID=\"5\">t<A/>u</Dev></ZuSettingFile>"},
        {"a unit element below another element", start + ownDev + "<G><Dev ID=\"5\">x</Dev></G></ZuSettingFile>"},
        {"namespaces",
         start + ownDev + "<Dev ID=\"5\" xmlns=\"urn:x\">x</Dev><Dev ID=\"6\" xmlns:p=\"urn:p\"><p:A/></Dev></ZuSettingFile>"},
        {"the writer's form inside a comment, CDATA and a processing instruction",
         start + ownDev +
             "\n    <!--\n    <Dev ID=\"5\">x</Dev>-->\n    <?pi\n    <Dev ID=\"6\">x</Dev>?>\n    <Version><![CDATA[\n    <Dev "
             "ID=\"7\">x</Dev>]]></Version></ZuSettingFile>"},
        {"the writer's form further down",
         start + ownDev +
             "\n    <Dev ID=\"6\"><A>\n    <Dev ID=\"5\">x</Dev></A></Dev>\n    <G>\n    <Dev ID=\"8\">x</Dev></G></ZuSettingFile>"},
        {"an error inside an element of the writer's form",
         start + ownDev + "\n    <Dev ID=\"5\">\n        <A x=\"1\" x=\"2\"/>\n    </Dev></ZuSettingFile>"},
        {"truncated", start + ownDev + "\n    <Dev ID=\"5\">\n        <State>cut"},
    };
    // Files whose start or bytes the writer would not write: nothing is copied raw.
    const Case files[] = {
        {"a namespace on the root",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZuSettingFile xmlns=\"urn:z\">" + ownDev + "<Dev ID=\"5\">x</Dev></ZuSettingFile>"},
        {"a prefixed root",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<z:ZuSettingFile xmlns:z=\"urn:z\">" + ownDev + "</z:ZuSettingFile>"},
        {"a document type with a default attribute",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE ZuSettingFile [<!ATTLIST State k CDATA \"d\">]>\n<ZuSettingFile>" + ownDev +
             "</ZuSettingFile>"},
        {"no declaration", "<ZuSettingFile>" + ownDev + "</ZuSettingFile>"},
        {"Latin-1",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZuSettingFile>" + ownDev + "<Dev ID=\"5\">\xe9</Dev></ZuSettingFile>"},
        {"a byte-order mark", "\xef\xbb\xbf" + start + ownDev + "</ZuSettingFile>"},
        {"UTF-16",
         []() {
             const QString t = QString::fromUtf8(
                 "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<ZuSettingFile>\n    <Dev ID=\"9\">\xc3\xa9</Dev></ZuSettingFile>");
             return QByteArray("\xff\xfe") + QByteArray(reinterpret_cast<const char*>(t.utf16()), t.size() * 2);
         }()},
        {"carriage returns",
         start + "\r\n    <Dev ID=\"9\">\r\n        <State>own</State>\r\n    </Dev><Dev ID=\"5\">a\r\nb</Dev></ZuSettingFile>"},
        {"a byte that is not UTF-8", start + ownDev + "<Dev ID=\"5\">a\xff</Dev></ZuSettingFile>"},
    };
    const auto check = [&](const Case& c, int copiedRaw) {
        SCOPED_TRACE(c.name);
        const Carried raw = carry(c.content, written), rewritten = carry(c.content, written, false);
        EXPECT_EQ(raw.text, rewritten.text);
        EXPECT_EQ(raw.result.damaged, rewritten.result.damaged);
        EXPECT_EQ(raw.result.failed, rewritten.result.failed);
        EXPECT_EQ(rewritten.result.copiedRaw, 0);
        EXPECT_EQ(raw.result.copiedRaw, copiedRaw);
    };
    for (const Case& c : elements) check(c, 1);
    for (const Case& c : files) check(c, 0);
}

}  // namespace
