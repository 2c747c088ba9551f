// Device build of the post blur kernel.
#include "kernels/post_blur.h"

TOVX_EFFECT_KERNEL(post_blur)
