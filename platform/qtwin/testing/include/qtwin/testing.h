// Support for every GUI test (library qtwin_testing; the main is qtwin_testing_main, linked by
// jm_test(... GUI ...)).
//
// The main makes the QApplication on the offscreen platform with the Fusion style and the
// project's fonts (qtwin/fonts.h), puts the test thread in a process of its own on a machine with
// a manual clock, and runs the GUI time (qtwin/guitime.h) on that clock: advanceGui() fires the due
// GUI timers, in deadline order, on the GUI thread.
//
// Reference images: compareWithReference() holds a rendered image against a PNG in the tests
// folder by the image rule of qtwin::compareImages (qtwin/compare.h: the layout rule over the whole
// picture, the text rule in each text region the test names). On failure it writes the actual
// picture and the difference picture (the differing pixels in red over a faded copy) beside the test
// (JM_TEST_ARTIFACTS, default the build tree's "test-artifacts" folder), for a failed text region
// also both crops of it, and names them in the failure message.
// To rewrite the references after a person has looked at the new pictures and found them right,
// run the tests with JM_REWRITE_REFERENCES=1: each compared reference is then written from the
// actual picture and the comparison passes (commit the new PNGs with the change that made them).
#pragma once

#include <QDialog>
#include <QImage>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <jmbase/buildpaths.h>

#include "qtwin/compare.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <vector>

namespace sim {
class Machine;
}

namespace qtwin::testing {

// The machine the test main made (manual clock; the test thread runs in its process).
sim::Machine& testMachine();

// Moves the GUI clock (the machine's manual clock) forward, firing the due GUI timers.
void advanceGui(std::chrono::milliseconds ms);
// Delivers the posted events of the GUI thread (one pass, and again while new ones arrive), and
// runs deferred deletions.
void processEvents();

// One modal dialog as the watcher saw it appear.
struct ModalRecord {
    QString className;  // the dialog's Qt class
    QString title;
    QString text;          // the message box's text
    QString checkBoxText;  // the text of a check box in it, when there is one
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;                        // the message box's standard buttons
    QMessageBox::StandardButton answer = QMessageBox::NoButton;  // what the watcher clicked
};

// Watches for modal dialogs while it lives: records each one when it is shown and answers it as
// soon as its event loop runs, by clicking the chosen standard button of a message box (the next
// queued answer, else the default answer), or with reject() for any other dialog and for a
// message box that has no such button.
class ModalWatcher : public QObject {
    Q_OBJECT
public:
    explicit ModalWatcher(QMessageBox::StandardButton defaultAnswer = QMessageBox::Cancel);
    ~ModalWatcher() override;

    void setDefaultAnswer(QMessageBox::StandardButton answer) { defaultAnswer_ = answer; }
    void queueAnswer(QMessageBox::StandardButton answer) { answers_.push_back(answer); }
    // Before a dialog appears: run this on it (the check box ...) just before it is answered. A
    // dialog the hook closed or deleted is not answered.
    void setBeforeAnswer(std::function<void(QDialog*)> hook) { beforeAnswer_ = std::move(hook); }

    const std::vector<ModalRecord>& records() const { return records_; }
    void clear() { records_.clear(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void answer(QPointer<QDialog> dialog, size_t record);

    QMessageBox::StandardButton defaultAnswer_;
    std::deque<QMessageBox::StandardButton> answers_;
    std::vector<ModalRecord> records_;
    std::function<void(QDialog*)> beforeAnswer_;
};

// A part of a picture that holds text, held to the text rule (qtwin/compare.h).
using TextRegion = qtwin::TextRegion;
using TextRegions = qtwin::TextRegions;

// The comparison of the reference images (see above) with the PNG at an absolute path; every
// text region must lie inside the picture.
::testing::AssertionResult compareWithReferenceFile(const QImage& actual, const QString& referencePath, const TextRegions& texts = {});
// The same with a path relative to the test's references folder (the test target defines
// JM_REFERENCE_DIR).
inline ::testing::AssertionResult compareWithReference(const QImage& actual, const QString& referencePath, const TextRegions& texts = {})
{
#ifdef JM_REFERENCE_DIR
    if (!referencePath.startsWith(QLatin1Char('/')))
        return compareWithReferenceFile(actual, QString::fromUtf8(JM_REFERENCE_DIR) + QLatin1Char('/') + referencePath, texts);
#endif
    return compareWithReferenceFile(actual, referencePath, texts);
}
// The layout rule alone and the text rule alone (qtwin/compare.h).
using qtwin::imagesMatch;
using qtwin::regionMatches;

// Renders a widget (grab) into dir/name.png; returns the file's path, empty on failure.
QString saveWidgetPng(QWidget* widget, const QString& dir, const QString& name);
// Renders a widget into an image (the same picture saveWidgetPng writes).
QImage renderWidget(QWidget* widget);

}  // namespace qtwin::testing
