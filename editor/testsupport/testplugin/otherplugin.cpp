// A Qt plug-in of another interface, which the editor's plug-in loader must skip.
#include <QObject>
#include <QtPlugin>

namespace {

class OtherInterface {
public:
    virtual ~OtherInterface() {}
    virtual int modelId() = 0;
};

}  // namespace

Q_DECLARE_INTERFACE(OtherInterface, "IZuEffect/1.0")

namespace {

class OtherPlugin : public QObject, public OtherInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "IZuEffect/1.0")
    Q_INTERFACES(OtherInterface)
public:
    int modelId() override { return 2; }
};

}  // namespace

#include "otherplugin.moc"
