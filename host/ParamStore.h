// Parameters and parameter sets: properties, values, animation keys and parametric curves.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/PropertySet.h"

namespace ofxhost {

enum class ParamKind {
    Double,
    Int,
    Boolean,
    Choice,
    StrChoice,
    RGB,
    RGBA,
    Double2D,
    Double3D,
    Int2D,
    Int3D,
    String,
    Custom,
    Bytes,
    PushButton,
    Group,
    Page,
    Parametric
};

// Maps an OFX parameter type string to a kind; nullopt for an unknown type.
std::optional<ParamKind> paramKindFromOfxType(const std::string& type);
const char* ofxTypeOf(ParamKind kind);
// The short name ofxhost prints ("double", "int2d", "pushbutton", ...).
const char* shortNameOf(ParamKind kind);
// Numeric components per value (0 for text, buttons, groups, pages and curves).
int componentCount(ParamKind kind);
bool isIntegerKind(ParamKind kind);
bool isTextKind(ParamKind kind);
bool hasValue(ParamKind kind);

class ParamSet;

struct ControlPoint {
    double key = 0.0;
    double value = 0.0;
};

class Param {
public:
    Param(ParamSet* owner, ParamKind kind, const std::string& name, bool descriptor);
    Param(ParamSet* owner, const Param& descriptor);  // instance made from a descriptor

    const std::string& name() const { return name_; }
    ParamKind kind() const { return kind_; }
    PropertySet& props() { return props_; }
    const PropertySet& props() const { return props_; }
    ParamSet* owner() const { return owner_; }

    // Values: numeric components, or the text of string-like kinds.
    std::vector<double> valueAt(double time) const;
    std::string textAt(double time) const;
    // The property default as numeric components / text.
    std::vector<double> defaultValue() const;
    std::string defaultText() const;

    // Without a time the static value changes, or a key at `currentTime` when the parameter is animated.
    void setValue(const std::vector<double>& value, double currentTime);
    void setText(const std::string& text, double currentTime);
    void setKey(double time, const std::vector<double>& value);
    void setTextKey(double time, const std::string& text);

    // Derivative and integral of the first component set (one per component).
    std::vector<double> derivativeAt(double time) const;
    std::vector<double> integral(double t1, double t2) const;

    std::vector<double> keyTimes() const;
    bool deleteKey(double time);
    void deleteAllKeys();
    // -1 when there is none: direction 0 needs a key exactly at `time`, <0 the last before, >0 the first after.
    int keyIndex(double time, int direction) const;
    // Copies value and keys (shifted by `offset`, restricted to `range` when given); false for mismatched kinds.
    bool copyFrom(const Param& other, double offset, const std::pair<double, double>* range);

    // Parametric curves; curve count comes from the dimension property.
    int curveCount() const;
    std::vector<ControlPoint> controlPoints(int curve) const;
    bool setControlPoint(int curve, int index, ControlPoint point);
    bool addControlPoint(int curve, ControlPoint point);
    bool deleteControlPoint(int curve, int index);
    bool deleteAllControlPoints(int curve);
    double curveValue(int curve, double position) const;

    bool isValid() const { return magic_ == kMagic; }
    ~Param() { magic_ = 0; }

private:
    void defineProperties();
    void resetValueToDefault();
    std::vector<double> normalise(std::vector<double> v) const;

    static constexpr unsigned kMagic = 0x9a4a3e11u;
    unsigned magic_ = kMagic;
    ParamSet* owner_;
    ParamKind kind_;
    std::string name_;
    PropertySet props_;
    mutable std::mutex valueMutex_;
    std::vector<double> value_;
    std::string text_;
    std::map<double, std::vector<double>> keys_;
    std::map<double, std::string> textKeys_;
    std::vector<std::vector<ControlPoint>> curves_;
};

class ParamSet {
public:
    explicit ParamSet(bool descriptor);
    ParamSet(const ParamSet&) = delete;
    ParamSet& operator=(const ParamSet&) = delete;

    bool isDescriptor() const { return descriptor_; }
    PropertySet& props() { return props_; }

    // Null when the name is taken.
    Param* define(ParamKind kind, const std::string& name);
    Param* find(const std::string& name) const;
    const std::vector<std::unique_ptr<Param>>& params() const { return params_; }
    // Fills this (instance) set from a descriptor set, in definition order.
    void instantiateFrom(const ParamSet& descriptor);

    void editBegin(const std::string& label);
    bool editEnd();
    int editDepth() const { return editDepth_; }

    // Called after the plug-in changed a value through the suite.
    std::function<void(Param&)> onPluginChange;
    // Called when the plug-in opens (true, with its label) or closes (false) an edit block.
    std::function<void(const std::string& label, bool begin)> onEditBlock;

    bool isValid() const { return magic_ == kMagic; }
    ~ParamSet() { magic_ = 0; }

private:
    static constexpr unsigned kMagic = 0x9a4a5e75u;
    unsigned magic_ = kMagic;
    bool descriptor_;
    PropertySet props_;
    std::vector<std::unique_ptr<Param>> params_;
    std::map<std::string, Param*> byName_;
    int editDepth_ = 0;
};

}  // namespace ofxhost
