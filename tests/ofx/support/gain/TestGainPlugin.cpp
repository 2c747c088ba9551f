// A small gain effect built on the OFX support layer, used to prove the layer and ofxhost against each other.
//
// What it declares (bundle build/bundles/tovx_test_gain.ofx.bundle):
//   identifier "org.tovx.test.gain", version 1.0, label "TOVX Test Gain", grouping "TOVX/Test";
//   contexts filter and general; 32-bit float only; instance-safe rendering; no tiles; multi-resolution;
//   clips "Source" and "Output", both RGBA;
//   page "Main" holding group "controls" ("Controls", open), which holds, in this order:
//     double "gain"     label "Gain", hint "Multiplies the selected colour channels.", default 1,
//                       range 0..10, display range 0..4, increment 0.01, digits 2
//     choice "channels" label "Channels", options "All", "Red only", "Green only", "Blue only", default 0
//     boolean "invert"  label "Invert", hint "Inverts the colour channels before the gain.", default off
//     double2D "offset" label "Offset", hint "Shifts the picture by whole pixels (x, y).", default (0, 0),
//                       range -10000..10000, display range -100..100 on both axes
//     push button "reset" label "Reset Gain": sets gain back to 1 inside one edit block
//   an overlay interact (when the host supports overlays): a cross at the image centre plus the offset,
//   which can be dragged to change "offset".
// Render: out(x, y) = f(in(x - ox, y - oy)) with (ox, oy) the offset times the render scale, rounded;
// pixels shifted in from outside the source are transparent black. f inverts (1 - v) the colour channels
// when "invert" is on, then multiplies the channels chosen by "channels" by "gain"; alpha is kept.
// Identity (the Source at the same time) when gain is 1, invert is off and the offset is (0, 0).
#include <cmath>
#include <memory>

#include "ofx/support/OfxSupport.h"

namespace {

const char* const kPluginId = "org.tovx.test.gain";

class GainProcessor : public OFX::ImageProcessor {
public:
    GainProcessor(OFX::ImageEffect& effect, OFX::Image& src, OFX::Image& dst, double gain, int channels, bool invert,
                  int shiftX, int shiftY)
        : OFX::ImageProcessor(effect), src_(src), gain_(static_cast<float>(gain)), channels_(channels), invert_(invert),
          shiftX_(shiftX), shiftY_(shiftY) {
        setDstImg(&dst);
    }

    void multiThreadProcessImages(OfxRectI window) override {
        for (int y = window.y1; y < window.y2; ++y) {
            if (_effect.abort()) return;
            for (int x = window.x1; x < window.x2; ++x) {
                auto* out = static_cast<float*>(_dstImg->getPixelAddress(x, y));
                if (!out) continue;
                const auto* in = static_cast<const float*>(src_.getPixelAddress(x - shiftX_, y - shiftY_));
                if (!in) {
                    out[0] = out[1] = out[2] = out[3] = 0.0f;
                    continue;
                }
                for (int c = 0; c < 3; ++c) {
                    float v = invert_ ? 1.0f - in[c] : in[c];
                    if (channels_ == 0 || channels_ == c + 1) v *= gain_;
                    out[c] = v;
                }
                out[3] = in[3];
            }
        }
    }

private:
    OFX::Image& src_;
    float gain_;
    int channels_;
    bool invert_;
    int shiftX_, shiftY_;
};

class GainEffect : public OFX::ImageEffect {
public:
    explicit GainEffect(OfxImageEffectHandle handle)
        : OFX::ImageEffect(handle), src_(fetchClip(kOfxImageEffectSimpleSourceClipName)),
          dst_(fetchClip(kOfxImageEffectOutputClipName)), gain_(fetchDoubleParam("gain")),
          channels_(fetchChoiceParam("channels")), invert_(fetchBooleanParam("invert")),
          offset_(fetchDouble2DParam("offset")) {}

    void render(const OFX::RenderArguments& args) override {
        std::unique_ptr<OFX::Image> dst(dst_->fetchImage(args.time));
        if (!dst) OFX::throwSuiteStatusException(kOfxStatFailed, "no output image");
        std::unique_ptr<OFX::Image> src(src_->fetchImage(args.time));
        if (!src) OFX::throwSuiteStatusException(kOfxStatFailed, "no source image");
        for (const OFX::Image* img : {dst.get(), src.get()})
            if (img->getPixelDepth() != OFX::eBitDepthFloat || img->getPixelComponents() != OFX::ePixelComponentRGBA)
                OFX::throwSuiteStatusException(kOfxStatErrUnsupported, "only float RGBA");

        const OfxPointD offset = offset_->getValueAtTime(args.time);
        GainProcessor processor(*this, *src, *dst, gain_->getValueAtTime(args.time),
                                channels_->getValueAtTime(args.time), invert_->getValueAtTime(args.time),
                                static_cast<int>(std::lround(offset.x * args.renderScale.x)),
                                static_cast<int>(std::lround(offset.y * args.renderScale.y)));
        processor.setRenderWindow(args.renderWindow);
        processor.process();
    }

    bool isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& clip, double& time) override {
        const OfxPointD offset = offset_->getValueAtTime(args.time);
        if (gain_->getValueAtTime(args.time) != 1.0 || invert_->getValueAtTime(args.time) || offset.x != 0.0 ||
            offset.y != 0.0)
            return false;
        clip = src_;
        time = args.time;
        return true;
    }

    void changedParam(const OFX::InstanceChangedArgs&, const std::string& name) override {
        if (name != "reset") return;
        beginEditBlock("Reset Gain");
        gain_->setValue(1.0);
        endEditBlock();
    }

    OFX::Clip* source() const { return src_; }
    OFX::Double2DParam* offset() const { return offset_; }

private:
    OFX::Clip* src_;
    OFX::Clip* dst_;
    OFX::DoubleParam* gain_;
    OFX::ChoiceParam* channels_;
    OFX::BooleanParam* invert_;
    OFX::Double2DParam* offset_;
};

// Draws a cross at the image centre plus the offset and lets the user drag it.
class OffsetOverlay : public OFX::OverlayInteract {
public:
    OffsetOverlay(OfxInteractHandle handle, OFX::ImageEffect* effect)
        : OFX::OverlayInteract(handle, effect), gain_(dynamic_cast<GainEffect*>(effect)) {}
    ~OffsetOverlay() override {
        // A viewer closed mid-drag must not leave the host's undo block open.
        if (dragging_) {
            try {
                gain_->endEditBlock();
            } catch (...) {}
        }
    }

    bool draw(const OFX::DrawArgs& args) override {
        const OfxDrawSuiteV1* draw = OFX::drawSuite();
        if (!gain_ || !draw || !args.drawContext) return false;
        const OfxPointD c = crossAt(args.time);
        const double rx = kSize * args.pixelScale.x, ry = kSize * args.pixelScale.y;
        const OfxRGBAColourF colour =
            dragging_ ? OfxRGBAColourF{1.0f, 0.8f, 0.0f, 1.0f} : OfxRGBAColourF{1.0f, 1.0f, 1.0f, 1.0f};
        const OfxPointD lines[4] = {{c.x - rx, c.y}, {c.x + rx, c.y}, {c.x, c.y - ry}, {c.x, c.y + ry}};
        draw->setColour(args.drawContext, &colour);
        draw->setLineWidth(args.drawContext, 2.0f);
        draw->draw(args.drawContext, kOfxDrawPrimitiveLines, lines, 4);
        return true;
    }

    bool penDown(const OFX::PenArgs& args) override {
        if (!gain_) return false;
        const OfxPointD c = crossAt(args.time);
        if (std::fabs(args.penPosition.x - c.x) > kSize * args.pixelScale.x ||
            std::fabs(args.penPosition.y - c.y) > kSize * args.pixelScale.y)
            return false;
        dragging_ = true;
        grab_ = {args.penPosition.x - c.x, args.penPosition.y - c.y};
        gain_->beginEditBlock("Drag offset");
        return true;
    }

    bool penMotion(const OFX::PenArgs& args) override {
        if (!dragging_) return false;
        const OfxPointD centre = imageCentre(args.time);
        gain_->offset()->setValue(args.penPosition.x - grab_.x - centre.x, args.penPosition.y - grab_.y - centre.y);
        requestRedraw();
        return true;
    }

    bool penUp(const OFX::PenArgs&) override {
        if (!dragging_) return false;
        dragging_ = false;
        gain_->endEditBlock();
        requestRedraw();
        return true;
    }

private:
    static constexpr double kSize = 12.0;

    OfxPointD imageCentre(double time) const {
        OFX::Clip* src = gain_->source();
        if (!src->isConnected()) return {0.0, 0.0};
        const OfxRectD rod = src->getRegionOfDefinition(time);
        return {(rod.x1 + rod.x2) * 0.5, (rod.y1 + rod.y2) * 0.5};
    }
    OfxPointD crossAt(double time) const {
        const OfxPointD centre = imageCentre(time);
        const OfxPointD o = gain_->offset()->getValueAtTime(time);
        return {centre.x + o.x, centre.y + o.y};
    }

    GainEffect* gain_;
    bool dragging_ = false;
    OfxPointD grab_{0.0, 0.0};
};

class OffsetOverlayDescriptor : public OFX::DefaultEffectOverlayDescriptor<OffsetOverlayDescriptor, OffsetOverlay> {};

class GainFactory : public OFX::PluginFactoryHelper<GainFactory> {
public:
    GainFactory() : OFX::PluginFactoryHelper<GainFactory>(kPluginId, 1, 0) {}

    void describe(OFX::ImageEffectDescriptor& desc) override {
        desc.setLabels("TOVX Test Gain", "Test Gain", "TOVX Test Gain");
        desc.setPluginGrouping("TOVX/Test");
        desc.setPluginDescription("Test effect: gain, invert and whole-pixel offset.");
        desc.addSupportedContext(OFX::eContextFilter);
        desc.addSupportedContext(OFX::eContextGeneral);
        desc.addSupportedBitDepth(OFX::eBitDepthFloat);
        desc.setSingleInstance(false);
        desc.setHostFrameThreading(false);
        desc.setSupportsMultiResolution(true);
        desc.setSupportsTiles(false);
        desc.setTemporalClipAccess(false);
        desc.setRenderTwiceAlways(false);
        desc.setSupportsMultipleClipPARs(false);
        desc.setRenderThreadSafety(OFX::eRenderInstanceSafe);
        const OFX::ImageEffectHostDescription* host = OFX::getImageEffectHostDescription();
        if (host && host->supportsOverlays) desc.setOverlayInteractDescriptor(new OffsetOverlayDescriptor);
    }

    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum) override {
        for (const char* name : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
            OFX::ClipDescriptor* clip = desc.defineClip(name);
            clip->addSupportedComponent(OFX::ePixelComponentRGBA);
            clip->setSupportsTiles(false);
        }

        OFX::PageParamDescriptor* page = desc.definePageParam("Main");
        page->setLabels("Main", "Main", "Main");
        OFX::GroupParamDescriptor* group = desc.defineGroupParam("controls");
        group->setLabels("Controls", "Controls", "Controls");
        group->setOpen(true);
        page->addChild(*group);

        OFX::DoubleParamDescriptor* gain = desc.defineDoubleParam("gain");
        gain->setLabels("Gain", "Gain", "Gain");
        gain->setHint("Multiplies the selected colour channels.");
        gain->setDefault(1.0);
        gain->setRange(0.0, 10.0);
        gain->setDisplayRange(0.0, 4.0);
        gain->setIncrement(0.01);
        gain->setDigits(2);

        OFX::ChoiceParamDescriptor* channels = desc.defineChoiceParam("channels");
        channels->setLabels("Channels", "Channels", "Channels");
        channels->setHint("Which colour channels the gain applies to.");
        for (const char* option : {"All", "Red only", "Green only", "Blue only"}) channels->appendOption(option);
        channels->setDefault(0);

        OFX::BooleanParamDescriptor* invert = desc.defineBooleanParam("invert");
        invert->setLabels("Invert", "Invert", "Invert");
        invert->setHint("Inverts the colour channels before the gain.");
        invert->setDefault(false);

        OFX::Double2DParamDescriptor* offset = desc.defineDouble2DParam("offset");
        offset->setLabels("Offset", "Offset", "Offset");
        offset->setHint("Shifts the picture by whole pixels (x, y).");
        offset->setDefault(0.0, 0.0);
        offset->setRange(-10000.0, -10000.0, 10000.0, 10000.0);
        offset->setDisplayRange(-100.0, -100.0, 100.0, 100.0);

        OFX::PushButtonParamDescriptor* reset = desc.definePushButtonParam("reset");
        reset->setLabels("Reset Gain", "Reset Gain", "Reset Gain");
        reset->setHint("Sets the gain back to 1.");

        for (OFX::ParamDescriptor* p :
             std::initializer_list<OFX::ParamDescriptor*>{gain, channels, invert, offset, reset}) {
            p->setParent(*group);
            page->addChild(*p);
        }
    }

    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) override {
        return new GainEffect(handle);
    }
};

}  // namespace

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids) {
    static GainFactory factory;
    ids.push_back(&factory);
}
