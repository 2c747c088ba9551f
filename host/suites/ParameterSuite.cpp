// The parameter suite: definition, values at times, keys and edit blocks of plug-in parameters.
#include "host/suites/SuiteSupport.h"

namespace ofxhost {

namespace {

// These are the kinds for which derivatives and integrals are served.
bool isDoubleKind(ParamKind k) {
    return k == ParamKind::Double || k == ParamKind::Double2D || k == ParamKind::Double3D || k == ParamKind::RGB ||
           k == ParamKind::RGBA;
}

// Strings handed out by paramGetValue stay valid until the same thread asks that parameter again.
const char* keepText(const Param* param, std::string text) {
    // There is one slot per parameter per thread. The map gains an entry for each parameter a
    // thread ever reads as text, and a later read of the same parameter on that thread overwrites
    // the string.
    thread_local std::map<const Param*, std::string> kept;
    std::string& slot = kept[param];
    slot = std::move(text);
    return slot.c_str();
}

// Integer parameters hold doubles; one outside int's range (a plug-in's own min above its max leaves values
// unclamped) must not make the conversion undefined.
int toInt(double v) {
    // NaN becomes 0 and values outside int's range are clamped. For example, 3e9 becomes INT_MAX.
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// Text kinds write one const char*, and Bytes is unsupported. Numeric kinds take one output
// pointer per component: int* for integer kinds, double* otherwise. A null pointer stops with
// kOfxStatErrBadHandle and leaves the earlier components already written. For example, a Double2D
// fills two doubles.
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
    // A kind with no components has no value to read.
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
        // The type pulled from the arguments must match what the plug-in passed: int for integer
        // kinds and double otherwise. Ints are widened into the double vector.
        numbers[static_cast<std::size_t>(i)] = isIntegerKind(kind) ? va_arg(args, int) : va_arg(args, double);
    }
    return true;
}

// Parameters can be defined only on a descriptor set. An unknown type string gives
// kOfxStatErrUnknown, and a null result from define gives kOfxStatErrExists.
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
    // A null name is treated like an unknown one.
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

// Reads the value at the host's current time, which hostTime supplies.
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

// Writes exactly one double per value in the vector, so the plug-in must pass one pointer for
// each.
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
    // Only the double kinds have derivatives. Any other kind gets kOfxStatErrBadHandle.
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
    // The values are integrated between time1 and time2 for each component.
    const OfxStatus s = writeDoubles(p->integral(time1, time2), args);
    va_end(args);
    return s;
}

// The arguments are read inside guarded, and any non-OK result from that step is reported as
// kOfxStatErrMemory. The value is then set at the current host time, and the plug-in is notified
// of the change.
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
    // readValue returns false for Bytes and for kinds with no value.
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

// Works like paramSetValue, but it sets a key at the given time instead of the value at the
// current time.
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
    // For example, with three keys, nthKey 3 is past the end and gives kOfxStatErrBadIndex.
    if (nthKey >= times.size()) return kOfxStatErrBadIndex;
    *time = times[nthKey];
    return kOfxStatOK;
}

OfxStatus paramGetKeyIndex(OfxParamHandle paramHandle, OfxTime time, int direction, int* index) {
    Param* p = paramOf(paramHandle);
    if (!p || !index) return kOfxStatErrBadHandle;
    const int i = p->keyIndex(time, direction);
    // A negative index from keyIndex means no key was found, reported as kOfxStatFailed.
    if (i < 0) return kOfxStatFailed;
    *index = i;
    return kOfxStatOK;
}

OfxStatus paramDeleteKey(OfxParamHandle paramHandle, OfxTime time) {
    Param* p = paramOf(paramHandle);
    if (!p) return kOfxStatErrBadHandle;
    // A false result from deleteKey becomes kOfxStatErrBadIndex, and no change notification is
    // sent.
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

// The frame range is optional: a null frameRange passes nullptr to copyFrom. A false result gives
// kOfxStatErrValue, and only the destination is notified.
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
    // A null edit name is passed on as an empty string.
    set->editBegin(name ? name : "");
    return kOfxStatOK;
}

OfxStatus paramEditEnd(OfxParamSetHandle paramSet) {
    ParamSet* set = paramSetOf(paramSet);
    if (!set) return kOfxStatErrBadHandle;
    // A false result from editEnd is reported as kOfxStatFailed.
    return set->editEnd() ? kOfxStatOK : kOfxStatFailed;
}

}  // namespace

// The order must match the field order of OfxParameterSuiteV1.
extern const OfxParameterSuiteV1 kParameterSuite = {
    paramDefine,         paramGetHandle,     paramSetGetPropertySet, paramGetPropertySet, paramGetValue,
    paramGetValueAtTime, paramGetDerivative, paramGetIntegral,       paramSetValue,       paramSetValueAtTime,
    paramGetNumKeys,     paramGetKeyTime,    paramGetKeyIndex,       paramDeleteKey,      paramDeleteAllKeys,
    paramCopy,           paramEditBegin,     paramEditEnd,
};

}  // namespace ofxhost
