// The host side of the OFX suites, as C function tables the plug-in fetches by name and version.
#pragma once

namespace ofxhost {

// Null for a suite or version this host does not provide.
const void* suiteTable(const char* name, int version);

}  // namespace ofxhost
