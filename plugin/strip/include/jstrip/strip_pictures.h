// The editor panel's pictures. The plug-ins' build asks the framework for a picture by its PNG
// resource name ("vlcs_bak.png"), the effect editors' build by an integer image id, which the
// storage's image list (kStripImageList, handed over by the host widget) turns into the Qt resource
// path ":/img/vlcs_bak.png". Both builds draw the same files from the generator in art/.
#pragma once

#include "jstrip/strip_build.h"
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
#include "jframework/model_devicestorage.h"
#endif

namespace JSTRIP_NAMESPACE {

// X(constant, image id, file name without ".png"), in id order.
#define JSTRIP_PICTURE_LIST(X)                          \
    X(kPictureFont, 130, "vlcs_fon")                    \
    X(kPictureKnob, 140, "vlcs_knb")                    \
    X(kPictureDriveKnob, 141, "vlcs_knb_drv")           \
    X(kPictureMorphKnob, 142, "vlcs_knb_mrp")           \
    X(kPictureGuideKnob, 143, "vlcs_knb_gid")           \
    X(kPictureCentreKnob, 144, "vlcs_knb_cet")          \
    X(kPictureCentreGuideKnob, 145, "vlcs_knb_gid_cet") \
    X(kPictureKneeSwitch, 150, "vlcs_tsw")              \
    X(kPictureCompressorSwitch, 151, "vlcs_nsw_cmp")    \
    X(kPictureEqualizerSwitch, 152, "vlcs_nsw_eq")      \
    X(kPictureLowLed, 160, "vlcs_led_low")              \
    X(kPictureMidLed, 161, "vlcs_led_mid")              \
    X(kPictureHighLed, 162, "vlcs_led_hig")             \
    X(kPictureCompressorMeter, 170, "vlcs_lmt_cmp")     \
    X(kPictureLevelMeter, 171, "vlcs_lmt_eq")           \
    X(kPictureCompressorGraph, 180, "vlcs_bak_glp_cmp") \
    X(kPictureEqualizerGraph, 181, "vlcs_bak_glp_eq")   \
    X(kPictureLowMarker, 190, "vlcs_mkr_low")           \
    X(kPictureMidMarker, 191, "vlcs_mkr_mid")           \
    X(kPictureHighMarker, 192, "vlcs_mkr_hig")          \
    X(kPicturePresetButton, 200, "vlcs_pdm")            \
    X(kPictureBrowser, 300, "vlcs_bak_dlg")             \
    X(kPictureBrowserOk, 301, "vlcs_nsw_ok")            \
    X(kPictureBrowserCancel, 302, "vlcs_nsw_ccl")       \
    X(kPictureBrowserTop, 303, "vlcs_nsw_top")          \
    X(kPictureBrowserBottom, 304, "vlcs_nsw_btm")       \
    X(kPictureBrowserUp, 305, "vlcs_nsw_up")            \
    X(kPictureBrowserDown, 306, "vlcs_nsw_dwn")         \
    X(kPictureBrowserFolder, 307, "vlcs_nsw_fld")       \
    X(kPictureCompressorBypassed, 400, "vlcs_bak_cmp")  \
    X(kPictureEqualizerBypassed, 401, "vlcs_bak_eq")    \
    X(kPictureMeterPlate, 402, "vlcs_bak_met_eq")       \
    X(kPictureAbout, 490, "vlcs_bak_abt")               \
    X(kPictureBack, 500, "vlcs_bak")                    \
    X(kPictureMorphOverlay, 501, "vlcs_bak_on")

// A picture: its image id and its file name.
struct StripPicture {
    int32 id;
    const char* file;
};

#define JSTRIP_PICTURE_CONSTANT(constant, id, name) inline constexpr StripPicture constant{id, name ".png"};
JSTRIP_PICTURE_LIST(JSTRIP_PICTURE_CONSTANT)
#undef JSTRIP_PICTURE_CONSTANT
// The inactive state's overlay of the plug-ins' build (the effect editors' panel has none).
inline constexpr StripPicture kPictureInactive{0, "vlcs_bak_ave.png"};

// What the framework of this build identifies the picture by.
inline constexpr jf::JBitmapKey pictureKey(const StripPicture& picture)
{
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    return picture.id;
#else
    return picture.file;
#endif
}

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
// The image list the host widget hands to the storage: every id with its resource path, ended by
// {0, null}.
#define JSTRIP_PICTURE_IMAGE(constant, id, name) {id, ":/img/" name ".png"},
inline constexpr jf::JImageListEntry kStripImageList[] = {JSTRIP_PICTURE_LIST(JSTRIP_PICTURE_IMAGE){0, nullptr}};
#undef JSTRIP_PICTURE_IMAGE
#endif

}  // namespace JSTRIP_NAMESPACE
