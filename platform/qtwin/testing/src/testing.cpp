/*
 * Moves the test's time, delivers events, answers modal dialogs and holds pictures against
 * reference files. A modal dialog blocks the test that opened it, so the watcher only records it
 * when shown and leaves the answer to a queued call, which the dialog's own event loop runs. A
 * picture comparison takes its verdict from qtwin/compare.h and adds the files a person needs to
 * judge a failure.
 */
#include "qtwin/testing.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QPixmap>
#include <jmbase/buildpaths.h>

#include <cstdlib>

#include "sim/clock.h"
#include "sim/machine.h"
#include "qtwin/guitime.h"

namespace qtwin::testing {

namespace {
// Not owned: the machine is a local of the test main, which sets this back to null before the
// machine goes.
sim::Machine* g_machine = nullptr;
}

// Set by the test main.
void setTestMachine(sim::Machine* machine)
{
    g_machine = machine;
}

sim::Machine& testMachine()
{
    return g_machine ? *g_machine : sim::currentMachine();
}

void advanceGui(std::chrono::milliseconds ms)
{
    // Work already posted is handled at the old time, before the clock moves; the second pass
    // below delivers what the advance caused.
    processEvents();
    testMachine().clock().advance(std::chrono::duration_cast<std::chrono::nanoseconds>(ms).count());
    processEvents();
}

void processEvents()
{
    // The number of rounds is fixed, with no test for an empty queue; what one round leaves posted
    // is delivered in the next.
    for (int i = 0; i < 8; ++i) {
        QCoreApplication::sendPostedEvents();
        // The plain call above can leave a deleteLater() made at the current loop level in the
        // queue; asking for the type by name carries it out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

ModalWatcher::ModalWatcher(QMessageBox::StandardButton defaultAnswer) : defaultAnswer_(defaultAnswer)
{
    // A filter on the application sees the events of every object in the GUI thread, so no dialog
    // has to be registered.
    qApp->installEventFilter(this);
}

ModalWatcher::~ModalWatcher()
{
    qApp->removeEventFilter(this);
}

bool ModalWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && dialog->isWindow() && (dialog->isModal() || dialog->windowModality() != Qt::NonModal)) {
            ModalRecord record;
            record.className = QString::fromLatin1(dialog->metaObject()->className());
            record.title = dialog->windowTitle();
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                record.text = box->text();
                record.icon = box->icon();
                record.buttons = box->standardButtons();
            }
            if (auto* check = dialog->findChild<QCheckBox*>()) record.checkBoxText = check->text();
            records_.push_back(record);
            // An index and not a reference, since another dialog shown before the answer can make
            // the vector grow and move its records.
            const size_t index = records_.size() - 1;
            QPointer<QDialog> guarded(dialog);
            // Answered from the dialog's own event loop, once it runs.
            QMetaObject::invokeMethod(
                this, [this, guarded, index] { answer(guarded, index); }, Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

void ModalWatcher::answer(QPointer<QDialog> dialog, size_t record)
{
    if (!dialog || !dialog->isVisible()) return;
    if (beforeAnswer_) beforeAnswer_(dialog);
    if (!dialog || !dialog->isVisible()) return;  // the hook ended or deleted it
    QMessageBox::StandardButton choice = defaultAnswer_;
    // A queued answer is used up by the dialog it meets, even one without that button. With Yes
    // and No queued and Cancel as the default, three message boxes in a row are given Yes, No and
    // Cancel.
    if (!answers_.empty()) {
        choice = answers_.front();
        answers_.pop_front();
    }
    if (auto* box = qobject_cast<QMessageBox*>(dialog.data())) {
        if (QAbstractButton* button = box->button(choice)) {
            // Recorded before the click, because click() runs the button's handlers at once and
            // the dialog may be gone afterwards.
            records_[record].answer = choice;
            button->click();
            return;
        }
    }
    // A record also holds NoButton when its dialog closed before the answer, so the value alone
    // does not prove a rejection.
    records_[record].answer = QMessageBox::NoButton;
    dialog->reject();
}

::testing::AssertionResult compareWithReferenceFile(const QImage& actual, const QString& referencePath, const TextRegions& texts)
{
    const QString path = referencePath;
    // Tested ahead of the rewriting branch, so a misplaced region fails a rewriting run too and no
    // reference is written.
    if (const QString outside = qtwin::textRegionsOutside(actual, texts); !outside.isEmpty())
        return ::testing::AssertionFailure() << outside.toStdString();
    if (qtwin::rewritingReferences()) {
        if (!qtwin::rewriteReference(actual, path))
            return ::testing::AssertionFailure() << "cannot write the reference " << path.toStdString();
        std::fprintf(stderr, "reference rewritten: %s\n", path.toUtf8().constData());
        return ::testing::AssertionSuccess();
    }
    const QImage reference(path);
    const qtwin::ImageComparison comparison = qtwin::compareImages(actual, reference, texts);
    if (comparison.matches) return ::testing::AssertionSuccess();
    const char* artifacts = std::getenv("JM_TEST_ARTIFACTS");
    const QString outDir = QDir(QString::fromUtf8(artifacts && *artifacts ? artifacts : JM_TEST_ARTIFACTS_DEFAULT)).absolutePath();
    const QString base = QFileInfo(path).completeBaseName();
    QDir().mkpath(outDir);
    const QString actualPath = outDir + QLatin1Char('/') + base + QStringLiteral(".actual.png");
    (void)actual.save(actualPath, "PNG");  // the failure below names it; a failed save shows as a missing file
    auto failure = ::testing::AssertionFailure();
    if (reference.isNull()) {
        failure << "no reference image " << path.toStdString() << "; the actual picture is " << actualPath.toStdString()
                << " (look at it, then JM_REWRITE_REFERENCES=1 writes it as the reference)";
        return failure;
    }
    failure << comparison.verdict.toStdString() << " (reference " << path.toStdString() << "); actual: " << actualPath.toStdString();
    if (!comparison.differencePicture.isNull()) {
        const QString diffPath = outDir + QLatin1Char('/') + base + QStringLiteral(".diff.png");
        (void)comparison.differencePicture.save(diffPath, "PNG");  // named below; a failed save shows as a missing file
        failure << ", differences: " << diffPath.toStdString();
    }
    for (const qtwin::TextDifference& d : comparison.textDifferences) {
        QString file = d.region.name;
        // Region names are free text, so every character that is no letter or number is replaced:
        // "Gain 1/2" becomes Gain-1-2.
        for (QChar& c : file)
            if (!c.isLetterOrNumber()) c = QLatin1Char('-');
        const QString crop = outDir + QLatin1Char('/') + base + QLatin1Char('.') + file;
        (void)actual.copy(d.region.rect)
            .save(crop + QStringLiteral(".actual.png"), "PNG");  // named below; a failed save shows as a missing file
        (void)reference.copy(d.region.rect).save(crop + QStringLiteral(".reference.png"), "PNG");
        failure << "; crops of \"" << d.region.name.toStdString() << "\": " << crop.toStdString() << ".{actual,reference}.png";
    }
    return failure;
}

QImage renderWidget(QWidget* widget)
{
    if (!widget) return {};
    return widget->grab().toImage();
}

QString saveWidgetPng(QWidget* widget, const QString& dir, const QString& name)
{
    const QImage image = renderWidget(widget);
    if (image.isNull()) return {};
    QDir().mkpath(dir);
    QString file = name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive) ? name : name + QStringLiteral(".png");
    const QString path = QDir(dir).absoluteFilePath(file);
    return image.save(path, "PNG") ? path : QString();
}

}  // namespace qtwin::testing
