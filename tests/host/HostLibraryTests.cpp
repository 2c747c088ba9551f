// Host library pieces whose faults an end-to-end render would hide: keys, property rules, file orientation,
// padding checks, varargs marshalling and real threads.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "host/cli/Cli.h"
#include "host/Effect.h"
#include "host/cli/Frames.h"
#include "host/Host.h"
#include "host/images/Image.h"
#include "host/ParamStore.h"
#include "host/cli/ParamText.h"
#include "host/Progress.h"
#include "host/PropertySet.h"
#include "host/suites/Suites.h"

namespace ofxhost {
namespace {

// One row of the interpolation table: the parameter kind, its keys as (time, value) pairs, the
// time to sample and the first component the sample must give.
struct KeyCase {
    ParamKind kind;
    std::vector<std::pair<double, double>> keys;
    double time;
    double expected;
};

// Each row is checked against the first component of valueAt. Worked: Double keys (0,0) and
// (10,100) at 2.5 give 0 + 2.5/10 * 100 = 25. With three keys at 15 the segment (10,8)-(20,0) is
// chosen, giving 8 + 0.5 * (0 - 8) = 4. The Int row blends to 1.5 and expects 2, so the half is
// rounded up rather than truncated.
TEST(ParamKeys, InterpolateByKind) {
    const KeyCase cases[] = {
        {ParamKind::Double, {{0, 0}, {10, 100}}, 2.5, 25.0},       // linear between keys
        {ParamKind::Double, {{0, 0}, {10, 100}}, -5, 0.0},         // held before the first key
        {ParamKind::Double, {{0, 0}, {10, 100}}, 50, 100.0},       // held after the last key
        {ParamKind::Double, {{0, 4}, {10, 8}, {20, 0}}, 15, 4.0},  // the right segment of several
        {ParamKind::Int, {{0, 0}, {4, 3}}, 2, 2.0},                // 1.5 rounds to a whole number
        {ParamKind::Boolean, {{0, 0}, {10, 1}}, 9.9, 0.0},         // steps, never blends
        {ParamKind::Choice, {{0, 1}, {10, 3}}, 10, 3.0},           // the key itself wins at its time
    };
    for (const KeyCase& c : cases) {
        // A fresh set per row, so keys from one row never leak into the next; false is the flag
        // the instance sets below also use.
        ParamSet set(false);
        Param* p = set.define(c.kind, "p");
        for (const auto& [t, v] : c.keys) p->setKey(t, {v});
        EXPECT_DOUBLE_EQ(p->valueAt(c.time)[0], c.expected) << shortNameOf(c.kind) << " at " << c.time;
    }
}

// Keys sit at times 1 and 3 (indexes 0 and 1). keyIndex with direction 0 needs a key exactly at
// the time, -1 finds the nearest key before it and 1 the nearest after, and -1 is returned when
// there is none.
TEST(ParamKeys, EditingKeysKeepsValuesAndIndexes) {
    ParamSet set(false);
    Param* p = set.define(ParamKind::Double, "p");
    p->setKey(1, {10});
    p->setKey(3, {30});
    EXPECT_EQ(p->keyIndex(3, 0), 1);
    EXPECT_EQ(p->keyIndex(2, 0), -1);
    EXPECT_EQ(p->keyIndex(2, -1), 0);
    EXPECT_EQ(p->keyIndex(2, 1), 1);
    EXPECT_EQ(p->keyIndex(3, 1), -1);
    // An animated parameter takes a plain edit as a key at the current time.
    p->setValue({20}, 2);
    // The edit at time 2 added a key between the two existing ones rather than replacing them.
    EXPECT_EQ(p->keyTimes().size(), 3u);
    EXPECT_DOUBLE_EQ(p->valueAt(2)[0], 20.0);
    EXPECT_TRUE(p->deleteKey(1));
    EXPECT_TRUE(p->deleteKey(2));
    // A second delete at a time that no longer has a key reports false instead of failing.
    EXPECT_FALSE(p->deleteKey(2));
    // Deleting the last key leaves its value, not the default.
    EXPECT_TRUE(p->deleteKey(3));
    EXPECT_DOUBLE_EQ(p->valueAt(100)[0], 30.0);
    // With no keys left the parameter no longer reports itself as animating.
    EXPECT_EQ(p->props().integer(kOfxParamPropIsAnimating), 0);
}

// Worked: an unkeyed constant 2 integrates over [1, 4] to 2 * 3 = 6. After the keys (0,0) and
// (10,10) replace it, the ramp's area over [0, 10] is the triangle 10 * 10 / 2 = 50, the held
// value 0 before the first key gives 0 over [-2, 0], reversed bounds flip the sign, the slope
// inside is 10 / 10 = 1, and the held value past the last key has slope 0.
TEST(ParamKeys, IntegralAndDerivativeFollowTheCurve) {
    ParamSet set(false);
    Param* p = set.define(ParamKind::Double, "p");
    p->setValue({2}, 0);
    EXPECT_DOUBLE_EQ(p->integral(1, 4)[0], 6.0);
    p->setKey(0, {0});
    p->setKey(10, {10});
    EXPECT_DOUBLE_EQ(p->integral(0, 10)[0], 50.0);
    EXPECT_DOUBLE_EQ(p->integral(-2, 0)[0], 0.0);
    EXPECT_DOUBLE_EQ(p->integral(10, 0)[0], -50.0);
    EXPECT_DOUBLE_EQ(p->derivativeAt(5)[0], 1.0);
    EXPECT_DOUBLE_EQ(p->derivativeAt(20)[0], 0.0);
}

// Defaults, minimum and maximum are set on the descriptor set (true) and carried over by
// instantiateFrom. Clamping is per component: -5 rises to the minimum 0 and 42 falls to the
// maximum 10.
TEST(ParamValues, RangesClampAndInstancesStartAtTheDefault) {
    ParamSet descriptors(true);
    Param* d = descriptors.define(ParamKind::Int2D, "size");
    const int def[2] = {3, 4}, lo[2] = {0, 0}, hi[2] = {10, 10};
    d->props().setIntN(kOfxParamPropDefault, 2, def);
    d->props().setIntN(kOfxParamPropMin, 2, lo);
    d->props().setIntN(kOfxParamPropMax, 2, hi);
    ParamSet instances(false);
    instances.instantiateFrom(descriptors);
    Param* p = instances.find("size");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->valueAt(0), (std::vector<double>{3, 4}));
    // Instances carry the instance type string, not the descriptor's.
    EXPECT_EQ(p->props().str(kOfxPropType), kOfxTypeParameterInstance);
    p->setValue({-5, 42}, 0);
    EXPECT_EQ(p->valueAt(0), (std::vector<double>{0, 10}));
    // Defining a second parameter under a name already used is refused with nullptr, even for a
    // different kind.
    EXPECT_EQ(descriptors.define(ParamKind::Double, "size"), nullptr);
}

// One text input for setParamFromText and the numbers it must store.
struct TextCase {
    ParamKind kind;
    const char* text;
    std::vector<double> numbers;  // empty: the text is refused
};

// Rows cover whole-number checking for Int ("3.5" is refused, not truncated), overflow for Double
// ("1e999"), the words accepted for Boolean, and the component count and empty items for the
// multi-value kinds: RGBA needs four values, so three are refused.
TEST(ParamText, ParsesEachKindAndRefusesTheWrongShape) {
    const TextCase cases[] = {
        {ParamKind::Int, "7", {7}},
        {ParamKind::Int, "3.5", {}},
        {ParamKind::Double, " -2.25 ", {-2.25}},
        {ParamKind::Double, "1e999", {}},
        {ParamKind::Boolean, "FALSE", {0}},
        {ParamKind::Boolean, "1", {1}},
        {ParamKind::Boolean, "yes", {}},
        {ParamKind::Int2D, "1,2", {1, 2}},
        {ParamKind::Int2D, "1,2.5", {}},
        {ParamKind::RGB, "0.1,0.2,0.3", {0.1, 0.2, 0.3}},
        {ParamKind::RGBA, "1,2,3", {}},
        {ParamKind::Double3D, "1,,3", {}},
    };
    for (const TextCase& c : cases) {
        ParamSet set(false);
        Param* p = set.define(c.kind, "p");
        // A refused text must throw HostError rather than store a partial value.
        if (c.numbers.empty()) {
            EXPECT_THROW(setParamFromText(*p, c.text, 0), HostError) << shortNameOf(c.kind) << " '" << c.text << "'";
        } else {
            setParamFromText(*p, c.text, 0);
            EXPECT_EQ(p->valueAt(0), c.numbers) << shortNameOf(c.kind) << " '" << c.text << "'";
        }
    }
    ParamSet set(false);
    Param* text = set.define(ParamKind::String, "s");
    // String parameters keep the text verbatim, commas and '=' included, rather than splitting it
    // like the numeric kinds.
    setParamFromText(*text, "a, b=c", 0);
    EXPECT_EQ(text->textAt(0), "a, b=c");
    // A push button holds no value, so any text is refused.
    EXPECT_THROW(setParamFromText(*set.define(ParamKind::PushButton, "b"), "1", 0), HostError);
}

// The instance gets its own copy of the option list. Replacing it with X, Y, Z makes "Z" select
// index 2 and "1" select index 1 by number; "3" is past the three options and the old name "B" is
// no longer known.
TEST(ParamText, ChoiceOptionsChangedOnTheInstanceAreTheOnesThatCount) {
    ParamSet descriptors(true);
    Param* d = descriptors.define(ParamKind::Choice, "mode");
    const char* declared[] = {"A", "B"};
    d->props().setStringN(kOfxParamPropChoiceOption, 2, declared);
    ParamSet instances(false);
    instances.instantiateFrom(descriptors);
    Param* p = instances.find("mode");
    const char* renamed[] = {"X", "Y", "Z"};
    ASSERT_EQ(p->props().setStringN(kOfxParamPropChoiceOption, 3, renamed), PropStatus::OK);
    setParamFromText(*p, "Z", 0);
    EXPECT_EQ(p->valueAt(0)[0], 2.0);
    setParamFromText(*p, "1", 0);
    EXPECT_EQ(p->valueAt(0)[0], 1.0);
    EXPECT_THROW(setParamFromText(*p, "3", 0), HostError);
    EXPECT_THROW(setParamFromText(*p, "B", 0), HostError);
    // The descriptor's options stay unchanged, proving the instance edit did not write through to
    // it.
    EXPECT_EQ(d->props().strings(kOfxParamPropChoiceOption), (std::vector<std::string>{"A", "B"}));
}

// A set built with false refuses names it was not given; the descriptor-style set further down,
// built with true, accepts them.
TEST(PropertySetRules, StatusesForBadAccess) {
    PropertySet strict(false);
    strict.defineInt("i", std::vector<int>{1, 2});
    strict.defineString("s", "a");
    int v = 0;
    char* s = nullptr;
    EXPECT_EQ(strict.getInt("i", 1, &v), PropStatus::OK);
    EXPECT_EQ(v, 2);
    // Both an index equal to the dimension (2) and a negative one are BadIndex for reads.
    EXPECT_EQ(strict.getInt("i", 2, &v), PropStatus::BadIndex);
    EXPECT_EQ(strict.getInt("i", -1, &v), PropStatus::BadIndex);
    EXPECT_EQ(strict.getString("i", 0, &s), PropStatus::WrongType);
    EXPECT_EQ(strict.setDouble("s", 0, 1.0), PropStatus::WrongType);
    EXPECT_EQ(strict.getInt("missing", 0, &v), PropStatus::Unknown);
    EXPECT_EQ(strict.setInt("missing", 0, 1), PropStatus::Unknown);
    int many[3];
    // Asking for three values of a two-value property fails as a whole instead of filling part of
    // the array.
    EXPECT_EQ(strict.getIntN("i", 3, many), PropStatus::BadIndex);
    EXPECT_EQ(strict.setInt("i", 1 << 30, 1), PropStatus::BadIndex);  // no giant allocation for a wild index
    // Writing at exactly the current dimension (index 2 of 2) grows the property by one, which dim
    // then reports as 3.
    EXPECT_EQ(strict.setInt("i", 2, 3), PropStatus::OK);              // appending is fine
    EXPECT_EQ(strict.dim("i"), 3);

    // Descriptors accept properties the host does not know, and remember they came from the plug-in.
    PropertySet open(true);
    EXPECT_EQ(open.setString("Custom", 1, "b"), PropStatus::OK);
    // Setting index 1 of an unknown name creates it with both slots 0 and 1, so its dimension is
    // 2.
    EXPECT_EQ(open.dim("Custom"), 2);
    EXPECT_EQ(open.pluginCreatedNames(), std::vector<std::string>{"Custom"});

    strict.setInt("i", 0, 9);
    // The reset undoes both the write of 9 and the growth to three values made earlier.
    EXPECT_EQ(strict.reset("i"), PropStatus::OK);  // back to the defined values and dimension
    EXPECT_EQ(strict.ints("i"), (std::vector<int>{1, 2}));
}

// Gives each test its own scratch directory and removes it with everything inside afterwards.
class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place with a unique suffix and creates the directory; a null
        // result means it could not be created, and the assertion then stops SetUp.
        char pattern[] = "/tmp/ofxhost_img_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(ImageFiles, RowsFlipBetweenFilesAndOfxOrientation) {
    // A 1 x 2 RGB file: the top row is red, the bottom row green.
    const std::string file = (dir_ / "two.png").string();
    // Three bytes per pixel, top row first as the file stores it: red then green.
    const unsigned char pixels[6] = {255, 0, 0, 0, 255, 0};
    auto out = OIIO::ImageOutput::create(file);
    ASSERT_TRUE(out->open(file, OIIO::ImageSpec(1, 2, 3, OIIO::TypeDesc::UINT8)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels));
    out->close();

    FloatImage image = readImageFile(file);
    ASSERT_EQ(image.height, 2);
    EXPECT_EQ(image.pixel(0, 0)[1], 1.0f);  // OFX row 0 is the bottom (green) row
    EXPECT_EQ(image.pixel(0, 1)[0], 1.0f);
    EXPECT_EQ(image.pixel(0, 0)[3], 1.0f);  // no alpha in the file: opaque

    // Writing flips back, and 8-bit values round and clamp.
    image.pixel(0, 0)[0] = 0.5f;
    // Out-of-range values: 2.0 must clamp to 255, -1.0 to 0, NaN must come out as 0, and 0.5 must
    // give 128 since 0.5 * 255 = 127.5 rounds up.
    image.pixel(0, 0)[2] = 2.0f;
    image.pixel(0, 1)[2] = -1.0f;
    image.pixel(0, 1)[1] = std::nanf("");
    const std::string copy = (dir_ / "copy.png").string();
    writeImageFile(copy, image);
    auto in = OIIO::ImageInput::open(copy);
    ASSERT_TRUE(in);
    // Two RGBA pixels read back as 8-bit values, file order, so the top (red) row comes first.
    unsigned char back[8];
    ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, back));
    // The top row reads 255, 0, 0, 255 (its blue clamped and its NaN green zeroed); the bottom row
    // reads 128, 255, 255, 255.
    EXPECT_EQ(std::vector<int>(back, back + 8), (std::vector<int>{255, 0, 0, 255, 128, 255, 255, 255}));
}

// One file layout to write and read back: name and extension, stored channel count and sample
// type, optional channel names, whether to tile, and the allowed error after reading.
struct FormatCase {
    const char* file;
    int channels;
    OIIO::TypeDesc type;
    std::vector<std::string> names;  // empty: OpenImageIO's defaults
    bool tiled;
    // Half floats need 1e-3; the 8 and 16-bit integer formats hold the test values exactly, so
    // they get only a float rounding margin.
    float tolerance;
};

// Every layout a file may come in reads the same: grey spread to RGB, alpha 1 when missing, rows flipped.
TEST_F(ImageFiles, EveryLayoutReadsAsUprightRgba) {
    const FormatCase cases[] = {
        {"grey.png", 1, OIIO::TypeDesc::UINT8, {}, false, 1e-6f},
        {"grey_alpha.png", 2, OIIO::TypeDesc::UINT8, {}, false, 1e-6f},
        {"rgb16.png", 3, OIIO::TypeDesc::UINT16, {}, false, 1e-6f},
        {"rgba.png", 4, OIIO::TypeDesc::UINT8, {}, false, 1e-6f},
        {"half.exr", 4, OIIO::TypeDesc::HALF, {}, false, 1e-3f},
        {"float_rgb.exr", 3, OIIO::TypeDesc::FLOAT, {}, false, 0.0f},
        {"tiled.exr", 4, OIIO::TypeDesc::HALF, {}, true, 1e-3f},
        {"luminance.exr", 1, OIIO::TypeDesc::FLOAT, {"Y"}, false, 0.0f},
        {"layered.exr", 3, OIIO::TypeDesc::FLOAT, {"beauty.R", "beauty.G", "beauty.B"}, false, 0.0f},
    };
    const int w = 3, h = 2;
    // Each value is a multiple of 8/255, so it is an exact 8-bit level and also an exact 16-bit
    // one (k/255 = 257k/65535). The largest, at x 2, row 1, channel 3, is 8 * 27 / 255 ≈ 0.85, so
    // nothing clamps.
    auto value = [](int x, int row, int ch) { return static_cast<float>(8 * (1 + x + 3 * row + 7 * ch)) / 255.0f; };
    for (const FormatCase& c : cases) {
        const std::string file = (dir_ / c.file).string();
        std::vector<float> pixels;
        // Samples are produced top row first, interleaved by channel, as OpenImageIO expects a
        // whole image.
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x)
                for (int ch = 0; ch < c.channels; ++ch) pixels.push_back(value(x, row, ch));
        OIIO::ImageSpec spec(w, h, c.channels, c.type);
        if (!c.names.empty()) spec.channelnames = c.names;
        // Tiles of 2 x 2 over a 3 x 2 image leave partly filled tiles at the right edge, which the
        // reader must crop.
        if (c.tiled) spec.tile_width = spec.tile_height = 2;
        // Marks the alpha as unassociated so the colour samples are stored as given rather than
        // converted against alpha.
        spec.attribute("oiio:UnassociatedAlpha", 1);
        auto out = OIIO::ImageOutput::create(file);
        ASSERT_TRUE(out && out->open(file, spec)) << c.file;
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data())) << c.file;
        out->close();

        const FloatImage image = readImageFile(file);
        ASSERT_EQ(image.width, w) << c.file;
        ASSERT_EQ(image.height, h) << c.file;
        // One or two stored channels are grey: channel 0 must appear in R, G and B. Two or four
        // channels carry alpha in the last one.
        const bool grey = c.channels < 3;
        const bool alpha = c.channels == 2 || c.channels == 4;
        for (int row = 0; row < h; ++row) {
            for (int x = 0; x < w; ++x) {
                // File row `row` counts from the top, so in the bottom-up result it lives at h - 1
                // - row.
                const float* px = image.pixel(x, h - 1 - row);
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_NEAR(px[ch], value(x, row, grey ? 0 : ch), c.tolerance) << c.file << " " << x << "," << row;
                EXPECT_NEAR(px[3], alpha ? value(x, row, c.channels - 1) : 1.0f, c.tolerance) << c.file;
            }
        }
    }
}

// Reads a whole file as bytes; a file that cannot be opened yields an empty string.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the bytes through a temporary stream that closes when the statement ends, before the file
// is read back.
void writeBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Most significant byte first, as PNG headers need: 16384 (0x4000) becomes 00 00 40 00.
void putBigEndian32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// Least significant byte first, as the EXR header integers are stored.
void putLittleEndian32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// A PNG of one-bit grey pixels that truly holds them all, deflated: a dot on every row keeps it from compressing
// further than a real picture could.
std::string oneBitPng(std::uint32_t width, std::uint32_t height) {
    // A PNG chunk is the data length, the four-letter type, the data, then a CRC-32 over type and
    // data only, which is why the checksum skips the first four bytes.
    auto appendChunk = [](std::string& png, const char* type, const std::string& data) {
        std::string chunk(4, '\0');
        putBigEndian32(chunk, 0, static_cast<std::uint32_t>(data.size()));
        chunk += type + data;
        std::string crc(4, '\0');
        putBigEndian32(crc, 0,
                       static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4),
                                                        static_cast<uInt>(chunk.size() - 4))));
        png += chunk + crc;
    };
    // Width and height fill bytes 0 to 7, byte 8 is the bit depth, and the zeros left in bytes 9
    // to 12 give grey, standard compression and filtering, and no interlacing.
    std::string header(13, '\0');  // bit depth 1, grey, no interlacing
    putBigEndian32(header, 0, width);
    putBigEndian32(header, 4, height);
    header[8] = 1;
    // Worked: a width of 20000 packs eight pixels a byte into 2500 bytes, plus the filter byte, so
    // 2501.
    const std::size_t rowBytes = 1 + (width + 7) / 8;  // the filter byte, then the pixels
    // The row is rebuilt for each y, and out is a 64 KiB scratch area that deflate fills before
    // its contents are appended to data.
    std::vector<unsigned char> row(rowBytes), out(1 << 16);
    std::string data;
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_BEST_SPEED), Z_OK);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        // Moves the one set pixel 7 bytes on each row, wrapping over the pixel bytes (1, 8, 15,
        // ...); 0x80 is the leftmost pixel of that byte and the filter byte 0 stays untouched.
        row[1 + (y * 7) % (rowBytes - 1)] = 0x80;
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(rowBytes);
        // A completely filled output area may mean deflate has more to give, so the loop drains it
        // until some space is left; the last row uses Z_FINISH so the stream is closed.
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, y + 1 == height ? Z_FINISH : Z_NO_FLUSH);
            data.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    // Frees the compressor's state after the last output has been appended.
    deflateEnd(&z);
    std::string png = "\x89PNG\r\n\x1a\n";
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", data);
    appendChunk(png, "IEND", "");
    return png;
}

// Small valid files whose headers are then made to claim far more pixels than the file could hold, and one that
// truly holds more pixels than any picture may have: each must be refused with a clear reason before anything that
// large is allocated (a 16384 x 16384 claim would be 4 GiB, 20000 x 20000 decoded 6.4 GB).
TEST_F(ImageFiles, HostileHeadersAreRefusedBeforeAllocating) {
    // 4 x 4 RGBA needs 64 floats; writing it gives valid PNG and EXR files to corrupt.
    const FloatImage small{4, 4, std::vector<float>(64, 0.5f)};
    const std::string png = (dir_ / "small.png").string();
    const std::string exr = (dir_ / "small.exr").string();
    writeImageFile(png, small);
    writeImageFile(exr, small);

    struct Hostile {
        std::string name;
        std::string bytes;
        const char* reason;
    };
    std::vector<Hostile> cases;

    // IHDR follows the 8-byte signature: length, "IHDR", width, height, ..., then its CRC.
    std::string hugePng = readBytes(png);
    putBigEndian32(hugePng, 16, 16384);
    putBigEndian32(hugePng, 20, 16384);
    putBigEndian32(hugePng, 29,
                   static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(hugePng.data() + 12), 17)));
    cases.push_back({"huge.png", hugePng, "claims 16384x16384 pixels but the file holds only"});
    // The first 60 bytes only: headers intact but the pixel data cut off.
    cases.push_back({"truncated.png", readBytes(png).substr(0, 60), "cannot read image"});

    // The data window is four little-endian integers after "dataWindow\0box2i\0" and the attribute size.
    const std::string original = readBytes(exr);
    // After this name and type come a four-byte size and then xMin, yMin, xMax and yMax, so +4
    // skips the size, +8 reaches xMax and +12 yMax.
    const std::string key = std::string("dataWindow") + '\0' + "box2i" + '\0';
    const std::size_t window = original.find(key);
    ASSERT_NE(window, std::string::npos);
    std::string tooManyBlocks = original;
    // xMax = yMax = 16383 makes a 16384 x 16384 window, whose table of block offsets alone cannot
    // fit in a file this small.
    putLittleEndian32(tooManyBlocks, window + key.size() + 4 + 8, 16383);
    putLittleEndian32(tooManyBlocks, window + key.size() + 4 + 12, 16383);
    cases.push_back({"blocks.exr", tooManyBlocks, "too short for their offset table"});
    std::string tooManyPixels = original;
    putLittleEndian32(tooManyPixels, window + key.size() + 4 + 8, 16383);
    // Only xMax grows here, with yMax 15: 16384 x 16 pixels keeps the offset table short enough
    // that the pixel count is what gives the file away.
    putLittleEndian32(tooManyPixels, window + key.size() + 4 + 12, 15);
    cases.push_back({"pixels.exr", tooManyPixels, "claims 16384x16 pixels"});
    std::string tooWide = original;
    // xMax 70000 with xMin 0 gives width 70001 while the height stays 4.
    putLittleEndian32(tooWide, window + key.size() + 4 + 8, 70000);
    cases.push_back({"wide.exr", tooWide, "unsupported size 70001x4"});
    // Unlike the others this PNG is honest: 20000 x 20000 pixels are all present, so only the size
    // limit can refuse it.
    cases.push_back({"many.png", oneBitPng(20000, 20000), "unsupported size 20000x20000"});

    // Each case must throw ImageFileError; the message must start with the path prefix (rfind at
    // position 0 tests that), include the case's reason and stay on one line.
    for (const Hostile& c : cases) {
        const std::string path = (dir_ / c.name).string();
        writeBytes(path, c.bytes);
        try {
            readImageFile(path);
            ADD_FAILURE() << c.name << " was read";
        } catch (const ImageFileError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("cannot read image '" + path + "': ", 0), 0u) << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << c.name << ": " << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

// Worked: shrinking 0,1,2,3 to two pixels averages pairs, (0+1)/2 = 0.5 and (2+3)/2 = 2.5, and
// alpha 1 stays 1.
TEST(ImageResize, AveragesWhenShrinkingAndInterpolatesWhenGrowing) {
    FloatImage ramp{4, 1, {}};
    for (float v : {0.0f, 1.0f, 2.0f, 3.0f}) ramp.rgba.insert(ramp.rgba.end(), {v, v, v, 1.0f});
    const FloatImage half = resizeImage(ramp, 2, 1);
    EXPECT_EQ(half.pixel(0, 0)[0], 0.5f);
    EXPECT_EQ(half.pixel(1, 0)[0], 2.5f);
    EXPECT_EQ(half.pixel(1, 0)[3], 1.0f);
    // Growing back, output centres fall at 0.25, 0.75, 1.25 and 1.75 in source pixels: 0.75 is a
    // quarter of the way from 0.5 to 2.5, giving 1.0, and 1.25 three quarters, giving 2.0.
    const FloatImage twice = resizeImage(half, 4, 1);
    // Source centres sit at 0.5 and 1.5 of the two pixels; the outer quarters repeat the edge.
    EXPECT_EQ(twice.pixel(0, 0)[0], 0.5f);
    EXPECT_EQ(twice.pixel(1, 0)[0], 1.0f);
    EXPECT_EQ(twice.pixel(2, 0)[0], 2.0f);
    EXPECT_EQ(twice.pixel(3, 0)[0], 2.5f);
}

// Text under an image extension and a path that does not exist must both raise ImageFileError
// naming the path.
TEST_F(ImageFiles, UnreadableFilesGiveAClearError) {
    const std::string junk = (dir_ / "junk.exr").string();
    std::FILE* f = std::fopen(junk.c_str(), "w");
    std::fputs("not an image", f);
    std::fclose(f);
    for (const std::string& path : {junk, (dir_ / "missing.png").string()}) {
        try {
            readImageFile(path);
            ADD_FAILURE() << path;
        } catch (const ImageFileError& e) {
            EXPECT_NE(std::string(e.what()).find("cannot read image '" + path + "'"), std::string::npos);
        }
    }
}

// A 3 x 4 buffer with 8 padding bytes a row: Byte rows are 12 + 8 = 20 bytes and Float rows 48 + 8
// = 56.
TEST(PixelBuffers, PaddingDamageIsFoundPerRow) {
    for (BitDepth depth : {BitDepth::Byte, BitDepth::Float}) {
        PixelBuffer buffer(3, 4, depth, 8);
        EXPECT_EQ(buffer.rowBytes(), static_cast<std::ptrdiff_t>(3 * 4 * bytesPerChannel(depth) + 8));
        FloatImage ones{3, 4, std::vector<float>(48, 1.0f)};
        buffer.fill(ones);
        EXPECT_TRUE(buffer.rowsWithDamagedPadding().empty());
        // 1.0 must survive the round trip exactly at both depths.
        EXPECT_EQ(buffer.toFloat().rgba, ones.rgba);
        // Clears the last padding byte of row 2. That zero counts as damage shows the buffer keeps
        // a non-zero pattern there, and only row 2 may be reported.
        static_cast<unsigned char*>(buffer.data())[2 * buffer.rowBytes() + buffer.rowBytes() - 1] = 0;
        EXPECT_EQ(buffer.rowsWithDamagedPadding(), std::vector<int>{2});
    }
}

// A top-down image: memory holds the top row first, the data pointer is the bottom row's start (the last row in
// memory) and the row bytes are negative, so row y of the OFX picture is at data + y * rowBytes.
TEST(PixelBuffers, TopDownImagesReachThePluginWithNegativeRowBytes) {
    // The instance's clips come from the context descriptor, so the source clip is defined there
    // before instantiateFrom.
    Host host{HostOptions{}};
    Effect context(Effect::Stage::ContextDescriptor, kOfxImageEffectContextFilter, nullptr);
    context.defineClip(kOfxImageEffectSimpleSourceClipName);
    Effect instance(Effect::Stage::Instance, kOfxImageEffectContextFilter, &context);
    instance.instantiateFrom(context);

    const int w = 3, h = 2;
    FloatImage picture{w, h, {}};
    // Every channel of every pixel gets its own value (0 to 23), so a wrong row, column or channel
    // offset would show up as a mismatch.
    for (int i = 0; i < w * h * 4; ++i) picture.rgba.push_back(static_cast<float>(i));
    // The last argument asks for the top-down layout described above, again with 8 padding bytes a
    // row.
    auto pixels = std::make_shared<PixelBuffer>(w, h, BitDepth::Float, 8, true);
    pixels->fill(picture);
    Clip* clip = instance.clip(kOfxImageEffectSimpleSourceClipName);
    clip->connect(pixels, {0, 0, double(w), double(h)});

    const auto* effects = static_cast<const OfxImageEffectSuiteV1*>(
        host.ofxHost()->fetchSuite(host.ofxHost()->host, kOfxImageEffectSuite, 1));
    const auto* props =
        static_cast<const OfxPropertySuiteV1*>(host.ofxHost()->fetchSuite(host.ofxHost()->host, kOfxPropertySuite, 1));
    OfxPropertySetHandle image = nullptr;
    // Handles are the host objects cast to OFX types; the null region asks for the image without a
    // region of interest.
    ASSERT_EQ(effects->clipGetImage(reinterpret_cast<OfxImageClipHandle>(clip), 0.0, nullptr, &image), kOfxStatOK);
    void* data = nullptr;
    int rowBytes = 0;
    ASSERT_EQ(props->propGetPointer(image, kOfxImagePropData, 0, &data), kOfxStatOK);
    ASSERT_EQ(props->propGetInt(image, kOfxImagePropRowBytes, 0, &rowBytes), kOfxStatOK);
    // Worked: 3 pixels * 16 bytes + 8 padding = 56, negated for the top-down layout.
    EXPECT_EQ(rowBytes, -(w * 16 + 8));

    const auto* bottom = static_cast<const char*>(data);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(reinterpret_cast<const float*>(bottom + y * rowBytes + x * 16)[c], picture.pixel(x, y)[c])
                    << x << "," << y;
    // The top row comes first in memory: the buffer's lowest address holds row h - 1.
    const auto* first = bottom + (h - 1) * rowBytes;
    EXPECT_EQ(reinterpret_cast<const float*>(first)[0], picture.pixel(0, h - 1)[0]);
    // Reading through the plug-in's view changed neither the pixels nor the padding, and the image
    // is then released with the status it reports.
    EXPECT_EQ(pixels->toFloat().rgba, picture.rgba);
    EXPECT_TRUE(pixels->rowsWithDamagedPadding().empty());
    EXPECT_EQ(effects->clipReleaseImage(image), kOfxStatOK);
}

class SuiteCalls : public ::testing::Test {
protected:
    // Builds the options in a lambda so the host member can be initialised with four worker
    // threads.
    SuiteCalls()
        : host_([] {
              HostOptions o;
              o.threads = 4;
              return o;
          }()) {}
    template <typename Suite>
    const Suite* suite(const char* name, int version) {
        return static_cast<const Suite*>(host_.ofxHost()->fetchSuite(host_.ofxHost()->host, name, version));
    }
    Host host_;
};

TEST_F(SuiteCalls, MultiThreadRunsEveryIndexOnWorkerThreads) {
    const auto* mt = suite<OfxMultiThreadSuiteV1>(kOfxMultiThreadSuite, 1);
    ASSERT_NE(mt, nullptr);
    unsigned cpus = 0;
    mt->multiThreadNumCPUs(&cpus);
    // The CPU count reports the configured thread number, and the test thread is not one the suite
    // spawned.
    EXPECT_EQ(cpus, 4u);
    EXPECT_EQ(mt->multiThreadIsSpawnedThread(), 0);

    // State shared by all eight calls: the mutex guards the two sets, and the counters are atomic
    // since calls run at once.
    struct Record {
        std::mutex mutex;
        std::multiset<unsigned> indices;
        std::set<std::thread::id> threads;
        std::atomic<int> spawned{0};
        std::atomic<int> running{0};
        std::atomic<int> peak{0};
        std::atomic<int> nestedRefused{0};
        const OfxMultiThreadSuiteV1* mt;
    } record;
    record.mt = mt;
    auto fn = [](unsigned index, unsigned max, void* arg) {
        auto* r = static_cast<Record*>(arg);
        unsigned reported = 99;
        r->mt->multiThreadIndex(&reported);
        // A call is recorded only if the index the suite reports for the running thread matches
        // the one passed in and the total is 8, so a mismatch leaves an index missing.
        if (reported == index && max == 8) {
            std::lock_guard<std::mutex> lock(r->mutex);
            r->indices.insert(index);
            r->threads.insert(std::this_thread::get_id());
        }
        r->spawned += r->mt->multiThreadIsSpawnedThread();
        // A worker that starts its own multiThread must be refused with kOfxStatErrExists; all
        // eight refusals are counted.
        if (r->mt->multiThread([](unsigned, unsigned, void*) {}, 2, nullptr) == kOfxStatErrExists) ++r->nestedRefused;
        // Wait (bounded) until a second task runs at the same time: a serial pool never gets there.
        const int now = ++r->running;
        // Raises peak to the number of calls running now; compare_exchange_weak reloads seen on
        // failure, so the loop stops once peak is at least now.
        for (int seen = r->peak.load(); now > seen && !r->peak.compare_exchange_weak(seen, now);) {}
        // Waits at most 400 * 5 ms = 2 s, so a serial pool fails the peak check instead of
        // hanging.
        for (int i = 0; i < 400 && r->peak.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --r->running;
    };
    ASSERT_EQ(mt->multiThread(fn, 8, &record), kOfxStatOK);
    // Each index ran exactly once, on more than one worker, never on the calling thread, and every
    // call saw itself as spawned.
    EXPECT_EQ(record.indices, (std::multiset<unsigned>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_GT(record.threads.size(), 1u);
    EXPECT_GE(record.peak.load(), 2);
    EXPECT_EQ(record.threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(record.spawned.load(), 8);
    EXPECT_EQ(record.nestedRefused.load(), 8);

    OfxMutexHandle m = nullptr;
    ASSERT_EQ(mt->mutexCreate(&m, 0), kOfxStatOK);
    ASSERT_EQ(mt->mutexLock(m), kOfxStatOK);
    OfxStatus fromOtherThread = kOfxStatOK;
    // The attempt runs on a second thread while this one holds the lock, so the result shows
    // exclusion between threads; the mutex is unlocked only after that thread has joined.
    std::thread([&] { fromOtherThread = mt->mutexTryLock(m); }).join();
    EXPECT_EQ(fromOtherThread, kOfxStatFailed);
    EXPECT_EQ(mt->mutexUnLock(m), kOfxStatOK);
    EXPECT_EQ(mt->mutexDestroy(m), kOfxStatOK);
}

TEST_F(SuiteCalls, ParameterValuesCrossTheVarargsIntact) {
    const auto* ps = suite<OfxParameterSuiteV1>(kOfxParameterSuite, 1);
    const auto* props = suite<OfxPropertySuiteV1>(kOfxPropertySuite, 1);
    ASSERT_TRUE(ps && props);
    ParamSet descriptors(true);
    // The descriptor set is passed to the suite as an opaque handle by casting the object's
    // address.
    auto set = reinterpret_cast<OfxParamSetHandle>(&descriptors);
    OfxPropertySetHandle pp = nullptr;
    ASSERT_EQ(ps->paramDefine(set, kOfxParamTypeDouble2D, "centre", &pp), kOfxStatOK);
    ASSERT_EQ(ps->paramDefine(set, kOfxParamTypeInteger, "count", &pp), kOfxStatOK);
    ASSERT_EQ(ps->paramDefine(set, kOfxParamTypeString, "label", &pp), kOfxStatOK);
    ASSERT_EQ(ps->paramDefine(set, kOfxParamTypeRGBA, "tint", &pp), kOfxStatOK);
    // Defining "count" again fails with kOfxStatErrExists, and an unknown type name with
    // kOfxStatErrUnknown.
    EXPECT_EQ(ps->paramDefine(set, kOfxParamTypeInteger, "count", &pp), kOfxStatErrExists);
    EXPECT_EQ(ps->paramDefine(set, "NoSuchType", "x", &pp), kOfxStatErrUnknown);
    ASSERT_EQ(props->propSetString(pp, kOfxPropLabel, 0, "Tint"), kOfxStatOK);

    ParamSet instances(false);
    instances.instantiateFrom(descriptors);
    auto iset = reinterpret_cast<OfxParamSetHandle>(&instances);
    OfxParamHandle centre, count, label, tint;
    // Passing nullptr for the property handle asks for the parameter handle alone.
    ASSERT_EQ(ps->paramGetHandle(iset, "centre", &centre, nullptr), kOfxStatOK);
    ASSERT_EQ(ps->paramGetHandle(iset, "count", &count, nullptr), kOfxStatOK);
    ASSERT_EQ(ps->paramGetHandle(iset, "label", &label, nullptr), kOfxStatOK);
    ASSERT_EQ(ps->paramGetHandle(iset, "tint", &tint, nullptr), kOfxStatOK);
    EXPECT_EQ(ps->paramGetHandle(iset, "nope", &tint, nullptr), kOfxStatErrUnknown);

    double a = 0, b = 0, r = 0, g = 0, bl = 0, al = 0;
    EXPECT_EQ(ps->paramGetValue(tint, &r, &g, &bl, &al), kOfxStatOK);
    EXPECT_EQ(al, 1.0);  // an RGBA default is opaque black
    // Variadic arguments undergo no conversion, so doubles must be passed as doubles; 0.25 and
    // -3.5 coming back intact shows both slots are read as double.
    EXPECT_EQ(ps->paramSetValue(centre, 0.25, -3.5), kOfxStatOK);
    EXPECT_EQ(ps->paramGetValue(centre, &a, &b), kOfxStatOK);
    EXPECT_EQ(a, 0.25);
    EXPECT_EQ(b, -3.5);

    // Integer keys 2 at time 0 and 12 at time 10 blend to 7 at time 5.
    EXPECT_EQ(ps->paramSetValueAtTime(count, 0.0, 2), kOfxStatOK);
    EXPECT_EQ(ps->paramSetValueAtTime(count, 10.0, 12), kOfxStatOK);
    int n = 0;
    EXPECT_EQ(ps->paramGetValueAtTime(count, 5.0, &n), kOfxStatOK);
    EXPECT_EQ(n, 7);
    unsigned keys = 0;
    EXPECT_EQ(ps->paramGetNumKeys(count, &keys), kOfxStatOK);
    EXPECT_EQ(keys, 2u);
    double keyTime = 0;
    // Key indexes run 0 and 1, so 2 is out of range.
    EXPECT_EQ(ps->paramGetKeyTime(count, 2, &keyTime), kOfxStatErrBadIndex);
    int index = -1;
    EXPECT_EQ(ps->paramGetKeyIndex(count, 10.0, 0, &index), kOfxStatOK);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(ps->paramGetKeyIndex(count, 5.0, -1, &index), kOfxStatOK);
    EXPECT_EQ(index, 0);
    // No key comes after time 10, so the search fails. Deleting at time 4, where there is no key,
    // is kOfxStatErrBadIndex.
    EXPECT_EQ(ps->paramGetKeyIndex(count, 10.0, 1, &index), kOfxStatFailed);
    EXPECT_EQ(ps->paramDeleteKey(count, 4.0), kOfxStatErrBadIndex);
    EXPECT_EQ(ps->paramDeleteKey(count, 10.0), kOfxStatOK);
    EXPECT_EQ(ps->paramGetNumKeys(count, &keys), kOfxStatOK);
    EXPECT_EQ(keys, 1u);
    EXPECT_EQ(ps->paramDeleteAllKeys(count), kOfxStatOK);
    EXPECT_EQ(ps->paramGetNumKeys(count, &keys), kOfxStatOK);
    EXPECT_EQ(keys, 0u);

    // Derivative and integral of a keyed 2-D value, per component.
    EXPECT_EQ(ps->paramSetValueAtTime(centre, 0.0, 0.0, 10.0), kOfxStatOK);
    EXPECT_EQ(ps->paramSetValueAtTime(centre, 4.0, 8.0, 10.0), kOfxStatOK);
    EXPECT_EQ(ps->paramGetDerivative(centre, 1.0, &a, &b), kOfxStatOK);
    EXPECT_EQ(a, 2.0);
    EXPECT_EQ(b, 0.0);
    EXPECT_EQ(ps->paramGetIntegral(centre, 0.0, 4.0, &a, &b), kOfxStatOK);
    EXPECT_EQ(a, 16.0);
    EXPECT_EQ(b, 40.0);

    EXPECT_EQ(ps->paramSetValue(label, "hello"), kOfxStatOK);
    const char* text = nullptr;
    // The string comes back through a const char* slot the suite fills in.
    EXPECT_EQ(ps->paramGetValue(label, &text), kOfxStatOK);
    EXPECT_STREQ(text, "hello");

    // Copying between an integer and a 2-D double parameter is refused as a value error, and a
    // null handle as a bad handle.
    EXPECT_EQ(ps->paramCopy(count, centre, 0.0, nullptr), kOfxStatErrValue);
    EXPECT_EQ(ps->paramGetValue(nullptr, &a), kOfxStatErrBadHandle);
}

TEST(FrameLists, RangesStepsAndListsInTheOrderGiven) {
    // One frame list: its text, the frames in order and the number of runs it parses into.
    struct Case {
        const char* text;
        std::vector<int> frames;  // empty: refused
        std::size_t runs;
    };
    // "1-10:4" steps by 4 to 1, 5, 9; "-3--1" spans negatives; lists keep the order given. Refused
    // besides malformed text are a descending range, step 0, a two-million-frame span and a
    // nine-digit frame.
    const Case cases[] = {
        {"1-4", {1, 2, 3, 4}, 1},
        {"1-10:4", {1, 5, 9}, 1},
        {"10,3,4,20", {10, 3, 4, 20}, 4},
        {"-3--1", {-3, -2, -1}, 1},
        {"5", {5}, 1},
        {"1-2,7,0-4:2", {1, 2, 7, 0, 2, 4}, 3},
        {"5-1", {}, 0},
        {"1-5:0", {}, 0},
        {"1,,2", {}, 0},
        {"a-b", {}, 0},
        {"1-2000000", {}, 0},
        {"999999999", {}, 0},
    };
    for (const Case& c : cases) {
        if (c.frames.empty()) {
            EXPECT_THROW(parseFrames(c.text), std::invalid_argument) << c.text;
            continue;
        }
        const std::vector<FrameRun> runs = parseFrames(c.text);
        std::vector<int> frames;
        for (const FrameRun& run : runs)
            for (int f : run.frames()) frames.push_back(f);
        EXPECT_EQ(frames, c.frames) << c.text;
        EXPECT_EQ(runs.size(), c.runs) << c.text;
    }
}

TEST(FrameLists, FileNamesTakeTheFrameWherePatternsStand) {
    // Worked: "####" pads to four digits, so 7 becomes 0007 and -3 becomes -003 with the sign
    // inside the width; %04d never truncates, so 12345 stays whole. A '#' in the directory part, a
    // bare % and an unknown %x are left as written.
    const std::tuple<const char*, int, const char*> cases[] = {
        {"plate.####.exr", 7, "plate.0007.exr"},
        {"plate.%04d.exr", 12345, "plate.12345.exr"},
        {"plate.%d.png", 3, "plate.3.png"},
        {"plate.####.exr", -3, "plate.-003.exr"},
        {"shot#2/plate.##.exr", 5, "shot#2/plate.05.exr"},  // only the file name counts
        {"50%.png", 1, "50%.png"},
        {"a.%x.exr", 1, "a.%x.exr"},
        {"still.exr", 9, "still.exr"},
    };
    for (const auto& [pattern, frame, expected] : cases) EXPECT_EQ(frameFileName(pattern, frame), expected) << pattern;
    // hasFramePattern follows the same rule: only a pattern in the file name counts.
    EXPECT_TRUE(hasFramePattern("a.%02d.exr"));
    EXPECT_FALSE(hasFramePattern("shot#1/a.exr"));
}

TEST(Progress, RunsAreCountedCancelledAndDrawnInPlace) {
    // An anonymous temporary file collects what the monitor draws so it can be read back.
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        ProgressMonitor monitor(out);
        // With 2 configured, the second update of a run is answered with cancel, and the later
        // updates of that run stay cancelled.
        monitor.configure(ProgressDisplay::Bar, 2);
        monitor.beginFrame(1, 3, 10);
        EXPECT_EQ(monitor.start("Blur"), kOfxStatOK);
        EXPECT_EQ(monitor.update(0.5), kOfxStatOK);
        EXPECT_EQ(monitor.update(0.25), kOfxStatReplyNo);  // second update of the run: cancel, and going back
        EXPECT_EQ(monitor.update(1.0), kOfxStatReplyNo);
        EXPECT_EQ(monitor.end(), kOfxStatOK);
        EXPECT_EQ(monitor.start("Again"), kOfxStatOK);  // a new run starts uncancelled
        EXPECT_EQ(monitor.update(0.1), kOfxStatOK);
        // Worked: two starts, four updates (0.5, 0.25, 1.0 and 0.1), one end since "Again" is
        // never ended, increasing false because 0.25 followed 0.5, and two updates answered with
        // cancel.
        const ProgressStats stats = monitor.endFrame();
        EXPECT_EQ(stats.json(), nlohmann::ordered_json::parse(R"({"starts": 2, "updates": 4, "ends": 1,
                                                                  "increasing": false, "cancelled": 2})"));
    }
    // The monitor's scope has closed, so its final newline is written before the output is read.
    std::rewind(out);
    std::string drawn;
    for (int c; (c = std::fgetc(out)) != EOF;) drawn.push_back(static_cast<char>(c));
    std::fclose(out);
    // Every redraw returns to the line's start; the monitor ends the line when it goes.
    EXPECT_EQ(drawn.find('\n'), drawn.size() - 1);
    // Frame 1 of 3 at time 10, with 15 of the bar's 30 cells filled for 50%.
    EXPECT_NE(drawn.find("\rofxhost: frame 1/3 (10) [###############               ]  50% Blur"), std::string::npos)
        << drawn;
    // With these arguments only the frame part is drawn: no bar, percentage or label.
    EXPECT_EQ(ProgressMonitor::barText(2, 5, 12, 0.0, false, "x"), "frame 2/5 (12)");
}

// --help and the parser read one table: every option the help names is accepted exactly where the help says,
// refused elsewhere, and the help names every option there is.
TEST(CommandLine, HelpAndParserAgreeOnEveryOption) {
    // Every --name token in the help text is collected; --help and --version are dropped as they
    // are not in the option table.
    const std::string help = helpText();
    std::set<std::string> inHelp;
    const std::regex optionToken("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), optionToken); it != std::sregex_iterator(); ++it)
        inHelp.insert(it->str());
    inHelp.erase("--help");
    inHelp.erase("--version");
    std::set<std::string> inTable;
    for (const OptionSpec& o : optionTable()) inTable.insert(o.name);
    EXPECT_EQ(inHelp, inTable);

    // Each command is paired with the bit an option's commands mask must have to apply to it.
    const std::pair<const char*, unsigned> commands[] = {
        {"list", kList}, {"describe", kDescribe}, {"render", kRender}, {"overlay", kOverlay}, {"params", kParams}};
    for (const auto& [command, bit] : commands) {
        EXPECT_NE(help.find(std::string("ofxhost ") + command + " "), std::string::npos) << command;
        for (const OptionSpec& o : optionTable()) {
            // Every option is tried on every command, with "1" added as a separate argument when
            // the option takes a value.
            std::vector<std::string> line{command, "B", o.name};
            if (o.value) line.push_back("1");
            const std::string error = checkCommandLine(line);
            if (o.commands & bit) {
                EXPECT_EQ(error, "") << command << " " << o.name;
            } else {
                EXPECT_NE(error.find("does not apply to '" + std::string(command) + "'"), std::string::npos)
                    << command << " " << o.name << ": " << error;
            }
        }
    }
    EXPECT_NE(checkCommandLine({"render", "B", "--bogus"}).find("unknown option --bogus"), std::string::npos);
    // The command check comes before the value check: on render, --print is refused as not
    // applying; on params, where it applies, the attached value is refused, and --time with
    // nothing after it needs a value.
    EXPECT_NE(checkCommandLine({"render", "B", "--print=1"}).find("does not apply"), std::string::npos);
    EXPECT_NE(checkCommandLine({"params", "B", "--print=1"}).find("takes no value"), std::string::npos);
    EXPECT_NE(checkCommandLine({"render", "B", "--time"}).find("needs a value"), std::string::npos);
}

}  // namespace
}  // namespace ofxhost
