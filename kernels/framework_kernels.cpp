// CPU build of the framework kernels.
#include "kernels/framework_kernels.h"
#include "kernels/framework_kernels.inl"
