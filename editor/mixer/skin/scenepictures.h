// The pictures of the scene functions (the info bar, the store and import dialogs): their push
// buttons in the strips' button look (rows normal and pressed, a second column for the inactive
// look), and the bar's frame, text boxes, dialog panels and the store indicator's nine frames,
// which drawScenePicture draws. skin/generate.cpp writes them with the rest of the skin.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>

#include <array>
#include <functional>
#include <string_view>

#include "pictures.h"

namespace mixer::skin {

// clang-format off
// (the File and Close buttons and the list's pull-down share the effect window's pictures)
inline constexpr std::array kSceneButtons = {
    Picture{"rho_nsw_store.png", 44, 24, Kind::Toggle, 1, 2, "STORE", 0xff9030},
    Picture{"rho_nsw_ok.png", 88, 36, Kind::Toggle, 2, 2, "OK", 0x30ff80},
    Picture{"rho_nsw_cancel.png", 88, 36, Kind::Toggle, 2, 2, "CANCEL", 0xe0e0e0},
    Picture{"rho_nsw_folder.png", 80, 26, Kind::Toggle, 2, 2, "FILE", 0xffd000},
};
// clang-format on

enum class SceneKind : std::uint8_t {
    Frame,      // the light frame behind the scene number (black text) and around the list
    TextBox,    // a light text field (tiles without seams)
    Dialog,     // a dialog's panel with its title
    Indicator,  // the store indicator: frames stacked, lit one step further each
};

struct ScenePicture {
    std::string_view name;
    int width, height;
    SceneKind kind;
    int frames;
    std::string_view text;
    std::uint32_t colour;
};

// clang-format off
inline constexpr std::array kScenePictures = {
    ScenePicture{"rho_box_top.png", 214, 15, SceneKind::Frame, 1, "", 0x777777},
    ScenePicture{"rho_bak_textbox.png", 180, 13, SceneKind::TextBox, 1, "", 0xe8e8e8},
    ScenePicture{"rho_bak2_textbox.png", 189, 16, SceneKind::TextBox, 1, "", 0xdcdcdc},
    ScenePicture{"rho_bak_store.png", 264, 399, SceneKind::Dialog, 1, "STORE SCENE", 0xff9030},
    ScenePicture{"rho_bak_importscene.png", 497, 399, SceneKind::Dialog, 1, "IMPORT SCENE", 0xffd000},
    ScenePicture{"rho_led_store.png", 19, 171, SceneKind::Indicator, 9, "", 0xff9030},
};
// clang-format on

// caption(painter, rectangle, text, colour, largest pixel size) draws a centred caption.
using CaptionFn = std::function<void(QPainter&, const QRectF&, const QString&, const QColor&, int)>;
QImage drawScenePicture(const ScenePicture& pic, const CaptionFn& caption);

}  // namespace mixer::skin
