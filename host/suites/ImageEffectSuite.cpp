// The image effect suite: property and parameter sets, clips, images, abort and image memory.
#include "host/suites/SuiteSupport.h"

namespace ofxhost {

namespace {

OfxStatus getPropertySet(OfxImageEffectHandle imageEffect, OfxPropertySetHandle* propHandle) {
    Effect* e = Effect::fromHandle(imageEffect);
    if (!e || !propHandle) return kOfxStatErrBadHandle;
    *propHandle = handleOf(e->props());
    return kOfxStatOK;
}

// The handle is the address of the effect's own ParamSet. The parameter suite's functions receive
// this same address back.
OfxStatus getParamSet(OfxImageEffectHandle imageEffect, OfxParamSetHandle* paramSet) {
    Effect* e = Effect::fromHandle(imageEffect);
    if (!e || !paramSet) return kOfxStatErrBadHandle;
    *paramSet = reinterpret_cast<OfxParamSetHandle>(&e->params());
    return kOfxStatOK;
}

// Clips can be defined only while the effect is in the ContextDescriptor stage, and an empty name
// is rejected with kOfxStatErrValue. A null result from defineClip is reported as
// kOfxStatErrExists, and the property set output is optional.
OfxStatus clipDefine(OfxImageEffectHandle imageEffect, const char* name, OfxPropertySetHandle* propertySet) {
    Effect* e = Effect::fromHandle(imageEffect);
    if (!e) return kOfxStatErrBadHandle;
    if (!name || !*name) return kOfxStatErrValue;
    if (e->stage() != Effect::Stage::ContextDescriptor) return kOfxStatErrUnsupported;
    Clip* c = e->defineClip(name);
    if (!c) return kOfxStatErrExists;
    if (propertySet) *propertySet = handleOf(c->props());
    return kOfxStatOK;
}

// Both outputs are optional. A null name or a name the effect doesn't know gives
// kOfxStatErrUnknown.
OfxStatus clipGetHandle(OfxImageEffectHandle imageEffect, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* propertySet) {
    Effect* e = Effect::fromHandle(imageEffect);
    if (!e) return kOfxStatErrBadHandle;
    Clip* c = name ? e->clip(name) : nullptr;
    if (!c) return kOfxStatErrUnknown;
    if (clip) *clip = reinterpret_cast<OfxImageClipHandle>(c);
    if (propertySet) *propertySet = handleOf(c->props());
    return kOfxStatOK;
}

OfxStatus clipGetPropertySet(OfxImageClipHandle clip, OfxPropertySetHandle* propHandle) {
    Clip* c = clipOf(clip);
    if (!c || !propHandle) return kOfxStatErrBadHandle;
    *propHandle = handleOf(c->props());
    return kOfxStatOK;
}

// The forward declaration lets clipGetImage wrap fetchImage in guarded.
OfxStatus fetchImage(Clip* c, OfxTime time, OfxPropertySetHandle* imageHandle);

// The requested region is ignored, because fetchImage always describes the clip's whole buffer.
OfxStatus clipGetImage(OfxImageClipHandle clip, OfxTime time, const OfxRectD*, OfxPropertySetHandle* imageHandle) {
    Clip* c = clipOf(clip);
    if (!c || !imageHandle) return kOfxStatErrBadHandle;
    return guarded([&] { return fetchImage(c, time, imageHandle); });
}

OfxStatus fetchImage(Clip* c, OfxTime time, OfxPropertySetHandle* imageHandle) {
    Effect* owner = c->owner();
    // Images are served only to clips whose owner is an instance. A descriptor or an ownerless
    // clip is a bad handle, and a clip without pixels gives kOfxStatFailed.
    if (!owner || owner->stage() != Effect::Stage::Instance) return kOfxStatErrBadHandle;
    std::shared_ptr<PixelBuffer> pixels = c->pixels();
    if (!pixels) return kOfxStatFailed;

    auto image = std::make_unique<FetchedImage>();
    // The image holds its own shared_ptr to the buffer, so the buffer stays alive while the image
    // is out even if the clip's pointer changes.
    image->pixels = pixels;
    image->clipName = c->name();
    PropertySet& p = image->props;
    // Bounds and region of definition are both the full buffer from the origin. For example, a
    // 1920x1080 buffer gives {0, 0, 1920, 1080}.
    const int bounds[4] = {0, 0, pixels->width(), pixels->height()};
    p.defineString(kOfxPropType, kOfxTypeImage);
    p.defineString(kOfxImageEffectPropPixelDepth, ofxNameOf(pixels->depth()));
    p.defineString(kOfxImageEffectPropComponents, kOfxImageComponentRGBA);
    // The value is read from the clip's own property at index 0, with kOfxImagePreMultiplied as
    // the fallback argument.
    p.defineString(kOfxImageEffectPropPreMultiplication,
                   c->props().str(kOfxImageEffectPropPreMultiplication, 0, kOfxImagePreMultiplied));
    p.defineDouble(kOfxImageEffectPropRenderScale, std::vector<double>{owner->renderScale.x, owner->renderScale.y});
    p.defineDouble(kOfxImagePropPixelAspectRatio, 1.0);
    p.definePointer(kOfxImagePropData, pixels->data());
    p.defineInt(kOfxImagePropBounds, std::vector<int>(bounds, bounds + 4));
    p.defineInt(kOfxImagePropRegionOfDefinition, std::vector<int>(bounds, bounds + 4));
    p.defineInt(kOfxImagePropRowBytes, static_cast<int>(pixels->rowBytes()));
    p.defineString(kOfxImagePropField, kOfxImageFieldNone);
    p.defineString(kOfxImagePropUniqueIdentifier, c->name() + "@" + std::to_string(time));
    *imageHandle = handleOf(owner->addImage(std::move(image))->props);
    return kOfxStatOK;
}

OfxStatus clipReleaseImage(OfxPropertySetHandle imageHandle) {
    auto* p = reinterpret_cast<PropertySet*>(imageHandle);
    // Release goes through Effect::releaseImage with that property set address. A false result is
    // reported as a bad handle.
    if (!p || !Effect::releaseImage(p)) return kOfxStatErrBadHandle;
    return kOfxStatOK;
}

// The time argument is ignored: the clip's region of definition is returned as it is now.
OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle clip, OfxTime, OfxRectD* bounds) {
    Clip* c = clipOf(clip);
    if (!c || !bounds) return kOfxStatErrBadHandle;
    *bounds = c->regionOfDefinition();
    return kOfxStatOK;
}

// Returns 1 only for a valid effect whose checkAbort is true, so a bad handle reads as not
// aborted.
int abortEffect(OfxImageEffectHandle imageEffect) {
    Effect* e = Effect::fromHandle(imageEffect);
    return e && e->checkAbort() ? 1 : 0;
}

// The registry of live memory blocks, guarded by gMemoryMutex. Handles are validated by membership
// here, so a freed or foreign pointer is never followed.
std::mutex gMemoryMutex;
std::set<ImageMemory*> gImageMemory;

// The caller must hold gMemoryMutex while this lookup runs.
ImageMemory* imageMemoryOf(OfxImageMemoryHandle h) {
    auto* m = reinterpret_cast<ImageMemory*>(h);
    return m && gImageMemory.count(m) ? m : nullptr;
}

// The effect handle is unused. A request for zero bytes still allocates one byte.
OfxStatus imageMemoryAlloc(OfxImageEffectHandle, size_t nBytes, OfxImageMemoryHandle* memoryHandle) {
    if (!memoryHandle) return kOfxStatErrBadHandle;
    ImageMemory* m = nullptr;
    try {
        m = new ImageMemory();
        m->bytes.resize(nBytes == 0 ? 1 : nBytes);
    } catch (const std::bad_alloc&) {
        delete m;
        return kOfxStatErrMemory;
    }
    // The block is registered only after it is fully allocated. The lock covers just the
    // insertion.
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    gImageMemory.insert(m);
    *memoryHandle = reinterpret_cast<OfxImageMemoryHandle>(m);
    return kOfxStatOK;
}

OfxStatus imageMemoryFree(OfxImageMemoryHandle memoryHandle) {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    ImageMemory* m = imageMemoryOf(memoryHandle);
    if (!m) return kOfxStatErrBadHandle;
    // The block is erased before it is deleted, so freeing the same handle a second time returns
    // kOfxStatErrBadHandle. The lock count is not consulted.
    gImageMemory.erase(m);
    delete m;
    return kOfxStatOK;
}

OfxStatus imageMemoryLock(OfxImageMemoryHandle memoryHandle, void** returnedPtr) {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    ImageMemory* m = imageMemoryOf(memoryHandle);
    if (!m || !returnedPtr) return kOfxStatErrBadHandle;
    // Nothing here resizes bytes after allocation, so every lock of a block returns the same
    // address.
    ++m->locks;
    *returnedPtr = m->bytes.data();
    return kOfxStatOK;
}

OfxStatus imageMemoryUnlock(OfxImageMemoryHandle memoryHandle) {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    ImageMemory* m = imageMemoryOf(memoryHandle);
    if (!m) return kOfxStatErrBadHandle;
    // Unlocking at zero leaves the count at zero, so it never goes negative.
    if (m->locks > 0) --m->locks;
    return kOfxStatOK;
}

}  // namespace

// The order must match the field order of OfxImageEffectSuiteV1.
extern const OfxImageEffectSuiteV1 kImageEffectSuite = {
    getPropertySet,     getParamSet,      clipDefine,       clipGetHandle,
    clipGetPropertySet, clipGetImage,     clipReleaseImage, clipGetRegionOfDefinition,
    abortEffect,        imageMemoryAlloc, imageMemoryFree,  imageMemoryLock,
    imageMemoryUnlock,
};

}  // namespace ofxhost
