// An effect-editor plug-in for the effect window's tests, built as several libraries from this one
// source: effect type FX_TYPE, editor FX_WIDTH x FX_HEIGHT, label FX_LABEL; type 1 has a mono and
// a stereo class id (those of the channel strip's insert processors), the others one id.
//
// The editor paints a labelled panel (label, type, channel slot, form, value) and records on
// itself, as dynamic properties: "calls" (every IZuEffect call after createEditor: "setParmBank",
// "setChannel(<slot>)", "setStereoMode(<0|1>)", "setState", "getState"), "value" (int, the state
// the component stores), and obeys "getStateResult" / "setStateResult" (int tresult answered
// instead of doing the work).
//
// The state component's state: "FAKE", int32 effect type, int32 value (12 bytes, little-endian);
// setState refuses a short read, another magic or another type.
#include <QPainter>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <QtPlugin>

#include <cstring>

#include "mixer/izueffect.h"
#include "quellmark/testing/memorystream.h"

namespace {

using namespace Quellmark;

void record(QObject* target, const QString& entry)
{
    if (!target) return;
    QStringList list = target->property("calls").toStringList();
    list << entry;
    target->setProperty("calls", list);
}

class FakeEditor : public QWidget {
public:
    explicit FakeEditor(QWidget* parent) : QWidget(parent)
    {
        resize(FX_WIDTH, FX_HEIGHT);
        setProperty("label", QStringLiteral(FX_LABEL));
        setProperty("calls", QStringList());
        setProperty("value", 0);
        setProperty("slot", -1);
        setProperty("stereo", false);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), FX_TYPE == 1 ? QColor(36, 64, 52) : QColor(30, 52, 74));
        p.setPen(QColor(220, 220, 220));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        p.drawText(rect(), Qt::AlignCenter,
                   QStringLiteral("%1\ntype %2, slot %3, %4\nvalue %5")
                       .arg(QStringLiteral(FX_LABEL))
                       .arg(FX_TYPE)
                       .arg(property("slot").toInt())
                       .arg(property("stereo").toBool() ? QStringLiteral("stereo") : QStringLiteral("mono"))
                       .arg(property("value").toInt()));
    }
};

class FakeComponent : public Quellmark::testing::ComponentStub {
public:
    tresult getState(IBStream* stream) override
    {
        if (!editor) return kResultFalse;
        record(editor, QStringLiteral("getState"));
        if (editor->property("getStateResult").isValid()) return editor->property("getStateResult").toInt();
        unsigned char bytes[12] = {'F', 'A', 'K', 'E'};
        put(bytes + 4, FX_TYPE);
        put(bytes + 8, editor->property("value").toInt());
        int32 written = 0;
        return stream->write(bytes, 12, &written) == kResultOk && written == 12 ? kResultOk : kResultFalse;
    }
    tresult setState(IBStream* stream) override
    {
        if (!editor) return kResultFalse;
        record(editor, QStringLiteral("setState"));
        if (editor->property("setStateResult").isValid()) return editor->property("setStateResult").toInt();
        unsigned char bytes[12] = {};
        int32 read = 0;
        if (stream->read(bytes, 12, &read) != kResultOk || read != 12) return kResultFalse;
        if (std::memcmp(bytes, "FAKE", 4) != 0 || get(bytes + 4) != FX_TYPE) return kResultFalse;
        editor->setProperty("value", get(bytes + 8));
        editor->update();
        return kResultOk;
    }

    QPointer<QWidget> editor;

private:
    static void put(unsigned char* at, int32 v)
    {
        for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(static_cast<uint32>(v) >> (8 * i));
    }
    static int32 get(const unsigned char* at)
    {
        return static_cast<int32>(at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32>(at[3]) << 24);
    }
};

class FakeEffect : public QObject, public IZuEffect {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "IZuEffect/1.0")
    Q_INTERFACES(IZuEffect)
public:
    QWidget* createEditor(QWidget* parent) override
    {
        editor_ = new FakeEditor(parent);
        component_.editor = editor_;
        stereo_ = false;
        return editor_;
    }
    void setParmBank(IZuParmBank*) override
    {
        if (editor_) record(editor_, QStringLiteral("setParmBank"));
    }
    void setChannel(int slot) override
    {
        if (!editor_) return;
        record(editor_, QStringLiteral("setChannel(%1)").arg(slot));
        editor_->setProperty("slot", slot);
        editor_->update();
    }
    int effectType() override { return FX_TYPE; }
    QSize editorSize() override { return QSize(FX_WIDTH, FX_HEIGHT); }
    void setStereoMode(int stereo) override
    {
        if (!editor_ || FX_TYPE != 1) return;
        record(editor_, QStringLiteral("setStereoMode(%1)").arg(stereo));
        stereo_ = stereo != 0;
        editor_->setProperty("stereo", stereo_);
        editor_->update();
    }
    Vst::IComponent* stateComponent() override { return editor_ ? &component_ : nullptr; }
    FUID classId() override { return stereo_ ? stereoId() : monoId(); }
    void collectClassIds(QList<FUID>& ids) override
    {
        ids.append(monoId());
        if (FX_TYPE == 1) ids.append(stereoId());
    }

    static FUID monoId()
    {
        if (FX_TYPE == 1) return FUID(0x1BD7039C, 0x4D66439B, 0x8CC54127, 0xF9FE0D22);  // the mono strip
        return FUID(0x51C9B199, 0x8DDF46AB, 0x888131AF, 0xF8B018A2 + FX_TYPE);          // a reverb, by type
    }
    static FUID stereoId() { return FUID(0x9CA7A917, 0x709C45EF, 0x96D73635, 0x6FBD0A0E); }

private:
    QPointer<FakeEditor> editor_;
    FakeComponent component_;
    bool stereo_ = false;
};

}  // namespace

#include "fakeeffect.moc"
