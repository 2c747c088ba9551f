// Device build of the framework kernels.
#include "kernel_args.h"
#include "tovx_device.h"
