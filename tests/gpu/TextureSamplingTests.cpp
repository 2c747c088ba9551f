// CPU texture fetches against CUDA's documented results: texel centres, filtering, address modes, shapes.
#include <cmath>
#include <vector>

#include "kernels/tovx_device.h"
#include "tests/gpu/gpu_test_support.h"

namespace {

using namespace tovx::gpu;
using gputest::px;

constexpr AddressMode C = AddressMode::Clamp, W = AddressMode::Wrap, M = AddressMode::Mirror, B = AddressMode::Border;
constexpr FilterMode P = FilterMode::Point, L = FilterMode::Linear;

TextureObject makeTexture(ArrayHandle array, AddressMode mode, FilterMode filter, bool normalized = true) {
    ResourceDesc resource;
    resource.type = ResourceType::Array;
    resource.array = array;
    TextureDesc desc;
    desc.addressMode[0] = desc.addressMode[1] = mode;
    desc.filterMode = filter;
    desc.normalizedCoords = normalized;
    TextureObject texture = 0;
    EXPECT_EQ(createTextureObject(&texture, resource, desc), Status::Success);
    return texture;
}

struct SampleCase {
    int line;
    AddressMode mode;
    FilterMode filter;
    float u;
    float expected;
};

// A 4 x 1 row holding 10, 11, 12, 13; the border colour is 0.
TEST(TextureSampling, RowOfFourMatchesCudaFetchRules) {
    const std::vector<float4> texels = {px(10, 0, 0, 1), px(11, 0, 0, 1), px(12, 0, 0, 1), px(13, 0, 0, 1)};
    ArrayHandle array = gputest::makeArray(4, 1, texels);
    const SampleCase cases[] = {
        // texel centres
        {__LINE__, C, L, 0.125f, 10},
        {__LINE__, C, L, 0.375f, 11},
        {__LINE__, C, L, 0.875f, 13},
        // halfway between centres, and a quarter of the way
        {__LINE__, C, L, 0.5f, 11.5f},
        {__LINE__, C, L, 0.25f, 10.5f},
        {__LINE__, C, L, 0.1875f, 10.25f},
        // clamp beyond both edges
        {__LINE__, C, L, -0.5f, 10},
        {__LINE__, C, L, 0.0f, 10},
        {__LINE__, C, L, 1.0f, 13},
        {__LINE__, C, L, 7.0f, 13},
        // wrap: the edge blends the last and first texels; whole periods repeat
        {__LINE__, W, L, 0.0f, 11.5f},
        {__LINE__, W, L, 1.0f, 11.5f},
        {__LINE__, W, L, 1.125f, 10},
        {__LINE__, W, L, -0.625f, 11},
        {__LINE__, W, L, -3.875f, 10},
        // mirror: reflected coordinates, the edge texel repeats
        {__LINE__, M, L, -0.125f, 10},
        {__LINE__, M, L, 1.2f, 12.7f},
        {__LINE__, M, L, 1.125f, 13},
        {__LINE__, M, L, -0.375f, 11},
        {__LINE__, M, L, 2.125f, 10},
        // border: texels outside read the border colour
        {__LINE__, B, L, 0.0f, 5},
        {__LINE__, B, L, 1.0f, 6.5f},
        {__LINE__, B, L, -0.5f, 0},
        {__LINE__, B, L, 1.5f, 0},
        // point filtering: the texel containing the coordinate
        {__LINE__, C, P, 0.49f, 11},
        {__LINE__, C, P, 0.5f, 12},
        {__LINE__, C, P, -3.0f, 10},
        {__LINE__, C, P, 1.0f, 13},
        {__LINE__, W, P, 1.1f, 10},
        {__LINE__, W, P, -0.1f, 13},
        {__LINE__, M, P, 1.1f, 13},
        {__LINE__, M, P, -0.1f, 10},
        {__LINE__, B, P, 1.1f, 0},
        {__LINE__, B, P, -0.01f, 0},
        // not a number: no undefined behaviour, a finite edge texel
        {__LINE__, C, P, NAN, 10},
    };
    for (const SampleCase& c : cases) {
        const TextureObject texture = makeTexture(array, c.mode, c.filter);
        const float4 v = tovxTex2D(texture, c.u, 0.5f);
        EXPECT_NEAR(v.x, c.expected, 1e-5f) << "case at line " << c.line;
        if (c.mode != B) {
            EXPECT_NEAR(v.w, 1.0f, 1e-6f) << "case at line " << c.line;
        }
        destroyTextureObject(texture);
    }
    freeArray(array);
}

// Each axis keeps its own address mode: clamp on one, border on the other, both ways round.
TEST(TextureSampling, AddressModesApplyPerAxis) {
    std::vector<float4> texels;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) texels.push_back(px(float(10 * y + x + 1), 0, 0, 1));
    ArrayHandle array = gputest::makeArray(4, 4, texels);
    struct AxisCase {
        int line;
        AddressMode x, y;
        FilterMode filter;
        float u, v;
        float expected;
    };
    const AxisCase cases[] = {
        // clamp on x, border on y
        {__LINE__, C, B, P, -0.5f, 0.625f, 21},
        {__LINE__, C, B, P, 1.5f, 0.375f, 14},
        {__LINE__, C, B, P, 0.625f, -0.5f, 0},
        {__LINE__, C, B, P, 1.5f, 1.5f, 0},
        {__LINE__, C, B, L, -1.0f, 0.0f, 0.5f},
        {__LINE__, C, B, L, 1.0f, 1.0f, 17.0f},
        // border on x, clamp on y
        {__LINE__, B, C, P, -0.5f, 0.625f, 0},
        {__LINE__, B, C, P, 0.625f, -0.5f, 3},
        {__LINE__, B, C, P, 0.375f, 1.5f, 32},
        {__LINE__, B, C, L, 0.0f, -1.0f, 0.5f},
    };
    for (const AxisCase& c : cases) {
        ResourceDesc resource;
        resource.type = ResourceType::Array;
        resource.array = array;
        TextureDesc desc;
        desc.addressMode[0] = c.x;
        desc.addressMode[1] = c.y;
        desc.filterMode = c.filter;
        desc.normalizedCoords = true;
        TextureObject texture = 0;
        ASSERT_EQ(createTextureObject(&texture, resource, desc), Status::Success);
        EXPECT_NEAR(tovxTex2D(texture, c.u, c.v).x, c.expected, 1e-5f) << "case at line " << c.line;
        destroyTextureObject(texture);
    }
    freeArray(array);
}

TEST(TextureSampling, SingleTexelAndSingleColumn) {
    ArrayHandle one = gputest::makeArray(1, 1, {px(0.25f, 0.5f, 0.75f, 1)});
    for (AddressMode mode : {C, W, M})
        for (FilterMode filter : {P, L})
            for (float u : {-1.3f, 0.0f, 0.5f, 0.99f, 4.2f}) {
                const TextureObject t = makeTexture(one, mode, filter);
                const float4 v = tovxTex2D(t, u, 1.0f - u);
                EXPECT_FLOAT_EQ(v.x, 0.25f) << "mode " << static_cast<int>(mode) << " u " << u;
                EXPECT_FLOAT_EQ(v.z, 0.75f);
                destroyTextureObject(t);
            }
    // Border on one texel: a quarter texel off centre takes a quarter of the border colour.
    const TextureObject bordered = makeTexture(one, B, L);
    EXPECT_FLOAT_EQ(tovxTex2D(bordered, 0.75f, 0.5f).x, 0.1875f);
    destroyTextureObject(bordered);
    freeArray(one);

    // A 1 x 4 column filters along v only.
    ArrayHandle column = gputest::makeArray(1, 4, {px(0, 0, 0, 0), px(4, 0, 0, 0), px(8, 0, 0, 0), px(12, 0, 0, 0)});
    const TextureObject t = makeTexture(column, C, L);
    EXPECT_FLOAT_EQ(tovxTex2D(t, 0.9f, 0.5f).x, 6.0f);
    EXPECT_FLOAT_EQ(tovxTex2D(t, -2.0f, 0.625f).x, 8.0f);
    EXPECT_FLOAT_EQ(tovxTex2D(t, 0.5f, 1.5f).x, 12.0f);
    destroyTextureObject(t);
    freeArray(column);
}

TEST(TextureSampling, BilinearWeightsAllFourNeighboursPerChannel) {
    ArrayHandle array =
        gputest::makeArray(2, 2, {px(0, 1, 2, 3), px(4, 5, 6, 7), px(8, 9, 10, 11), px(12, 13, 14, 15)});
    const TextureObject t = makeTexture(array, C, L);
    const float4 centre = tovxTex2D(t, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ(centre.x, 6.0f);
    EXPECT_FLOAT_EQ(centre.y, 7.0f);
    EXPECT_FLOAT_EQ(centre.z, 8.0f);
    EXPECT_FLOAT_EQ(centre.w, 9.0f);
    // x three quarters of the way from texel 0 to 1 (0.75 * 4), y a quarter (0.25 * 8).
    EXPECT_FLOAT_EQ(tovxTex2D(t, 0.625f, 0.375f).x, 5.0f);
    destroyTextureObject(t);

    // Unnormalised coordinates address texels directly; wrap is not available there and clamps.
    const TextureObject raw = makeTexture(array, W, L, false);
    EXPECT_FLOAT_EQ(tovxTex2D(raw, 1.0f, 1.0f).x, 6.0f);
    EXPECT_FLOAT_EQ(tovxTex2D(raw, 5.0f, 0.5f).x, 4.0f);
    destroyTextureObject(raw);
    freeArray(array);
}

TEST(TextureSampling, Pitch2DViewOverPaddedRowsNeverReadsPadding) {
    constexpr int width = 3, height = 2;
    constexpr std::size_t pitch = 64;  // 48 bytes of texels, 16 of padding
    std::vector<float4> host(pitch / 16 * height, px(999, 999, 999, 999));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) host[y * pitch / 16 + x] = px(float(10 * y + x), 0, 0, 1);
    void* device = nullptr;
    ASSERT_EQ(deviceMalloc(&device, pitch * height), Status::Success);
    ASSERT_EQ(copyAsync(device, host.data(), pitch * height, MemcpyKind::HostToDevice), Status::Success);

    ResourceDesc view;
    view.type = ResourceType::Pitch2D;
    view.devPtr = device;
    view.width = width;
    view.height = height;
    view.pitchBytes = pitch;
    TextureDesc desc;
    for (FilterMode filter : {P, L}) {
        desc.filterMode = filter;
        TextureObject t = 0;
        ASSERT_EQ(createTextureObject(&t, view, desc), Status::Success);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_FLOAT_EQ(tovxTex2D(t, (x + 0.5f) / width, (y + 0.5f) / height).x, 10.0f * y + x);
        EXPECT_FLOAT_EQ(tovxTex2D(t, 1.0f, 0.25f).x, 2.0f);  // the right edge clamps, never the padding
        ResourceDesc back;
        ASSERT_EQ(getTextureObjectResourceDesc(&back, t), Status::Success);
        EXPECT_EQ(back.type, ResourceType::Pitch2D);
        EXPECT_EQ(back.width, width);
        EXPECT_EQ(back.pitchBytes, pitch);
        destroyTextureObject(t);
    }
    deviceFree(device);
}

TEST(TextureSampling, BadTextureRequestsAreErrors) {
    void* device = nullptr;
    ASSERT_EQ(deviceMalloc(&device, 64 * 4), Status::Success);
    std::vector<float4> hostRows(16);
    struct Case {
        int line;
        const void* ptr;
        int width, height;
        std::size_t pitch;
    } cases[] = {
        {__LINE__, hostRows.data(), 2, 2, 64},                 // host memory cannot back a pitch-2-D view
        {__LINE__, device, 2, 2, 48},                          // pitch not a multiple of 32
        {__LINE__, device, 4, 2, 32},                          // pitch shorter than a row
        {__LINE__, device, 2, 5, 64},                          // rows beyond the allocation
        {__LINE__, static_cast<char*>(device) + 8, 1, 1, 64},  // misaligned start
        {__LINE__, device, 0, 2, 64},
    };
    for (const Case& c : cases) {
        ResourceDesc view;
        view.type = ResourceType::Pitch2D;
        view.devPtr = c.ptr;
        view.width = c.width;
        view.height = c.height;
        view.pitchBytes = c.pitch;
        TextureObject t = 123;
        EXPECT_NE(createTextureObject(&t, view, TextureDesc{}), Status::Success) << "case at line " << c.line;
        EXPECT_EQ(t, 0u);
    }
    getLastError();

    ArrayHandle array = gputest::makeArray(1, 1, {px(1, 1, 1, 1)});
    freeArray(array);
    ResourceDesc stale;
    stale.array = array;
    TextureObject t = 0;
    EXPECT_EQ(createTextureObject(&t, stale, TextureDesc{}), Status::InvalidResourceHandle);
    EXPECT_EQ(destroyTextureObject(0xdeadbeefull), Status::InvalidResourceHandle);
    EXPECT_EQ(getLastError(), Status::InvalidResourceHandle);
    deviceFree(device);
}

// A texture keeps reading valid memory even after its array was freed first.
TEST(TextureSampling, TextureOutlivingItsArrayStaysReadable) {
    ArrayHandle array = gputest::makeArray(1, 1, {px(3, 3, 3, 3)});
    const TextureObject t = makeTexture(array, C, L);
    ASSERT_EQ(freeArray(array), Status::Success);
    EXPECT_FLOAT_EQ(tovxTex2D(t, 0.5f, 0.5f).x, 3.0f);
    destroyTextureObject(t);
}

}  // namespace
