#include "qtwin/testing.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <jmbase/buildpaths.h>

#include <cstdlib>

#include "sim/clock.h"
#include "sim/machine.h"
#include "qtwin/guitime.h"

namespace qtwin::testing {

namespace {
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
    processEvents();
    testMachine().clock().advance(std::chrono::duration_cast<std::chrono::nanoseconds>(ms).count());
    processEvents();
}

void processEvents()
{
    for (int i = 0; i < 8; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

ModalWatcher::ModalWatcher(QMessageBox::StandardButton defaultAnswer) : defaultAnswer_(defaultAnswer)
{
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
    if (!answers_.empty()) {
        choice = answers_.front();
        answers_.pop_front();
    }
    if (auto* box = qobject_cast<QMessageBox*>(dialog.data())) {
        if (QAbstractButton* button = box->button(choice)) {
            records_[record].answer = choice;
            button->click();
            return;
        }
    }
    records_[record].answer = QMessageBox::NoButton;
    dialog->reject();
}

namespace {

// The largest difference of one channel between two pixels.
int pixelDistance(QRgb a, QRgb b)
{
    return std::max(
        {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
}

constexpr int kPixelTolerance = 16;

}  // namespace

bool regionMatches(const QImage& a, const QImage& b, const QRect& region, qsizetype* differences)
{
    if (differences) *differences = 0;
    if (region.isEmpty() || !a.rect().contains(region) || !b.rect().contains(region)) return false;
    const QImage x = a.copy(region).convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.copy(region).convertToFormat(QImage::Format_ARGB32);
    qsizetype off = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* px = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* py = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) off += pixelDistance(px[col], py[col]) > kPixelTolerance;
    }
    if (differences) *differences = off;
    return off == 0;
}

bool imagesMatch(const QImage& a, const QImage& b, qsizetype* differences, QImage* differencePicture)
{
    if (differences) *differences = 0;
    if (a.size() != b.size()) return false;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    QImage diff;
    if (differencePicture) {
        diff = QImage(x.size(), QImage::Format_ARGB32);
        diff.fill(Qt::white);
        QPainter p(&diff);
        p.setOpacity(0.25);
        p.drawImage(0, 0, y);
    }
    qsizetype off = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* px = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* py = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            if (pixelDistance(px[col], py[col]) > kPixelTolerance) {
                ++off;
                if (differencePicture) diff.setPixel(col, row, qRgb(255, 0, 0));
            }
        }
    }
    if (differences) *differences = off;
    if (differencePicture) *differencePicture = diff;
    const qsizetype pixels = static_cast<qsizetype>(x.width()) * x.height();
    return off * 1000 <= pixels * 5;  // at most 0.5 %
}

::testing::AssertionResult compareWithReferenceFile(const QImage& actual, const QString& referencePath, const TextRegions& texts)
{
    const QString path = referencePath;
    for (const TextRegion& t : texts) {
        if (t.rect.isEmpty() || !actual.rect().contains(t.rect))
            return ::testing::AssertionFailure() << "the text region \"" << t.name.toStdString() << "\" lies outside the " << actual.width()
                                                 << "x" << actual.height() << " picture";
    }
    const char* rewrite = std::getenv("JM_REWRITE_REFERENCES");
    if (rewrite && *rewrite && std::string(rewrite) != "0") {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!actual.save(path, "PNG")) return ::testing::AssertionFailure() << "cannot write the reference " << path.toStdString();
        std::fprintf(stderr, "reference rewritten: %s\n", path.toUtf8().constData());
        return ::testing::AssertionSuccess();
    }
    const char* artifacts = std::getenv("JM_TEST_ARTIFACTS");
    const QString outDir = QDir(QString::fromUtf8(artifacts && *artifacts ? artifacts : JM_TEST_ARTIFACTS_DEFAULT)).absolutePath();
    const QString base = QFileInfo(path).completeBaseName();
    QImage reference(path);
    QImage diff;
    qsizetype differences = 0;
    const bool layout = !reference.isNull() && imagesMatch(actual, reference, &differences, &diff);
    std::vector<std::pair<const TextRegion*, qsizetype>> textFailures;
    if (layout) {
        for (const TextRegion& t : texts) {
            qsizetype off = 0;
            if (!regionMatches(actual, reference, t.rect, &off)) textFailures.emplace_back(&t, off);
        }
        if (textFailures.empty()) return ::testing::AssertionSuccess();
    }
    QDir().mkpath(outDir);
    const QString actualPath = outDir + QLatin1Char('/') + base + QStringLiteral(".actual.png");
    (void)actual.save(actualPath, "PNG");  // the failure below names it; a failed save shows as a missing file
    auto failure = ::testing::AssertionFailure();
    if (reference.isNull()) {
        failure << "no reference image " << path.toStdString() << "; the actual picture is " << actualPath.toStdString()
                << " (look at it, then JM_REWRITE_REFERENCES=1 writes it as the reference)";
        return failure;
    }
    if (actual.size() != reference.size()) {
        failure << "size " << actual.width() << "x" << actual.height() << " differs from the reference's " << reference.width() << "x"
                << reference.height() << " (" << path.toStdString() << "); actual: " << actualPath.toStdString();
        return failure;
    }
    const QString diffPath = outDir + QLatin1Char('/') + base + QStringLiteral(".diff.png");
    (void)diff.save(diffPath, "PNG");
    if (!layout) {
        failure << differences << " of " << (static_cast<qsizetype>(actual.width()) * actual.height())
                << " pixels differ by more than 16 from " << path.toStdString() << "; actual: " << actualPath.toStdString()
                << ", differences: " << diffPath.toStdString();
        return failure;
    }
    failure << "the layout matches " << path.toStdString() << " (" << differences << " pixels off), but text differs:";
    for (const auto& [t, off] : textFailures) {
        QString file = t->name;
        for (QChar& c : file)
            if (!c.isLetterOrNumber()) c = QLatin1Char('-');
        const QString crop = outDir + QLatin1Char('/') + base + QLatin1Char('.') + file;
        (void)actual.copy(t->rect).save(crop + QStringLiteral(".actual.png"), "PNG");  // named below; a failed save shows as a missing file
        (void)reference.copy(t->rect).save(crop + QStringLiteral(".reference.png"), "PNG");
        failure << " \"" << t->name.toStdString() << "\" (" << t->rect.x() << "," << t->rect.y() << " " << t->rect.width() << "x"
                << t->rect.height() << "): " << off << " pixels off, crops " << crop.toStdString() << ".{actual,reference}.png;";
    }
    failure << " actual: " << actualPath.toStdString() << ", differences: " << diffPath.toStdString();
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
