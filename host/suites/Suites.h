// The host side of the OFX suites, as C function tables the plug-in fetches by name and version.
#pragma once

#include <vector>

#include "host/Host.h"

namespace ofxhost {

// Null for a suite or version this host does not provide.
const void* suiteTable(const char* name, int version);

// Where draw-suite calls of one overlay draw action are recorded; its address is the draw context handle.
struct DrawContext {
    static constexpr unsigned kMagic = 0xd7a3c0e7u;
    unsigned magic = kMagic;
    std::vector<DrawCall> calls;
    OfxDrawContextHandle handle() { return reinterpret_cast<OfxDrawContextHandle>(this); }
};

}  // namespace ofxhost
