// The plug-in object in both builds (RHODSP for the HT470DS, RHO for the HT470R), linked into the
// test: the plug-in instance answers every unit operation false and touches nothing; each
// createDeviceWidget makes a per-unit object with its own mixer widget and bank; the per-unit
// object's calls reach its widget while it lives; dragged scene files; the names it answers.
#include <QBuffer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "mixer/setuppage.h"
#include "rhodsp.h"
#include "zudevwidget_fixture.h"

namespace {

using namespace mixer::testing;
using Plugin = RHO_PLUGIN_CLASS;

// The same tests run against both builds. MIXER_HT470R is used as a value in these conditionals,
// so it has to be defined in both of them; with 0 the expected model is 2 and the class name
// RHODSP, and RHO then becomes the name that the object must refuse.
constexpr int kModel = MIXER_HT470R ? 1 : 2;
constexpr const char* kClassName = MIXER_HT470R ? "RHO" : "RHODSP";
constexpr const char* kOtherClassName = MIXER_HT470R ? "RHODSP" : "RHO";

// The editor's side of a few units, each widget's bank a recording memory of its own.
class PluginObject : public ::testing::Test {
protected:
    PluginObject()
    {
        EffectWindow::setApplicationFolder(fxFolder.path());
        // The seam has to be in place before the first createDeviceWidget, because a widget made
        // earlier would not get a recording bank. The lambda captures this fixture, so the
        // destructor must take it out again.
        mixer::zuDevSeams().createBank = [this]() -> IZuParmBank* {
            auto* bank = new RecordingParmBank;  // one reference, for the caller
            // The list keeps the pointer without a reference of its own, in order of creation. A
            // test may index it by the order of its createDeviceWidget calls, but may dereference
            // an entry only while the widget that holds the bank exists.
            banks.push_back(bank);
            return bank;
        };
        listUnits(system, {{kWidgetUnit, "HT470DS"}, {kSecondUnit, "HT470R"}});
        // With this attribute show() makes the parent and its children visible as far as Qt is
        // concerned, yet nothing appears on the screen.
        parent.setAttribute(Qt::WA_DontShowOnScreen, true);
        parent.show();
    }
    ~PluginObject() override
    {
        // Members are destroyed in reverse order, so root and banks would go before parent and the
        // widgets it still owns. Deleting those widgets here, while every member and the seam
        // still exist, avoids that. findChildren returns a list of its own, which the deletions do
        // not disturb.
        for (QWidget* w : parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
        processEvents();
        mixer::zuDevSeams() = mixer::ZuDevSeams{};
    }
    // Makes one unit by way of the plug-in instance. The widget belongs to parent, but the
    // returned object has no parent and the test must delete it. The result stays null if
    // createDeviceWidget does not fill it in.
    IZuDevice* unitOf(QWidget** widget, quint64 unit = kWidgetUnit)
    {
        IZuDevice* instance = nullptr;
        *widget = root.createDeviceWidget(&parent, unit, &mainWindow, &system, &instance);
        processEvents();
        return instance;
    }
    // IZuDevice and QObject are separate bases of the plug-in class, so the way from one to the
    // other is a dynamic_cast across the object; only then can a static_cast go down to Plugin.
    // Null stays null.
    static Plugin* object(IZuDevice* device) { return device ? static_cast<Plugin*>(dynamic_cast<QObject*>(device)) : nullptr; }

    EditorSettings settings;
    QTemporaryDir fxFolder;
    ScriptedSystem system;
    ScriptedMainWindow mainWindow;
    QWidget parent;
    std::vector<RecordingParmBank*> banks;
    Plugin root;
};

// A drag of one file over the unit's area; accepted starts false.
struct Drag {
    explicit Drag(const QString& path)
        : data(fileDrag(path)), event(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {})
    {
        // Both values start as a refusal. A handler that leaves the event alone is therefore seen
        // as refusing, and an acceptance shows as a change; proposedAction() is not affected.
        event.setDropAction(Qt::IgnoreAction);
        event.setAccepted(false);
    }
    // Declared before event, because members are initialised in this order and the event takes the
    // raw pointer. The event does not own the data, which is also destroyed after it.
    std::unique_ptr<QMimeData> data;
    QDragEnterEvent event;
};

TEST_F(PluginObject, TheInstanceAnswersEveryUnitOperationFalseAndTouchesNothing)
{
    qtwin::testing::ModalWatcher watcher;
    QTemporaryDir dir;
    // The file exists and has the scene suffix, so the refusals below come from the instance and
    // not from the file. A unit's own object accepts such a file in the drag test further down.
    const QString scene = dir.filePath(QStringLiteral("a.hte"));
    QFile file(scene);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    EXPECT_EQ(root.creator(), nullptr);
    EXPECT_EQ(root.modelId(), kModel);
    EXPECT_EQ(root.createSetupWidget(&parent, kWidgetUnit, &system), nullptr);
    EXPECT_FALSE(root.openManual());
    Drag drag(scene);
    EXPECT_FALSE(root.acceptsDrag(&drag.event));
    EXPECT_FALSE(drag.event.isAccepted());
    EXPECT_EQ(drag.event.dropAction(), Qt::IgnoreAction);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, drag.data.get(), Qt::LeftButton, {});
    EXPECT_FALSE(root.dropFile(&drop));
    EXPECT_FALSE(root.connectDevice());
    EXPECT_FALSE(root.disconnectDevice());
    // The settings operations answer true and neither read nor write.
    QXmlStreamReader reader(QByteArrayLiteral("<Dev><Mixer a=\"1\"/></Dev>"));
    ASSERT_TRUE(reader.readNextStartElement());
    // The reader stands on the Dev start element. An unchanged offset afterwards shows that
    // readSettings consumed nothing of the element.
    const qint64 at = reader.characterOffset();
    EXPECT_TRUE(root.readSettings(reader));
    EXPECT_EQ(reader.characterOffset(), at);
    QByteArray written;
    QXmlStreamWriter writer(&written);
    EXPECT_TRUE(root.writeSettings(writer));
    EXPECT_TRUE(written.isEmpty());

    // The side effects are checked last, after all the calls: no modal window was recorded, no
    // bank was made and parent got no child widget.
    EXPECT_TRUE(watcher.records().empty());
    EXPECT_TRUE(banks.empty());
    EXPECT_TRUE(parent.findChildren<QWidget*>().isEmpty());
}

TEST_F(PluginObject, AnswersItsNamesAndTheDeviceInterface)
{
    QWidget* widget = nullptr;
    IZuDevice* unit = unitOf(&widget);
    ASSERT_NE(unit, nullptr);
    for (Plugin* p : {&root, object(unit)}) {
        SCOPED_TRACE(p == &root ? "instance" : "unit");
        EXPECT_EQ(p->qt_metacast(kClassName), static_cast<void*>(p));
        // qt_metacast returns a void pointer, so the expected value is first cast to the IZuDevice
        // base. That base can lie at another address than the object itself, and comparing with p
        // directly could then fail.
        EXPECT_EQ(p->qt_metacast("IZuDevice"), static_cast<void*>(static_cast<IZuDevice*>(p)));
        EXPECT_EQ(p->qt_metacast("IZuDevice/1.0"), static_cast<void*>(static_cast<IZuDevice*>(p)));
        EXPECT_EQ(p->qt_metacast("QObject"), static_cast<void*>(p));
        EXPECT_EQ(p->qt_metacast(kOtherClassName), nullptr);
        EXPECT_EQ(p->qt_metacast("ISystemObserver/1.0"), nullptr);
        // For an interface, qobject_cast asks qt_metacast with the declared interface id, so this
        // covers the path by which a Qt plug-in host gets the interface.
        EXPECT_EQ(qobject_cast<IZuDevice*>(p), static_cast<IZuDevice*>(p));
        EXPECT_EQ(p->modelId(), kModel);
        EXPECT_EQ(p->parent(), nullptr);
        // The selector's picture: normal above pressed, a second column disabled.
        const QImage image = p->deviceImage();
        // Two columns and two rows share the image, which makes each single picture 63 by 30
        // pixels.
        EXPECT_EQ(image.size(), QSize(126, 60));
    }
    // QImage compares by content. Two null images would be equal as well, but the size check above
    // has already ruled that out.
    EXPECT_EQ(QImage(MIXER_HT470R ? QStringLiteral(":/images/rho_nsw_470r.png") : QStringLiteral(":/images/rho_nsw_470ds.png")),
              root.deviceImage());
    delete widget;
    delete unit;
}

TEST_F(PluginObject, EachUnitGetsItsOwnObjectWidgetAndBank)
{
    QWidget *first = nullptr, *second = nullptr;
    IZuDevice* a = unitOf(&first);
    IZuDevice* b = unitOf(&second, kSecondUnit);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(object(a), &root);
    ASSERT_EQ(banks.size(), 2u);
    // Counts along with the pairs, since banks is filled in the order in which the widgets were
    // made: entry 0 belongs to first and entry 1 to second.
    int i = 0;
    for (auto [unit, widget] : {std::pair{a, first}, std::pair{b, second}}) {
        SCOPED_TRACE(i);
        Plugin* p = object(unit);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->creator(), &root);
        auto* mixerWidget = qobject_cast<ZuDevWidget*>(widget);
        ASSERT_NE(mixerWidget, nullptr);
        EXPECT_EQ(mixerWidget->parentWidget(), &parent);
        EXPECT_EQ(p->widget(), mixerWidget);
        EXPECT_EQ(p->bank(), static_cast<IZuParmBank*>(banks[static_cast<size_t>(i)]));
        EXPECT_EQ(mixerWidget->bank(), p->bank());
        EXPECT_EQ(mixerWidget->unitId(), i == 0 ? kWidgetUnit : kSecondUnit);
        // The setup page is asked of the unit's object.
        std::unique_ptr<QWidget> page(p->createSetupWidget(nullptr, mixerWidget->unitId(), &system));
        EXPECT_NE(qobject_cast<DeviceSetupWidget*>(page.get()), nullptr);
        page.reset();
        processEvents();
        ++i;
    }
    // On a per-unit object createDeviceWidget makes that unit's widget and leaves *instance alone.
    IZuDevice* untouched = a;
    // The object now refers to the new widget in place of first, though first still exists under
    // parent. It holds only the widget made last.
    QWidget* again = a->createDeviceWidget(&parent, kWidgetUnit, &mainWindow, &system, &untouched);
    EXPECT_EQ(untouched, a);
    EXPECT_EQ(object(a)->widget(), qobject_cast<ZuDevWidget*>(again));
    delete again;
    processEvents();
    // Deleting that widget leaves the object with none; it does not go back to first.
    EXPECT_EQ(object(a)->widget(), nullptr);
    delete first;

    // The widget gone: the object holds no widget and no bank, and answers false.
    delete second;
    processEvents();
    Plugin* p = object(b);
    EXPECT_EQ(p->widget(), nullptr);
    EXPECT_EQ(p->bank(), nullptr);
    EXPECT_FALSE(p->connectDevice());
    EXPECT_EQ(p->createSetupWidget(&parent, kSecondUnit, &system), nullptr);
    delete b;
    delete a;
}

TEST_F(PluginObject, TheSetupPageNeedsTheMixerWidget)
{
    // A unit's object built directly, without createDeviceWidget. It has a creator but no widget,
    // and asking it for a page or the manual must not make a bank on the way.
    Plugin unit(&root);
    EXPECT_EQ(unit.creator(), &root);
    EXPECT_EQ(unit.createSetupWidget(&parent, kWidgetUnit, &system), nullptr);
    EXPECT_FALSE(unit.openManual());
    EXPECT_TRUE(banks.empty());
}

TEST_F(PluginObject, AnObjectDeletedBeforeItsWidgetLeavesTheWidgetWorking)
{
    QWidget* widget = nullptr;
    IZuDevice* unit = unitOf(&widget);
    ASSERT_NE(unit, nullptr);
    delete unit;
    auto* mixerWidget = qobject_cast<ZuDevWidget*>(widget);
    ASSERT_NE(mixerWidget, nullptr);
    // The widget was made through the object but does not depend on it, so it still connects after
    // the object is gone.
    EXPECT_TRUE(mixerWidget->connectDevice());
    delete widget;  // writes no bank pointer into the object that went
    processEvents();
}

TEST_F(PluginObject, TheUnitsCallsReachItsMixerWidget)
{
    settings.setOffline(false);
    QWidget* widget = nullptr;
    IZuDevice* unit = unitOf(&widget);
    ASSERT_NE(unit, nullptr);
    auto* mixerWidget = qobject_cast<ZuDevWidget*>(widget);
    // The mask is the visible sign that a call on the object arrived at the widget: present before
    // connecting, gone while connected and back after disconnecting.
    ASSERT_NE(mixerWidget->disabledMask(), nullptr);
    EXPECT_TRUE(unit->connectDevice());
    processEvents();
    EXPECT_EQ(mixerWidget->disabledMask(), nullptr);
    EXPECT_TRUE(banks[0]->IsConnected() == S_OK);

    QByteArray xml;
    {
        QXmlStreamWriter writer(&xml);
        // The caller opens and closes the element, and writeSettings writes inside it. Reading
        // mirrors this: the reader is moved onto the start element before readSettings gets it.
        writer.writeStartElement(QStringLiteral("Dev"));
        EXPECT_TRUE(unit->writeSettings(writer));
        writer.writeEndElement();
    }
    // An empty Dev element takes 11 bytes with both tags and 6 in the short form, so a longer text
    // means that the widget wrote something.
    EXPECT_TRUE(xml.size() > QByteArrayLiteral("<Dev></Dev>").size()) << xml.constData();
    QXmlStreamReader reader(xml);
    ASSERT_TRUE(reader.readNextStartElement());
    EXPECT_TRUE(unit->readSettings(reader));
    EXPECT_FALSE(reader.hasError());

    EXPECT_TRUE(unit->disconnectDevice());
    processEvents();
    EXPECT_NE(mixerWidget->disabledMask(), nullptr);
    delete widget;
    delete unit;
}

TEST_F(PluginObject, ADraggedFileIsTakenOnlyWhenItIsAnExistingSceneFile)
{
    QTemporaryDir dir;
    // The files are empty, so acceptance rests on name and existence and not on content. The
    // suffix counts in either case, but only at the end of the name.
    for (const char* name : {"upper.HTE", "a.hte.txt", "lower.hte"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QWidget* widget = nullptr;
    IZuDevice* unit = unitOf(&widget);
    ASSERT_NE(unit, nullptr);
    const struct {
        const char* file;
        bool accepted;
    } cases[] = {{"upper.HTE", true}, {"lower.hte", true}, {"a.hte.txt", false}, {"missing.hte", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Drag drag(dir.filePath(QString::fromLatin1(c.file)));
        EXPECT_EQ(unit->acceptsDrag(&drag.event), c.accepted);
        EXPECT_EQ(drag.event.isAccepted(), c.accepted);
        // An accepted drag takes the action proposed by its source; a refused one keeps the ignore
        // action set in Drag.
        EXPECT_EQ(drag.event.dropAction(), c.accepted ? drag.event.proposedAction() : Qt::IgnoreAction);
    }
    delete widget;
    delete unit;
}

}  // namespace
