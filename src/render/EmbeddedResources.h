// The EXR images compiled into the plug-in, by name.
#pragma once

#include <cstddef>

struct EmbeddedResource {
    const char* name;
    const unsigned char* data;
    std::size_t size;
    int width;
    int height;
    int channels;
};

extern const EmbeddedResource EMBEDDED_RESOURCES[];
extern const int EMBEDDED_RESOURCE_COUNT;

// Exact, case-sensitive match of the name; null when absent.
const EmbeddedResource* findEmbeddedResource(const char* key);
