// Memory, 2-D copies in every pitch combination, pointer kinds, and the error paths of bad requests.
#include <cstring>
#include <vector>

#include "tests/gpu/gpu_test_support.h"

namespace {

using namespace tovx::gpu;

// A 5x3 image of float4 texels. kRow is the byte width of one row: 5 * 16 = 80.
constexpr int kWidth = 5, kHeight = 3;
constexpr std::size_t kRow = kWidth * 16;
// Bytes past kRow in each row hold kPad, so a copy that writes into row padding shows up.
constexpr unsigned char kPad = 0xAB;

// A host image of the test size at the given pitch; padding bytes hold kPad.
std::vector<unsigned char> hostImage(std::size_t pitch, bool fill) {
    // All bytes start as kPad. With fill, the first kRow bytes of each row get y*37 + b*3 + 1,
    // truncated to a byte; row 1, byte 2 becomes 44. Without fill they are zeroed. The padding
    // stays kPad either way.
    std::vector<unsigned char> bytes(pitch * kHeight, kPad);
    if (fill)
        for (int y = 0; y < kHeight; ++y)
            for (std::size_t b = 0; b < kRow; ++b)
                bytes[y * pitch + b] = static_cast<unsigned char>(y * 37 + b * 3 + 1);
    else
        for (int y = 0; y < kHeight; ++y) std::memset(&bytes[y * pitch], 0, kRow);
    return bytes;
}

// host (pitch a) -> device (pitch b) -> device (pitch c) -> array -> host (pitch d), then compare.
TEST(MemoryCopy, EveryPitchCombinationRoundTripsExactly) {
    // Host pitches are tight (80), 16-aligned (96) and unaligned (83). Device pitches are tight
    // (80) and 128. That gives 3*2*2*3 = 36 round trips.
    const std::size_t hostPitches[] = {kRow, kRow + 16, kRow + 3};
    const std::size_t devicePitches[] = {kRow, kRow + 48};
    for (std::size_t a : hostPitches)
        for (std::size_t b : devicePitches)
            for (std::size_t c : devicePitches)
                for (std::size_t d : hostPitches) {
                    SCOPED_TRACE(testing::Message() << "pitches " << a << " " << b << " " << c << " " << d);
                    const std::vector<unsigned char> source = hostImage(a, true);
                    // The destination starts with zeroed data and kPad padding, so both a row that
                    // was never copied and an overwritten pad are caught.
                    std::vector<unsigned char> result = hostImage(d, false);
                    void* first = nullptr;
                    void* second = nullptr;
                    ArrayHandle array = nullptr;
                    // Each device buffer is exactly pitch times height bytes, so a copy that
                    // strides past the last row would be refused.
                    ASSERT_EQ(deviceMalloc(&first, b * kHeight), Status::Success);
                    ASSERT_EQ(deviceMalloc(&second, c * kHeight), Status::Success);
                    ASSERT_EQ(mallocArray(&array, kWidth, kHeight), Status::Success);
                    // Widths are passed in bytes (kRow), not texels. The copies are queued on the
                    // default stream and checked only after the synchronize below.
                    EXPECT_EQ(copy2DAsync(first, b, source.data(), a, kRow, kHeight, MemcpyKind::HostToDevice),
                              Status::Success);
                    EXPECT_EQ(copy2DAsync(second, c, first, b, kRow, kHeight, MemcpyKind::DeviceToDevice),
                              Status::Success);
                    EXPECT_EQ(copy2DToArrayAsync(array, 0, 0, second, c, kRow, kHeight, MemcpyKind::DeviceToDevice),
                              Status::Success);
                    EXPECT_EQ(
                        copy2DFromArrayAsync(result.data(), d, array, 0, 0, kRow, kHeight, MemcpyKind::DeviceToHost),
                        Status::Success);
                    EXPECT_EQ(streamSynchronize(kDefaultStream), Status::Success);
                    for (int y = 0; y < kHeight; ++y) {
                        // Data bytes are compared row by row, each side at its own pitch, so
                        // differing pitches still line up.
                        EXPECT_EQ(std::memcmp(&result[y * d], &source[y * a], kRow), 0) << "row " << y;
                        for (std::size_t p = kRow; p < d; ++p)
                            EXPECT_EQ(result[y * d + p], kPad) << "padding of row " << y;
                    }
                    // Freed inside the loop so the 36 iterations do not accumulate allocations.
                    freeArray(array);
                    deviceFree(first);
                    deviceFree(second);
                }
}

TEST(MemoryCopy, ArrayWindowsAndDefaultDirection) {
    ArrayHandle array = nullptr;
    ASSERT_EQ(mallocArray(&array, 4, 4), Status::Success);
    int w = 0, h = 0;
    // The extent is reported in texels, not bytes.
    ASSERT_EQ(arrayGetExtent(array, &w, &h), Status::Success);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
    const float block[4] = {1, 2, 3, 4};
    // One texel at (2, 3), direction inferred from the pointers.
    ASSERT_EQ(copy2DToArrayAsync(array, 2 * 16, 3, block, 16, 16, 1, MemcpyKind::Default), Status::Success);
    const std::vector<float4> texels = gputest::readArray(array, 4, 4);
    // Texel (2, 3) sits at index 3*4+2 = 14, and z is the third float, 3. Texel (1, 3) must still
    // read 0, so only the one texel was written.
    EXPECT_EQ(texels[3 * 4 + 2].z, 3.0f);
    EXPECT_EQ(texels[3 * 4 + 1].z, 0.0f);
    freeArray(array);
}

TEST(MemoryCopy, PointerKinds) {
    void* device = nullptr;
    void* pinned = nullptr;
    ASSERT_EQ(deviceMalloc(&device, 256), Status::Success);
    ASSERT_EQ(hostMallocPinned(&pinned, 64), Status::Success);
    int onStack = 0;
    // Offset 255 is the last byte of the 256-byte allocation and still counts as device memory. An
    // address well past the end, a stack address and null all classify as unregistered.
    const struct {
        const void* ptr;
        MemoryType expected;
    } cases[] = {
        {device, MemoryType::Device},
        {static_cast<char*>(device) + 255, MemoryType::Device},
        {static_cast<char*>(device) + 256 + 4096, MemoryType::Unregistered},
        {pinned, MemoryType::Host},
        {&onStack, MemoryType::Unregistered},
        {nullptr, MemoryType::Unregistered},
    };
    for (const auto& c : cases) {
        // Starts as Managed, a value no case expects, so a call that leaves the output unset fails
        // the check.
        MemoryType type = MemoryType::Managed;
        EXPECT_EQ(pointerMemoryType(c.ptr, &type), Status::Success);
        EXPECT_EQ(type, c.expected) << c.ptr;
    }
    deviceFree(device);
    hostFreePinned(pinned);
    // Once freed, the same address no longer classifies as device memory.
    MemoryType type = MemoryType::Managed;
    pointerMemoryType(device, &type);
    EXPECT_EQ(type, MemoryType::Unregistered);
}

TEST(MemoryCopy, BadRequestsGiveErrorsAndLogLinesNotCrashes) {
    gputest::LogCapture log;
    void* device = nullptr;
    ASSERT_EQ(deviceMalloc(&device, kRow * kHeight), Status::Success);
    ArrayHandle array = nullptr;
    ASSERT_EQ(mallocArray(&array, kWidth, kHeight), Status::Success);
    // A real handle that is then freed, so later calls see a stale handle rather than null.
    ArrayHandle freed = nullptr;
    ASSERT_EQ(mallocArray(&freed, 1, 1), Status::Success);
    freeArray(freed);
    // The host buffer has two extra rows, so in the oversized copy only the device side is too
    // small.
    std::vector<unsigned char> host(kRow * (kHeight + 2));
    // A host address cast to a stream handle, never created by streamCreate.
    void* bogusStream = host.data();
    ArrayHandle empty = nullptr;
    void* huge = nullptr;

    // Each case records __LINE__ so a mismatch names its own entry. The calls run in initializer
    // order, each on the same device buffer and array. Further examples: pitch kRow-16 is smaller
    // than the row width; the 1-D copy at device+16 overruns by 16 bytes; x offset 16 with width
    // kRow reaches past texel 5; a 65536x65536 float4 array would need 64 GiB.
    const struct {
        int line;
        Status expected;
        Status got;
    } cases[] = {
        {__LINE__, Status::InvalidValue,
         copy2DAsync(device, kRow, nullptr, kRow, kRow, kHeight, MemcpyKind::HostToDevice)},
        {__LINE__, Status::InvalidValue,
         copy2DAsync(nullptr, kRow, host.data(), kRow, kRow, 1, MemcpyKind::HostToDevice)},
        {__LINE__, Status::InvalidPitchValue,
         copy2DAsync(device, kRow - 16, host.data(), kRow, kRow, 1, MemcpyKind::HostToDevice)},
        // one row more than the device allocation holds
        {__LINE__, Status::InvalidValue,
         copy2DAsync(device, kRow, host.data(), kRow, kRow, kHeight + 1, MemcpyKind::HostToDevice)},
        {__LINE__, Status::InvalidValue,
         copyAsync(static_cast<char*>(device) + 16, host.data(), kRow * kHeight, MemcpyKind::HostToDevice)},
        // the direction does not match the memory
        {__LINE__, Status::InvalidMemcpyDirection,
         copy2DAsync(host.data(), kRow, device, kRow, kRow, 1, MemcpyKind::HostToDevice)},
        {__LINE__, Status::InvalidMemcpyDirection,
         copy2DAsync(device, kRow, host.data(), kRow, kRow, 1, MemcpyKind::DeviceToDevice)},
        {__LINE__, Status::InvalidMemcpyDirection,
         copy2DToArrayAsync(array, 0, 0, host.data(), kRow, kRow, 1, MemcpyKind::DeviceToHost)},
        // outside the array
        {__LINE__, Status::InvalidValue,
         copy2DToArrayAsync(array, 16, 0, host.data(), kRow, kRow, 1, MemcpyKind::HostToDevice)},
        {__LINE__, Status::InvalidValue,
         copy2DFromArrayAsync(host.data(), kRow, array, 0, 1, kRow, kHeight, MemcpyKind::DeviceToHost)},
        {__LINE__, Status::InvalidResourceHandle,
         copy2DFromArrayAsync(host.data(), kRow, freed, 0, 0, 16, 1, MemcpyKind::DeviceToHost)},
        {__LINE__, Status::InvalidValue, mallocArray(&empty, 0, 4)},
        {__LINE__, Status::InvalidValue, mallocArray(&empty, 70000, 1)},
        // more than the device has: refused like a GPU allocation, never exhausting the host
        {__LINE__, Status::OutOfMemory, mallocArray(&empty, 65536, 65536)},
        {__LINE__, Status::OutOfMemory, deviceMalloc(&huge, std::size_t(1) << 60)},
        {__LINE__, Status::InvalidValue, memsetAsync(device, 0, kRow * kHeight + 1)},
        {__LINE__, Status::InvalidValue, deviceFree(host.data())},
        {__LINE__, Status::InvalidResourceHandle, freeArray(freed)},
        {__LINE__, Status::InvalidResourceHandle, streamSynchronize(reinterpret_cast<StreamHandle>(bogusStream))},
        {__LINE__, Status::InvalidResourceHandle,
         copy2DAsync(device, kRow, host.data(), kRow, kRow, 1, MemcpyKind::HostToDevice,
                     reinterpret_cast<StreamHandle>(bogusStream))},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << "case at line " << c.line;
    // Each log line names the failing function and its reason, in the form these exact strings
    // expect.
    for (const char* line :
         {"gpu::copy2DAsync failed: invalid argument (1)", "gpu::copy2DAsync failed: invalid pitch argument",
          "gpu::copy2DToArrayAsync failed: copy direction does not match the memory",
          "gpu::deviceMalloc failed: out of memory (2)"})
        EXPECT_TRUE(log.contains(line)) << line;
    freeArray(array);
    deviceFree(device);
    // Clears the last error left by the cases.
    getLastError();
}

TEST(MemoryCopy, LastErrorIsStickyUntilReadAndChecksAreLogged) {
    gputest::LogCapture log;
    // Clears anything earlier tests left, so the first error seen here is the one this test makes.
    getLastError();
    EXPECT_EQ(copy2DAsync(nullptr, 16, nullptr, 16, 16, 1, MemcpyKind::HostToDevice), Status::InvalidValue);
    void* device = nullptr;
    ASSERT_EQ(deviceMalloc(&device, 16), Status::Success);  // a later success does not clear it
    // Peeking reports the error without clearing it. The first getLastError returns and resets it,
    // so the second returns Success.
    EXPECT_EQ(peekAtLastError(), Status::InvalidValue);
    EXPECT_EQ(getLastError(), Status::InvalidValue);
    EXPECT_EQ(getLastError(), Status::Success);

    // A device pointer is not an array handle, so freeArray fails. TOVX_GPU_CHECK returns false
    // and logs the expression text with file and line.
    EXPECT_FALSE(TOVX_GPU_CHECK(freeArray(reinterpret_cast<ArrayHandle>(device))));
    // A failure that went through TOVX_GPU_CHECK does not stay as the last error.
    EXPECT_EQ(getLastError(), Status::Success);  // a logged failure is cleared
    EXPECT_TRUE(TOVX_GPU_CHECK(deviceFree(device)));
    EXPECT_TRUE(log.contains("freeArray(reinterpret_cast<ArrayHandle>(device)) failed at MemoryCopyTests.cpp:"))
        << log.text();
    EXPECT_TRUE(log.contains("invalid resource handle"));
    getLastError();
}

TEST(StreamsAndEvents, OrderedWorkAndElapsedTime) {
    StreamHandle stream = 0;
    EventHandle start = 0, end = 0;
    // A flag value of 8 is refused; kStreamNonBlocking is accepted.
    EXPECT_EQ(streamCreate(&stream, 8), Status::InvalidValue);
    ASSERT_EQ(streamCreate(&stream, kStreamNonBlocking), Status::Success);
    ASSERT_EQ(eventCreate(&start), Status::Success);
    ASSERT_EQ(eventCreate(&end), Status::Success);
    float ms = -1.0f;
    // Elapsed time needs both events recorded first.
    EXPECT_EQ(eventElapsedTime(&ms, start, end), Status::InvalidResourceHandle);  // not recorded yet

    void* device = nullptr;
    ASSERT_EQ(deviceMalloc(&device, 1 << 20), Status::Success);
    // The host is filled with 7; reading 3 afterwards shows the memset ran before the copy on the
    // same stream.
    std::vector<unsigned char> host(1 << 20, 7);
    EXPECT_EQ(eventRecord(start, stream), Status::Success);
    EXPECT_EQ(memsetAsync(device, 3, 1 << 20, stream), Status::Success);
    EXPECT_EQ(copyAsync(host.data(), device, 1 << 20, MemcpyKind::DeviceToHost, stream), Status::Success);
    // Recording end after the copy brackets both operations between the two events.
    EXPECT_EQ(eventRecord(end, stream), Status::Success);
    EXPECT_EQ(streamSynchronize(stream), Status::Success);
    EXPECT_EQ(eventSynchronize(end), Status::Success);
    EXPECT_EQ(host.front(), 3);
    EXPECT_EQ(host.back(), 3);
    EXPECT_EQ(eventElapsedTime(&ms, start, end), Status::Success);
    // Only the lower bound is checked, since real durations vary from run to run.
    EXPECT_GE(ms, 0.0f);

    EXPECT_EQ(eventDestroy(start), Status::Success);
    EXPECT_EQ(eventDestroy(end), Status::Success);
    EXPECT_EQ(streamDestroy(stream), Status::Success);
    // A destroyed stream handle is refused afterwards.
    EXPECT_EQ(streamSynchronize(stream), Status::InvalidResourceHandle);
    deviceFree(device);
    getLastError();
}

}  // namespace
