// Texture and surface handles: 64-bit values on both back ends, so argument blocks holding them are byte-identical.
#pragma once

typedef unsigned long long TovxTexture;
typedef unsigned long long TovxSurface;
