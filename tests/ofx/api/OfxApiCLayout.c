/* The same OFX declarations seen by the C compiler, for comparing layouts with C++. */
#include "ofx/api/ofx_api.h"

#include "tests/ofx/api/OfxApiCLayout.h"

/* Returns the C compiler's sizeof for the struct picked by a selector from OfxApiCLayout.h, so the
   C++ test can compare it with its own sizeof and catch any padding or member difference. */
size_t ofx_c_sizeof(int which) {
    switch (which) {
    case OFX_C_PLUGIN: return sizeof(OfxPlugin);
    case OFX_C_HOST: return sizeof(OfxHost);
    case OFX_C_RECT_D: return sizeof(OfxRectD);
    case OFX_C_PROPERTY_SUITE: return sizeof(OfxPropertySuiteV1);
    case OFX_C_IMAGE_EFFECT_SUITE: return sizeof(OfxImageEffectSuiteV1);
    case OFX_C_PARAMETER_SUITE: return sizeof(OfxParameterSuiteV1);
    case OFX_C_PARAMETRIC_SUITE: return sizeof(OfxParametricParameterSuiteV1);
    case OFX_C_DRAW_SUITE: return sizeof(OfxDrawSuiteV1);
    case OFX_C_DRAW_PRIMITIVE: return sizeof(OfxDrawPrimitive);
    case OFX_C_MULTI_THREAD_SUITE: return sizeof(OfxMultiThreadSuiteV1);
    case OFX_C_MESSAGE_SUITE_V2: return sizeof(OfxMessageSuiteV2);
    case OFX_C_BYTES: return sizeof(OfxBytes);
    /* An unknown selector gives 0, which no complete struct's size can equal, so a probe with no
       case here fails its comparison. */
    default: return 0;
    }
}

/* Returns where the C compiler places mainEntry inside OfxPlugin. */
size_t ofx_c_offset_plugin_main_entry(void) { return offsetof(OfxPlugin, mainEntry); }
