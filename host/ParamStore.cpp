// Parameter properties per kind, value storage, key interpolation and curves.
#include "host/ParamStore.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "ofx/api/ofx_api.h"

namespace ofxhost {

namespace {

// One row per parameter kind: its OFX type string, the short name printed for it, and how many
// numeric components its value has (0 for text and valueless kinds).
struct KindInfo {
    ParamKind kind;
    const char* ofxType;
    const char* shortName;
    int components;
};

// Every ParamKind value appears exactly once, so each lookup below finds its row.
const KindInfo kKinds[] = {
    {ParamKind::Double, kOfxParamTypeDouble, "double", 1},
    {ParamKind::Int, kOfxParamTypeInteger, "int", 1},
    {ParamKind::Boolean, kOfxParamTypeBoolean, "bool", 1},
    {ParamKind::Choice, kOfxParamTypeChoice, "choice", 1},
    {ParamKind::StrChoice, kOfxParamTypeStrChoice, "strchoice", 0},
    {ParamKind::RGB, kOfxParamTypeRGB, "rgb", 3},
    {ParamKind::RGBA, kOfxParamTypeRGBA, "rgba", 4},
    {ParamKind::Double2D, kOfxParamTypeDouble2D, "double2d", 2},
    {ParamKind::Double3D, kOfxParamTypeDouble3D, "double3d", 3},
    {ParamKind::Int2D, kOfxParamTypeInteger2D, "int2d", 2},
    {ParamKind::Int3D, kOfxParamTypeInteger3D, "int3d", 3},
    {ParamKind::String, kOfxParamTypeString, "string", 0},
    {ParamKind::Custom, kOfxParamTypeCustom, "custom", 0},
    {ParamKind::Bytes, kOfxParamTypeBytes, "bytes", 0},
    {ParamKind::PushButton, kOfxParamTypePushButton, "pushbutton", 0},
    {ParamKind::Group, kOfxParamTypeGroup, "group", 0},
    {ParamKind::Page, kOfxParamTypePage, "page", 0},
    {ParamKind::Parametric, kOfxParamTypeParametric, "parametric", 0},
};

// Linear scan of the table. An unlisted kind would fall back to the Double row, so callers never
// get a null type or name.
const KindInfo& info(ParamKind kind) {
    for (const KindInfo& k : kKinds)
        if (k.kind == kind) return k;
    return kKinds[0];
}

// Step kinds hold the earlier key's value between keys instead of interpolating. The derivative is
// zero for them, and the integral treats each segment as constant.
bool isStepKind(ParamKind kind) { return kind == ParamKind::Boolean || kind == ParamKind::Choice; }

// f = 0 gives a and f = 1 gives b; for example lerp(2, 6, 0.25) = 3.
double lerp(double a, double b, double f) { return a + (b - a) * f; }

}  // namespace

// Exact string comparison against each row's OFX type; an unmatched string yields nullopt, not a
// fallback kind.
std::optional<ParamKind> paramKindFromOfxType(const std::string& type) {
    for (const KindInfo& k : kKinds)
        if (type == k.ofxType) return k.kind;
    return std::nullopt;
}

const char* ofxTypeOf(ParamKind kind) { return info(kind).ofxType; }
const char* shortNameOf(ParamKind kind) { return info(kind).shortName; }
int componentCount(ParamKind kind) { return info(kind).components; }

// Boolean and Choice count as integer kinds, so normalise and interpolation round their
// components.
bool isIntegerKind(ParamKind kind) {
    return kind == ParamKind::Int || kind == ParamKind::Int2D || kind == ParamKind::Int3D ||
           kind == ParamKind::Boolean || kind == ParamKind::Choice;
}

// StrChoice is a text kind despite being a choice: its value lives in the text, not in numeric
// components.
bool isTextKind(ParamKind kind) {
    return kind == ParamKind::String || kind == ParamKind::Custom || kind == ParamKind::StrChoice ||
           kind == ParamKind::Bytes;
}

// PushButton, Group, Page and Parametric are the kinds with neither components nor text.
bool hasValue(ParamKind kind) { return componentCount(kind) > 0 || isTextKind(kind); }

// Properties must be defined before resetValueToDefault, because the value is read from
// kOfxParamPropDefault. A parametric parameter starts with one curve, matching the dimension
// default of 1.
Param::Param(ParamSet* owner, ParamKind kind, const std::string& name, bool descriptor)
    : owner_(owner), kind_(kind), name_(name), props_(true) {
    defineProperties();
    // The same kind yields either a descriptor or an instance; only kOfxPropType tells them apart.
    props_.defineString(kOfxPropType, descriptor ? kOfxTypeParameter : kOfxTypeParameterInstance);
    resetValueToDefault();
    if (kind_ == ParamKind::Parametric) curves_.resize(1);
}

// An instance copies the descriptor's properties, including any defaults the plug-in set, then
// re-marks its type. Its value is rebuilt from the default and starts with no keys. Only the
// curves are copied, under the descriptor's lock.
Param::Param(ParamSet* owner, const Param& descriptor)
    : owner_(owner), kind_(descriptor.kind_), name_(descriptor.name_), props_(descriptor.props_) {
    props_.defineString(kOfxPropType, kOfxTypeParameterInstance);
    std::lock_guard<std::mutex> lock(descriptor.valueMutex_);
    curves_ = descriptor.curves_;
    resetValueToDefault();
}

// Properties build up in layers: common ones first, then Group and Page stop early. The rest get
// interact properties, push buttons stop there, and valued kinds get animation properties plus
// per-kind defaults and ranges.
void Param::defineProperties() {
    PropertySet& p = props_;
    p.defineString(kOfxPropName, name_);
    p.defineString(kOfxPropLabel, name_);
    p.defineString(kOfxPropShortLabel, name_);
    p.defineString(kOfxPropLongLabel, name_);
    p.defineString(kOfxParamPropType, ofxTypeOf(kind_));
    p.defineInt(kOfxParamPropSecret, 0);
    p.defineInt(kOfxParamPropEnabled, 1);
    p.defineString(kOfxParamPropHint, "");
    p.defineString(kOfxParamPropScriptName, name_);
    p.defineString(kOfxParamPropParent, "");
    p.definePointer(kOfxParamPropDataPtr, nullptr);
    p.defineString(kOfxPropIcon, std::vector<std::string>{"", ""});
    p.defineInt(kOfxParamPropCanUndo, 1);

    if (kind_ == ParamKind::Group) {
        p.defineInt(kOfxParamPropGroupOpen, 1);
        return;
    }
    if (kind_ == ParamKind::Page) {
        p.defineString(kOfxParamPropPageChild, std::vector<std::string>{});
        return;
    }
    p.definePointer(kOfxParamPropInteractV1, nullptr);
    p.defineDouble(kOfxParamPropInteractSize, std::vector<double>{0.0, 0.0});
    p.defineDouble(kOfxParamPropInteractSizeAspect, 1.0);
    p.defineInt(kOfxParamPropInteractMinimumSize, std::vector<int>{10, 10});
    p.defineInt(kOfxParamPropInteractPreferedSize, std::vector<int>{10, 10});
    p.defineInt(kOfxParamPropHasHostOverlayHandle, 0);
    p.defineInt(kOfxParamPropUseHostOverlayHandle, 0);
    // Push buttons carry no value, so they get no default, range or animation properties.
    if (kind_ == ParamKind::PushButton) return;

    p.defineInt(kOfxParamPropAnimates, 1);
    p.defineInt(kOfxParamPropIsAnimating, 0);
    p.defineInt(kOfxParamPropIsAutoKeying, 0);
    p.defineInt(kOfxParamPropPersistant, 1);
    p.defineInt(kOfxParamPropEvaluateOnChange, 1);
    p.defineInt(kOfxParamPropPluginMayWrite, 0);
    p.defineString(kOfxParamPropCacheInvalidation, kOfxParamInvalidateValueChange);

    // n sizes every per-component vector; for Double2D (n = 2) the default is {0, 0} and the
    // minimum is {-DBL_MAX, -DBL_MAX}.
    const int n = componentCount(kind_);
    switch (kind_) {
    case ParamKind::Double:
    case ParamKind::Double2D:
    case ParamKind::Double3D:
        p.defineDouble(kOfxParamPropDefault, std::vector<double>(n, 0.0));
        p.defineDouble(kOfxParamPropMin, std::vector<double>(n, -DBL_MAX));
        p.defineDouble(kOfxParamPropMax, std::vector<double>(n, DBL_MAX));
        p.defineDouble(kOfxParamPropDisplayMin, std::vector<double>(n, -DBL_MAX));
        p.defineDouble(kOfxParamPropDisplayMax, std::vector<double>(n, DBL_MAX));
        p.defineDouble(kOfxParamPropIncrement, 1.0);
        p.defineInt(kOfxParamPropDigits, 2);
        p.defineString(kOfxParamPropDoubleType, kOfxParamDoubleTypePlain);
        p.defineString(kOfxParamPropDefaultCoordinateSystem, kOfxParamCoordinatesCanonical);
        if (n == 1) p.defineInt(kOfxParamPropShowTimeMarker, 0);
        if (n == 2) p.defineString(kOfxParamPropDimensionLabel, std::vector<std::string>{"x", "y"});
        if (n == 3) p.defineString(kOfxParamPropDimensionLabel, std::vector<std::string>{"x", "y", "z"});
        break;
    case ParamKind::Int:
    case ParamKind::Int2D:
    case ParamKind::Int3D:
        p.defineInt(kOfxParamPropDefault, std::vector<int>(n, 0));
        p.defineInt(kOfxParamPropMin, std::vector<int>(n, INT_MIN));
        p.defineInt(kOfxParamPropMax, std::vector<int>(n, INT_MAX));
        p.defineInt(kOfxParamPropDisplayMin, std::vector<int>(n, INT_MIN));
        p.defineInt(kOfxParamPropDisplayMax, std::vector<int>(n, INT_MAX));
        if (n == 2) p.defineString(kOfxParamPropDimensionLabel, std::vector<std::string>{"x", "y"});
        if (n == 3) p.defineString(kOfxParamPropDimensionLabel, std::vector<std::string>{"x", "y", "z"});
        break;
    case ParamKind::Boolean: p.defineInt(kOfxParamPropDefault, 0); break;
    case ParamKind::Choice:
        p.defineInt(kOfxParamPropDefault, 0);
        p.defineString(kOfxParamPropChoiceOption, std::vector<std::string>{});
        p.defineInt(kOfxParamPropChoiceOrder, std::vector<int>{});
        break;
    case ParamKind::StrChoice:
        p.defineString(kOfxParamPropDefault, "");
        p.defineString(kOfxParamPropChoiceOption, std::vector<std::string>{});
        p.defineString(kOfxParamPropChoiceEnum, std::vector<std::string>{});
        break;
    case ParamKind::RGB:
    case ParamKind::RGBA:
        // RGBA defaults to opaque black {0, 0, 0, 1}. Colour display ranges are 0 to 1 while the
        // hard range stays unbounded.
        p.defineDouble(kOfxParamPropDefault, n == 4 ? std::vector<double>{0, 0, 0, 1} : std::vector<double>{0, 0, 0});
        p.defineDouble(kOfxParamPropMin, std::vector<double>(n, -DBL_MAX));
        p.defineDouble(kOfxParamPropMax, std::vector<double>(n, DBL_MAX));
        p.defineDouble(kOfxParamPropDisplayMin, std::vector<double>(n, 0.0));
        p.defineDouble(kOfxParamPropDisplayMax, std::vector<double>(n, 1.0));
        p.defineString(kOfxParamPropDimensionLabel,
                       n == 4 ? std::vector<std::string>{"r", "g", "b", "a"} : std::vector<std::string>{"r", "g", "b"});
        break;
    case ParamKind::String:
        p.defineString(kOfxParamPropDefault, "");
        p.defineString(kOfxParamPropStringMode, kOfxParamStringIsSingleLine);
        p.defineInt(kOfxParamPropStringFilePathExists, 1);
        break;
    case ParamKind::Custom:
        p.defineString(kOfxParamPropDefault, "");
        p.definePointer(kOfxParamPropCustomInterpCallbackV1, nullptr);
        break;
    case ParamKind::Bytes: p.defineString(kOfxParamPropDefault, ""); break;
    case ParamKind::Parametric:
        p.defineInt(kOfxParamPropParametricDimension, 1);
        p.defineDouble(kOfxParamPropParametricUIColour, std::vector<double>{});
        p.definePointer(kOfxParamPropParametricInteractBackground, nullptr);
        p.defineDouble(kOfxParamPropParametricRange, std::vector<double>{0.0, 1.0});
        // Parametric parameters define kOfxParamPropAnimates again here, with 0, after the 1
        // defined above.
        p.defineInt(kOfxParamPropAnimates, 0);
        break;
    default: break;
    }
}

// The default is padded with zeros or truncated to the component count; a one-element default on
// an RGB parameter becomes {v, 0, 0}.
std::vector<double> Param::defaultValue() const {
    std::vector<double> v = props_.doubles(kOfxParamPropDefault);
    v.resize(static_cast<std::size_t>(componentCount(kind_)), 0.0);
    return v;
}

std::string Param::defaultText() const { return props_.str(kOfxParamPropDefault); }

// Text kinds fill only text_, and the others only value_. Valueless kinds end up with an empty
// value_, since their component count is 0.
void Param::resetValueToDefault() {
    if (isTextKind(kind_)) {
        text_ = defaultText();
    } else {
        value_ = defaultValue();
    }
}

// Resizes to the component count, rounds integer kinds and forces Boolean to 0 or 1. It then
// clamps into [min, max] only when both bounds exist for that component, are ordered, and the
// value is not NaN. For example, Int with range 0 to 10 turns 12.6 into 13, then 10.
std::vector<double> Param::normalise(std::vector<double> v) const {
    const auto n = static_cast<std::size_t>(componentCount(kind_));
    v.resize(n, 0.0);
    const std::vector<double> lo = props_.doubles(kOfxParamPropMin);
    const std::vector<double> hi = props_.doubles(kOfxParamPropMax);
    for (std::size_t i = 0; i < n; ++i) {
        if (isIntegerKind(kind_)) v[i] = std::round(v[i]);
        if (kind_ == ParamKind::Boolean) v[i] = v[i] != 0.0 ? 1.0 : 0.0;
        if (i < lo.size() && i < hi.size() && lo[i] <= hi[i] && !std::isnan(v[i]))
            v[i] = std::clamp(v[i], lo[i], hi[i]);
    }
    return v;
}

// With no keys the static value is returned. lower_bound finds the first key at or after time;
// before the first key or past the last, the nearest end key is held. For example, keys 0→{0} and
// 10→{5} at time 3 give 1.5 for Double and 2 for Int.
std::vector<double> Param::valueAt(double time) const {
    std::lock_guard<std::mutex> lock(valueMutex_);
    if (keys_.empty()) return value_;
    auto after = keys_.lower_bound(time);
    if (after == keys_.begin()) return after->second;
    if (after == keys_.end()) return std::prev(after)->second;
    if (after->first == time) return after->second;
    auto before = std::prev(after);
    if (isStepKind(kind_)) return before->second;
    const double f = (time - before->first) / (after->first - before->first);
    std::vector<double> out(before->second.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = lerp(before->second[i], after->second[i], f);
        if (isIntegerKind(kind_)) out[i] = std::round(out[i]);
    }
    return out;
}

std::string Param::textAt(double time) const {
    std::lock_guard<std::mutex> lock(valueMutex_);
    if (textKeys_.empty()) return text_;
    // upper_bound finds the first key after time, so its predecessor is the last key at or before
    // time. Text never interpolates, and times before the first key take the first key.
    auto after = textKeys_.upper_bound(time);
    if (after == textKeys_.begin()) return after->second;
    return std::prev(after)->second;
}

// Normalising runs before taking the lock. Once the parameter has keys, the static value is left
// untouched and the edit becomes a key at currentTime.
void Param::setValue(const std::vector<double>& value, double currentTime) {
    std::vector<double> v = normalise(value);
    std::lock_guard<std::mutex> lock(valueMutex_);
    if (keys_.empty()) {
        value_ = std::move(v);
    } else {
        keys_[currentTime] = std::move(v);
    }
}

void Param::setText(const std::string& text, double currentTime) {
    std::lock_guard<std::mutex> lock(valueMutex_);
    if (textKeys_.empty()) {
        text_ = text;
    } else {
        textKeys_[currentTime] = text;
    }
}

// Always writes a key, which turns a static parameter into an animated one. IsAnimating is set
// after the value lock is released.
void Param::setKey(double time, const std::vector<double>& value) {
    std::vector<double> v = normalise(value);
    {
        std::lock_guard<std::mutex> lock(valueMutex_);
        keys_[time] = std::move(v);
    }
    props_.setInt(kOfxParamPropIsAnimating, 0, 1);
}

void Param::setTextKey(double time, const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(valueMutex_);
        textKeys_[time] = text;
    }
    props_.setInt(kOfxParamPropIsAnimating, 0, 1);
}

// Returns the slope of the segment containing time. upper_bound makes a time exactly on a key use
// the segment that starts there; for keys 0→0 and 10→5, times 0 and 4 both give 0.5. The slope is
// zero before the first key, at or after the last, for step kinds, and with fewer than two keys.
std::vector<double> Param::derivativeAt(double time) const {
    std::lock_guard<std::mutex> lock(valueMutex_);
    std::vector<double> out(static_cast<std::size_t>(componentCount(kind_)), 0.0);
    if (keys_.size() < 2 || isStepKind(kind_)) return out;
    auto after = keys_.upper_bound(time);
    if (after == keys_.begin() || after == keys_.end()) return out;
    auto before = std::prev(after);
    const double dt = after->first - before->first;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = (after->second[i] - before->second[i]) / dt;
    return out;
}

// Bounds are put in order and the sign remembered; for keys 0→0 and 10→10, integral(0, 10) = 50
// and integral(10, 0) = -50.
std::vector<double> Param::integral(double t1, double t2) const {
    const double sign = t2 < t1 ? -1.0 : 1.0;
    if (t2 < t1) std::swap(t1, t2);
    std::vector<double> points{t1, t2};
    {
        // Key times are gathered under the lock, which is released before valueAt runs, because
        // valueAt locks the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(valueMutex_);
        for (const auto& key : keys_)
            if (key.first > t1 && key.first < t2) points.push_back(key.first);
    }
    std::sort(points.begin(), points.end());
    std::vector<double> sum(static_cast<std::size_t>(componentCount(kind_)), 0.0);
    // Exact for piecewise-linear curves: every key is a breakpoint.
    for (std::size_t k = 1; k < points.size(); ++k) {
        const std::vector<double> a = valueAt(points[k - 1]);
        // Step kinds use the left value across the whole segment, so each trapezoid becomes a
        // rectangle.
        const std::vector<double> b = isStepKind(kind_) ? a : valueAt(points[k]);
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += 0.5 * (a[i] + b[i]) * (points[k] - points[k - 1]);
    }
    for (double& s : sum) s *= sign;
    return sum;
}

// Numeric key times come first, then text key times. Each part is ascending because std::map keeps
// its keys ordered.
std::vector<double> Param::keyTimes() const {
    std::lock_guard<std::mutex> lock(valueMutex_);
    std::vector<double> times;
    for (const auto& k : keys_) times.push_back(k.first);
    for (const auto& k : textKeys_) times.push_back(k.first);
    return times;
}

// Removes a key at exactly this time from either map. IsAnimating is rewritten only when something
// was erased.
bool Param::deleteKey(double time) {
    bool erased = false;
    bool animating = false;
    {
        std::lock_guard<std::mutex> lock(valueMutex_);
        auto it = keys_.find(time);
        if (it != keys_.end()) {
            // The last key's value stays as the static value.
            if (keys_.size() == 1) value_ = it->second;
            keys_.erase(it);
            erased = true;
        }
        auto tt = textKeys_.find(time);
        if (tt != textKeys_.end()) {
            if (textKeys_.size() == 1) text_ = tt->second;
            textKeys_.erase(tt);
            erased = true;
        }
        animating = !keys_.empty() || !textKeys_.empty();
    }
    if (erased) props_.setInt(kOfxParamPropIsAnimating, 0, animating ? 1 : 0);
    return erased;
}

// Clears the keys without copying any key into the static value, so values fall back to whatever
// value_ and text_ last held.
void Param::deleteAllKeys() {
    {
        std::lock_guard<std::mutex> lock(valueMutex_);
        keys_.clear();
        textKeys_.clear();
    }
    props_.setInt(kOfxParamPropIsAnimating, 0, 0);
}

// With key times {0, 5, 10}: (5, 0) gives 1, (5, 1) gives 2, (5, -1) gives 0, and (10, 1) gives
// -1.
int Param::keyIndex(double time, int direction) const {
    const std::vector<double> times = keyTimes();
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (direction == 0 && times[i] == time) return static_cast<int>(i);
        if (direction > 0 && times[i] > time) return static_cast<int>(i);
    }
    if (direction < 0) {
        for (std::size_t i = times.size(); i-- > 0;)
            if (times[i] < time) return static_cast<int>(i);
    }
    return -1;
}

// Copying onto itself succeeds without change. scoped_lock takes both mutexes without deadlock.
// The range is inclusive and applies to source times before shifting: with offset 5 and range [0,
// 10], keys at 0, 10 and 20 become 5 and 15. Properties, including IsAnimating, are not copied.
bool Param::copyFrom(const Param& other, double offset, const std::pair<double, double>* range) {
    if (other.kind_ != kind_) return false;
    if (&other == this) return true;
    std::scoped_lock lock(valueMutex_, other.valueMutex_);
    value_ = other.value_;
    text_ = other.text_;
    curves_ = other.curves_;
    keys_.clear();
    textKeys_.clear();
    auto inRange = [&](double t) { return !range || (t >= range->first && t <= range->second); };
    for (const auto& k : other.keys_)
        if (inRange(k.first)) keys_[k.first + offset] = k.second;
    for (const auto& k : other.textKeys_)
        if (inRange(k.first)) textKeys_[k.first + offset] = k.second;
    return true;
}

// Read from the dimension property and floored at 0; non-parametric kinds have no curves.
int Param::curveCount() const {
    return kind_ == ParamKind::Parametric ? std::max(0, props_.integer(kOfxParamPropParametricDimension, 0, 1)) : 0;
}

// Returns a copy taken under the lock; an out-of-range curve gives an empty list.
std::vector<ControlPoint> Param::controlPoints(int curve) const {
    std::lock_guard<std::mutex> lock(valueMutex_);
    if (curve < 0 || static_cast<std::size_t>(curve) >= curves_.size()) return {};
    return curves_[static_cast<std::size_t>(curve)];
}

// curves_ is resized to the current dimension on every edit, so a dimension set after construction
// takes effect here. The point list is re-sorted by key after a replacement, so the point's index
// can change.
bool Param::setControlPoint(int curve, int index, ControlPoint point) {
    if (curve < 0 || curve >= curveCount()) return false;
    std::lock_guard<std::mutex> lock(valueMutex_);
    curves_.resize(static_cast<std::size_t>(curveCount()));
    auto& points = curves_[static_cast<std::size_t>(curve)];
    if (index < 0 || static_cast<std::size_t>(index) >= points.size()) return false;
    points[static_cast<std::size_t>(index)] = point;
    std::stable_sort(points.begin(), points.end(),
                     [](const ControlPoint& a, const ControlPoint& b) { return a.key < b.key; });
    return true;
}

// stable_sort places a new point after any existing point with the same key.
bool Param::addControlPoint(int curve, ControlPoint point) {
    if (curve < 0 || curve >= curveCount()) return false;
    std::lock_guard<std::mutex> lock(valueMutex_);
    curves_.resize(static_cast<std::size_t>(curveCount()));
    auto& points = curves_[static_cast<std::size_t>(curve)];
    points.push_back(point);
    std::stable_sort(points.begin(), points.end(),
                     [](const ControlPoint& a, const ControlPoint& b) { return a.key < b.key; });
    return true;
}

// The index is checked against the resized curve; remaining points keep their key order, so no
// re-sort is needed.
bool Param::deleteControlPoint(int curve, int index) {
    if (curve < 0 || curve >= curveCount()) return false;
    std::lock_guard<std::mutex> lock(valueMutex_);
    curves_.resize(static_cast<std::size_t>(curveCount()));
    auto& points = curves_[static_cast<std::size_t>(curve)];
    if (index < 0 || static_cast<std::size_t>(index) >= points.size()) return false;
    points.erase(points.begin() + index);
    return true;
}

bool Param::deleteAllControlPoints(int curve) {
    if (curve < 0 || curve >= curveCount()) return false;
    std::lock_guard<std::mutex> lock(valueMutex_);
    curves_.resize(static_cast<std::size_t>(curveCount()));
    curves_[static_cast<std::size_t>(curve)].clear();
    return true;
}

// Works on a copy so no lock is held while evaluating. Positions outside the points take the end
// values; between points the value is linear. For points (0, 0) and (1, 2), position 0.25 gives
// 0.5. Points sharing a key return the later point's value.
double Param::curveValue(int curve, double position) const {
    const std::vector<ControlPoint> points = controlPoints(curve);
    if (points.empty()) return 0.0;
    if (position <= points.front().key) return points.front().value;
    if (position >= points.back().key) return points.back().value;
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (position <= points[i].key) {
            const ControlPoint& a = points[i - 1];
            const ControlPoint& b = points[i];
            if (b.key == a.key) return b.value;
            return lerp(a.value, b.value, (position - a.key) / (b.key - a.key));
        }
    }
    return points.back().value;
}

ParamSet::ParamSet(bool descriptor) : descriptor_(descriptor), props_(true) {
    props_.defineInt(kOfxPropParamSetNeedsSyncing, 0);
}

// A duplicate name returns null and adds nothing. params_ keeps definition order while byName_
// gives lookup. Each Param sits behind a unique_ptr, so its address stays fixed as params_ grows
// and the pointers in byName_ stay valid.
Param* ParamSet::define(ParamKind kind, const std::string& name) {
    if (byName_.count(name)) return nullptr;
    params_.push_back(std::make_unique<Param>(this, kind, name, descriptor_));
    Param* p = params_.back().get();
    byName_[name] = p;
    return p;
}

Param* ParamSet::find(const std::string& name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

// Appends to whatever the set already holds; set properties are copied first, then one instance
// per descriptor parameter.
void ParamSet::instantiateFrom(const ParamSet& descriptor) {
    props_ = descriptor.props_;
    for (const auto& d : descriptor.params_) {
        params_.push_back(std::make_unique<Param>(this, *d));
        byName_[d->name()] = params_.back().get();
    }
}

// editDepth_ counts nested blocks; the callback fires on every open, not just the outermost.
void ParamSet::editBegin(const std::string& label) {
    ++editDepth_;
    if (onEditBlock) onEditBlock(label, true);
}

// An unmatched end returns false and fires no callback; the close callback always receives an
// empty label.
bool ParamSet::editEnd() {
    if (editDepth_ == 0) return false;
    --editDepth_;
    if (onEditBlock) onEditBlock(std::string(), false);
    return true;
}

}  // namespace ofxhost
