// The mixer's skin: every picture the strips, sections and selectors load from ":/images/", with
// its size and the way the generator (skin/generate.cpp) draws it. The controls take their sizes
// from the pictures, so the sizes here decide the hit areas: button pictures hold their states in
// rows (and a second column for the inactive look where a control asks for one), knob pictures one
// frame per step, stacked, the fader track two columns (below and above the cap).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace mixer::skin {

enum class Kind : std::uint8_t {
    Panel,        // a strip's or view's background
    Toggle,       // button cells: rows (off, on), columns (active, inactive)
    Icon,         // an outlined picture with a caption
    Legend,       // a small printed caption
    MeterLit,     // level meter, lit segments (two pixels per segment)
    MeterUnlit,   //   and unlit
    FaderTrack,   // two columns: below the cap (lit groove), above it
    FaderCap,     // the fader's cap
    KnobSmall,    // frames of a small knob, stacked; with two columns the second is inactive
    KnobLarge,    // frames of the enlarged popup knob with a band for the value text
    EffectArea,   // the Velora effect area behind Drive and Morph
    Logo,         // the Velora logo
    Box,          // a frame around the effect assignment
    Highlight,    // menu item background: rows (normal, selected)
    Mask,         // a translucent cover
    Tab,          // an output tab: rows (off, on)
    Arrow,        // a signal-flow arrow
    LinkDisplay,  // the pair-link display of the external-effect section
    Caption,      // a section caption band
    Page,         // a settings page's light background with its frame
};

struct Picture {
    std::string_view name;  // the file name under ":/images/"
    int width, height;      // the picture's size
    Kind kind;
    int columns, rows;      // cells (frames for the knobs)
    std::string_view text;  // the caption drawn on it, when it has one
    std::uint32_t colour;   // 0xRRGGBB accent
};

inline constexpr int kKnobFrames = 33;
inline constexpr int kLargeKnobWidth = 108;
inline constexpr int kLargeKnobHeight = 90;

// clang-format off
inline constexpr std::array kPictures = {
    // the effect window: title-bar buttons, the drop-downs' button and list backs, the preset
    // list's scroll bar, the window icons
    Picture{"rho_nsw_close.png", 16, 28, Kind::Toggle, 1, 2, "X", 0xe0e0e0},
    Picture{"rho_nsw_minimum.png", 16, 28, Kind::Toggle, 1, 2, "_", 0xe0e0e0},
    Picture{"rho_nsw_file.png", 16, 28, Kind::Toggle, 1, 2, "F", 0xe0e0e0},
    Picture{"rho_nsw_top_pulldown.png", 26, 26, Kind::Toggle, 2, 2, "v", 0x00ccff},
    Picture{"rho_box_effect_ch.png", 129, 150, Kind::Box, 1, 1, "", 0x5c5c5c},
    Picture{"rho_box_effect_pre.png", 185, 180, Kind::Box, 1, 1, "", 0x5c5c5c},
    Picture{"rho_nsw_scr_up_1.png", 14, 28, Kind::Toggle, 1, 2, "^", 0x109bbe},
    Picture{"rho_nsw_scr_dow_1.png", 14, 28, Kind::Toggle, 1, 2, "v", 0x109bbe},
    Picture{"rho_skb_up.png", 14, 3, Kind::Panel, 1, 1, "", 0xaaaaaa},
    Picture{"rho_skb_dow.png", 14, 3, Kind::Panel, 1, 1, "", 0x787878},
    Picture{"rho_skb_mid.png", 14, 6, Kind::Panel, 1, 1, "", 0x999999},
    Picture{"rho_skb_gap.png", 14, 1, Kind::Panel, 1, 1, "", 0x2a2a2a},
    Picture{"VLR_icon.png", 16, 16, Kind::Icon, 1, 1, "V", 0x30ff80},
    Picture{"orb_z_icon.png", 16, 16, Kind::Icon, 1, 1, "O", 0x00ccff},
    // the unit's button in the editor's unit selector: normal above pressed, a second column for
    // the disabled look
    Picture{"rho_nsw_470ds.png", 126, 60, Kind::Toggle, 2, 2, "470DS", 0x00ccff},
    Picture{"rho_nsw_470r.png", 126, 60, Kind::Toggle, 2, 2, "470R", 0xff9933},
    // the device setup page
    Picture{"rho_bak_device.png", 394, 127, Kind::Page, 1, 1, "", 0xb4b4b4},
    Picture{"rho_nsw_on_off.png", 40, 28, Kind::Toggle, 1, 2, "ON", 0x00ccff},
    Picture{"rho_nsw_on_update.png", 30, 28, Kind::Toggle, 1, 2, "UPD", 0x00ccff},
    Picture{"rho_txt_external.png", 160, 10, Kind::Legend, 1, 1, "EXTERNAL FX MODE", 0x333333},
    Picture{"rho_txt_ch_st.png", 160, 10, Kind::Legend, 1, 1, "CH.STRIP INPUT", 0x333333},
    Picture{"rho_nsw_pulldown.png", 38, 34, Kind::Toggle, 2, 2, "v", 0x0099cc},
    Picture{"rho_bak_pulldown.png", 160, 120, Kind::Box, 1, 1, "", 0x333333},
    // backgrounds
    Picture{"rho_bak_line_2ch.png", 88, 459, Kind::Panel, 2, 1, "", 0x292c29},
    Picture{"rho2_bak_line_2ch.png", 88, 419, Kind::Panel, 2, 1, "", 0x292c29},
    Picture{"rho_bak_line_2ch_ext_fx.png", 88, 419, Kind::Panel, 2, 1, "", 0x2c2930},
    Picture{"rho_bak_line_1ch.png", 44, 459, Kind::Panel, 1, 1, "", 0x292c29},
    Picture{"rho2_bak_line_1ch.png", 44, 419, Kind::Panel, 1, 1, "", 0x292c29},
    Picture{"rho_bak_line_master.png", 97, 459, Kind::Panel, 1, 1, "", 0x30302a},
    Picture{"rho2_bak_line_master.png", 97, 419, Kind::Panel, 1, 1, "", 0x30302a},
    // buttons
    Picture{"rho_nsw_link.png", 86, 20, Kind::Toggle, 1, 2, "LINK", 0x00ccff},
    Picture{"rho_nsw_48v.png", 40, 28, Kind::Toggle, 2, 2, "48V", 0xff3030},
    Picture{"rho_nsw_pad.png", 40, 28, Kind::Toggle, 2, 2, "PAD", 0xffb000},
    Picture{"rho_nsw_phase.png", 18, 32, Kind::Toggle, 1, 2, "\xc3\x98", 0x40d0ff},
    Picture{"rho_nsw_lowcut.png", 18, 32, Kind::Toggle, 1, 2, "HPF", 0x40d0ff},
    Picture{"rho_nsw_m.png", 16, 30, Kind::Toggle, 1, 2, "M", 0xff4040},
    Picture{"rho_nsw_s.png", 16, 30, Kind::Toggle, 1, 2, "S", 0xffd000},
    Picture{"rho_nsw_e.png", 32, 18, Kind::Toggle, 2, 2, "E", 0x30ff80},
    Picture{"rho_nsw_send.png", 24, 28, Kind::Toggle, 1, 2, "SEND", 0x00ccff},
    Picture{"rho_nsw_hp.png", 18, 28, Kind::Toggle, 1, 2, "HP", 0x30ff80},
    Picture{"rho_nsw_mic.png", 34, 60, Kind::Toggle, 1, 2, "MIC", 0x00ccff},
    Picture{"rho_nsw_adat.png", 34, 60, Kind::Toggle, 1, 2, "ADAT", 0x00ccff},
    Picture{"rho_indi_hp1.png", 14, 16, Kind::Toggle, 1, 2, "1", 0x30ff80},
    Picture{"rho_indi_hp2.png", 14, 16, Kind::Toggle, 1, 2, "2", 0xff9030},
    Picture{"rho_tab_analog.png", 69, 76, Kind::Tab, 1, 2, "", 0xff9030},
    Picture{"rho_tab_adat.png", 69, 76, Kind::Tab, 1, 2, "", 0x30d060},
    Picture{"rho_tab_coaxial.png", 69, 76, Kind::Tab, 1, 2, "", 0xffd000},
    Picture{"rho_tab_ext_fx.png", 69, 76, Kind::Tab, 1, 2, "", 0xc070ff},
    // icons and legends
    Picture{"rho_icon_mic.png", 24, 24, Kind::Icon, 1, 1, "MIC", 0xb0b0b0},
    Picture{"rho_icon_adat.png", 20, 20, Kind::Icon, 1, 1, "OPT", 0xb0b0b0},
    Picture{"rho_icon_spdif.png", 14, 20, Kind::Icon, 1, 1, "CO", 0xb0b0b0},
    Picture{"rho_icon_daw.png", 26, 20, Kind::Icon, 1, 1, "PC", 0xb0b0b0},
    Picture{"rho_icon_master.png", 24, 20, Kind::Icon, 1, 1, "OUT", 0xb0b0b0},
    Picture{"rho_icon_hp_l.png", 22, 14, Kind::Icon, 1, 1, "HP", 0xb0b0b0},
    Picture{"rho_txt_l_r.png", 26, 7, Kind::Legend, 1, 1, "L R", 0x999999},
    Picture{"rho_txt_orbz.png", 36, 9, Kind::Legend, 1, 1, "ORB-Z", 0x00ccff},
    Picture{"rho_txt_time_rtn.png", 40, 8, Kind::Legend, 1, 1, "TIME RTN", 0x999999},
    // meters and faders
    Picture{"rho_led_s_on.png", 6, 24, Kind::MeterLit, 1, 12, "", 0x30e040},
    Picture{"rho_led_s_off.png", 6, 24, Kind::MeterUnlit, 1, 12, "", 0x30e040},
    Picture{"rho_led_l_on.png", 6, 120, Kind::MeterLit, 1, 60, "", 0x30e040},
    Picture{"rho_led_l_off.png", 6, 120, Kind::MeterUnlit, 1, 60, "", 0x30e040},
    Picture{"rho2_led_l_on.png", 6, 120, Kind::MeterLit, 1, 60, "", 0x40c0ff},
    Picture{"rho2_led_l_off.png", 6, 120, Kind::MeterUnlit, 1, 60, "", 0x40c0ff},
    Picture{"rho_bak_fader.png", 36, 140, Kind::FaderTrack, 2, 1, "", 0x00ccff},
    Picture{"rho_fader.png", 18, 22, Kind::FaderCap, 1, 1, "", 0xd0d0d0},
    Picture{"rho_fader_master.png", 18, 22, Kind::FaderCap, 1, 1, "", 0xff5050},
    // knobs
    Picture{"rho_knb_s_orbz.png", 46, 23 * kKnobFrames, Kind::KnobSmall, 2, kKnobFrames, "", 0x00ccff},
    Picture{"rho_knb_s_pan.png", 23, 23 * kKnobFrames, Kind::KnobSmall, 1, kKnobFrames, "", 0xe0e0e0},
    Picture{"rho_knb_s_drive.png", 17, 17 * kKnobFrames, Kind::KnobSmall, 1, kKnobFrames, "", 0xff7030},
    Picture{"rho_knb_s_mof.png", 17, 17 * kKnobFrames, Kind::KnobSmall, 1, kKnobFrames, "", 0xc070ff},
    Picture{"rho_knb_ss_time_rtn.png", 17, 17 * kKnobFrames, Kind::KnobSmall, 1, kKnobFrames, "", 0x40a0ff},
    Picture{"rho_knb_s_hp.png", 46, 23 * kKnobFrames, Kind::KnobSmall, 2, kKnobFrames, "", 0x30ff80},
    Picture{"rho_knb_l_orbz.png", kLargeKnobWidth, kLargeKnobHeight * kKnobFrames, Kind::KnobLarge, 1, kKnobFrames, "ORB-Z SEND", 0x00ccff},
    Picture{"rho_knb_l_pan.png", kLargeKnobWidth, kLargeKnobHeight * kKnobFrames, Kind::KnobLarge, 1, kKnobFrames, "PAN", 0xe0e0e0},
    Picture{"rho_knb_l_drive.png", kLargeKnobWidth, kLargeKnobHeight * kKnobFrames, Kind::KnobLarge, 1, kKnobFrames, "LEVEL", 0xff7030},
    Picture{"rho_knb_l_mof.png", kLargeKnobWidth, kLargeKnobHeight * kKnobFrames, Kind::KnobLarge, 1, kKnobFrames, "MORPH", 0xc070ff},
    Picture{"rho_knb_l_time_rtn.png", kLargeKnobWidth, kLargeKnobHeight * kKnobFrames, Kind::KnobLarge, 1, kKnobFrames, "REVERB", 0x40a0ff},
    // the effect areas
    Picture{"rho_bak_vlr.png", 44, 64, Kind::EffectArea, 1, 1, "DRV  MOF", 0x30ff80},
    Picture{"rho_bak_vlr_off.png", 44, 64, Kind::EffectArea, 1, 1, "", 0x555555},
    Picture{"rho_logo_vlr.png", 42, 62, Kind::Logo, 1, 1, "VELORA", 0x30ff80},
    Picture{"rho_box_effect.png", 38, 18, Kind::Box, 1, 1, "", 0x777777},
    Picture{"rho_effect_assign_popup_item_bgnd.png", 114, 30, Kind::Highlight, 1, 2, "", 0x00ccff},
    // masks
    Picture{"rho_bak_mask_vlr.png", 352, 64, Kind::Mask, 1, 1, "EFFECTS ON EXT FX", 0x000000},
    Picture{"rho_bak_mask_extfx.png", 350, 457, Kind::Mask, 1, 1, "EXT FX MODE", 0x000000},
    Picture{"rho2_bak_mask_extfx.png", 350, 417, Kind::Mask, 1, 1, "EXT FX MODE", 0x000000},
    Picture{"rho_bak_mask_orbz.png", 90, 60, Kind::Mask, 1, 1, "ORB-Z ON EXT FX", 0x000000},
    Picture{"rho_bak_mask_daw_master.png", 139, 457, Kind::Mask, 1, 1, "EXT FX", 0x000000},
    // the external-effect section
    Picture{"rho_arw_s.png", 4, 40, Kind::Arrow, 1, 1, "", 0x999999},
    Picture{"rho_arw_l.png", 4, 100, Kind::Arrow, 1, 1, "", 0x999999},
    Picture{"rho_bak_link_dis_all_off.png", 352, 14, Kind::LinkDisplay, 8, 1, "off", 0x00ccff},
    Picture{"rho_bak_link_dis_all_on.png", 352, 14, Kind::LinkDisplay, 8, 1, "all", 0x00ccff},
    Picture{"rho_bak_link_dis_rev_on.png", 352, 14, Kind::LinkDisplay, 8, 1, "rev", 0x00ccff},
    Picture{"rho2_bak_link_dis_all_on.png", 352, 14, Kind::LinkDisplay, 8, 1, "all", 0x00ccff},
    Picture{"rho_txt_fxsend.png", 352, 10, Kind::Caption, 1, 1, "FX SEND", 0x999999},
    Picture{"rho_txt_vlr.png", 352, 12, Kind::Caption, 1, 1, "VELORA", 0x30ff80},
    Picture{"rho_txt_vlr_orbz.png", 352, 12, Kind::Caption, 1, 1, "VELORA / ORB-Z", 0x00ccff},
    Picture{"rho_txt_fxrtn.png", 352, 10, Kind::Caption, 1, 1, "FX RETURN", 0x999999},
    Picture{"rho2_txt_fxsend.png", 352, 10, Kind::Caption, 1, 1, "FX SEND", 0x999999},
    Picture{"rho2_txt_vlr_orbz.png", 352, 12, Kind::Caption, 1, 1, "ORB-Z", 0x00ccff},
    Picture{"rho2_txt_fxrtn.png", 352, 10, Kind::Caption, 1, 1, "FX RETURN", 0x999999},
};
// clang-format on

}  // namespace mixer::skin
