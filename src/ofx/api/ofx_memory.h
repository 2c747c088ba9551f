/* OFX memory suite: host-managed allocations. */
#ifndef TOVX_OFX_MEMORY_H
#define TOVX_OFX_MEMORY_H

#include "ofx/api/ofx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kOfxMemorySuite "OfxMemorySuite"

/* The suite is optional, fetched at version 1 by loadAction. memoryAlloc writes the new block
   through allocatedData, and memoryFree takes that pointer back. */
typedef struct OfxMemorySuiteV1 {
    OfxStatus (*memoryAlloc)(void* handle, size_t nBytes, void** allocatedData);
    OfxStatus (*memoryFree)(void* allocatedData);
} OfxMemorySuiteV1;

#ifdef __cplusplus
}
#endif

#endif
