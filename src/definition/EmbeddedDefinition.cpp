// Build constants of the shipped effect; the definition bytes come from a file generated at build time.
#include "definition/EmbeddedDefinition.h"

extern const unsigned char tovx_embedded_definition_xml[];

namespace tovx {

const char* const kEffectId = "velmoran_lens_blur_v1_2";
const char* const kDefinitionPath =
    "/usr/OFX/Plugins/velmoran_lens_blur_v1_2.ofx.bundle/Contents/effects/velmoran_lens_blur_v1_2.xml";

const char* embeddedDefinitionXML() { return reinterpret_cast<const char*>(tovx_embedded_definition_xml); }

}  // namespace tovx
