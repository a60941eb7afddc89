// The EQ graph of the channel-strip editor: the equaliser's sum response (a translucent area and
// a line), the three band curves and one draggable marker per band at (band frequency, band
// gain). Dragging a marker changes the band's gain and frequency (or its Q), the wheel its gain,
// the arrow and page keys gain, frequency or Q of the band last touched. The graph holds no values
// of its own: it draws from the response model and changes parameters by broadcasting (parameter
// index, normalised value), the pixel positions read back through the parameter's value text.
#pragma once

#include <vector>

#include "jframework/model_devicestorage.h"
#include "jstrip/strip_controls.h"

namespace JSTRIP_NAMESPACE {

class JDAX_EqGraph : public jf::JControl {
public:
    struct BandStyle {
        JColor normal;
        JColor highlight;
        JColor inactive;
        uint8 alpha;
        int32 lineWidth;
    };
    // Drag modes: bits of what a move changes.
    enum Mode : int32 { kUndecided = 0, kGain = 1, kQ = 2, kFrequency = 4, kGainAndFrequency = 5 };

    JDAX_EqGraph(JGuiEditor* editor, const JRect& bounds, int32 tag);
    ~JDAX_EqGraph() override;
    static JDAX_EqGraph* create(JGuiEditor* editor, const JRect& bounds, const JRect& curveRect, int32 tag, JBitmap* active,
                                JBitmap* inactive, const JRect& markerRect, int32 inactiveMarkerColumn, JBitmap* lowMarker,
                                JBitmap* midMarker, JBitmap* highMarker);

    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;
    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers) override;
    bool onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;
    bool onKeyUp(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;
    void onMouseHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    void setValueIfTag(int32 tag, float value) override;

    virtual void setCurveRect(const JRect& rect);
    virtual void setBitmaps(JBitmap* active, JBitmap* inactive);
    virtual void setBandStyle(int32 band, int32 lineWidth, const JColor& normal, const JColor& highlight, const JColor& inactive,
                              uint8 alpha);
    virtual void setMarkerRect(const JRect& rect, int32 inactiveColumn);
    virtual void setMarkerBitmaps(JBitmap* low, JBitmap* mid, JBitmap* high);
    virtual void setResponseModel(StripCompCore* core);
    virtual void resetInput();
    virtual bool isHoverBand(int32 band) { return band == hoverBand_; }
    virtual bool isBandEmphasised(int32 band);
    virtual int32 getSelectedBand() { return selectedBand_; }
    virtual void selectBand(int32 band);
    virtual void endKeyAdjust();
    virtual void buildFrequencyTable();
    virtual void freeFrequencyTable();
    virtual void setHover(JEvent* event, int32 cursorOn, int32 band);
    virtual JColor bandColour(int32 band);
    virtual void drawCurves(JCanvas* canvas);
    virtual void drawMarkers(JCanvas* canvas);
    virtual void markerRect(int32 band, JRect* out);
    virtual int32 hitTestBand(const JPoint& point);
    virtual int32 gainToY(double db);
    virtual float yToGainValue(int32 param, int32 y);
    virtual double yToGain(int32 y);
    virtual int32 frequencyToX(double hz);
    virtual float xToFrequencyValue(int32 param, int32 x);
    virtual double xToFrequency(int32 x);

    // The text a frequency is parsed from: "%.1f" below 1 kHz, "%.2fk" below 10 kHz, else "%.1fk".
    static void frequencyText(double hz, char* buffer, int32 length);

    int32 hoverBand() const { return hoverBand_; }
    // The cursor kind the hover asked for last (the build's pointing hand, or 0).
    int32 hoverCursor() const { return hoverCursor_; }
    int32 keyBand() const { return keyBand_; }
    int32 mode() const { return mode_; }
    int32 lastMode() const { return lastMode_; }
    bool isDragging() const { return dragging_; }
    bool isKeyAdjusting() const { return keyAdjusting_; }
    const BandStyle& style(int32 band) const { return styles_[band]; }

private:
    struct BandParameters {
        int32 gain, q, frequency;
    };
    static BandParameters parametersOf(int32 band);
    // Limits plain to the parameter's range and broadcasts it when its normalised value changes.
    void apply(int32 param, float plain);
    void drawBand(JCanvas* canvas, int32 band);
    void readReferences(bool gainAndFrequency, bool q);

    JRect curve_;
    JBitmap* activeBitmap_ = nullptr;
    JBitmap* inactiveBitmap_ = nullptr;
    JRect marker_{0, 0, 0, 0};
    int32 inactiveMarkerColumn_ = 0;
    JBitmap* markers_[3] = {nullptr, nullptr, nullptr};
    BandStyle styles_[4];
    int32 selectedBand_ = -1;
    int32 keyBand_ = -1;
    int16 hoverBand_ = -1;
    int32 hoverCursor_ = 0;
    bool keyAdjusting_ = false;
    bool dragging_ = false;
    JPoint anchor_{0, 0};
    JPoint lastPoint_{0, 0};
    int32 mode_ = kUndecided;
    int32 lastMode_ = kUndecided;
    int32 gainParam_ = jf::kNoParameterIndex;
    int32 qParam_ = jf::kNoParameterIndex;
    int32 freqParam_ = jf::kNoParameterIndex;
    float gainRef_ = 0.0f;
    float qRef_ = 0.0f;
    float freqRef_ = 0.0f;
    StripCompCore* model_ = nullptr;
    JDAX_VoxcellStorage* storage_ = nullptr;
    std::vector<double> frequencies_;
};

}  // namespace JSTRIP_NAMESPACE
