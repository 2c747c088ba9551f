// Effect, clip and image objects with the properties a host gives them.
#include "host/Effect.h"

namespace ofxhost {

namespace {
// Image handles arrive without their effect; this finds the owner.
std::mutex gImageOwnersMutex;
// Keyed by the address of each fetched image's property set, which is the handle the plug-in
// releases. addImage adds entries; releaseImage or the owning Effect's destructor removes them.
std::map<PropertySet*, Effect*> gImageOwners;
}  // namespace

// Descriptor clips get the describe-time properties, and other clips get the instance properties.
Clip::Clip(Effect* owner, const std::string& name, bool descriptor) : owner_(owner), name_(name), props_(true) {
    defineProperties(descriptor);
}

// Starts from a copy of the descriptor clip's properties and adds the instance properties, so
// values set during describe carry over.
Clip::Clip(Effect* owner, const Clip& descriptor) : owner_(owner), name_(descriptor.name_), props_(descriptor.props_) {
    defineProperties(false);
}

void Clip::defineProperties(bool descriptor) {
    PropertySet& p = props_;
    if (descriptor) {
        p.defineString(kOfxPropType, kOfxTypeClip);
        p.defineString(kOfxPropName, name_);
        p.defineString(kOfxPropLabel, name_);
        p.defineString(kOfxPropShortLabel, name_);
        p.defineString(kOfxPropLongLabel, name_);
        p.defineString(kOfxImageEffectPropSupportedComponents, std::vector<std::string>{});
        p.defineInt(kOfxImageEffectPropTemporalClipAccess, 0);
        p.defineInt(kOfxImageClipPropOptional, 0);
        p.defineString(kOfxImageClipPropFieldExtraction, kOfxImageFieldDoubled);
        p.defineInt(kOfxImageClipPropIsMask, 0);
        p.defineInt(kOfxImageEffectPropSupportsTiles, 1);
        return;
    }
    // Instance defaults are float RGBA, premultiplied, square pixels, 24 fps and a zero frame
    // range, with the clip unconnected.
    p.defineString(kOfxImageEffectPropPixelDepth, kOfxBitDepthFloat);
    p.defineString(kOfxImageEffectPropComponents, kOfxImageComponentRGBA);
    p.defineString(kOfxImageClipPropUnmappedPixelDepth, kOfxBitDepthFloat);
    p.defineString(kOfxImageClipPropUnmappedComponents, kOfxImageComponentRGBA);
    p.defineString(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
    p.defineDouble(kOfxImagePropPixelAspectRatio, 1.0);
    p.defineDouble(kOfxImageEffectPropFrameRate, 24.0);
    p.defineDouble(kOfxImageEffectPropFrameRange, std::vector<double>{0.0, 0.0});
    p.defineString(kOfxImageClipPropFieldOrder, kOfxImageFieldNone);
    p.defineInt(kOfxImageClipPropConnected, 0);
    p.defineDouble(kOfxImageEffectPropUnmappedFrameRange, std::vector<double>{0.0, 0.0});
    p.defineDouble(kOfxImageEffectPropUnmappedFrameRate, 24.0);
    p.defineInt(kOfxImageClipPropContinuousSamples, 0);
}

// Connecting null pixels leaves the clip marked unconnected but still stores rod.
void Clip::connect(std::shared_ptr<PixelBuffer> pixels, const OfxRectD& rod) {
    pixels_ = std::move(pixels);
    rod_ = rod;
    props_.setInt(kOfxImageClipPropConnected, 0, pixels_ ? 1 : 0);
}

// The stored region of definition is left as it was.
void Clip::disconnect() {
    pixels_.reset();
    props_.setInt(kOfxImageClipPropConnected, 0, 0);
}

// When base is given its properties are copied first, and the stage then defines its own on top. A
// context descriptor adds only its context to that copy. The ParamSet flag is true for both
// descriptor stages and false for instances.
Effect::Effect(Stage stage, const std::string& context, const Effect* base)
    : stage_(stage), context_(context), props_(true), params_(stage != Stage::Instance) {
    if (base) props_ = base->props_;
    if (stage == Stage::Descriptor) {
        PropertySet& p = props_;
        p.defineString(kOfxPropType, kOfxTypeImageEffect);
        p.defineString(kOfxPropLabel, "");
        p.defineString(kOfxPropShortLabel, "");
        p.defineString(kOfxPropLongLabel, "");
        p.defineString(kOfxPropPluginDescription, "");
        p.defineString(kOfxImageEffectPropSupportedContexts, std::vector<std::string>{});
        p.defineString(kOfxImageEffectPluginPropGrouping, "");
        p.defineInt(kOfxImageEffectPluginPropSingleInstance, 0);
        p.defineString(kOfxImageEffectPluginRenderThreadSafety, kOfxImageEffectRenderInstanceSafe);
        p.defineInt(kOfxImageEffectPluginPropHostFrameThreading, 1);
        p.definePointer(kOfxImageEffectPluginPropOverlayInteractV1, nullptr);
        p.definePointer(kOfxImageEffectPluginPropOverlayInteractV2, nullptr);
        p.defineInt(kOfxImageEffectPropSupportsMultiResolution, 1);
        p.defineInt(kOfxImageEffectPropSupportsTiles, 1);
        p.defineInt(kOfxImageEffectPropTemporalClipAccess, 0);
        p.defineString(kOfxImageEffectPropSupportedPixelDepths, std::vector<std::string>{});
        p.defineInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways, 1);
        p.defineInt(kOfxImageEffectPropSupportsMultipleClipDepths, 0);
        p.defineInt(kOfxImageEffectPropSupportsMultipleClipPARs, 0);
        p.defineString(kOfxImageEffectPropClipPreferencesSlaveParam, std::vector<std::string>{});
        p.defineInt(kOfxImageEffectInstancePropSequentialRender, 0);
        p.defineString(kOfxImageEffectPropOpenGLRenderSupported, "false");
        p.defineString(kOfxImageEffectPropCudaRenderSupported, "false");
        p.defineString(kOfxImageEffectPropCudaStreamSupported, "false");
        p.defineString(kOfxImageEffectPropMetalRenderSupported, "false");
        p.defineString(kOfxImageEffectPropOpenCLRenderSupported, "false");
    }
    // Context descriptors and instances both record their context.
    if (stage != Stage::Descriptor) props_.defineString(kOfxImageEffectPropContext, context);
    if (stage == Stage::Instance) {
        PropertySet& p = props_;
        p.defineString(kOfxPropType, kOfxTypeImageEffectInstance);
        p.definePointer(kOfxPropInstanceData, nullptr);
        p.defineDouble(kOfxImageEffectPropProjectSize, std::vector<double>{0.0, 0.0});
        p.defineDouble(kOfxImageEffectPropProjectOffset, std::vector<double>{0.0, 0.0});
        p.defineDouble(kOfxImageEffectPropProjectExtent, std::vector<double>{0.0, 0.0});
        p.defineDouble(kOfxImageEffectPropProjectPixelAspectRatio, 1.0);
        p.defineDouble(kOfxImageEffectInstancePropEffectDuration, 1.0);
        p.defineDouble(kOfxImageEffectPropFrameRate, 24.0);
        p.defineInt(kOfxPropIsInteractive, 0);
    }
}

// Removes this effect's images from the global map so releaseImage can no longer reach this owner.
// Clearing magic_ makes isValid fail for this object afterwards.
Effect::~Effect() {
    {
        std::lock_guard<std::mutex> lock(gImageOwnersMutex);
        for (const auto& image : images_) gImageOwners.erase(image.first);
    }
    magic_ = 0;
}

// A duplicate name returns null and leaves the existing clip untouched.
Clip* Effect::defineClip(const std::string& name) {
    if (clip(name)) return nullptr;
    clips_.push_back(std::make_unique<Clip>(this, name, true));
    return clips_.back().get();
}

Clip* Effect::clip(const std::string& name) const {
    for (const auto& c : clips_)
        if (c->name() == name) return c.get();
    return nullptr;
}

// Copies each descriptor clip into an instance clip owned by this effect, then builds the
// parameters from the descriptor's ParamSet.
void Effect::instantiateFrom(const Effect& contextDescriptor) {
    for (const auto& c : contextDescriptor.clips_) clips_.push_back(std::make_unique<Clip>(this, *c));
    params_.instantiateFrom(contextDescriptor.params_);
}

// The key is the address of image->props, which stays stable because the FetchedImage lives on the
// heap under its unique_ptr. The two mutexes are taken one after the other and never together, as
// in releaseImage, so neither method can block the other while holding a lock.
FetchedImage* Effect::addImage(std::unique_ptr<FetchedImage> image) {
    FetchedImage* raw = image.get();
    {
        std::lock_guard<std::mutex> lock(imageMutex_);
        images_[&raw->props] = std::move(image);
    }
    std::lock_guard<std::mutex> lock(gImageOwnersMutex);
    gImageOwners[&raw->props] = this;
    return raw;
}

// Static because the handle alone identifies the image: the global map gives the owner, whose map
// then drops and destroys the image. Returns false for an unknown handle, including a second
// release of the same handle.
bool Effect::releaseImage(PropertySet* handle) {
    Effect* owner = nullptr;
    {
        std::lock_guard<std::mutex> lock(gImageOwnersMutex);
        auto it = gImageOwners.find(handle);
        if (it == gImageOwners.end()) return false;
        owner = it->second;
        gImageOwners.erase(it);
    }
    std::lock_guard<std::mutex> lock(owner->imageMutex_);
    return owner->images_.erase(handle) > 0;
}

std::size_t Effect::heldImageCount() const {
    std::lock_guard<std::mutex> lock(imageMutex_);
    return images_.size();
}

// Returns null for a null handle or one whose magic value does not match.
Effect* Effect::fromHandle(OfxImageEffectHandle handle) {
    auto* effect = reinterpret_cast<Effect*>(handle);
    return effect && effect->isValid() ? effect : nullptr;
}

}  // namespace ofxhost
