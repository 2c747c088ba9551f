// ParameterValue conversions, copying and the audio companion path.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/ParameterValue.h"

namespace {

struct ConversionCase {
    int line;
    ParameterValue value;
    double asDouble;
    int asInt;
    bool asBool;
    std::string asString;
    std::string type;
};

// The table fixes these rules: doubles truncate toward zero for asInt (2.9 gives 2, -2.9 gives -2)
// and saturate outside int range (1e12 gives INT_MAX, -inf gives INT_MIN). Strings read their
// leading number after spaces ("  -12abc" gives -12). The int reading of text is not derived from
// the double one: "1e999" gives double 0 but int 1, and "99999999999" gives an exact double but
// int 0. Text is false only for "", "0" and the spellings of false tried here, so "no" and "TRUE"
// are true. Vectors read as zero and false.
TEST(ParameterValue, ConversionsFollowTheKindTable) {
    const double inf = std::numeric_limits<double>::infinity();
    const ConversionCase cases[] = {
        {__LINE__, ParameterValue(), 0.0, 0, false, "0.000000", "double"},
        {__LINE__, ParameterValue(2.9), 2.9, 2, true, "2.900000", "double"},
        {__LINE__, ParameterValue(-2.9), -2.9, -2, true, "-2.900000", "double"},
        {__LINE__, ParameterValue(0.4), 0.4, 0, true, "0.400000", "double"},
        {__LINE__, ParameterValue(1e12), 1e12, std::numeric_limits<int>::max(), true, "1000000000000.000000", "double"},
        {__LINE__, ParameterValue(-inf), -inf, std::numeric_limits<int>::min(), true, "-inf", "double"},
        {__LINE__, ParameterValue(7), 7.0, 7, true, "7", "int"},
        {__LINE__, ParameterValue(0), 0.0, 0, false, "0", "int"},
        {__LINE__, ParameterValue(-3), -3.0, -3, true, "-3", "int"},
        {__LINE__, ParameterValue(true), 1.0, 1, true, "true", "bool"},
        {__LINE__, ParameterValue(false), 0.0, 0, false, "false", "bool"},
        {__LINE__, ParameterValue("3.5"), 3.5, 3, true, "3.5", "string"},
        {__LINE__, ParameterValue("  -12abc"), -12.0, -12, true, "  -12abc", "string"},
        {__LINE__, ParameterValue("+4"), 4.0, 4, true, "+4", "string"},
        {__LINE__, ParameterValue("letters"), 0.0, 0, true, "letters", "string"},
        {__LINE__, ParameterValue("1e999"), 0.0, 1, true, "1e999", "string"},
        {__LINE__, ParameterValue("99999999999"), 99999999999.0, 0, true, "99999999999", "string"},
        {__LINE__, ParameterValue(""), 0.0, 0, false, "", "string"},
        {__LINE__, ParameterValue(std::string("FALSE")), 0.0, 0, false, "FALSE", "string"},
        {__LINE__, ParameterValue("False"), 0.0, 0, false, "False", "string"},
        {__LINE__, ParameterValue("false"), 0.0, 0, false, "false", "string"},
        {__LINE__, ParameterValue("0"), 0.0, 0, false, "0", "string"},
        {__LINE__, ParameterValue("no"), 0.0, 0, true, "no", "string"},
        {__LINE__, ParameterValue("TRUE"), 0.0, 0, true, "TRUE", "string"},
        {__LINE__, ParameterValue("1"), 1.0, 1, true, "1", "string"},
        {__LINE__, ParameterValue(static_cast<const char*>(nullptr)), 0.0, 0, false, "", "string"},
        {__LINE__, ParameterValue(1.0, 2.0), 0.0, 0, false, "(1.000000, 2.000000)", "vec2"},
        {__LINE__, ParameterValue(0.5, -1.0, 2.25), 0.0, 0, false, "(0.500000, -1.000000, 2.250000)", "vec3"},
        {__LINE__, ParameterValue(1.0, 0.0, 0.0, 1.0), 0.0, 0, false, "(1.000000, 0.000000, 0.000000, 1.000000)",
         "vec4"},
    };
    // Each row carries its source line through SCOPED_TRACE, so a failure names the row that broke
    // rather than the loop.
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE("case at line " + std::to_string(c.line));
        // Infinite expectations are compared exactly, not within EXPECT_DOUBLE_EQ's few-ULP
        // tolerance; only the -inf row takes this branch.
        if (std::isinf(c.asDouble))
            EXPECT_EQ(c.value.asDouble(), c.asDouble);
        else
            EXPECT_DOUBLE_EQ(c.value.asDouble(), c.asDouble);
        // asFloat is checked against the expected double narrowed to float, so every row also
        // fixes the float reading.
        EXPECT_FLOAT_EQ(c.value.asFloat(), static_cast<float>(c.asDouble));
        EXPECT_EQ(c.value.asInt(), c.asInt);
        EXPECT_EQ(c.value.asBool(), c.asBool);
        EXPECT_EQ(c.value.asString(), c.asString);
        // getType returns a C string, so the comparison is by content, not by pointer.
        EXPECT_STREQ(c.value.getType(), c.type.c_str());
    }
}

// NaN must not reach an undefined float-to-int conversion: asInt gives 0, while asBool gives true
// because NaN is not equal to zero.
TEST(ParameterValue, NanNeverBecomesAnUndefinedInt) {
    ParameterValue nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(nan.asInt(), 0);
    EXPECT_TRUE(nan.asBool());
}

// Text and narrowing never hand a parameter NaN or infinity: a preset's "nan" would reach the kernels.
TEST(ParameterValue, TextAndNarrowingNeverGiveNonFiniteNumbers) {
    // Every spelling of a non-finite number, including the overflowing "1e999", must read as 0
    // both as a double and as a float.
    for (const char* text : {"nan", "NaN", "-nan", "inf", "-inf", "Infinity", " nan(123)", "1e999"}) {
        SCOPED_TRACE(text);
        const ParameterValue value(text);
        EXPECT_EQ(value.asDouble(), 0.0);
        EXPECT_EQ(value.asFloat(), 0.0f);
    }
    // Finite values beyond float range clamp when narrowed. 1e300 gives FLT_MAX and -1e300 gives
    // -FLT_MAX; 1e39 is also above FLT_MAX (about 3.4e38), so it clamps too, while 0.5 is exact.
    const float most = std::numeric_limits<float>::max();
    EXPECT_EQ(ParameterValue("1e300").asFloat(), most);
    EXPECT_EQ(ParameterValue(-1e300).asFloat(), -most);
    float x = 0, y = 0, z = 0, w = 0;
    ParameterValue(1e300, -1e300, 1e39, 0.5).asVec4(x, y, z, w);
    EXPECT_EQ(x, most);
    EXPECT_EQ(y, -most);
    EXPECT_EQ(z, most);
    EXPECT_EQ(w, 0.5f);
}

TEST(ParameterValue, UnknownKindIsNeutral) {
    ParameterValue odd;
    // kind is a public field, so it can be set to a value outside the known kinds; each reader
    // must then fall back to a neutral result.
    odd.kind = 42;
    EXPECT_STREQ(odd.getType(), "unknown");
    EXPECT_EQ(odd.asDouble(), 0.0);
    EXPECT_EQ(odd.asInt(), 0);
    EXPECT_FALSE(odd.asBool());
    EXPECT_EQ(odd.asString(), "");
}

TEST(ParameterValue, VectorReadsNarrowToFloatAndScalarsGiveZeros) {
    // The outputs start at -1, so a component the read leaves untouched would show up as -1 rather
    // than as the expected value.
    float x = -1, y = -1, z = -1, w = -1;
    ParameterValue(0.1, 0.2, 0.3, 0.4).asVec4(x, y, z, w);
    EXPECT_EQ(x, 0.1f);
    EXPECT_EQ(y, 0.2f);
    EXPECT_EQ(z, 0.3f);
    EXPECT_EQ(w, 0.4f);

    // A two-vector read as a four-vector zeroes z and w rather than keeping what the earlier read
    // left there.
    ParameterValue(1.0, 2.0).asVec4(x, y, z, w);
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(y, 2.0f);
    EXPECT_EQ(z, 0.0f);
    EXPECT_EQ(w, 0.0f);

    // A scalar read as a vector yields all zeros, not its value in x.
    ParameterValue(5.0).asVec3(x, y, z);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 0.0f);

    // A colour is carried as a three-vector.
    EXPECT_STREQ(ParameterValue(1.0, 0.5, 0.25).getType(), "vec3");
}

TEST(ParameterValue, CopyAndAssignmentCarryOnlyTheKindsMember) {
    ParameterValue text("hello");
    ParameterValue copy(text);
    EXPECT_EQ(copy.getKind(), ParameterValue::STRING);
    EXPECT_EQ(copy.asString(), "hello");

    // Reusing a value for another kind leaves nothing of the old one behind.
    ParameterValue reused(1.0, 2.0, 3.0);
    // Assigning an int over a three-vector must clear the old components, so asVec3 returns zeros.
    reused = ParameterValue(4);
    float x = -1, y = -1, z = -1;
    reused.asVec3(x, y, z);
    EXPECT_EQ(reused.getKind(), ParameterValue::INT);
    EXPECT_EQ(reused.asInt(), 4);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(z, 0.0f);
    reused = ParameterValue("text");
    reused = ParameterValue(2.5);
    // Going from string to double through assignment must empty the public text member.
    EXPECT_TRUE(reused.text.empty());
    EXPECT_EQ(reused.asDouble(), 2.5);

    // Self-assignment through a reference must keep the value intact.
    ParameterValue& self = reused;
    reused = self;
    EXPECT_EQ(reused.asDouble(), 2.5);

    ParameterValueMap map;
    // operator[] default-constructs the entry, then assignment replaces it with the two-vector.
    map["a"] = ParameterValue(0.25, 0.5);
    EXPECT_EQ(map["a"].asString(), "(0.250000, 0.500000)");
}

}  // namespace
