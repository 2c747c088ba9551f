// tinyexr's own code compiled into the fuzzer, so its decoding is instrumented too (zlib for deflate).
#include <zlib.h>

#define TINYEXR_USE_MINIZ 0
#define TINYEXR_IMPLEMENTATION
#include <tinyexr.h>
