// A device-editor plug-in for the editor's tests (and the mixer editor's): built as several
// libraries from this one source, for model number TEST_MODEL, named TEST_NAME.
//
// The root object's dynamic properties set what the next unit widget is like: "widgetSize" (QSize,
// default 800 x 460). Each unit widget records on itself, as dynamic properties:
//   "calls"          every IZuDevice call of its instance, in order ("connectDevice", ...)
//   "notifications"  every ISystemObserver::notify: "0x<flags> [<ids>] <count> <value> <extra>"
//   "deviceId"       its unit's id; "model" the model number
//   "restored"       the "State" text its instance read from the settings file
// and obeys "refuseClose" (bool): its close event is ignored; its instance writes the "state" text
// into the settings file. Its slot postDeviceListChanged()
// posts event 1009 to its parent, as a plug-in does when its unit list changed.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtPlugin>

#include "zuplugin/interfaces.h"

namespace {

class UnitWidget;

void record(QObject* target, const char* property, const QString& entry)
{
    if (!target) return;
    QStringList list = target->property(property).toStringList();
    list << entry;
    target->setProperty(property, list);
}

class Observer : public ISystemObserver {
public:
    explicit Observer(QObject* owner) : owner_(owner) {}
    void notify(quint8 flags, const quint64* deviceIds, quint32 count, quint32 value, quint32 extra) override
    {
        QStringList ids;
        for (quint32 i = 0; deviceIds && i < count; ++i) ids << QString::number(deviceIds[i], 16);
        record(owner_, "notifications",
               QStringLiteral("0x%1 [%2] %3 %4 %5")
                   .arg(flags, 2, 16, QLatin1Char('0'))
                   .arg(ids.join(QLatin1Char(' ')))
                   .arg(count)
                   .arg(value)
                   .arg(extra));
    }

private:
    QObject* owner_;
};

class UnitWidget : public QWidget {
    Q_OBJECT
public:
    UnitWidget(QWidget* parent, quint64 deviceId, int model, const QSize& size, IZuSystem* system)
        : QWidget(parent), observer_(this), system_(system), model_(model)
    {
        setProperty("deviceId", deviceId);
        setProperty("model", model);
        setProperty("calls", QStringList());
        setProperty("notifications", QStringList());
        resize(size);
        move(0, 0);
        if (system_) system_->addObserver(&observer_);
    }
    ~UnitWidget() override
    {
        if (system_) system_->removeObserver(&observer_);
    }

public slots:
    void postDeviceListChanged()
    {
        if (parentWidget()) QCoreApplication::postEvent(parentWidget(), new QEvent(static_cast<QEvent::Type>(QEvent::User + 9)));
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (property("refuseClose").toBool()) event->ignore();
        else event->accept();
    }
    void paintEvent(QPaintEvent*) override
    {
        // The unit's area right of the editor's left column.
        QPainter p(this);
        const QRect area(65, 26, width() - 66, height() - 27);
        p.fillRect(area, model_ == 2 ? QColor(46, 60, 74) : QColor(70, 56, 40));
        p.setPen(QColor(200, 200, 200));
        p.drawRect(area.adjusted(10, 10, -11, -11));
        p.drawText(
            area, Qt::AlignCenter,
            QStringLiteral("test unit, model %1\nid %2").arg(model_).arg(property("deviceId").toULongLong(), 16, 16, QLatin1Char('0')));
    }

private:
    Observer observer_;
    IZuSystem* system_;
    int model_;
};

// The unit's page on the editor's setup page: a framed band with the model.
class SetupPage : public QWidget {
public:
    SetupPage(QWidget* parent, int model) : QWidget(parent), model_(model) { resize(300, 60); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), model_ == 2 ? QColor(46, 60, 74) : QColor(70, 56, 40));
        p.setPen(QColor(200, 200, 200));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("test unit setup, model %1").arg(model_));
    }

private:
    int model_;
};

// A per-unit instance, a child of the root object.
class UnitInstance : public QObject, public IZuDevice {
    Q_OBJECT
    Q_INTERFACES(IZuDevice)
public:
    UnitInstance(QObject* root, int model) : QObject(root), model_(model) {}

    void attach(UnitWidget* widget) { widget_ = widget; }

    QWidget* createDeviceWidget(QWidget*, quint64, IZuMainWindow*, IZuSystem*, IZuDevice** instance) override
    {
        if (instance) *instance = nullptr;
        return nullptr;
    }
    int modelId() override { return model_; }
    QWidget* createSetupWidget(QWidget* parent, quint64, IZuSystem* system) override
    {
        note(QStringLiteral("createSetupWidget"));
        auto* page = new SetupPage(parent, model_);
        page->setProperty("system", QVariant::fromValue(reinterpret_cast<quintptr>(system)));  // the system it was given
        return page;
    }
    bool openManual() override { return note(QStringLiteral("openManual")); }
    QImage deviceImage() override
    {
        note(QStringLiteral("deviceImage"));
        return picture(model_);
    }
    // The unit's settings: one "State" element with the widget's "state" text; what was read
    // goes to its "restored" property.
    bool readSettings(QXmlStreamReader& reader) override
    {
        note(QStringLiteral("readSettings"));
        if (!widget_) return false;
        while (reader.readNextStartElement()) {
            if (reader.name() == QStringLiteral("State")) widget_->setProperty("restored", reader.readElementText());
            else reader.skipCurrentElement();
        }
        return !reader.hasError();
    }
    bool writeSettings(QXmlStreamWriter& writer) override
    {
        note(QStringLiteral("writeSettings"));
        if (!widget_) return false;
        writer.writeTextElement(QStringLiteral("State"), widget_->property("state").toString());
        return true;
    }
    bool acceptsDrag(QDragEnterEvent*) override { return note(QStringLiteral("acceptsDrag")); }
    bool dropFile(QDropEvent*) override { return note(QStringLiteral("dropFile")); }
    bool connectDevice() override { return note(QStringLiteral("connectDevice")); }
    bool disconnectDevice() override { return note(QStringLiteral("disconnectDevice")); }

    // The selector picture: 63 x 30 per state, normal above pressed; a second column disabled.
    static QImage picture(int model)
    {
        QImage image(126, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        const QColor face = model == 2 ? QColor(60, 90, 120) : QColor(120, 90, 50);
        for (int column = 0; column < 2; ++column) {
            for (int row = 0; row < 2; ++row) {
                const QRect cell(column * 63, row * 30, 63, 30);
                QColor c = row ? face.lighter(150) : face;
                if (column) c = QColor(70, 70, 70);
                p.fillRect(cell.adjusted(2, 2, -2, -2), c);
                p.setPen(row ? QColor(255, 255, 255) : QColor(30, 30, 30));
                p.drawRect(cell.adjusted(2, 2, -3, -3));
                p.fillRect(QRect(cell.left() + 8, cell.top() + 5, 47, 6), QColor(20, 20, 20));  // the front panel
            }
        }
        return image;
    }

private:
    bool note(const QString& call)
    {
        record(widget_, "calls", call);
        return widget_ != nullptr;
    }

    int model_;
    QPointer<UnitWidget> widget_;
};

class TestDevicePlugin : public QObject, public IZuDevice {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "IZuDevice/1.0")
    Q_INTERFACES(IZuDevice)
public:
    TestDevicePlugin() { setProperty("pluginName", QStringLiteral(TEST_NAME)); }

    QWidget* createDeviceWidget(QWidget* parent, quint64 deviceId, IZuMainWindow*, IZuSystem* system, IZuDevice** instance) override
    {
        auto* unit = new UnitInstance(this, TEST_MODEL);
        if (instance) *instance = unit;
        const QSize size = property("widgetSize").isValid() ? property("widgetSize").toSize() : QSize(800, 460);
        auto* widget = new UnitWidget(parent, deviceId, TEST_MODEL, size, system);
        widget->setProperty("pluginName", QStringLiteral(TEST_NAME));
        unit->attach(widget);
        return widget;
    }
    int modelId() override { return TEST_MODEL; }
    QWidget* createSetupWidget(QWidget*, quint64, IZuSystem*) override { return nullptr; }
    bool openManual() override { return false; }
    QImage deviceImage() override { return UnitInstance::picture(TEST_MODEL); }
    bool readSettings(QXmlStreamReader&) override { return true; }
    bool writeSettings(QXmlStreamWriter&) override { return true; }
    bool acceptsDrag(QDragEnterEvent*) override { return false; }
    bool dropFile(QDropEvent*) override { return false; }
    bool connectDevice() override { return false; }
    bool disconnectDevice() override { return false; }
};

}  // namespace

#include "testplugin.moc"
