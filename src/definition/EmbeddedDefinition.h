// The one effect this build carries: its id, its identity path and its definition text, embedded at build time.
#pragma once

namespace tovx {

// Names the log file and registry entry.
extern const char* const kEffectId;
// Never opened: it only gives the plug-in identifier and is handed to each instance.
extern const char* const kDefinitionPath;

// The shipped definition document, NUL-terminated.
const char* embeddedDefinitionXML();

}  // namespace tovx
