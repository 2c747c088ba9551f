// The memory suite: plain allocations for plug-ins.
#include "host/suites/SuiteSupport.h"

namespace ofxhost {

namespace {

// The first argument is ignored. Zero-byte requests become one byte, so a success always returns a
// non-null pointer, and a malloc failure gives kOfxStatErrMemory.
OfxStatus memoryAlloc(void*, size_t nBytes, void** allocatedData) {
    if (!allocatedData) return kOfxStatErrBadHandle;
    *allocatedData = std::malloc(nBytes == 0 ? 1 : nBytes);
    return *allocatedData ? kOfxStatOK : kOfxStatErrMemory;
}

// Passing null to free does nothing, so this always reports success.
OfxStatus memoryFree(void* allocatedData) {
    std::free(allocatedData);
    return kOfxStatOK;
}

}  // namespace

extern const OfxMemorySuiteV1 kMemorySuite = {memoryAlloc, memoryFree};

}  // namespace ofxhost
