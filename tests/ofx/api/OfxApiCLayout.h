/* Layout probes compiled as C, so tests can compare them with what C++ sees. */
#ifndef TOVX_TESTS_OFX_API_C_LAYOUT_H
#define TOVX_TESTS_OFX_API_C_LAYOUT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    OFX_C_PLUGIN,
    OFX_C_HOST,
    OFX_C_RECT_D,
    OFX_C_PROPERTY_SUITE,
    OFX_C_IMAGE_EFFECT_SUITE,
    OFX_C_PARAMETER_SUITE,
    OFX_C_PARAMETRIC_SUITE,
    OFX_C_DRAW_SUITE,
    OFX_C_DRAW_PRIMITIVE,
    OFX_C_MULTI_THREAD_SUITE,
    OFX_C_MESSAGE_SUITE_V2,
    OFX_C_BYTES
};

size_t ofx_c_sizeof(int which);
size_t ofx_c_offset_plugin_main_entry(void);

#ifdef __cplusplus
}
#endif

#endif
