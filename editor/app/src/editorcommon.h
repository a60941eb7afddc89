// What the editor's main window shares with the pages, areas and files it holds: the editor
// fonts, the custom events (the driver notification with its own copy of the unit ids), the names
// of the settings store and one unit of the unit list.
#pragma once

#include <QEvent>
#include <QFont>
#include <QtGlobal>

#include <vector>

class IZuDevice;
class QWidget;

namespace htEditor {

// The custom events of the main window.
inline constexpr QEvent::Type kEventDriverNotification = static_cast<QEvent::Type>(QEvent::User + 0);  // 1000
inline constexpr QEvent::Type kEventAccessOwned = static_cast<QEvent::Type>(QEvent::User + 3);         // 1003
inline constexpr QEvent::Type kEventAccessRequested = static_cast<QEvent::Type>(QEvent::User + 4);     // 1004
inline constexpr QEvent::Type kEventStartWithoutAccess = static_cast<QEvent::Type>(QEvent::User + 8);  // 1008
inline constexpr QEvent::Type kEventDeviceListChanged = static_cast<QEvent::Type>(QEvent::User + 9);   // 1009

// A driver notification with its own copy of the unit ids (event 1000).
class CustomEvent : public QEvent {
public:
    CustomEvent(quint32 flags, const quint64* ids, quint32 count, quint32 value, quint32 extra);

    quint32 flags() const { return flags_; }
    const quint64* ids() const { return ids_.empty() ? nullptr : ids_.data(); }
    quint32 count() const { return static_cast<quint32>(ids_.size()); }
    quint32 value() const { return value_; }
    quint32 extra() const { return extra_; }

private:
    quint32 flags_;
    std::vector<quint64> ids_;
    quint32 value_;
    quint32 extra_;
};

// The editor fonts, made with the main window (makeEditorFonts).
struct EditorFonts {
    QFont boldSmall;     // "Jemora KRT7 Bold", 7
    QFont regularSmall;  // "Jemora KRT7 Regular", 7
    QFont expanded;      // "Jemora KRT8 Expanded", 8: unit buttons, about page, setup pages
    QFont regular;       // "Jemora KRT8 Regluar", 8
    QFont boldLarge;     // "Jemora KRT10 Bold", 10
};
const EditorFonts& editorFonts();
// Makes the five fonts at their pixel sizes for widget's screen.
void makeEditorFonts(QWidget* widget);

// The registry store of the editor's settings: HKCU "Software\Jemora\ZE Zoruro".
inline constexpr const char* kSettingsOrganisation = "Jemora";
inline constexpr const char* kSettingsApplication = "ZE Zoruro";
inline constexpr const char* kWindowTitle = "ZE Zoruro";

// One unit of the driver's list.
struct UnitEntry {
    QWidget* widget = nullptr;      // a child of the main window; null without plug-in
    IZuDevice* instance = nullptr;  // the plug-in's instance for the unit (deleted after the widget); null without plug-in
    quint64 deviceId = 0;
};

}  // namespace htEditor
