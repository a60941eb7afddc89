/*
 * Finds the device plug-ins on disk, keeps one per model number, and shows the units as a column
 * of picture buttons. The registry fills its map once on construction; later calls go from model
 * number to handle, to the plug-in's root object, to its IZuDevice interface. The column passes
 * button changes on through a button group, which ends in zuDeviceChanged with the unit's id.
 * Selection made by code takes the same path with the column's own signals blocked.
 */
#include "selectdevice.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPluginLoader>

#include "editorcommon.h"

using namespace toolkit;

namespace htEditor {

// ---- DevicePluginRegistry ------------------------------------------------------------------------

DevicePluginRegistry::DevicePluginRegistry(const QString& folder)
{
    QDir dir(folder);
    if (folder.isEmpty()) {
        dir = QDir(QCoreApplication::applicationDirPath());
        (void)dir.cd(QStringLiteral("plugins"));  // without it the program's folder is scanned
    }
    load(dir);
}

DevicePluginRegistry::~DevicePluginRegistry()
{
    for (QObject* handle : handles_) delete handle;
    handles_.clear();
}

void DevicePluginRegistry::load(const QDir& folder)
{
    const QFileInfoList files = folder.entryInfoList(QDir::Files, QDir::Unsorted);
    for (const QFileInfo& file : files) {
        // The loader is local to one pass, but its destructor doesn't unload the library, so the
        // root object outlives it.
        QPluginLoader loader(file.absoluteFilePath());
        // instance() gives null for a file that is no loadable plug-in, so other files in the
        // folder are simply passed over.
        QObject* root = loader.instance();
        auto* device = root ? qobject_cast<IZuDevice*>(root) : nullptr;
        if (!device) continue;
        const int model = device->modelId();
        // Files are listed unsorted, so of two plug-ins for one model in the same folder, the
        // listing order decides which is kept.
        if (handles_.contains(model)) continue;
        // The handle is a child of the root object; rootObject() gets back to the root through
        // parent().
        handles_.insert(model, new QObject(root));
    }
    const QStringList folders = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& sub : folders) load(QDir(folder.path() + QDir::separator() + sub));
}

QObject* DevicePluginRegistry::rootObject(int modelNumber) const
{
    QObject* handle = handles_.value(modelNumber);
    return handle ? handle->parent() : nullptr;
}

QWidget* DevicePluginRegistry::createDeviceWidget(int modelNumber, quint64 deviceId, QWidget* parent, IZuMainWindow* mainWindow,
                                                  IZuSystem* system, IZuDevice** instance)
{
    if (!instance) return nullptr;
    QObject* root = rootObject(modelNumber);
    auto* device = root ? qobject_cast<IZuDevice*>(root) : nullptr;
    if (!device) return nullptr;
    return device->createDeviceWidget(parent, deviceId, mainWindow, system, instance);
}

// ---- DeviceButton --------------------------------------------------------------------------------

DeviceButton::DeviceButton(QWidget* owner, const QRect& rectangle, const QImage& picture, quint64 deviceId, bool twoColumns)
    : ToggleButtonController(owner, rectangle.topLeft(), QString(), twoColumns, false), picture_(picture), deviceId_(deviceId)
{
    rect_ = rectangle;
    setCaptionFont(editorFonts().expanded);
    connect(&blinkTimer_, &qtwin::GuiTimer::timeout, this, &DeviceButton::timeout);
}

DeviceButton::~DeviceButton() = default;

void DeviceButton::setBlinking(bool on)
{
    if (on) {
        blinkTimer_.start(400);
        return;
    }
    // The phase is reset as well, otherwise a blink stopped in its red half would leave the button
    // red.
    blinkTimer_.stop();
    phase_ = false;
    repaint();
}

void DeviceButton::timeout()
{
    phase_ = !phase_;
    repaint();
}

void DeviceButton::paint(QPainter* painter)
{
    const QRect r = geometry();
    const QImage& p = picture_;
    const int half = p.height() / 2;
    // The picture holds the released state in its upper half and the checked or pressed state in
    // its lower half. A picture whose width differs from the button's has a further column for the
    // disabled look, starting at the button's width: for a 63 wide button and a 126x60 picture,
    // disabled and checked reads from (63, 30).
    const int sx = (p.width() != r.width() && !isEnabled() && isVisible()) ? r.width() : 0;
    const int sy = (checked_ || down_) ? half : 0;
    painter->drawImage(r.topLeft(), p, QRect(sx, sy, p.width(), half));
    if (text().isEmpty()) return;
    painter->setFont(captionFont());
    if (phase_) {
        painter->setPen(Qt::red);
        // The fill is half transparent, so the picture stays visible beneath the red.
        painter->fillRect(QRect(r.topLeft(), QSize(p.width(), half)), QColor(255, 0, 0, 127));
    } else {
        painter->setPen(checked_ ? Qt::white : Qt::gray);
    }
    painter->drawText(QRect(r.left(), r.top() + r.height() / 2, r.width(), r.height() / 2), Qt::AlignCenter, text());
}

// ---- SelectDeviceWidget --------------------------------------------------------------------------

SelectDeviceWidget::SelectDeviceWidget(QWidget* parent)
    : AreaWidget(parent), group_(new ButtonGroup), background_(QStringLiteral(":/images/deviceSelect_background.png"))
{
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0xFF111111));
    setPalette(p);
    resize(63, 69);
    connect(group_, &ButtonGroup::buttonChanged, this, &SelectDeviceWidget::buttonChanged);
}

SelectDeviceWidget::~SelectDeviceWidget()
{
    clearControllers(true);
    delete group_;
}

void SelectDeviceWidget::paintBackground(QPainter* painter)
{
    painter->drawImage(0, 0, background_);
}

DeviceButton* SelectDeviceWidget::button(int index) const
{
    return qobject_cast<DeviceButton*>(controller(index));
}

void SelectDeviceWidget::addButton(const QString& name, const QImage& picture, bool checked, quint64 deviceId)
{
    const int n = controllerCount();
    // Buttons are 30 high at a pitch of 35, so their tops lie at 30, 65, 100.
    auto* button = new DeviceButton(this, QRect(0, 30 + 35 * n, width(), 30), picture, deviceId, true);
    button->setText(name);
    connect(button, &ToggleButtonController::toggled, this, &SelectDeviceWidget::toggled_deviceButton);
    group_->addButton(button);
    addController(button);
    // Checked only after the connections and the group are in place; earlier, the change would not
    // reach buttonChanged() and no zuDeviceChanged would follow.
    if (checked) button->setChecked(true);
    // The initial height already has room for the first button; each further one adds 42, giving
    // 69, 111, 153.
    if (controllerCount() > 1) resize(width(), height() + 42);
}

void SelectDeviceWidget::clearButtons()
{
    // Runs from the last index down, so that a removal doesn't shift the indexes still to be
    // visited.
    for (int i = controllerCount() - 1; i >= 0; --i) {
        // Cut off from the group first, so that nothing the button signals while being removed is
        // taken as a change of unit.
        if (auto* b = button(i)) disconnect(b, nullptr, group_, nullptr);
        removeController(i);
    }
    resize(63, 69);
    update();
}

void SelectDeviceWidget::setBlinking(int index, bool on)
{
    if (DeviceButton* b = button(index)) b->setBlinking(on);
}

void SelectDeviceWidget::check(DeviceButton* button)
{
    // Blocks the signals of this widget, not those of the button or the group: the group still
    // follows the change, while zuDeviceChanged and requestIdentify stay silent. The earlier
    // blocking state is put back, so an outer block survives.
    const bool blocked = blockSignals(true);
    button->setChecked(true);
    blockSignals(blocked);
}

void SelectDeviceWidget::selectIndex(int index)
{
    if (DeviceButton* b = button(index)) check(b);
}

// An id without a button leaves the selection as it was.
void SelectDeviceWidget::selectById(quint64 deviceId)
{
    for (int i = 0; i < controllerCount(); ++i) {
        DeviceButton* b = button(i);
        if (b && b->deviceId() == deviceId) {
            check(b);
            return;
        }
    }
}

void SelectDeviceWidget::buttonChanged(ToggleButtonController* button)
{
    if (auto* b = qobject_cast<DeviceButton*>(button)) emit zuDeviceChanged(b->deviceId());
}

void SelectDeviceWidget::toggled_deviceButton(bool checked)
{
    // Only a button going unchecked counts; sender() tells which one, so this works only as a
    // connected slot.
    if (checked) return;
    if (auto* b = qobject_cast<DeviceButton*>(sender())) emit requestIdentify(b->deviceId());
}

}  // namespace htEditor
