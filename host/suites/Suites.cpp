// C entry points of every suite the host offers; each checks its handles and never throws.
#include "host/Suites.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "host/Effect.h"
#include "host/ParamStore.h"

namespace ofxhost {

namespace {

// ---- handle checks

PropertySet* propsOf(OfxPropertySetHandle h) {
    auto* p = reinterpret_cast<PropertySet*>(h);
    return p && p->isValid() ? p : nullptr;
}
OfxPropertySetHandle handleOf(PropertySet& p) { return reinterpret_cast<OfxPropertySetHandle>(&p); }

ParamSet* paramSetOf(OfxParamSetHandle h) {
    auto* p = reinterpret_cast<ParamSet*>(h);
    return p && p->isValid() ? p : nullptr;
}
Param* paramOf(OfxParamHandle h) {
    auto* p = reinterpret_cast<Param*>(h);
    return p && p->isValid() ? p : nullptr;
}
Clip* clipOf(OfxImageClipHandle h) {
    auto* c = reinterpret_cast<Clip*>(h);
    return c && c->isValid() ? c : nullptr;
}

OfxStatus toStatus(PropStatus s) {
    switch (s) {
    case PropStatus::OK: return kOfxStatOK;
    case PropStatus::Unknown: return kOfxStatErrUnknown;
    case PropStatus::BadIndex: return kOfxStatErrBadIndex;
    case PropStatus::WrongType: return kOfxStatErrValue;
    }
    return kOfxStatErrUnknown;
}

double hostTime() {
    Host* h = Host::current();
    return h ? h->time() : 0.0;
}

// Allocation failures inside a suite call become a status, never an exception in plug-in code.
template <typename F>
OfxStatus guarded(F&& f) {
    try {
        return f();
    } catch (...) {
        return kOfxStatErrMemory;
    }
}

// ---- property suite

// Nothing thrown here may unwind into the plug-in.
#define OFXHOST_PROP_CALL(CALL)                                                                                        \
    PropertySet* p = propsOf(properties);                                                                              \
    if (!p) return kOfxStatErrBadHandle;                                                                               \
    try {                                                                                                              \
        return toStatus(p->CALL);                                                                                      \
    } catch (...) {                                                                                                    \
        return kOfxStatErrMemory;                                                                                      \
    }

OfxStatus propSetPointer(OfxPropertySetHandle properties, const char* property, int index,
                         void* value){OFXHOST_PROP_CALL(setPointer(property, index, value))} OfxStatus
    propSetString(OfxPropertySetHandle properties, const char* property, int index,
                  const char* value){OFXHOST_PROP_CALL(setString(property, index, value))} OfxStatus
    propSetDouble(OfxPropertySetHandle properties, const char* property, int index,
                  double value){OFXHOST_PROP_CALL(setDouble(property, index, value))} OfxStatus
    propSetInt(OfxPropertySetHandle properties, const char* property, int index,
               int value){OFXHOST_PROP_CALL(setInt(property, index, value))} OfxStatus
    propSetPointerN(OfxPropertySetHandle properties, const char* property, int count,
                    void* const* value){OFXHOST_PROP_CALL(setPointerN(property, count, value))} OfxStatus
    propSetStringN(OfxPropertySetHandle properties, const char* property, int count,
                   const char* const* value){OFXHOST_PROP_CALL(setStringN(property, count, value))} OfxStatus
    propSetDoubleN(OfxPropertySetHandle properties, const char* property, int count,
                   const double* value){OFXHOST_PROP_CALL(setDoubleN(property, count, value))} OfxStatus
    propSetIntN(OfxPropertySetHandle properties, const char* property, int count,
                const int* value){OFXHOST_PROP_CALL(setIntN(property, count, value))} OfxStatus
    propGetPointer(OfxPropertySetHandle properties, const char* property, int index,
                   void** value){OFXHOST_PROP_CALL(getPointer(property, index, value))} OfxStatus
    propGetString(OfxPropertySetHandle properties, const char* property, int index,
                  char** value){OFXHOST_PROP_CALL(getString(property, index, value))} OfxStatus
    propGetDouble(OfxPropertySetHandle properties, const char* property, int index,
                  double* value){OFXHOST_PROP_CALL(getDouble(property, index, value))} OfxStatus
    propGetInt(OfxPropertySetHandle properties, const char* property, int index,
               int* value){OFXHOST_PROP_CALL(getInt(property, index, value))} OfxStatus
    propGetPointerN(OfxPropertySetHandle properties, const char* property, int count,
                    void** value){OFXHOST_PROP_CALL(getPointerN(property, count, value))} OfxStatus
    propGetStringN(OfxPropertySetHandle properties, const char* property, int count,
                   char** value){OFXHOST_PROP_CALL(getStringN(property, count, value))} OfxStatus
    propGetDoubleN(OfxPropertySetHandle properties, const char* property, int count,
                   double* value){OFXHOST_PROP_CALL(getDoubleN(property, count, value))} OfxStatus
    propGetIntN(OfxPropertySetHandle properties, const char* property, int count,
                int* value){OFXHOST_PROP_CALL(getIntN(property, count, value))} OfxStatus
    propReset(OfxPropertySetHandle properties, const char* property){OFXHOST_PROP_CALL(reset(property))} OfxStatus
    propGetDimension(OfxPropertySetHandle properties, const char* property, int* count) {
    OFXHOST_PROP_CALL(dimension(property, count))
}
#undef OFXHOST_PROP_CALL

const OfxPropertySuiteV1 kPropertySuite = {
    propSetPointer,  propSetString,  propSetDouble,  propSetInt,    propSetPointerN, propSetStringN,
    propSetDoubleN,  propSetIntN,    propGetPointer, propGetString, propGetDouble,   propGetInt,
    propGetPointerN, propGetStringN, propGetDoubleN, propGetIntN,   propReset,       propGetDimension,
};

// ---- parameter suite

bool isDoubleKind(ParamKind k) {
    return k == ParamKind::Double || k == ParamKind::Double2D || k == ParamKind::Double3D || k == ParamKind::RGB ||
           k == ParamKind::RGBA;
}

// Strings handed out by paramGetValue stay valid until the same thread asks that parameter again.
const char* keepText(const Param* param, std::string text) {
    thread_local std::map<const Param*, std::string> kept;
    std::string& slot = kept[param];
    slot = std::move(text);
    return slot.c_str();
}

// Integer parameters hold doubles; one outside int's range (a plug-in's own min above its max leaves values
// unclamped) must not make the conversion undefined.
int toInt(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

OfxStatus writeValue(Param* param, double time, va_list args) {
    const ParamKind kind = param->kind();
    if (isTextKind(kind)) {
        if (kind == ParamKind::Bytes) return kOfxStatErrUnsupported;
        auto** out = va_arg(args, const char**);
        if (!out) return kOfxStatErrBadHandle;
        *out = keepText(param, param->textAt(time));
        return kOfxStatOK;
    }
    const int n = componentCount(kind);
    if (n == 0) return kOfxStatErrBadHandle;
    const std::vector<double> v = param->valueAt(time);
    for (int i = 0; i < n; ++i) {
        if (isIntegerKind(kind)) {
            int* out = va_arg(args, int*);
            if (!out) return kOfxStatErrBadHandle;
            *out = toInt(v[static_cast<std::size_t>(i)]);
        } else {
            double* out = va_arg(args, double*);
            if (!out) return kOfxStatErrBadHandle;
            *out = v[static_cast<std::size_t>(i)];
        }
    }
    return kOfxStatOK;
}

// Reads the new value from the arguments; false for a parameter without a value.
bool readValue(Param* param, va_list args, std::vector<double>& numbers, std::string& text) {
    const ParamKind kind = param->kind();
    if (isTextKind(kind)) {
        if (kind == ParamKind::Bytes) return false;
        const char* s = va_arg(args, const char*);
        text = s ? s : "";
        return true;
    }
    const int n = componentCount(kind);
    if (n == 0) return false;
    numbers.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        numbers[static_cast<std::size_t>(i)] = isIntegerKind(kind) ? va_arg(args, int) : va_arg(args, double);
    }
    return true;
}

void notifyPluginChange(Param* param) {
    ParamSet* owner = param->owner();
    if (owner && owner->onPluginChange) owner->onPluginChange(*param);
}

OfxStatus paramDefine(OfxParamSetHandle paramSet, const char* paramType, const char* name,
                      OfxPropertySetHandle* propertySet) {
    ParamSet* set = paramSetOf(paramSet);
    if (!set) return kOfxStatErrBadHandle;
    if (!paramType || !name || !*name) return kOfxStatErrValue;
    if (!set->isDescriptor()) return kOfxStatErrUnsupported;
    const auto kind = paramKindFromOfxType(paramType);
    if (!kind) return kOfxStatErrUnknown;
    return guarded([&] {
        Param* param = set->define(*kind, name);
        if (!param) return kOfxStatErrExists;
        if (propertySet) *propertySet = handleOf(param->props());
        return kOfxStatOK;
    });
}

OfxStatus paramGetHandle(OfxParamSetHandle paramSet, const char* name, OfxParamHandle* param,
                         OfxPropertySetHandle* propertySet) {
    ParamSet* set = paramSetOf(paramSet);
    if (!set) return kOfxStatErrBadHandle;
    Param* p = name ? set->find(name) : nullptr;
    if (!p) return kOfxStatErrUnknown;
    if (param) *param = reinterpret_cast<OfxParamHandle>(p);
    if (propertySet) *propertySet = handleOf(p->props());
    return kOfxStatOK;
}

OfxStatus paramSetGetPropertySet(OfxParamSetHandle paramSet, OfxPropertySetHandle* propHandle) {
    ParamSet* set = paramSetOf(paramSet);
    if (!set || !propHandle) return kOfxStatErrBadHandle;
    *propHandle = handleOf(set->props());
    return kOfxStatOK;
}

OfxStatus paramGetPropertySet(OfxParamHandle paramHandle, OfxPropertySetHandle* propHandle) {
    Param* p = paramOf(paramHandle);
    if (!p || !propHandle) return kOfxStatErrBadHandle;
    *propHandle = handleOf(p->props());
    return kOfxStatOK;
}

OfxStatus paramGetValue(OfxParamHandle paramHandle, ...) {
    Param* p = paramOf(paramHandle);
    if (!p) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, paramHandle);
    const OfxStatus s = guarded([&] { return writeValue(p, hostTime(), args); });
    va_end(args);
    return s;
}

OfxStatus paramGetValueAtTime(OfxParamHandle paramHandle, OfxTime time, ...) {
    Param* p = paramOf(paramHandle);
    if (!p) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, time);
    const OfxStatus s = guarded([&] { return writeValue(p, time, args); });
    va_end(args);
    return s;
}

OfxStatus writeDoubles(const std::vector<double>& values, va_list args) {
    for (double v : values) {
        double* out = va_arg(args, double*);
        if (!out) return kOfxStatErrBadHandle;
        *out = v;
    }
    return kOfxStatOK;
}

OfxStatus paramGetDerivative(OfxParamHandle paramHandle, OfxTime time, ...) {
    Param* p = paramOf(paramHandle);
    if (!p || !isDoubleKind(p->kind())) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, time);
    const OfxStatus s = writeDoubles(p->derivativeAt(time), args);
    va_end(args);
    return s;
}

OfxStatus paramGetIntegral(OfxParamHandle paramHandle, OfxTime time1, OfxTime time2, ...) {
    Param* p = paramOf(paramHandle);
    if (!p || !isDoubleKind(p->kind())) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, time2);
    const OfxStatus s = writeDoubles(p->integral(time1, time2), args);
    va_end(args);
    return s;
}

OfxStatus paramSetValue(OfxParamHandle paramHandle, ...) {
    Param* p = paramOf(paramHandle);
    if (!p) return kOfxStatErrBadHandle;
    std::vector<double> numbers;
    std::string text;
    va_list args;
    va_start(args, paramHandle);
    bool ok = false;
    if (guarded([&] {
            ok = readValue(p, args, numbers, text);
            return kOfxStatOK;
        }) != kOfxStatOK)
        return kOfxStatErrMemory;
    va_end(args);
    if (!ok) return kOfxStatErrBadHandle;
    return guarded([&] {
        if (isTextKind(p->kind())) {
            p->setText(text, hostTime());
        } else {
            p->setValue(numbers, hostTime());
        }
        notifyPluginChange(p);
        return kOfxStatOK;
    });
}

OfxStatus paramSetValueAtTime(OfxParamHandle paramHandle, OfxTime time, ...) {
    Param* p = paramOf(paramHandle);
    if (!p) return kOfxStatErrBadHandle;
    std::vector<double> numbers;
    std::string text;
    va_list args;
    va_start(args, time);
    bool ok = false;
    if (guarded([&] {
            ok = readValue(p, args, numbers, text);
            return kOfxStatOK;
        }) != kOfxStatOK)
        return kOfxStatErrMemory;
    va_end(args);
    if (!ok) return kOfxStatErrBadHandle;
    return guarded([&] {
        if (isTextKind(p->kind())) {
            p->setTextKey(time, text);
        } else {
            p->setKey(time, numbers);
        }
        notifyPluginChange(p);
        return kOfxStatOK;
    });
}

OfxStatus paramGetNumKeys(OfxParamHandle paramHandle, unsigned int* numberOfKeys) {
    Param* p = paramOf(paramHandle);
    if (!p || !numberOfKeys) return kOfxStatErrBadHandle;
    *numberOfKeys = static_cast<unsigned>(p->keyTimes().size());
    return kOfxStatOK;
}

OfxStatus paramGetKeyTime(OfxParamHandle paramHandle, unsigned int nthKey, OfxTime* time) {
    Param* p = paramOf(paramHandle);
    if (!p || !time) return kOfxStatErrBadHandle;
    const std::vector<double> times = p->keyTimes();
    if (nthKey >= times.size()) return kOfxStatErrBadIndex;
    *time = times[nthKey];
    return kOfxStatOK;
}

OfxStatus paramGetKeyIndex(OfxParamHandle paramHandle, OfxTime time, int direction, int* index) {
    Param* p = paramOf(paramHandle);
    if (!p || !index) return kOfxStatErrBadHandle;
    const int i = p->keyIndex(time, direction);
    if (i < 0) return kOfxStatFailed;
    *index = i;
    return kOfxStatOK;
}

OfxStatus paramDeleteKey(OfxParamHandle paramHandle, OfxTime time) {
    Param* p = paramOf(paramHandle);
    if (!p) return kOfxStatErrBadHandle;
    if (!p->deleteKey(time)) return kOfxStatErrBadIndex;
    notifyPluginChange(p);
    return kOfxStatOK;
}

OfxStatus paramDeleteAllKeys(OfxParamHandle paramHandle) {
    Param* p = paramOf(paramHandle);
    if (!p) return kOfxStatErrBadHandle;
    p->deleteAllKeys();
    notifyPluginChange(p);
    return kOfxStatOK;
}

OfxStatus paramCopy(OfxParamHandle paramTo, OfxParamHandle paramFrom, OfxTime dstOffset, const OfxRangeD* frameRange) {
    Param* to = paramOf(paramTo);
    Param* from = paramOf(paramFrom);
    if (!to || !from) return kOfxStatErrBadHandle;
    std::pair<double, double> range;
    if (frameRange) range = {frameRange->min, frameRange->max};
    if (!to->copyFrom(*from, dstOffset, frameRange ? &range : nullptr)) return kOfxStatErrValue;
    notifyPluginChange(to);
    return kOfxStatOK;
}

OfxStatus paramEditBegin(OfxParamSetHandle paramSet, const char* name) {
    ParamSet* set = paramSetOf(paramSet);
    if (!set) return kOfxStatErrBadHandle;
    set->editBegin(name ? name : "");
    return kOfxStatOK;
}

OfxStatus paramEditEnd(OfxParamSetHandle paramSet) {
    ParamSet* set = paramSetOf(paramSet);
    if (!set) return kOfxStatErrBadHandle;
    return set->editEnd() ? kOfxStatOK : kOfxStatFailed;
}

const OfxParameterSuiteV1 kParameterSuite = {
    paramDefine,         paramGetHandle,     paramSetGetPropertySet, paramGetPropertySet, paramGetValue,
    paramGetValueAtTime, paramGetDerivative, paramGetIntegral,       paramSetValue,       paramSetValueAtTime,
    paramGetNumKeys,     paramGetKeyTime,    paramGetKeyIndex,       paramDeleteKey,      paramDeleteAllKeys,
    paramCopy,           paramEditBegin,     paramEditEnd,
};

// ---- image effect suite

OfxStatus getPropertySet(OfxImageEffectHandle imageEffect, OfxPropertySetHandle* propHandle) {
    Effect* e = Effect::fromHandle(imageEffect);
    if (!e || !propHandle) return kOfxStatErrBadHandle;
    *propHandle = handleOf(e->props());
    return kOfxStatOK;
}

OfxStatus getParamSet(OfxImageEffectHandle imageEffect, OfxParamSetHandle* paramSet) {
    Effect* e = Effect::fromHandle(imageEffect);
    if (!e || !paramSet) return kOfxStatErrBadHandle;
    *paramSet = reinterpret_cast<OfxParamSetHandle>(&e->params());
    return kOfxStatOK;
}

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

OfxStatus fetchImage(Clip* c, OfxTime time, OfxPropertySetHandle* imageHandle);

OfxStatus clipGetImage(OfxImageClipHandle clip, OfxTime time, const OfxRectD*, OfxPropertySetHandle* imageHandle) {
    Clip* c = clipOf(clip);
    if (!c || !imageHandle) return kOfxStatErrBadHandle;
    return guarded([&] { return fetchImage(c, time, imageHandle); });
}

OfxStatus fetchImage(Clip* c, OfxTime time, OfxPropertySetHandle* imageHandle) {
    Effect* owner = c->owner();
    if (!owner || owner->stage() != Effect::Stage::Instance) return kOfxStatErrBadHandle;
    std::shared_ptr<PixelBuffer> pixels = c->pixels();
    if (!pixels) return kOfxStatFailed;

    auto image = std::make_unique<FetchedImage>();
    image->pixels = pixels;
    image->clipName = c->name();
    PropertySet& p = image->props;
    const int bounds[4] = {0, 0, pixels->width(), pixels->height()};
    p.defineString(kOfxPropType, kOfxTypeImage);
    p.defineString(kOfxImageEffectPropPixelDepth, ofxNameOf(pixels->depth()));
    p.defineString(kOfxImageEffectPropComponents, kOfxImageComponentRGBA);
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
    if (!p || !Effect::releaseImage(p)) return kOfxStatErrBadHandle;
    return kOfxStatOK;
}

OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle clip, OfxTime, OfxRectD* bounds) {
    Clip* c = clipOf(clip);
    if (!c || !bounds) return kOfxStatErrBadHandle;
    *bounds = c->regionOfDefinition();
    return kOfxStatOK;
}

int abortEffect(OfxImageEffectHandle imageEffect) {
    Effect* e = Effect::fromHandle(imageEffect);
    return e && e->checkAbort() ? 1 : 0;
}

std::mutex gMemoryMutex;
std::set<ImageMemory*> gImageMemory;

ImageMemory* imageMemoryOf(OfxImageMemoryHandle h) {
    auto* m = reinterpret_cast<ImageMemory*>(h);
    return m && gImageMemory.count(m) ? m : nullptr;
}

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
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    gImageMemory.insert(m);
    *memoryHandle = reinterpret_cast<OfxImageMemoryHandle>(m);
    return kOfxStatOK;
}

OfxStatus imageMemoryFree(OfxImageMemoryHandle memoryHandle) {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    ImageMemory* m = imageMemoryOf(memoryHandle);
    if (!m) return kOfxStatErrBadHandle;
    gImageMemory.erase(m);
    delete m;
    return kOfxStatOK;
}

OfxStatus imageMemoryLock(OfxImageMemoryHandle memoryHandle, void** returnedPtr) {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    ImageMemory* m = imageMemoryOf(memoryHandle);
    if (!m || !returnedPtr) return kOfxStatErrBadHandle;
    ++m->locks;
    *returnedPtr = m->bytes.data();
    return kOfxStatOK;
}

OfxStatus imageMemoryUnlock(OfxImageMemoryHandle memoryHandle) {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    ImageMemory* m = imageMemoryOf(memoryHandle);
    if (!m) return kOfxStatErrBadHandle;
    if (m->locks > 0) --m->locks;
    return kOfxStatOK;
}

const OfxImageEffectSuiteV1 kImageEffectSuite = {
    getPropertySet,     getParamSet,      clipDefine,       clipGetHandle,
    clipGetPropertySet, clipGetImage,     clipReleaseImage, clipGetRegionOfDefinition,
    abortEffect,        imageMemoryAlloc, imageMemoryFree,  imageMemoryLock,
    imageMemoryUnlock,
};

// ---- memory suite

OfxStatus memoryAlloc(void*, size_t nBytes, void** allocatedData) {
    if (!allocatedData) return kOfxStatErrBadHandle;
    *allocatedData = std::malloc(nBytes == 0 ? 1 : nBytes);
    return *allocatedData ? kOfxStatOK : kOfxStatErrMemory;
}

OfxStatus memoryFree(void* allocatedData) {
    std::free(allocatedData);
    return kOfxStatOK;
}

const OfxMemorySuiteV1 kMemorySuite = {memoryAlloc, memoryFree};

// ---- multi-thread suite

OfxStatus multiThread(OfxThreadFunctionV1 func, unsigned int nThreads, void* customArg) {
    Host* host = Host::current();
    if (!func || !host) return kOfxStatFailed;
    if (ThreadPool::onWorkerThread()) return kOfxStatErrExists;
    if (nThreads == 0) nThreads = host->threadCount();
    host->threads().run(nThreads, [&](unsigned index) { func(index, nThreads, customArg); });
    return kOfxStatOK;
}

OfxStatus multiThreadNumCPUs(unsigned int* nCPUs) {
    Host* host = Host::current();
    if (!nCPUs) return kOfxStatErrBadHandle;
    *nCPUs = host ? host->threadCount() : 1;
    return kOfxStatOK;
}

OfxStatus multiThreadIndex(unsigned int* threadIndex) {
    if (!threadIndex) return kOfxStatErrBadHandle;
    *threadIndex = ThreadPool::currentIndex();
    return kOfxStatOK;
}

int multiThreadIsSpawnedThread() { return ThreadPool::onWorkerThread() ? 1 : 0; }

struct HostMutex {
    static constexpr unsigned kMagic = 0x3e7e3e7eu;
    unsigned magic = kMagic;
    std::recursive_mutex mutex;
};

HostMutex* mutexOf(OfxMutexHandle h) {
    auto* m = reinterpret_cast<HostMutex*>(h);
    return m && m->magic == HostMutex::kMagic ? m : nullptr;
}

OfxStatus mutexCreate(OfxMutexHandle* mutex, int lockCount) {
    if (!mutex) return kOfxStatErrBadHandle;
    auto* m = new HostMutex();
    for (int i = 0; i < lockCount; ++i) m->mutex.lock();
    *mutex = reinterpret_cast<OfxMutexHandle>(m);
    return kOfxStatOK;
}

OfxStatus mutexDestroy(const OfxMutexHandle mutex) {
    HostMutex* m = mutexOf(mutex);
    if (!m) return kOfxStatErrBadHandle;
    m->magic = 0;
    delete m;
    return kOfxStatOK;
}

OfxStatus mutexLock(const OfxMutexHandle mutex) {
    HostMutex* m = mutexOf(mutex);
    if (!m) return kOfxStatErrBadHandle;
    m->mutex.lock();
    return kOfxStatOK;
}

OfxStatus mutexUnLock(const OfxMutexHandle mutex) {
    HostMutex* m = mutexOf(mutex);
    if (!m) return kOfxStatErrBadHandle;
    m->mutex.unlock();
    return kOfxStatOK;
}

OfxStatus mutexTryLock(const OfxMutexHandle mutex) {
    HostMutex* m = mutexOf(mutex);
    if (!m) return kOfxStatErrBadHandle;
    return m->mutex.try_lock() ? kOfxStatOK : kOfxStatFailed;
}

const OfxMultiThreadSuiteV1 kMultiThreadSuite = {
    multiThread, multiThreadNumCPUs, multiThreadIndex, multiThreadIsSpawnedThread, mutexCreate, mutexDestroy,
    mutexLock,   mutexUnLock,        mutexTryLock,
};

// ---- message suites

std::string formatMessage(const char* format, va_list args) {
    if (!format) return "";
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return "";
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

OfxStatus post(const char* type, const char* id, const char* format, va_list args, bool persistent) {
    Host* host = Host::current();
    if (!host) return kOfxStatFailed;
    HostMessage m;
    m.type = type ? type : "";
    m.id = id ? id : "";
    m.text = formatMessage(format, args);
    m.persistent = persistent;
    host->postMessage(m);
    // Questions are answered yes: there is nobody to ask.
    return m.type == kOfxMessageQuestion ? kOfxStatReplyYes : kOfxStatOK;
}

OfxStatus message(void*, const char* messageType, const char* messageId, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const OfxStatus s = post(messageType, messageId, format, args, false);
    va_end(args);
    return s;
}

OfxStatus setPersistentMessage(void*, const char* messageType, const char* messageId, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const OfxStatus s = post(messageType, messageId, format, args, true);
    va_end(args);
    return s == kOfxStatReplyYes ? kOfxStatOK : s;
}

OfxStatus clearPersistentMessage(void*) {
    if (Host* host = Host::current()) host->clearPersistentMessage();
    return kOfxStatOK;
}

const OfxMessageSuiteV1 kMessageSuiteV1 = {message};
const OfxMessageSuiteV2 kMessageSuiteV2 = {message, setPersistentMessage, clearPersistentMessage};

// ---- interact and draw suites

Interact* interactOf(OfxInteractHandle h) {
    auto* i = reinterpret_cast<Interact*>(h);
    return i && i->magic == Interact::kMagic ? i : nullptr;
}

OfxStatus interactSwapBuffers(OfxInteractHandle interactInstance) {
    Interact* i = interactOf(interactInstance);
    if (!i) return kOfxStatErrBadHandle;
    ++i->swapRequests;
    return kOfxStatOK;
}

OfxStatus interactRedraw(OfxInteractHandle interactInstance) {
    Interact* i = interactOf(interactInstance);
    if (!i) return kOfxStatErrBadHandle;
    ++i->redrawRequests;
    return kOfxStatOK;
}

OfxStatus interactGetPropertySet(OfxInteractHandle interactInstance, OfxPropertySetHandle* property) {
    Interact* i = interactOf(interactInstance);
    if (!i || !property) return kOfxStatErrBadHandle;
    *property = handleOf(i->props);
    return kOfxStatOK;
}

const OfxInteractSuiteV1 kInteractSuite = {interactSwapBuffers, interactRedraw, interactGetPropertySet};

DrawContext* drawContextOf(OfxDrawContextHandle h) {
    auto* d = reinterpret_cast<DrawContext*>(h);
    return d && d->magic == DrawContext::kMagic ? d : nullptr;
}

OfxStatus drawGetColour(OfxDrawContextHandle context, OfxStandardColour stdColour, OfxRGBAColourF* colour) {
    if (!drawContextOf(context) || !colour) return kOfxStatErrBadHandle;
    static const OfxRGBAColourF kColours[] = {
        {0.0f, 0.0f, 0.0f, 1.0f},  // background
        {1.0f, 1.0f, 0.0f, 1.0f},  // active
        {1.0f, 0.5f, 0.0f, 1.0f},  // selected
        {0.8f, 0.8f, 0.8f, 1.0f},  // deselected
        {1.0f, 1.0f, 1.0f, 1.0f},  // marquee foreground
        {0.0f, 0.0f, 0.0f, 0.5f},  // marquee background
        {1.0f, 1.0f, 1.0f, 1.0f},  // text
    };
    const int index = static_cast<int>(stdColour);
    if (index < 0 || index > 6) return kOfxStatErrValue;
    *colour = kColours[index];
    return kOfxStatOK;
}

OfxStatus drawSetColour(OfxDrawContextHandle context, const OfxRGBAColourF* colour) {
    DrawContext* d = drawContextOf(context);
    if (!d || !colour) return kOfxStatErrBadHandle;
    d->calls.push_back({"setColour", 0, {colour->r, colour->g, colour->b, colour->a}, ""});
    return kOfxStatOK;
}

OfxStatus drawSetLineWidth(OfxDrawContextHandle context, float width) {
    DrawContext* d = drawContextOf(context);
    if (!d) return kOfxStatErrBadHandle;
    d->calls.push_back({"setLineWidth", 0, {width}, ""});
    return kOfxStatOK;
}

OfxStatus drawSetLineStipple(OfxDrawContextHandle context, OfxDrawLineStipplePattern pattern) {
    DrawContext* d = drawContextOf(context);
    if (!d) return kOfxStatErrBadHandle;
    d->calls.push_back({"setLineStipple", 0, {static_cast<double>(pattern)}, ""});
    return kOfxStatOK;
}

OfxStatus drawDraw(OfxDrawContextHandle context, OfxDrawPrimitive primitive, const OfxPointD* points, int pointCount) {
    DrawContext* d = drawContextOf(context);
    if (!d) return kOfxStatErrBadHandle;
    if (pointCount < 0 || (pointCount > 0 && !points)) return kOfxStatErrValue;
    DrawCall call{"draw", static_cast<int>(primitive), {}, ""};
    for (int i = 0; i < pointCount; ++i) {
        call.values.push_back(points[i].x);
        call.values.push_back(points[i].y);
    }
    d->calls.push_back(std::move(call));
    return kOfxStatOK;
}

OfxStatus drawText(OfxDrawContextHandle context, const char* text, const OfxPointD* pos, int alignment) {
    DrawContext* d = drawContextOf(context);
    if (!d || !pos) return kOfxStatErrBadHandle;
    d->calls.push_back({"drawText", alignment, {pos->x, pos->y}, text ? text : ""});
    return kOfxStatOK;
}

const OfxDrawSuiteV1 kDrawSuite = {drawGetColour,      drawSetColour, drawSetLineWidth,
                                   drawSetLineStipple, drawDraw,      drawText};

// ---- parametric parameter suite

Param* curveParamOf(OfxParamHandle h) {
    Param* p = paramOf(h);
    return p && p->kind() == ParamKind::Parametric ? p : nullptr;
}

OfxStatus parametricGetValue(OfxParamHandle param, int curveIndex, OfxTime, double position, double* returnValue) {
    Param* p = curveParamOf(param);
    if (!p || !returnValue) return kOfxStatErrBadHandle;
    if (curveIndex < 0 || curveIndex >= p->curveCount()) return kOfxStatErrBadIndex;
    *returnValue = p->curveValue(curveIndex, position);
    return kOfxStatOK;
}

OfxStatus parametricGetNControlPoints(OfxParamHandle param, int curveIndex, double, int* returnValue) {
    Param* p = curveParamOf(param);
    if (!p || !returnValue) return kOfxStatErrBadHandle;
    if (curveIndex < 0 || curveIndex >= p->curveCount()) return kOfxStatErrBadIndex;
    *returnValue = static_cast<int>(p->controlPoints(curveIndex).size());
    return kOfxStatOK;
}

OfxStatus parametricGetNthControlPoint(OfxParamHandle param, int curveIndex, double, int nthCtl, double* key,
                                       double* value) {
    Param* p = curveParamOf(param);
    if (!p || !key || !value) return kOfxStatErrBadHandle;
    const std::vector<ControlPoint> points = p->controlPoints(curveIndex);
    if (curveIndex < 0 || curveIndex >= p->curveCount() || nthCtl < 0 ||
        static_cast<std::size_t>(nthCtl) >= points.size())
        return kOfxStatErrBadIndex;
    *key = points[static_cast<std::size_t>(nthCtl)].key;
    *value = points[static_cast<std::size_t>(nthCtl)].value;
    return kOfxStatOK;
}

OfxStatus parametricSetNthControlPoint(OfxParamHandle param, int curveIndex, double, int nthCtl, double key,
                                       double value, bool) {
    Param* p = curveParamOf(param);
    if (!p) return kOfxStatErrBadHandle;
    if (!p->setControlPoint(curveIndex, nthCtl, {key, value})) return kOfxStatErrBadIndex;
    notifyPluginChange(p);
    return kOfxStatOK;
}

OfxStatus parametricAddControlPoint(OfxParamHandle param, int curveIndex, double, double key, double value, bool) {
    Param* p = curveParamOf(param);
    if (!p) return kOfxStatErrBadHandle;
    if (!p->addControlPoint(curveIndex, {key, value})) return kOfxStatErrBadIndex;
    notifyPluginChange(p);
    return kOfxStatOK;
}

OfxStatus parametricDeleteControlPoint(OfxParamHandle param, int curveIndex, int nthCtl) {
    Param* p = curveParamOf(param);
    if (!p) return kOfxStatErrBadHandle;
    if (!p->deleteControlPoint(curveIndex, nthCtl)) return kOfxStatErrBadIndex;
    notifyPluginChange(p);
    return kOfxStatOK;
}

OfxStatus parametricDeleteAllControlPoints(OfxParamHandle param, int curveIndex) {
    Param* p = curveParamOf(param);
    if (!p) return kOfxStatErrBadHandle;
    if (!p->deleteAllControlPoints(curveIndex)) return kOfxStatErrBadIndex;
    notifyPluginChange(p);
    return kOfxStatOK;
}

const OfxParametricParameterSuiteV1 kParametricSuite = {
    parametricGetValue,
    parametricGetNControlPoints,
    parametricGetNthControlPoint,
    parametricSetNthControlPoint,
    parametricAddControlPoint,
    parametricDeleteControlPoint,
    parametricDeleteAllControlPoints,
};

// ---- time line and progress suites

OfxStatus timeLineGetTime(void*, double* time) {
    if (!time) return kOfxStatErrBadHandle;
    *time = hostTime();
    return kOfxStatOK;
}

OfxStatus timeLineGotoTime(void*, double time) {
    Host* host = Host::current();
    if (!host) return kOfxStatFailed;
    host->setTime(time);
    return kOfxStatOK;
}

OfxStatus timeLineGetTimeBounds(void*, double* firstTime, double* lastTime) {
    Host* host = Host::current();
    if (!host || !firstTime || !lastTime) return kOfxStatErrBadHandle;
    *firstTime = host->firstTime();
    *lastTime = host->lastTime();
    return kOfxStatOK;
}

const OfxTimeLineSuiteV1 kTimeLineSuite = {timeLineGetTime, timeLineGotoTime, timeLineGetTimeBounds};

// Progress belongs to an effect instance; anything else is a bad handle.
ProgressMonitor* progressOf(void* effectInstance) {
    Host* host = Host::current();
    return host && Effect::fromHandle(static_cast<OfxImageEffectHandle>(effectInstance)) ? &host->progress() : nullptr;
}

OfxStatus progressStartV1(void* effectInstance, const char* label) {
    ProgressMonitor* p = progressOf(effectInstance);
    return p ? guarded([&] { return p->start(label); }) : kOfxStatErrBadHandle;
}

OfxStatus progressStartV2(void* effectInstance, const char* message, const char*) {
    ProgressMonitor* p = progressOf(effectInstance);
    return p ? guarded([&] { return p->start(message); }) : kOfxStatErrBadHandle;
}

OfxStatus progressUpdate(void* effectInstance, double progress) {
    ProgressMonitor* p = progressOf(effectInstance);
    return p ? guarded([&] { return p->update(progress); }) : kOfxStatErrBadHandle;
}

OfxStatus progressEnd(void* effectInstance) {
    ProgressMonitor* p = progressOf(effectInstance);
    return p ? guarded([&] { return p->end(); }) : kOfxStatErrBadHandle;
}

const OfxProgressSuiteV1 kProgressSuiteV1 = {progressStartV1, progressUpdate, progressEnd};
const OfxProgressSuiteV2 kProgressSuiteV2 = {progressStartV2, progressUpdate, progressEnd};

}  // namespace

const void* suiteTable(const char* name, int version) {
    if (!name) return nullptr;
    const std::string n = name;
    if (n == kOfxPropertySuite && version == 1) return &kPropertySuite;
    if (n == kOfxParameterSuite && version == 1) return &kParameterSuite;
    if (n == kOfxImageEffectSuite && version == 1) return &kImageEffectSuite;
    if (n == kOfxMemorySuite && version == 1) return &kMemorySuite;
    if (n == kOfxMultiThreadSuite && version == 1) return &kMultiThreadSuite;
    if (n == kOfxMessageSuite && version == 1) return &kMessageSuiteV1;
    if (n == kOfxMessageSuite && version == 2) return &kMessageSuiteV2;
    if (n == kOfxInteractSuite && version == 1) return &kInteractSuite;
    if (n == kOfxDrawSuite && version == 1) return &kDrawSuite;
    if (n == kOfxParametricParameterSuite && version == 1) return &kParametricSuite;
    if (n == kOfxTimeLineSuite && version == 1) return &kTimeLineSuite;
    if (n == kOfxProgressSuite && version == 1) return &kProgressSuiteV1;
    if (n == kOfxProgressSuite && version == 2) return &kProgressSuiteV2;
    return nullptr;
}

}  // namespace ofxhost
