// Device build of the framework kernels.
#include "kernels/framework_kernels.inl"
