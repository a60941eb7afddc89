// The native side of a Qt main window, with a second simulated process on the same machine: it
// finds the window by class and title, restores it and brings it forward; the end of the session
// ends the first's event loop after aboutToQuit ran. And the pictures of a window with tabs.
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <windows.h>

#include <winreg.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "qtwin/nativewindow.h"
#include "qtwin/pictures.h"
#include "qtwin/testing.h"
#include "until.h"
#include "sim/machine.h"
#include "sim/process.h"
#include "sim/windows.h"

namespace {

using qtwin::NativeWindow;
using qtwin::testing::processEvents;
using qtwin::testing::testMachine;

using qtwin::testing::until;

// fn on a thread of a second simulated process.
void inSecondProcess(const std::function<void()>& fn)
{
    auto second = testMachine().createProcess(u"second.exe");
    std::thread t([&] {
        sim::ProcessScope scope(second);
        fn();
    });
    t.join();
}

TEST(NativeWindow, AnotherProcessFindsRestoresAndBringsTheWindowForward)
{
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Jemora Window Test"));
    dialog.resize(240, 120);
    NativeWindow native(&dialog);
    ASSERT_TRUE(native.ok());
    dialog.move(100, 80);
    dialog.show();
    HWND h = native.hwnd();
    ASSERT_TRUE(until([&] { return IsWindowVisible(h) != FALSE; }));
    RECT r{};
    ASSERT_TRUE(GetWindowRect(h, &r));
    EXPECT_EQ(r.right - r.left, dialog.frameGeometry().width());

    QDialog other;  // a second Qt window of the first process comes before it
    other.setWindowTitle(QStringLiteral("Other"));
    other.show();
    other.activateWindow();
    dialog.showMinimized();
    ASSERT_TRUE(until([&] { return IsIconic(h) != FALSE; }));

    inSecondProcess([&] {
        HWND found = FindWindowW(NativeWindow::kClassName, u"Jemora Window Test");
        ASSERT_EQ(found, h);
        DWORD pid = 0;
        GetWindowThreadProcessId(found, &pid);
        EXPECT_NE(pid, GetCurrentProcessId());
        EXPECT_TRUE(IsIconic(found));
        ShowWindow(found, SW_SHOWNORMAL);
        EXPECT_TRUE(SetForegroundWindow(found));
    });
    EXPECT_TRUE(until([&] { return !dialog.isMinimized(); }));
    EXPECT_TRUE(until([&] { return QApplication::activeWindow() == &dialog; }));
    EXPECT_FALSE(IsIconic(h));

    // OpenIcon does the same; a title change reaches the native window.
    dialog.showMinimized();
    ASSERT_TRUE(until([&] { return IsIconic(h) != FALSE; }));
    inSecondProcess([&] { EXPECT_TRUE(OpenIcon(FindWindowW(NativeWindow::kClassName, u"Jemora Window Test"))); });
    EXPECT_TRUE(until([&] { return !dialog.isMinimized(); }));
    dialog.setWindowTitle(QStringLiteral("Renamed"));
    EXPECT_TRUE(until([&] { return FindWindowW(NativeWindow::kClassName, u"Renamed") == h; }));
    dialog.hide();
    EXPECT_TRUE(until([&] { return IsWindowVisible(h) == FALSE; }));
}

TEST(NativeWindow, GoesWithItsObject)
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Short-lived"));
    HWND h = nullptr;
    {
        NativeWindow native(&window);
        h = native.hwnd();
        EXPECT_TRUE(IsWindow(h));
    }
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(FindWindowW(NativeWindow::kClassName, u"Short-lived"), nullptr);
}

// WM_CLOSE from another process (a setup closing the program) closes the Qt window, whose
// closeEvent may refuse; the native window stays until its object goes.
TEST(NativeWindow, AnotherProcessClosingTheWindowClosesTheQtWindow)
{
    struct Refusing : QWidget {
        bool refuse = true;
        int asked = 0;
        void closeEvent(QCloseEvent* e) override
        {
            ++asked;
            if (refuse) e->ignore();
            else e->accept();
        }
    } window;
    window.setWindowTitle(QStringLiteral("Closed from outside"));
    window.resize(120, 80);
    NativeWindow native(&window);
    ASSERT_TRUE(native.ok());
    window.show();
    const HWND h = native.hwnd();
    ASSERT_TRUE(until([&] { return IsWindowVisible(h) != FALSE; }));
    const auto closeFromOutside = [&] {
        inSecondProcess([&] { EXPECT_TRUE(PostMessageW(FindWindowW(NativeWindow::kClassName, u"Closed from outside"), WM_CLOSE, 0, 0)); });
    };
    closeFromOutside();
    ASSERT_TRUE(until([&] { return window.asked == 1; }));
    EXPECT_TRUE(window.isVisible()) << "refused by its closeEvent";
    EXPECT_TRUE(IsWindow(h));
    window.refuse = false;
    closeFromOutside();
    ASSERT_TRUE(until([&] { return window.asked == 2; }));
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(until([&] { return IsWindowVisible(h) == FALSE; }));
    EXPECT_TRUE(IsWindow(h)) << "the native window goes with its object, not with the message";
}

// A dialog with one tab widget of these pages (a label each).
QTabWidget* addTabs(QDialog& dialog, const QString& title, const QStringList& pages)
{
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* tabs = new QTabWidget;
    for (const QString& page : pages) tabs->addTab(new QLabel(page.toLower()), page);
    layout->addWidget(tabs);
    dialog.resize(200, 100);
    return tabs;
}

TEST(Pictures, TheWindowAndEachTabPage)
{
    QDialog dialog;
    QTabWidget* tabs = addTabs(dialog, QStringLiteral("Sheet: test"), {QStringLiteral("General"), QStringLiteral("About")});
    tabs->setCurrentIndex(1);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList written = qtwin::saveWindowPictures(&dialog, dir.path() + QStringLiteral("/shots"));
    ASSERT_EQ(written.size(), 3);
    EXPECT_EQ(QFileInfo(written[0]).fileName(), QStringLiteral("Sheet_ test.png"));
    EXPECT_EQ(QFileInfo(written[1]).fileName(), QStringLiteral("Sheet_ test - General.png"));
    EXPECT_EQ(QFileInfo(written[2]).fileName(), QStringLiteral("Sheet_ test - About.png"));
    EXPECT_EQ(tabs->currentIndex(), 1);
    QImage general(written[1]), about(written[2]);
    EXPECT_EQ(general.size(), about.size());
    EXPECT_NE(general, about);
}

// A message box titled as the window over it: both pictures are written, the box's under a name of
// its own.
TEST(Pictures, AnotherWindowOfTheSameTitleKeepsItsOwnPicture)
{
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Program"));
    dialog.resize(200, 100);
    dialog.show();
    QDialog box(&dialog);
    box.setWindowTitle(QStringLiteral("Program"));
    box.resize(60, 40);
    box.show();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList written = qtwin::saveWindowPictures(&dialog, dir.path());
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(QFileInfo(written[0]).fileName(), QStringLiteral("Program.png"));
    EXPECT_EQ(QFileInfo(written[1]).fileName(), QStringLiteral("Program (2).png"));
    EXPECT_EQ(QImage(written[0]).size(), QSize(200, 100));
    EXPECT_EQ(QImage(written[1]).size(), QSize(60, 40));
}

// simctl screenshot's message: the window's message thread has the GUI thread write the pictures
// into the folder the registry names, and answers once they are written.
TEST(NativeWindow, WritesItsPicturesWhenAsked)
{
    QDialog dialog;
    addTabs(dialog, QStringLiteral("Pictured"), {QStringLiteral("First")});
    NativeWindow native(&dialog);
    dialog.show();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, sim::kPictureFolderKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string folder = dir.path().toStdU16String();
    ASSERT_EQ(RegSetValueExW(key, sim::kPictureFolderValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                             DWORD((folder.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    std::atomic<unsigned> answered{99};
    std::vector<LONG_PTR> answers;
    auto second = testMachine().createProcess(u"simhost.exe");
    std::thread asker([&] {
        sim::ProcessScope scope(second);
        answered =
            testMachine().windows().sendToEach({reinterpret_cast<std::uintptr_t>(native.hwnd())}, sim::kWmWritePictures, 0, 5000, &answers);
    });
    ASSERT_TRUE(until([&] { return answered.load() != 99; }));
    asker.join();
    EXPECT_EQ(answered.load(), 1u);
    EXPECT_EQ(answers, std::vector<LONG_PTR>{1}) << "answered 1: written";
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("Pictured.png"))));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("Pictured - First.png"))));
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, sim::kPictureFolderKey), ERROR_SUCCESS);
}

// Last in this file: it runs the application's event loop to its end.
TEST(NativeWindow, TheEndOfTheSessionQuitsTheApplicationAndIsAnsweredWhenTheWindowGoes)
{
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Ending"));
    auto native = std::make_unique<NativeWindow>(&dialog);
    ASSERT_TRUE(native->ok());
    dialog.show();
    std::atomic<bool> aboutToQuit{false};
    std::atomic<bool> shutDown{false};
    auto c = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { aboutToQuit = true; });
    std::atomic<unsigned> answered{0};
    std::atomic<bool> answeredAfterShutDown{false};
    auto second = testMachine().createProcess(u"simhost.exe");
    std::thread stopper([&] {
        sim::ProcessScope scope(second);
        answered = testMachine().windows().endSession(5000);
        answeredAfterShutDown = aboutToQuit.load() && shutDown.load();
    });
    const int rc = QApplication::exec();
    QObject::disconnect(c);
    shutDown = true;  // the program's own shut-down, then its window goes
    native.reset();
    stopper.join();
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(aboutToQuit);
    EXPECT_EQ(answered.load(), 1u);
    EXPECT_TRUE(answeredAfterShutDown) << "the message was answered before the program's shut-down ran";
}

}  // namespace
