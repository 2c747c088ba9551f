// The fake host's suites: enough of the property, image effect, parameter and multi-thread suites for unit tests.
#include "tests/ofx/support/FakeOfxHost.h"

#include <cstdarg>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace fakehost {

namespace {

// The host most recently constructed. Suite functions such as fetchSuite and numCPUs get no host
// argument, so they reach settings through this pointer via Host::current().
Host* gCurrent = nullptr;

// Counts the values held in the vector that matches the type tag. Any other tag, including the 0
// of a default-constructed Prop, gives 0.
int dimOf(const Prop& p) {
    switch (p.type) {
    case 's': return static_cast<int>(p.s.size());
    case 'd': return static_cast<int>(p.d.size());
    case 'i': return static_cast<int>(p.i.size());
    case 'p': return static_cast<int>(p.p.size());
    default: return 0;
    }
}

// Setting grows the property; a different type replaces it, as a host would type it on first set.
template <class T>
OfxStatus setAt(OfxPropertySetHandle h, const char* name, int index, char type, std::vector<T> Prop::*member, T v) {
    // A handle is a raw PropSet pointer cast by PropSet::from, so only null is checked. A negative
    // index reports kOfxStatErrBadHandle here, while getAt reports kOfxStatErrBadIndex for it.
    PropSet* ps = PropSet::from(h);
    if (!ps || !name || index < 0) return kOfxStatErrBadHandle;
    // A refused name fails before the map lookup, so no entry is created for it.
    if (ps->refused.count(name)) return kOfxStatErrUnknown;
    Prop& p = ps->props[name];
    // The comma expression resets every vector before setting the tag. For example, writing a
    // double at index 0 of an 'i' property holding three ints leaves a 'd' property of dimension
    // 1, and the ints are lost.
    if (p.type != type) p = Prop{}, p.type = type;
    std::vector<T>& vec = p.*member;
    // Writing past the end grows the vector with value-initialized slots. Setting index 2 on an
    // empty property gives dimension 3, with slots 0 and 1 holding 0, 0.0, nullptr or an empty
    // string.
    if (static_cast<int>(vec.size()) <= index) vec.resize(static_cast<size_t>(index) + 1);
    vec[static_cast<size_t>(index)] = v;
    return kOfxStatOK;
}

// The order of the checks decides the status: a null argument gives BadHandle, a missing or
// refused name gives Unknown, a type mismatch gives ErrValue, and an index outside 0..dimension-1
// gives BadIndex.
template <class T>
OfxStatus getAt(OfxPropertySetHandle h, const char* name, int index, char type, std::vector<T> Prop::*member, T* out) {
    PropSet* ps = PropSet::from(h);
    if (!ps || !name || !out) return kOfxStatErrBadHandle;
    auto it = ps->props.find(name);
    if (it == ps->props.end() || ps->refused.count(name)) return kOfxStatErrUnknown;
    if (it->second.type != type) return kOfxStatErrValue;
    const std::vector<T>& vec = it->second.*member;
    if (index < 0 || index >= static_cast<int>(vec.size())) return kOfxStatErrBadIndex;
    *out = vec[static_cast<size_t>(index)];
    return kOfxStatOK;
}

// The four scalar setters differ only in their type tag and the Prop vector they write.
OfxStatus propSetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) {
    return setAt(h, n, i, 'p', &Prop::p, v);
}
// A null string is stored as an empty string, so the property still gains the slot.
OfxStatus propSetString(OfxPropertySetHandle h, const char* n, int i, const char* v) {
    return setAt(h, n, i, 's', &Prop::s, std::string(v ? v : ""));
}
OfxStatus propSetDouble(OfxPropertySetHandle h, const char* n, int i, double v) {
    return setAt(h, n, i, 'd', &Prop::d, v);
}
OfxStatus propSetInt(OfxPropertySetHandle h, const char* n, int i, int v) { return setAt(h, n, i, 'i', &Prop::i, v); }
// Writes indices 0..c-1 one at a time and stops at the first failure, keeping earlier writes. Old
// elements past c survive, so setting 2 values on a 4-element property leaves dimension 4.
OfxStatus propSetPointerN(OfxPropertySetHandle h, const char* n, int c, void* const* v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus s = propSetPointer(h, n, i, v[i])) return s;
    return kOfxStatOK;
}
OfxStatus propSetStringN(OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
    PropSet* ps = PropSet::from(h);
    // Unlike the other N setters, the string version first erases the property, so afterward its
    // dimension is exactly c. A refused name is not erased, and the first per-index set then
    // returns Unknown.
    if (ps && n && !ps->refused.count(n)) ps->props.erase(n);
    for (int i = 0; i < c; ++i)
        if (OfxStatus s = propSetString(h, n, i, v[i])) return s;
    // With c == 0 the loop creates nothing, so an empty 's' entry is made here so that the
    // property exists with dimension 0.
    if (c == 0 && ps && n) ps->props[n].type = 's';
    return kOfxStatOK;
}
OfxStatus propSetDoubleN(OfxPropertySetHandle h, const char* n, int c, const double* v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus s = propSetDouble(h, n, i, v[i])) return s;
    return kOfxStatOK;
}
OfxStatus propSetIntN(OfxPropertySetHandle h, const char* n, int c, const int* v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus s = propSetInt(h, n, i, v[i])) return s;
    return kOfxStatOK;
}
OfxStatus propGetPointer(OfxPropertySetHandle h, const char* n, int i, void** v) {
    return getAt(h, n, i, 'p', &Prop::p, v);
}
// Uses the same checks as getAt, but hands out the stored string's buffer. The pointer stays valid
// only until that string is changed, erased, reset or replaced.
OfxStatus propGetString(OfxPropertySetHandle h, const char* n, int i, char** v) {
    PropSet* ps = PropSet::from(h);
    if (!ps || !n || !v) return kOfxStatErrBadHandle;
    auto it = ps->props.find(n);
    if (it == ps->props.end() || ps->refused.count(n)) return kOfxStatErrUnknown;
    if (it->second.type != 's') return kOfxStatErrValue;
    if (i < 0 || i >= static_cast<int>(it->second.s.size())) return kOfxStatErrBadIndex;
    *v = const_cast<char*>(it->second.s[static_cast<size_t>(i)].c_str());
    return kOfxStatOK;
}
OfxStatus propGetDouble(OfxPropertySetHandle h, const char* n, int i, double* v) {
    return getAt(h, n, i, 'd', &Prop::d, v);
}
OfxStatus propGetInt(OfxPropertySetHandle h, const char* n, int i, int* v) { return getAt(h, n, i, 'i', &Prop::i, v); }
// The N getters fill out[0..c-1] in order and stop at the first failure. If c exceeds the
// dimension, the earlier slots are already filled when BadIndex comes back.
OfxStatus propGetPointerN(OfxPropertySetHandle h, const char* n, int c, void** v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus s = propGetPointer(h, n, i, &v[i])) return s;
    return kOfxStatOK;
}
OfxStatus propGetStringN(OfxPropertySetHandle h, const char* n, int c, char** v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus s = propGetString(h, n, i, &v[i])) return s;
    return kOfxStatOK;
}
OfxStatus propGetDoubleN(OfxPropertySetHandle h, const char* n, int c, double* v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus s = propGetDouble(h, n, i, &v[i])) return s;
    return kOfxStatOK;
}
OfxStatus propGetIntN(OfxPropertySetHandle h, const char* n, int c, int* v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus s = propGetInt(h, n, i, &v[i])) return s;
    return kOfxStatOK;
}
// Clears the values but keeps the type tag, so afterward the dimension is 0 and typed getters
// return BadIndex rather than ErrValue.
OfxStatus propReset(OfxPropertySetHandle h, const char* n) {
    PropSet* ps = PropSet::from(h);
    if (!ps || !n) return kOfxStatErrBadHandle;
    auto it = ps->props.find(n);
    if (it == ps->props.end() || ps->refused.count(n)) return kOfxStatErrUnknown;
    const char type = it->second.type;
    it->second = Prop{};
    it->second.type = type;
    return kOfxStatOK;
}
// Refused names report Unknown here as well, even though their entry may exist in the map.
OfxStatus propGetDimension(OfxPropertySetHandle h, const char* n, int* count) {
    PropSet* ps = PropSet::from(h);
    if (!ps || !n || !count) return kOfxStatErrBadHandle;
    auto it = ps->props.find(n);
    if (it == ps->props.end() || ps->refused.count(n)) return kOfxStatErrUnknown;
    *count = dimOf(it->second);
    return kOfxStatOK;
}

// Aggregate initialization binds by position, so this list must follow the member order of
// OfxPropertySuiteV1. Swapping two functions with the same signature would still compile.
const OfxPropertySuiteV1 kPropertySuite = {
    propSetPointer,  propSetString,  propSetDouble,  propSetInt,    propSetPointerN, propSetStringN,
    propSetDoubleN,  propSetIntN,    propGetPointer, propGetString, propGetDouble,   propGetInt,
    propGetPointerN, propGetStringN, propGetDoubleN, propGetIntN,   propReset,       propGetDimension,
};

// Image effect handles are Effect pointers cast by Effect::handle, and nothing validates them
// beyond the null checks.
Effect* effectOf(OfxImageEffectHandle h) { return reinterpret_cast<Effect*>(h); }

OfxStatus getPropertySet(OfxImageEffectHandle h, OfxPropertySetHandle* out) {
    if (!h || !out) return kOfxStatErrBadHandle;
    *out = effectOf(h)->props.handle();
    return kOfxStatOK;
}
OfxStatus getParamSet(OfxImageEffectHandle h, OfxParamSetHandle* out) {
    if (!h || !out) return kOfxStatErrBadHandle;
    *out = reinterpret_cast<OfxParamSetHandle>(&effectOf(h)->params);
    return kOfxStatOK;
}
// Defining a clip name a second time returns the existing clip's property set unchanged.
// kOfxPropName is written only when the clip is first created.
OfxStatus clipDefine(OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* out) {
    if (!h || !name || !out) return kOfxStatErrBadHandle;
    auto& clip = effectOf(h)->clips[name];
    if (!clip) {
        clip = std::make_unique<Clip>();
        clip->name = name;
        clip->props.setStr(kOfxPropName, {name});
    }
    *out = clip->props.handle();
    return kOfxStatOK;
}
// The property-set output is optional, and only the clip handle is required.
OfxStatus clipGetHandle(OfxImageEffectHandle h, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* props) {
    if (!h || !name || !clip) return kOfxStatErrBadHandle;
    auto it = effectOf(h)->clips.find(name);
    if (it == effectOf(h)->clips.end()) return kOfxStatErrUnknown;
    *clip = reinterpret_cast<OfxImageClipHandle>(it->second.get());
    if (props) *props = it->second->props.handle();
    return kOfxStatOK;
}
OfxStatus clipGetPropertySet(OfxImageClipHandle clip, OfxPropertySetHandle* out) {
    if (!clip || !out) return kOfxStatErrBadHandle;
    *out = reinterpret_cast<Clip*>(clip)->props.handle();
    return kOfxStatOK;
}
// Image access is not modelled. Fetching an image always fails, region of definition and image
// memory report unsupported, and releasing an image is a no-op.
OfxStatus clipGetImage(OfxImageClipHandle, OfxTime, const OfxRectD*, OfxPropertySetHandle*) { return kOfxStatFailed; }
OfxStatus clipReleaseImage(OfxPropertySetHandle) { return kOfxStatOK; }
OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle, OfxTime, OfxRectD*) { return kOfxStatErrUnsupported; }
// Always answers 0, so the effect is never told to abort.
int abortFn(OfxImageEffectHandle) { return 0; }
OfxStatus imageMemoryAlloc(OfxImageEffectHandle, size_t, OfxImageMemoryHandle*) { return kOfxStatErrUnsupported; }
OfxStatus imageMemoryFree(OfxImageMemoryHandle) { return kOfxStatErrUnsupported; }
OfxStatus imageMemoryLock(OfxImageMemoryHandle, void**) { return kOfxStatErrUnsupported; }
OfxStatus imageMemoryUnlock(OfxImageMemoryHandle) { return kOfxStatErrUnsupported; }

// Positional initializer, which must follow the member order of OfxImageEffectSuiteV1.
const OfxImageEffectSuiteV1 kEffectSuite = {
    getPropertySet,
    getParamSet,
    clipDefine,
    clipGetHandle,
    clipGetPropertySet,
    clipGetImage,
    clipReleaseImage,
    clipGetRegionOfDefinition,
    abortFn,
    imageMemoryAlloc,
    imageMemoryFree,
    imageMemoryLock,
    imageMemoryUnlock,
};

ParamSet* paramSetOf(OfxParamSetHandle h) { return reinterpret_cast<ParamSet*>(h); }

// A duplicate name returns kOfxStatErrExists and leaves the existing parameter untouched.
OfxStatus paramDefine(OfxParamSetHandle h, const char* type, const char* name, OfxPropertySetHandle* props) {
    if (!h || !type || !name) return kOfxStatErrBadHandle;
    ParamSet* set = paramSetOf(h);
    if (set->params.count(name)) return kOfxStatErrExists;
    auto p = std::make_unique<Param>();
    p->type = type;
    p->name = name;
    p->props.setStr(kOfxParamPropType, {type});
    p->props.setStr(kOfxPropName, {name});
    // The handle is taken before the move. Moving the unique_ptr keeps the Param at the same
    // address, so the handle stays valid.
    if (props) *props = p->props.handle();
    // The map iterates in name order, so order keeps the definition sequence separately.
    set->order.push_back(name);
    set->params[name] = std::move(p);
    return kOfxStatOK;
}
// The property-set output is optional, as in clipGetHandle.
OfxStatus paramGetHandle(OfxParamSetHandle h, const char* name, OfxParamHandle* param, OfxPropertySetHandle* props) {
    if (!h || !name || !param) return kOfxStatErrBadHandle;
    auto it = paramSetOf(h)->params.find(name);
    if (it == paramSetOf(h)->params.end()) return kOfxStatErrUnknown;
    *param = reinterpret_cast<OfxParamHandle>(it->second.get());
    if (props) *props = it->second->props.handle();
    return kOfxStatOK;
}
OfxStatus paramSetGetPropertySet(OfxParamSetHandle h, OfxPropertySetHandle* out) {
    if (!h || !out) return kOfxStatErrBadHandle;
    *out = paramSetOf(h)->props.handle();
    return kOfxStatOK;
}
OfxStatus paramGetPropertySet(OfxParamHandle p, OfxPropertySetHandle* out) {
    if (!p || !out) return kOfxStatErrBadHandle;
    *out = reinterpret_cast<Param*>(p)->props.handle();
    return kOfxStatOK;
}
// Values follow the varargs convention: int kinds pass int, double kinds double, strings char pointers.
struct Shape {
    // True when the components travel through varargs as int rather than double.
    bool isInt;
    // The number of components. A value of 0 marks a type whose values the fake cannot get or set.
    int count;
};
// Booleans and choices are treated as a single int, and RGB as three doubles. Any type not listed,
// string included, gives {false, 0}.
Shape shapeOf(const std::string& type) {
    if (type == kOfxParamTypeInteger || type == kOfxParamTypeBoolean || type == kOfxParamTypeChoice) return {true, 1};
    if (type == kOfxParamTypeInteger2D) return {true, 2};
    if (type == kOfxParamTypeDouble) return {false, 1};
    if (type == kOfxParamTypeDouble2D) return {false, 2};
    if (type == kOfxParamTypeDouble3D || type == kOfxParamTypeRGB) return {false, 3};
    if (type == kOfxParamTypeRGBA) return {false, 4};
    return {false, 0};
}

// String parameters hand out their text buffer directly. Numeric values are first resized to the
// shape, so a parameter never set reads zeros: a Double2D holding {0.5} yields 0.5 and 0.0.
OfxStatus getValueV(OfxParamHandle h, va_list ap) {
    Param* p = reinterpret_cast<Param*>(h);
    if (p->type == kOfxParamTypeString) {
        *va_arg(ap, char**) = const_cast<char*>(p->text.c_str());
        return kOfxStatOK;
    }
    const Shape shape = shapeOf(p->type);
    if (shape.count == 0) return kOfxStatErrUnsupported;
    // The resize also drops any stored components beyond the count.
    p->value.resize(static_cast<size_t>(shape.count), 0.0);
    for (int i = 0; i < shape.count; ++i) {
        if (shape.isInt)
            *va_arg(ap, int*) = static_cast<int>(p->value[static_cast<size_t>(i)]);
        else
            *va_arg(ap, double*) = p->value[static_cast<size_t>(i)];
    }
    return kOfxStatOK;
}

// The caller must pass exactly the promoted types: int for integer kinds and double for double
// kinds. Reading the wrong type from va_arg is undefined. Integer2D set with (3, 4) stores {3.0,
// 4.0}.
OfxStatus setValueV(OfxParamHandle h, va_list ap) {
    Param* p = reinterpret_cast<Param*>(h);
    if (p->type == kOfxParamTypeString) {
        const char* v = va_arg(ap, const char*);
        // A null string is stored as empty.
        p->text = v ? v : "";
        return kOfxStatOK;
    }
    const Shape shape = shapeOf(p->type);
    if (shape.count == 0) return kOfxStatErrUnsupported;
    p->value.resize(static_cast<size_t>(shape.count), 0.0);
    for (int i = 0; i < shape.count; ++i)
        p->value[static_cast<size_t>(i)] = shape.isInt ? va_arg(ap, int) : va_arg(ap, double);
    return kOfxStatOK;
}

// va_start must name the last fixed parameter, which is h here and t in paramGetValueAtTime.
OfxStatus paramGetValue(OfxParamHandle h, ...) {
    va_list ap;
    va_start(ap, h);
    const OfxStatus s = getValueV(h, ap);
    va_end(ap);
    return s;
}
// The time is ignored because nothing is animated, so every time yields the current value.
OfxStatus paramGetValueAtTime(OfxParamHandle h, OfxTime t, ...) {
    va_list ap;
    va_start(ap, t);
    const OfxStatus s = getValueV(h, ap);
    va_end(ap);
    return s;
}
OfxStatus paramSetValue(OfxParamHandle h, ...) {
    va_list ap;
    va_start(ap, h);
    const OfxStatus s = setValueV(h, ap);
    va_end(ap);
    return s;
}
// This one (handle, time, ...) stub fills two slots of kParamSuite, the derivative query and
// setting at a time, and both report unsupported.
OfxStatus unsupportedGetAt(OfxParamHandle, OfxTime, ...) { return kOfxStatErrUnsupported; }
OfxStatus unsupportedIntegral(OfxParamHandle, OfxTime, OfxTime, ...) { return kOfxStatErrUnsupported; }
OfxStatus numKeys(OfxParamHandle, unsigned int*) { return kOfxStatErrUnsupported; }
OfxStatus keyTime(OfxParamHandle, unsigned int, OfxTime*) { return kOfxStatErrUnsupported; }
OfxStatus keyIndex(OfxParamHandle, OfxTime, int, int*) { return kOfxStatErrUnsupported; }
OfxStatus deleteKey(OfxParamHandle, OfxTime) { return kOfxStatErrUnsupported; }
OfxStatus deleteAllKeys(OfxParamHandle) { return kOfxStatErrUnsupported; }
OfxStatus paramCopy(OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD*) { return kOfxStatErrUnsupported; }
// Edit blocks only move a counter. Balanced begin/end pairs bring editBlocksOpen back to 0, which
// lets a caller check the pairing.
OfxStatus editBegin(OfxParamSetHandle h, const char*) {
    ++paramSetOf(h)->editBlocksOpen;
    return kOfxStatOK;
}
OfxStatus editEnd(OfxParamSetHandle h) {
    --paramSetOf(h)->editBlocksOpen;
    return kOfxStatOK;
}

const OfxParameterSuiteV1 kParamSuite = {
    paramDefine,
    paramGetHandle,
    paramSetGetPropertySet,
    paramGetPropertySet,
    paramGetValue,
    paramGetValueAtTime,
    unsupportedGetAt,
    unsupportedIntegral,
    paramSetValue,
    unsupportedGetAt,
    numKeys,
    keyTime,
    keyIndex,
    deleteKey,
    deleteAllKeys,
    paramCopy,
    editBegin,
    editEnd,
};

// Each thread starts with its own false copy. Only threads started by multiThread set it, so
// isSpawned reports 0 on the calling thread.
thread_local bool tSpawned = false;

// Starts one std::thread per index before joining any of them, so the calls run concurrently and
// the function returns only after all finish. i, n and arg are captured by value, so each thread
// gets its own index. n == 0 returns OK without calling func.
OfxStatus multiThread(OfxThreadFunctionV1 func, unsigned int n, void* arg) {
    std::vector<std::thread> threads;
    for (unsigned int i = 0; i < n; ++i)
        threads.emplace_back([=] {
            tSpawned = true;
            func(i, n, arg);
        });
    for (std::thread& t : threads) t.join();
    return kOfxStatOK;
}
// Reports Host::threadCount (3 by default), independent of how many threads multiThread is asked
// to start. Host::current throws if no host exists.
OfxStatus numCPUs(unsigned int* n) {
    *n = Host::current().threadCount;
    return kOfxStatOK;
}
// Always 0, even inside threads started by multiThread.
OfxStatus threadIndex(unsigned int* i) {
    *i = 0;
    return kOfxStatOK;
}
int isSpawned() { return tSpawned ? 1 : 0; }
// mutexOp fills the remaining four mutex slots of kThreadSuite, so every mutex call reports
// unsupported.
OfxStatus mutexCreate(OfxMutexHandle*, int) { return kOfxStatErrUnsupported; }
OfxStatus mutexOp(const OfxMutexHandle) { return kOfxStatErrUnsupported; }

const OfxMultiThreadSuiteV1 kThreadSuite = {multiThread, numCPUs, threadIndex, isSpawned, mutexCreate,
                                            mutexOp,     mutexOp, mutexOp,     mutexOp};

OfxStatus interactSwapBuffers(OfxInteractHandle) { return kOfxStatOK; }
OfxStatus interactRedraw(OfxInteractHandle) {
    // Counts redraw requests on the current host so they can be checked afterward.
    ++Host::current().redraws;
    return kOfxStatOK;
}
OfxStatus interactGetPropertySet(OfxInteractHandle h, OfxPropertySetHandle* out) {
    if (!h || !out) return kOfxStatErrBadHandle;
    *out = reinterpret_cast<OfxPropertySetHandle>(h);
    return kOfxStatOK;
}

const OfxInteractSuiteV1 kInteractSuite = {interactSwapBuffers, interactRedraw, interactGetPropertySet};

// Only version 1 of each suite is offered, and any other name or version gives nullptr: asking for
// the parameter suite at version 2 returns nullptr. The property suite can be withheld, while the
// multi-thread and interact suites must be switched on through the Host flags.
const void* fetchSuite(OfxPropertySetHandle, const char* name, int version) {
    Host& h = Host::current();
    if (version == 1 && std::strcmp(name, kOfxPropertySuite) == 0)
        return h.offerPropertySuite ? &kPropertySuite : nullptr;
    if (version == 1 && std::strcmp(name, kOfxImageEffectSuite) == 0) return &kEffectSuite;
    if (version == 1 && std::strcmp(name, kOfxParameterSuite) == 0) return &kParamSuite;
    if (version == 1 && std::strcmp(name, kOfxMultiThreadSuite) == 0)
        return h.offerMultiThread ? &kThreadSuite : nullptr;
    if (version == 1 && std::strcmp(name, kOfxInteractSuite) == 0) return h.offerInteract ? &kInteractSuite : nullptr;
    return nullptr;
}

}  // namespace

int Prop::dimension() const { return dimOf(*this); }

// Returns -1 for a missing name, so it can be told apart from an existing empty property (0).
// Refused names are not consulted.
int PropSet::dimension(const std::string& name) const {
    auto it = props.find(name);
    return it == props.end() ? -1 : it->second.dimension();
}
// These readers check neither the type tag nor refused. A name held as doubles has an empty s
// vector, so str throws std::out_of_range with the name as its message.
std::string PropSet::str(const std::string& name, int index) const {
    auto it = props.find(name);
    if (it == props.end() || index >= static_cast<int>(it->second.s.size())) throw std::out_of_range(name);
    return it->second.s[static_cast<size_t>(index)];
}
double PropSet::dbl(const std::string& name, int index) const {
    auto it = props.find(name);
    if (it == props.end() || index >= static_cast<int>(it->second.d.size())) throw std::out_of_range(name);
    return it->second.d[static_cast<size_t>(index)];
}
int PropSet::integer(const std::string& name, int index) const {
    auto it = props.find(name);
    if (it == props.end() || index >= static_cast<int>(it->second.i.size())) throw std::out_of_range(name);
    return it->second.i[static_cast<size_t>(index)];
}
void* PropSet::ptr(const std::string& name, int index) const {
    auto it = props.find(name);
    if (it == props.end() || index >= static_cast<int>(it->second.p.size())) throw std::out_of_range(name);
    return it->second.p[static_cast<size_t>(index)];
}
// A missing name gives an empty vector rather than throwing.
std::vector<std::string> PropSet::strs(const std::string& name) const {
    auto it = props.find(name);
    return it == props.end() ? std::vector<std::string>() : it->second.s;
}
// Replaces the whole property, type and all earlier values, whereas setAt grows the existing one
// in place.
void PropSet::setStr(const std::string& name, const std::vector<std::string>& v) {
    Prop& p = props[name] = Prop{};
    p.type = 's';
    p.s = v;
}
void PropSet::setDbl(const std::string& name, const std::vector<double>& v) {
    Prop& p = props[name] = Prop{};
    p.type = 'd';
    p.d = v;
}
void PropSet::setInt(const std::string& name, const std::vector<int>& v) {
    Prop& p = props[name] = Prop{};
    p.type = 'i';
    p.i = v;
}
// Stores exactly one pointer, so the dimension becomes 1.
void PropSet::setPtr(const std::string& name, void* v) {
    Prop& p = props[name] = Prop{};
    p.type = 'p';
    p.p = {v};
}

// host_.host points at this object's hostProps. Becoming current replaces whichever host was
// current before.
Host::Host() {
    host_.host = hostProps.handle();
    host_.fetchSuite = &fetchSuite;
    gCurrent = this;
}

Host::~Host() {
    // Clears the pointer only if this host is still current. Destroying the newer of two
    // overlapping hosts leaves none current rather than restoring the older one.
    if (gCurrent == this) gCurrent = nullptr;
}

Host& Host::current() {
    if (!gCurrent) throw std::logic_error("no fake host");
    return *gCurrent;
}

// Effects are owned through unique_ptr, so the returned reference and its handle stay valid while
// the host lives, even as more effects are added.
Effect& Host::newEffect(const std::string& context) {
    effects_.push_back(std::make_unique<Effect>());
    Effect& e = *effects_.back();
    e.props.setStr(kOfxImageEffectPropContext, {context});
    return e;
}

}  // namespace fakehost
