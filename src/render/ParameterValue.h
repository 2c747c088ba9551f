// A tagged value of one effect parameter, carried through rendering, presets and audio modulation.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class ParameterValue {
public:
    enum Kind : int32_t {
        DOUBLE = 0,
        INT = 1,
        BOOL = 2,
        STRING = 3,
        VEC2 = 4,
        VEC3 = 5,
        VEC4 = 6,
    };

    ParameterValue();
    ParameterValue(double value);
    ParameterValue(int value);
    ParameterValue(bool value);
    ParameterValue(const std::string& value);
    ParameterValue(const char* value);
    ParameterValue(double x, double y);
    ParameterValue(double x, double y, double z);
    ParameterValue(double x, double y, double z, double w);

    ParameterValue(const ParameterValue& other);
    ParameterValue& operator=(const ParameterValue& other);

    // Copies the kind and only the member that kind uses.
    void copyFrom(const ParameterValue& other);

    // Conversions never throw; a value that does not convert gives 0, 0.0 or false. Text never gives NaN or
    // infinity, and a finite double beyond the float range narrows to the largest float of its sign.
    double asDouble() const;
    float asFloat() const;
    int asInt() const;
    bool asBool() const;
    std::string asString() const;
    // Writes the first components narrowed to float; scalar kinds yield zeros.
    void asVec2(float& x, float& y) const;
    void asVec3(float& x, float& y, float& z) const;
    void asVec4(float& x, float& y, float& z, float& w) const;

    // "double", "int", "bool", "string", "vec2", "vec3", "vec4" or "unknown".
    const char* getType() const;
    int32_t getKind() const { return kind; }

    int32_t kind = DOUBLE;
    union Scalar {
        double d;
        int32_t i;
        bool b;
    } scalar;
    std::string text;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 0.0;
};

// Parameter name to value; ordered by name bytes, as the preset store writes them.
using ParameterValueMap = std::map<std::string, ParameterValue>;
