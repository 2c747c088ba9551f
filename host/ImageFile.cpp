// Image files: reading them whole and choosing the codec by content, writing by extension.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ImageCodecs.h"

namespace ofxhost {

namespace {

// Same rule as elsewhere: only a dot after the last slash counts, and the result is lower-cased,
// so "dir.v2/file" gives "".
std::string lowerExtension(const std::string& path) {
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// This reads `errno`, so it must be called before anything else that could change it.
std::string systemError() { return std::strerror(errno); }

// Reads in 64 KiB chunks until a short read, then uses `ferror` to tell end of file from failure.
// An empty file returns an empty vector, which `decodeImage` reports as empty.
std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw ImageFileError("cannot read image '" + path + "': " + systemError());
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (n < sizeof chunk) break;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) throw ImageFileError("cannot read image '" + path + "': read error");
    return bytes;
}

// Files store the top row first; OFX row 0 is the bottom row.
void flipRows(FloatImage& image) {
    // Top and bottom rows are swapped pairwise toward the middle. With an odd height the middle
    // row stays put, and a height of 0 or 1 does nothing.
    const std::size_t rowValues = static_cast<std::size_t>(image.width) * 4;
    for (int top = 0, bottom = image.height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(image.pixel(0, top), image.pixel(0, top) + rowValues, image.pixel(0, bottom));
}

}  // namespace

// The codec is chosen from the bytes' signature, not the file name. Codec errors and allocation
// failure both come back as one `ImageFileError` prefixed with the name.
FloatImage decodeImage(const std::uint8_t* data, std::size_t size, const std::string& name) {
    try {
        FloatImage image;
        if (looksLikePng(data, size)) {
            image = decodePng(data, size);
        } else if (looksLikeExr(data, size)) {
            image = decodeExr(data, size);
        } else {
            throw ImageFileError(size == 0 ? "the file is empty" : "not a PNG or OpenEXR file");
        }
        flipRows(image);
        return image;
    } catch (const ImageFileError& e) {
        throw ImageFileError("cannot read image '" + name + "': " + e.what());
    } catch (const std::bad_alloc&) {
        throw ImageFileError("cannot read image '" + name + "': out of memory");
    }
}

FloatImage readImageFile(const std::string& path) {
    const std::vector<std::uint8_t> bytes = readWholeFile(path);
    return decodeImage(bytes.data(), bytes.size(), path);
}

void writeImageFile(const std::string& path, const FloatImage& image) {
    // Checking the extension first means no encoding work is done for a path that has no writer.
    checkImageFileWritable(path);
    FloatImage upright = image;
    flipRows(upright);
    std::vector<std::uint8_t> bytes;
    try {
        // Only "png" and "exr" pass the check above, so every non-PNG path here is EXR.
        bytes = lowerExtension(path) == "png" ? encodePng(upright) : encodeExr(upright);
    } catch (const ImageFileError& e) {
        throw ImageFileError("cannot write image '" + path + "': " + e.what());
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw ImageFileError("cannot write image '" + path + "': " + systemError());
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // `errno` is saved right after `fwrite` because `fclose` may change it. A failed write reports
    // its own error, while a failed close alone keeps `fclose`'s.
    const int savedErrno = errno;
    if (std::fclose(file) != 0 || !written) {
        errno = written ? errno : savedErrno;
        throw ImageFileError("cannot write image '" + path + "': " + systemError());
    }
}

void checkImageFileWritable(const std::string& path) {
    const std::string ext = lowerExtension(path);
    if (ext != "png" && ext != "exr")
        throw ImageFileError("cannot write image '" + path + "': no writer for extension '" + ext +
                             "' (use .exr or .png)");
}

void checkImageSize(long long width, long long height) {
    // Each side and the total are bounded, and the product is formed in `long long`.
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide ||
        width * height > kMaxImagePixels)
        throw ImageFileError("unsupported size " + std::to_string(width) + "x" + std::to_string(height) + " (at most " +
                             std::to_string(kMaxImageSide) + " pixels a side and " + std::to_string(kMaxImagePixels) +
                             " pixels in all)");
}

}  // namespace ofxhost
