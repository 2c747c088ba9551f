// CPU build of the framework kernels.
#include "framework_kernels.h"
#include "framework_kernels.inl"
