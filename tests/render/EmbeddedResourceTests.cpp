// The five silhouettes compiled into the plug-in: their table, their EXR layout, and a reproducible generator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <tinyexr.h>

#include "render/BundledResources.h"
#include "render/EmbeddedResources.h"

namespace {

// The expected name and EXR encoding for each table row, in table order.
struct Expected {
    const char* name;
    int pixelType;
    int compression;
};

// The table order is the definition's resource order; one file is full float with ZIP, the rest half with RLE.
const Expected kExpected[] = {
    {"branches_dense", TINYEXR_PIXELTYPE_HALF, TINYEXR_COMPRESSIONTYPE_RLE},
    {"branches_thin", TINYEXR_PIXELTYPE_FLOAT, TINYEXR_COMPRESSIONTYPE_ZIP},
    {"grass_dense", TINYEXR_PIXELTYPE_HALF, TINYEXR_COMPRESSIONTYPE_RLE},
    {"grass_sparse_1", TINYEXR_PIXELTYPE_HALF, TINYEXR_COMPRESSIONTYPE_RLE},
    {"grass_sparse_2", TINYEXR_PIXELTYPE_HALF, TINYEXR_COMPRESSIONTYPE_RLE},
};

std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file reads as an empty vector, which then fails the byte comparison instead of
    // crashing the test.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(EmbeddedResources, TableRowsAreCompleteSingleLayerEXRs) {
    // Asserted first because the loop also indexes kExpected, which has five rows.
    ASSERT_EQ(EMBEDDED_RESOURCE_COUNT, 5);
    for (int i = 0; i < EMBEDDED_RESOURCE_COUNT; ++i) {
        const EmbeddedResource& row = EMBEDDED_RESOURCES[i];
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(row.name, kExpected[i].name);
        EXPECT_EQ(row.width, 512);
        EXPECT_EQ(row.height, 512);
        EXPECT_EQ(row.channels, 3);

        EXRVersion version;
        // The version must parse before the header can be read; single-part and non-tiled means a
        // plain scanline file.
        ASSERT_EQ(ParseEXRVersionFromMemory(&version, row.data, row.size), TINYEXR_SUCCESS);
        EXPECT_FALSE(version.multipart);
        EXPECT_FALSE(version.tiled);
        EXRHeader header;
        InitEXRHeader(&header);
        const char* err = nullptr;
        ASSERT_EQ(ParseEXRHeaderFromMemory(&header, &version, row.data, row.size, &err), TINYEXR_SUCCESS)
            << (err ? err : "");
        EXPECT_EQ(header.compression_type, kExpected[i].compression);
        ASSERT_EQ(header.num_channels, 3);
        // Channels are expected in alphabetical order, B, G, R, not in RGB order.
        const char* names[] = {"B", "G", "R"};
        for (int c = 0; c < 3; ++c) {
            EXPECT_STREQ(header.channels[c].name, names[c]);
            EXPECT_EQ(header.pixel_types[c], kExpected[i].pixelType);
        }
        // Max 511 from min 0 is the 512-pixel width and height checked above.
        EXPECT_EQ(header.data_window.min_x, 0);
        EXPECT_EQ(header.data_window.max_x, 511);
        EXPECT_EQ(header.data_window.max_y, 511);
        EXPECT_EQ(header.display_window.max_x, 511);
        EXPECT_FLOAT_EQ(header.pixel_aspect_ratio, 1.0f);
        FreeEXRHeader(&header);

        // Silhouettes: dark shapes on white, neither blank nor solid.
        float* rgba = nullptr;
        int w = 0, h = 0;
        ASSERT_EQ(LoadEXRFromMemory(&rgba, &w, &h, row.data, row.size, &err), TINYEXR_SUCCESS);
        int dark = 0;
        // LoadEXRFromMemory returns four floats per pixel, so p*4 is the red value. For 512x512 =
        // 262144 pixels, more than 5242 (2%) and fewer than 235929 (90%) must be dark.
        for (int p = 0; p < w * h; ++p) dark += rgba[p * 4] < 0.5f ? 1 : 0;
        std::free(rgba);
        EXPECT_GT(dark, w * h / 50);
        EXPECT_LT(dark, w * h * 9 / 10);
    }
}

TEST(EmbeddedResources, LookupIsExactAndKeysDropTheExtension) {
    // Index 2 is grass_dense in table order. The lookup is exact: a change of case or a prefix is
    // not found, and null gives null.
    EXPECT_EQ(findEmbeddedResource("grass_dense"), &EMBEDDED_RESOURCES[2]);
    EXPECT_EQ(findEmbeddedResource("Grass_Dense"), nullptr);
    EXPECT_EQ(findEmbeddedResource("grass"), nullptr);
    EXPECT_EQ(findEmbeddedResource(nullptr), nullptr);
    EXPECT_EQ(tovxResourceKey("grass_dense.exr"), "grass_dense");
    EXPECT_EQ(tovxResourceKey("grass_dense"), "grass_dense");
    // Only the file's extension is removed; a dot in a folder name is kept.
    EXPECT_EQ(tovxResourceKey("dir.v2/grass_dense.exr"), "dir.v2/grass_dense");
}

// Two runs of the generator write byte-identical files, the same bytes the plug-in embeds.
TEST(EmbeddedResources, GeneratorIsDeterministic) {
    // The process id keeps concurrent runs apart; removing and then recreating the folder ensures
    // the generator writes into an empty one.
    const std::string dir = "/tmp/tovx_silhouettes_" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    // TOVX_SILHOUETTES is the generator's path, set when the test is built; both paths are quoted
    // so that spaces survive the shell.
    ASSERT_EQ(std::system(("'" + std::string(TOVX_SILHOUETTES) + "' '" + dir + "'").c_str()), 0);
    for (int i = 0; i < EMBEDDED_RESOURCE_COUNT; ++i) {
        const EmbeddedResource& row = EMBEDDED_RESOURCES[i];
        const std::vector<unsigned char> bytes = readBytes(dir + "/" + row.name + ".exr");
        EXPECT_EQ(bytes, std::vector<unsigned char>(row.data, row.data + row.size)) << row.name;
    }
    // The cleanup result is not checked; a folder left behind does not fail the test.
    std::system(("rm -rf '" + dir + "'").c_str());
}
