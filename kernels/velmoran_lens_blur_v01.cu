// Device build of the lens blur kernel.
#include "kernels/post_blur_gaussian_lut.h"
#include "kernels/velmoran_lens_blur_v01.h"

// Carried by this module as well, though only the post blur reads it (which keeps its own copy).
TOVX_CONSTANT float GAUSSIAN_LUT[256] = TOVX_GAUSSIAN_LUT_VALUES;

TOVX_EFFECT_KERNEL(velmoran_lens_blur_v01)
