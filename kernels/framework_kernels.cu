// Device build of the framework kernels.
#include "framework_kernels.inl"
