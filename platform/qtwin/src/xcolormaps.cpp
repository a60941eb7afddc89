// On an X server, Qt gives every window it creates a colormap of its own. Nothing installs those
// colormaps where no window manager runs (Xvfb), and tools that read the screen through each
// window's colormap, as xwd does for the root window, then draw a window that overlaps another
// window of the program (a drop-down list, a dialog, a popup over the main window) as a black
// rectangle, though the server shows it. A window of the screen's own visual is given the screen's
// default colormap instead, as X programs commonly use: the pixels are the same on a TrueColor
// screen, and every reader of the screen sees what the server shows. Every Qt program of the
// system links this library, so the filter is installed when its application object is made.
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#endif

namespace {

#if QT_CONFIG(xcb)
void useDefaultColormap(QWindow* window)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    const xcb_window_t id = xcb_window_t(window->winId());
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr);
    if (!attributes) return;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem; xcb_screen_next(&it)) {
        if (it.data->root_visual != attributes->visual) continue;
        const std::uint32_t colormap = it.data->default_colormap;
        if (attributes->colormap != colormap) {
            xcb_change_window_attributes(connection, id, XCB_CW_COLORMAP, &colormap);
            xcb_flush(connection);
        }
        break;
    }
    std::free(attributes);
}
#endif

class ColormapFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
#if QT_CONFIG(xcb)
        if (event->type() == QEvent::PlatformSurface && watched->isWindowType() &&
            static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated &&
            QGuiApplication::platformName() == QLatin1String("xcb"))
            useDefaultColormap(static_cast<QWindow*>(watched));
#else
        (void)watched;
        (void)event;
#endif
        return false;
    }
};

void installColormapFilter()
{
    QCoreApplication* app = QCoreApplication::instance();
    app->installEventFilter(new ColormapFilter(app));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installColormapFilter)
