// ParameterValue: construction, copying and the never-throwing conversions.
#include "render/ParameterValue.h"

#include <cmath>
#include <limits>

#include "platform/NumberText.h"

// Kind keeps its DOUBLE default from the member initializer; the union has no initializer of its
// own, so every constructor sets scalar.d to give it a defined value.
ParameterValue::ParameterValue() { scalar.d = 0.0; }
// Relies on the default kind, DOUBLE, rather than setting it.
ParameterValue::ParameterValue(double value) { scalar.d = value; }
ParameterValue::ParameterValue(int value) : kind(INT) { scalar.i = value; }
ParameterValue::ParameterValue(bool value) : kind(BOOL) { scalar.b = value; }
ParameterValue::ParameterValue(const std::string& value) : kind(STRING), text(value) { scalar.d = 0.0; }
// A null pointer gives an empty STRING value rather than failing.
ParameterValue::ParameterValue(const char* value) : kind(STRING), text(value ? value : "") { scalar.d = 0.0; }
// The vector constructors leave their unused components at 0.0 from the member initializers, so a
// VEC2 has z and w equal to zero.
ParameterValue::ParameterValue(double x_, double y_) : kind(VEC2), x(x_), y(y_) { scalar.d = 0.0; }
ParameterValue::ParameterValue(double x_, double y_, double z_) : kind(VEC3), x(x_), y(y_), z(z_) { scalar.d = 0.0; }
ParameterValue::ParameterValue(double x_, double y_, double z_, double w_) : kind(VEC4), x(x_), y(y_), z(z_), w(w_) {
    scalar.d = 0.0;
}

// scalar is given a value before copyFrom runs, though copyFrom then resets it and copies the
// source's members.
ParameterValue::ParameterValue(const ParameterValue& other) {
    scalar.d = 0.0;
    copyFrom(other);
}

// Self-assignment leaves the value unchanged through the identity check in copyFrom.
ParameterValue& ParameterValue::operator=(const ParameterValue& other) {
    copyFrom(other);
    return *this;
}

void ParameterValue::copyFrom(const ParameterValue& other) {
    if (this == &other) return;
    kind = other.kind;
    // Members the new kind does not use go back to neutral, so a reused value never shows stale data.
    scalar.d = 0.0;
    text.clear();
    x = y = z = w = 0.0;
    switch (kind) {
    case DOUBLE:
    case INT:
    // The whole union is copied, so whichever of d, i or b is active carries over unchanged.
    case BOOL: scalar = other.scalar; break;
    case STRING: text = other.text; break;
    case VEC2:
    case VEC3:
    case VEC4:
        // All four components are copied even for VEC2; values built by the constructors hold 0.0
        // in the unused ones.
        x = other.x;
        y = other.y;
        z = other.z;
        w = other.w;
        break;
    // An unrecognised kind keeps only the kind, with every member at its neutral value.
    default: break;
    }
}

double ParameterValue::asDouble() const {
    switch (kind) {
    case DOUBLE: return scalar.d;
    case INT: return scalar.i;
    case BOOL: return scalar.b ? 1.0 : 0.0;
    case STRING: {
        // Text such as "nan" or "inf" parses, but is no number a parameter can take.
        double value = 0.0;
        // A parse failure or a non-finite parse both give 0.0.
        return numtext::parseDoublePrefix(text, value) && std::isfinite(value) ? value : 0.0;
    }
    // Vector kinds give 0.0, and so does asFloat for them.
    default: return 0.0;
    }
}

namespace {

// A finite double beyond the float range saturates instead of becoming infinite.
float narrow(double v) {
    const float most = std::numeric_limits<float>::max();
    // For example 1e39 gives the largest float; NaN and infinities fall through to the cast
    // unchanged.
    if (std::isfinite(v) && std::fabs(v) > most) return v > 0 ? most : -most;
    return static_cast<float>(v);
}

}  // namespace

float ParameterValue::asFloat() const { return narrow(asDouble()); }

int ParameterValue::asInt() const {
    switch (kind) {
    case DOUBLE: {
        // Casting NaN or an out-of-range double to int is undefined; saturate instead.
        double v = scalar.d;
        // The bounds are inclusive: 3e9 gives INT_MAX, and a value inside the range is truncated
        // toward zero, so -2.7 gives -2.
        if (std::isnan(v)) return 0;
        if (v >= 2147483647.0) return std::numeric_limits<int>::max();
        if (v <= -2147483648.0) return std::numeric_limits<int>::min();
        return static_cast<int>(v);
    }
    case INT: return scalar.i;
    case BOOL: return scalar.b ? 1 : 0;
    case STRING: {
        int value = 0;
        // Text that does not parse as an integer gives 0.
        return numtext::parseIntPrefix(text, value) ? value : 0;
    }
    default: return 0;
    }
}

bool ParameterValue::asBool() const {
    switch (kind) {
    case DOUBLE: return scalar.d != 0.0;
    case INT: return scalar.i != 0;
    case BOOL: return scalar.b;
    case STRING:
        // Only these four exact spellings are false; any other non-empty text, such as "no" or "
        // false", is true, and empty text is false.
        if (text == "false" || text == "False" || text == "FALSE" || text == "0") return false;
        return !text.empty();
    // Vector kinds are false whatever their components hold.
    default: return false;
    }
}

std::string ParameterValue::asString() const {
    switch (kind) {
    // Formatted with precision 6 through formatFixed, as each vector component is below.
    case DOUBLE: return numtext::formatFixed(scalar.d, 6);
    case INT: return std::to_string(scalar.i);
    case BOOL: return scalar.b ? "true" : "false";
    case STRING: return text;
    case VEC2:
    case VEC3:
    case VEC4: {
        const double components[4] = {x, y, z, w};
        // Relies on the enum values being consecutive: VEC2 (4) gives 2 components, VEC3 gives 3
        // and VEC4 gives 4.
        int count = kind - VEC2 + 2;
        std::string out = "(";
        for (int i = 0; i < count; ++i) {
            if (i) out += ", ";
            out += numtext::formatFixed(components[i], 6);
        }
        return out + ")";
    }
    default: return "";
    }
}

void ParameterValue::asVec2(float& outX, float& outY) const {
    // Reads the components whatever the kind, so a scalar or text value yields zeros.
    outX = narrow(x);
    outY = narrow(y);
}

void ParameterValue::asVec3(float& outX, float& outY, float& outZ) const {
    // Each wider form builds on the narrower one, so all components narrow the same way.
    asVec2(outX, outY);
    outZ = narrow(z);
}

void ParameterValue::asVec4(float& outX, float& outY, float& outZ, float& outW) const {
    asVec3(outX, outY, outZ);
    outW = narrow(w);
}

const char* ParameterValue::getType() const {
    switch (kind) {
    case DOUBLE: return "double";
    case INT: return "int";
    case BOOL: return "bool";
    case STRING: return "string";
    case VEC2: return "vec2";
    case VEC3: return "vec3";
    case VEC4: return "vec4";
    default: return "unknown";
    }
}
