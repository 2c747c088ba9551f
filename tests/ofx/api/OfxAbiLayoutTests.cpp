// Our OFX declarations against the official ABI: names, values and layouts are checked at compile
// time (generated header); the C compiler's view of the same structs is compared at run time.
#include <gtest/gtest.h>

#include "tests/ofx/api/OfxApiCLayout.h"
#include "tests/ofx/api/ofx_abi_layout_checks.h"

TEST(OfxAbiLayout, CAndCppAgreeOnEveryProbedLayout) {
    struct Probe {
        int which;
        size_t cppSize;
        const char* name;
    };
    const Probe probes[] = {
        {OFX_C_PLUGIN, sizeof(OfxPlugin), "OfxPlugin"},
        {OFX_C_HOST, sizeof(OfxHost), "OfxHost"},
        {OFX_C_RECT_D, sizeof(OfxRectD), "OfxRectD"},
        {OFX_C_PROPERTY_SUITE, sizeof(OfxPropertySuiteV1), "OfxPropertySuiteV1"},
        {OFX_C_IMAGE_EFFECT_SUITE, sizeof(OfxImageEffectSuiteV1), "OfxImageEffectSuiteV1"},
        {OFX_C_PARAMETER_SUITE, sizeof(OfxParameterSuiteV1), "OfxParameterSuiteV1"},
        {OFX_C_PARAMETRIC_SUITE, sizeof(OfxParametricParameterSuiteV1), "OfxParametricParameterSuiteV1"},
        {OFX_C_DRAW_SUITE, sizeof(OfxDrawSuiteV1), "OfxDrawSuiteV1"},
        {OFX_C_DRAW_PRIMITIVE, sizeof(OfxDrawPrimitive), "OfxDrawPrimitive"},
        {OFX_C_MULTI_THREAD_SUITE, sizeof(OfxMultiThreadSuiteV1), "OfxMultiThreadSuiteV1"},
        {OFX_C_MESSAGE_SUITE_V2, sizeof(OfxMessageSuiteV2), "OfxMessageSuiteV2"},
        {OFX_C_BYTES, sizeof(OfxBytes), "OfxBytes"},
    };
    for (const Probe& p : probes) EXPECT_EQ(ofx_c_sizeof(p.which), p.cppSize) << p.name;
    EXPECT_EQ(ofx_c_offset_plugin_main_entry(), offsetof(OfxPlugin, mainEntry));
}
