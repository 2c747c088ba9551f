// Parameter descriptors (describe time) and parameter instances (instance time) of the C++ OFX layer.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ofx/support/OfxSupportCore.h"

namespace OFX {

// Kind tag for every descriptor and instance. Each concrete descriptor constructor below passes
// its own fixed tag up, so callers never pick the tag themselves.
enum ParamTypeEnum {
    eDummyParam,
    eStringParam,
    eIntParam,
    eInt2DParam,
    eInt3DParam,
    eDoubleParam,
    eDouble2DParam,
    eDouble3DParam,
    eRGBParam,
    eRGBAParam,
    eBooleanParam,
    eChoiceParam,
    eCustomParam,
    eGroupParam,
    ePageParam,
    ePushButtonParam,
    eParametricParam
};

// Used through BaseDoubleParamDescriptor::setDoubleType. That setter exists only on the Double,
// Double2D and Double3D descriptors, so RGB and RGBA parameters cannot take a double type.
enum DoubleTypeEnum {
    eDoubleTypePlain,
    eDoubleTypeAngle,
    eDoubleTypeScale,
    eDoubleTypeTime,
    eDoubleTypeAbsoluteTime,
    eDoubleTypeX,
    eDoubleTypeXAbsolute,
    eDoubleTypeY,
    eDoubleTypeYAbsolute,
    eDoubleTypeXY,
    eDoubleTypeXYAbsolute
};

// Argument of BaseDoubleParamDescriptor::setDefaultCoordinateSystem, so it applies to the same
// three double descriptors as DoubleTypeEnum.
enum CoordinateSystemEnum { eCoordinatesCanonical, eCoordinatesNormalised };

// Argument of StringParamDescriptor::setStringType; setFilePathExists sits beside it on the same
// descriptor.
enum StringTypeEnum {
    eStringTypeSingleLine,
    eStringTypeMultiLine,
    eStringTypeFilePath,
    eStringTypeDirectoryPath,
    eStringTypeLabel,
    eStringTypeRichTextFormat
};

// Argument of ValueParamDescriptor::setCacheInvalidation, so only value-holding descriptors take
// it.
enum CacheInvalidationEnum { eCacheInvalidateValueChange, eCacheInvalidateValueChangeToEnd, eCacheInvalidateValueAll };

// The explicit values put the search direction in the sign: negative looks at earlier times, zero
// at the nearest key, positive at later times.
enum KeySearchEnum { eKeySearchBackwards = -1, eKeySearchNear = 0, eKeySearchForward = 1 };

// Only the parameter kind has both directions; the double type maps to a string only.
const char* mapParamTypeEnumToString(ParamTypeEnum t);
ParamTypeEnum mapParamTypeStringToEnum(const std::string& s);
const char* mapDoubleTypeEnumToString(DoubleTypeEnum t);

// Forward declared because ParamDescriptor::setParent takes a group by reference before the group
// class is defined.
class GroupParamDescriptor;

// ---------------------------------------------------------------- descriptors

class ParamDescriptor {
public:
    // Takes the parameter name, its kind tag and the host's property set handle; concrete
    // descriptors expose two-argument constructors that supply the tag.
    ParamDescriptor(const std::string& name, ParamTypeEnum type, OfxPropertySetHandle props);
    virtual ~ParamDescriptor() = default;
    // Copying is deleted, so a descriptor is passed by reference or pointer, as setParent and
    // PageParamDescriptor::addChild do.
    ParamDescriptor(const ParamDescriptor&) = delete;
    ParamDescriptor& operator=(const ParamDescriptor&) = delete;

    const std::string& getName() const { return name_; }
    ParamTypeEnum getType() const { return type_; }
    // Returns a non-const reference, so callers can set properties that the typed setters below do
    // not cover.
    PropertySet& getPropertySet() { return props_; }

    void setLabel(const std::string& label);
    void setShortLabel(const std::string& label);
    void setLongLabel(const std::string& label);
    // Sets the plain, short and long labels in one call, in that argument order.
    void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void setHint(const std::string& hint);
    void setScriptName(const std::string& name);
    void setIsSecret(bool secret);
    void setEnabled(bool enabled);
    // Only a group descriptor can be named as parent; pages take their members the other way,
    // through PageParamDescriptor::addChild.
    void setParent(const GroupParamDescriptor& group);

protected:
    // getName and getType only read these, and no setter in this class writes them.
    std::string name_;
    ParamTypeEnum type_;
    PropertySet props_;
};

// Parameters that hold a value.
class ValueParamDescriptor : public ParamDescriptor {
public:
    using ParamDescriptor::ParamDescriptor;
    // These setters belong to every value-holding kind. Push buttons, groups and pages derive from
    // ParamDescriptor directly and lack them.
    void setAnimates(bool animates);
    void setIsPersistant(bool persistant);
    // Both spellings reach the same setter: setIsPersistent only forwards to setIsPersistant.
    void setIsPersistent(bool persistent) { setIsPersistant(persistent); }
    void setEvaluateOnChange(bool evaluate);
    void setCanUndo(bool canUndo);
    void setCacheInvalidation(CacheInvalidationEnum invalidation);
};

// From here on, each descriptor constructor fixes the kind tag, leaving only the name and property
// set handle to the caller.
class StringParamDescriptor : public ValueParamDescriptor {
public:
    StringParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eStringParam, props) {}
    void setDefault(const std::string& value);
    void setStringType(StringTypeEnum type);
    void setFilePathExists(bool mustExist);
};

class IntParamDescriptor : public ValueParamDescriptor {
public:
    IntParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eIntParam, props) {}
    void setDefault(int value);
    void setRange(int min, int max);
    void setDisplayRange(int min, int max);
};

class Int2DParamDescriptor : public ValueParamDescriptor {
public:
    Int2DParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eInt2DParam, props) {}
    void setDefault(int x, int y);
    // Two-dimensional ranges take both minima first, then both maxima. For example, setRange(0, 0,
    // 100, 50) bounds x to 0..100 and y to 0..50.
    void setRange(int minX, int minY, int maxX, int maxY);
    void setDisplayRange(int minX, int minY, int maxX, int maxY);
    // Per-component labels, x first then y.
    void setDimensionLabels(const std::string& x, const std::string& y);
};

// Common to every double-valued kind: type, coordinate system, increment and digits.
class BaseDoubleParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    void setDoubleType(DoubleTypeEnum type);
    void setDefaultCoordinateSystem(CoordinateSystemEnum coordinates);
    void setIncrement(double increment);
    void setDigits(int digits);
};

class DoubleParamDescriptor : public BaseDoubleParamDescriptor {
public:
    DoubleParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : BaseDoubleParamDescriptor(name, eDoubleParam, props) {}
    void setDefault(double value);
    void setRange(double min, double max);
    void setDisplayRange(double min, double max);
};

class Double2DParamDescriptor : public BaseDoubleParamDescriptor {
public:
    Double2DParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : BaseDoubleParamDescriptor(name, eDouble2DParam, props) {}
    void setDefault(double x, double y);
    void setRange(double minX, double minY, double maxX, double maxY);
    void setDisplayRange(double minX, double minY, double maxX, double maxY);
    void setDimensionLabels(const std::string& x, const std::string& y);
};

class Double3DParamDescriptor : public BaseDoubleParamDescriptor {
public:
    Double3DParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : BaseDoubleParamDescriptor(name, eDouble3DParam, props) {}
    void setDefault(double x, double y, double z);
    // Same ordering in three dimensions: minX, minY, minZ, then maxX, maxY, maxZ.
    void setRange(double minX, double minY, double minZ, double maxX, double maxY, double maxZ);
    void setDisplayRange(double minX, double minY, double minZ, double maxX, double maxY, double maxZ);
    void setDimensionLabels(const std::string& x, const std::string& y, const std::string& z);
};

// RGB and RGBA derive from ValueParamDescriptor, not BaseDoubleParamDescriptor. Although they hold
// doubles, they have no double type, coordinate system, increment or digits setters.
class RGBParamDescriptor : public ValueParamDescriptor {
public:
    RGBParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eRGBParam, props) {}
    void setDefault(double r, double g, double b);
    void setRange(double minR, double minG, double minB, double maxR, double maxG, double maxB);
    void setDisplayRange(double minR, double minG, double minB, double maxR, double maxG, double maxB);
};

class RGBAParamDescriptor : public ValueParamDescriptor {
public:
    RGBAParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eRGBAParam, props) {}
    void setDefault(double r, double g, double b, double a);
    // All four minima come first, then all four maxima, each in R, G, B, A order.
    void setRange(double minR, double minG, double minB, double minA, double maxR, double maxG, double maxB,
                  double maxA);
    void setDisplayRange(double minR, double minG, double minB, double minA, double maxR, double maxG, double maxB,
                         double maxA);
};

class BooleanParamDescriptor : public ValueParamDescriptor {
public:
    BooleanParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eBooleanParam, props) {}
    void setDefault(bool value);
};

class ChoiceParamDescriptor : public ValueParamDescriptor {
public:
    ChoiceParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eChoiceParam, props) {}
    // The default is an option index, so it refers to options in the order appendOption added
    // them.
    void setDefault(int index);
    // The standard has no per-option hint; the hint is accepted for callers' convenience and not sent.
    void appendOption(const std::string& label, const std::string& hint = std::string());
    // Not const here, unlike ChoiceParam::getNOptions on the instance side.
    int getNOptions();
    void resetOptions();
};

// A push button holds no value, so it has no default, animation or persistence setters.
class PushButtonParamDescriptor : public ParamDescriptor {
public:
    PushButtonParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ParamDescriptor(name, ePushButtonParam, props) {}
};

class GroupParamDescriptor : public ParamDescriptor {
public:
    GroupParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ParamDescriptor(name, eGroupParam, props) {}
    // The open state is set here at describe time; instances read and change it through
    // GroupParam.
    void setOpen(bool open);
};

class PageParamDescriptor : public ParamDescriptor {
public:
    PageParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ParamDescriptor(name, ePageParam, props) {}
    // Children are shown in the order they are added.
    void addChild(const ParamDescriptor& param);
    void addSkipRow();
    void addSkipColumn();
    // Not const; it counts what addChild, addSkipRow and addSkipColumn have placed on the page.
    int getNChildren();

private:
    void appendChildName(const std::string& name);
};

class ParametricParamDescriptor : public ValueParamDescriptor {
public:
    // The only descriptor that also receives the parameter handle, kept in handle_. The others
    // carry just the name, tag and property set.
    ParametricParamDescriptor(const std::string& name, OfxPropertySetHandle props, OfxParamHandle handle)
        : ValueParamDescriptor(name, eParametricParam, props), handle_(handle) {}
    void setDimension(int dimension);
    void setRange(double min, double max);
    // Each per-curve setter takes curveIndex to select the curve it changes.
    void setDimensionLabel(const std::string& label, int curveIndex);
    void setUIColour(int curveIndex, const OfxRGBColourD& colour);
    // Default curve shape; needs the host's parametric parameter suite.
    void addControlPoint(int curveIndex, double time, double key, double value, bool addAnimationKey);
    void setIdentity(int curveIndex);

private:
    OfxParamHandle handle_;
};

// ---------------------------------------------------------------- instances

class ImageEffect;

// The instance-time counterpart of ParamDescriptor. It also keeps the parameter handle, which
// getHandle returns for host calls on values.
class Param {
public:
    // Unlike the descriptor, it takes both the parameter handle and the property set handle.
    Param(const std::string& name, ParamTypeEnum type, OfxParamHandle handle, OfxPropertySetHandle props);
    virtual ~Param() = default;
    // Copying is deleted, as for descriptors, so one instance object stands for one parameter.
    Param(const Param&) = delete;
    Param& operator=(const Param&) = delete;

    const std::string& getName() const { return name_; }
    ParamTypeEnum getType() const { return type_; }
    OfxParamHandle getHandle() const { return handle_; }
    PropertySet& getPropertySet() { return props_; }

    // These getters return strings by value, while getName returns a reference to the stored name.
    std::string getLabel() const;
    std::string getHint() const;
    std::string getParentName() const;
    bool getIsSecret() const;
    bool getIsEnabled() const;
    void setLabel(const std::string& label);
    void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void setHint(const std::string& hint);
    void setIsSecret(bool secret);
    void setEnabled(bool enabled);
    // On the instance side setEvaluateOnChange sits on the base class, so push buttons, groups and
    // pages have it too; on the descriptor side it belongs to ValueParamDescriptor.
    void setEvaluateOnChange(bool evaluate);

protected:
    std::string name_;
    ParamTypeEnum type_;
    OfxParamHandle handle_;
    PropertySet props_;
};

// Parameters with a value: animation keys.
class ValueParam : public Param {
public:
    using Param::Param;
    bool getIsAnimating() const;
    bool getIsAutoKeying() const;
    // getNumKeys is unsigned while getKeyTime takes an int index, so a loop over keys converts
    // between the two.
    unsigned int getNumKeys() const;
    double getKeyTime(int nthKey) const;
    // The key index at the time in the given direction, or -1 when there is none.
    int getKeyIndex(double time, KeySearchEnum searchDir) const;
    void deleteKeyAtTime(double time);
    void deleteAllKeys();
};

// Each value class pairs an out-parameter getter with a returning one. Untimed accessors also have
// AtTime forms that take the time t first.
class StringParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(std::string& v) const;
    std::string getValue() const;
    void getValueAtTime(double t, std::string& v) const;
    std::string getValueAtTime(double t) const;
    void setValue(const std::string& v);
    void setValueAtTime(double t, const std::string& v);
    // getDefault is declared only on the String, Int, Double, Boolean and Choice instances.
    std::string getDefault() const;
};

class IntParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(int& v) const;
    int getValue() const;
    void getValueAtTime(double t, int& v) const;
    int getValueAtTime(double t) const;
    void setValue(int v);
    void setValueAtTime(double t, int v);
    int getDefault() const;
    void getRange(int& min, int& max) const;
    void getDisplayRange(int& min, int& max) const;
};

class Int2DParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(int& x, int& y) const;
    // The returning forms bundle the components into OfxPointI, OfxPointD or colour structs.
    OfxPointI getValue() const;
    void getValueAtTime(double t, int& x, int& y) const;
    OfxPointI getValueAtTime(double t) const;
    void setValue(int x, int y);
    void setValueAtTime(double t, int x, int y);
};

class DoubleParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(double& v) const;
    double getValue() const;
    void getValueAtTime(double t, double& v) const;
    double getValueAtTime(double t) const;
    void setValue(double v);
    void setValueAtTime(double t, double v);
    double getDefault() const;
    void getRange(double& min, double& max) const;
    void getDisplayRange(double& min, double& max) const;
};

class Double2DParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(double& x, double& y) const;
    OfxPointD getValue() const;
    void getValueAtTime(double t, double& x, double& y) const;
    OfxPointD getValueAtTime(double t) const;
    void setValue(double x, double y);
    // Forwards the struct's components to the two-argument setValue.
    void setValue(const OfxPointD& v) { setValue(v.x, v.y); }
    void setValueAtTime(double t, double x, double y);
};

// Has only out-parameter forms, with no struct-returning getValue or getValueAtTime.
class Double3DParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(double& x, double& y, double& z) const;
    void getValueAtTime(double t, double& x, double& y, double& z) const;
    void setValue(double x, double y, double z);
    void setValueAtTime(double t, double x, double y, double z);
};

class RGBParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(double& r, double& g, double& b) const;
    OfxRGBColourD getValue() const;
    void getValueAtTime(double t, double& r, double& g, double& b) const;
    OfxRGBColourD getValueAtTime(double t) const;
    void setValue(double r, double g, double b);
    void setValueAtTime(double t, double r, double g, double b);
};

class RGBAParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(double& r, double& g, double& b, double& a) const;
    OfxRGBAColourD getValue() const;
    void getValueAtTime(double t, double& r, double& g, double& b, double& a) const;
    OfxRGBAColourD getValueAtTime(double t) const;
    void setValue(double r, double g, double b, double a);
    void setValueAtTime(double t, double r, double g, double b, double a);
};

class BooleanParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(bool& v) const;
    bool getValue() const;
    void getValueAtTime(double t, bool& v) const;
    bool getValueAtTime(double t) const;
    void setValue(bool v);
    void setValueAtTime(double t, bool v);
    bool getDefault() const;
};

class ChoiceParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(int& v) const;
    int getValue() const;
    void getValueAtTime(double t, int& v) const;
    int getValueAtTime(double t) const;
    void setValue(int v);
    void setValueAtTime(double t, int v);
    int getDefault() const;
    // Options may change at instance time on hosts that allow it; a refusal throws.
    int getNOptions() const;
    std::string getOption(int index) const;
    // Forwards to the returning getOption, so both forms behave the same for any index.
    void getOption(int index, std::string& label) const { label = getOption(index); }
    void appendOption(const std::string& label, const std::string& hint = std::string());
    void resetOptions();
    void setOptions(const std::vector<std::string>& labels);
};

// Push buttons and pages add nothing to Param: they have no value, keys or defaults.
class PushButtonParam : public Param {
public:
    using Param::Param;
};

class GroupParam : public Param {
public:
    using Param::Param;
    // Read and write of the group's open state at instance time.
    bool getIsOpen() const;
    void setOpen(bool open);
};

class PageParam : public Param {
public:
    using Param::Param;
};

class ParametricParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    double getValue(int curveIndex, double time, double parametricPosition) const;
    int getNControlPoints(int curveIndex, double time) const;
    // Returns the point as a pair of doubles. setNthControlPoint and addControlPoint take a point
    // as key and value.
    std::pair<double, double> getNthControlPoint(int curveIndex, double time, int nthCtl) const;
    void setNthControlPoint(int curveIndex, double time, int nthCtl, double key, double value, bool addAnimationKey);
    void addControlPoint(int curveIndex, double time, double key, double value, bool addAnimationKey);
    // Both delete calls take no time argument, unlike the other curve accessors.
    void deleteControlPoint(int curveIndex, int nthCtl);
    void deleteControlPoints(int curveIndex);
};

}  // namespace OFX
