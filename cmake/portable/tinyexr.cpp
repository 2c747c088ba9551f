// tinyexr's implementation for the portable build, which links it in instead of loading the system's library.
#define TINYEXR_IMPLEMENTATION
#include <tinyexr.h>
