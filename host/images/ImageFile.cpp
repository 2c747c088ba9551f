// Image files: reading them whole and choosing the codec by content, writing by extension.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/images/ImageCodecs.h"

namespace ofxhost {

namespace {

// Returns the text after the last dot, lowercased: "out/Frame.PNG" gives "png". It returns "" when
// there is no dot or when the dot is in a folder name, as in "a.b/file".
std::string lowerExtension(const std::string& path) {
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Reads errno, so call it before anything else that could change it.
std::string systemError() { return std::strerror(errno); }

std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw ImageFileError("cannot read image '" + path + "': " + systemError());
    std::vector<std::uint8_t> bytes;
    // Reads in 64 KiB chunks. A short read ends the loop on either end of file or an error, and
    // ferror tells the two apart. An empty file yields no bytes.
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

// "frame.exr" gives ".", "/frame.exr" gives "/", and "out/a.exr" gives "out".
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A hidden temporary file beside `path`, so a rename can put it in place; -1 with errno set on failure.
int createTemporaryBeside(const std::string& path, std::string& temporary) {
    // mkstemp replaces the trailing XXXXXX in place and creates the file. The file sits in the
    // same folder, so the later rename stays within one file system.
    temporary = folderOf(path) + "/." + nameOf(path) + ".XXXXXX";
    return ::mkstemp(temporary.data());
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    // Writes can be partial, so this loops until every byte is out and retries calls interrupted
    // by a signal.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The bytes go to a temporary file that replaces `path` only once they are all on disk: a full disk or a
// file size limit leaves the previous file as it was.
void replaceFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::string temporary;
    const int fd = createTemporaryBeside(path, temporary);
    if (fd < 0) throw ImageFileError("cannot write image '" + path + "': " + systemError());
    // umask can only be read by setting it, so the old mask is put straight back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // mkstemp creates the file readable only by its owner. fchmod gives it the usual new-file mode
    // instead: 0666 minus a 022 mask is 0644.
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0 && writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    // Saved now, before close can overwrite errno.
    int error = errno;
    // A close failure only counts when everything before it worked, so the first error is the one
    // reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        throw ImageFileError("cannot write image '" + path + "': " + std::strerror(error));
    }
}

// Files store the top row first; OFX row 0 is the bottom row.
void flipRows(FloatImage& image) {
    // Swaps row pairs from the outside in; the middle row of an odd height stays put.
    const std::size_t rowValues = static_cast<std::size_t>(image.width) * 4;
    for (int top = 0, bottom = image.height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(image.pixel(0, top), image.pixel(0, top) + rowValues, image.pixel(0, bottom));
}

}  // namespace

FloatImage decodeImage(const std::uint8_t* data, std::size_t size, const std::string& name) {
    // The codec is chosen by the first bytes, not by the name. The decoders' bare reasons and
    // memory failures both get the "cannot read image" prefix here.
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

void applyRolloff(FloatImage& image) {
    constexpr float knee = kRolloffKnee;
    constexpr float room = 1.0f - knee;
    // Alpha, every fourth value, is never changed.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        float* px = &image.rgba[i];
        // Infinities become the largest float so the one factor below stays finite.
        for (int c = 0; c < 3; ++c)
            if (std::isinf(px[c])) px[c] = std::copysign(FLT_MAX, px[c]);
        const float peak = std::fmax(px[0], std::fmax(px[1], px[2]));
        // Pixels at or below the knee are left alone. A peak of 1.0 becomes 0.8 + 0.2 × (1 − e⁻¹)
        // ≈ 0.926, and R, G and B are all scaled by that same 0.926.
        if (!(peak > knee)) continue;
        // Continuous with slope 1 at the knee, approaching 1 and never reaching it.
        const float rolled = knee + room * (1.0f - std::exp(-(peak - knee) / room));
        const float factor = rolled / peak;
        for (int c = 0; c < 3; ++c) px[c] *= factor;
    }
}

void writeImageFile(const std::string& path, const FloatImage& image, PngView view) {
    // Checked first, so an unwritable path fails before any encoding work is done.
    checkImageFileWritable(path);
    // Works on a copy, so the caller's image keeps OFX orientation and its values.
    FloatImage upright = image;
    flipRows(upright);
    const bool png = lowerExtension(path) == "png";
    if (png && view == PngView::Rolloff) applyRolloff(upright);
    std::vector<std::uint8_t> bytes;
    try {
        // Any extension that passed the check and is not png is exr.
        bytes = png ? encodePng(upright) : encodeExr(upright);
    } catch (const ImageFileError& e) {
        throw ImageFileError("cannot write image '" + path + "': " + e.what());
    }
    replaceFile(path, bytes);
}

void checkImageFileWritable(const std::string& path) {
    const std::string ext = lowerExtension(path);
    // The extension test is case-insensitive through lowerExtension.
    if (ext != "png" && ext != "exr")
        throw ImageFileError("cannot write image '" + path + "': no writer for extension '" + ext +
                             "' (use .exr or .png)");
    const std::string folder = folderOf(path);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        throw ImageFileError("cannot write image '" + path + "': the folder '" + folder + "' does not exist");
    if (!S_ISDIR(st.st_mode))
        throw ImageFileError("cannot write image '" + path + "': '" + folder + "' is not a folder");
    // Creating a file is the only test that holds for every file system and user, root included.
    std::string probe;
    // The probe file is created and removed at once; only whether it could be created matters.
    const int fd = createTemporaryBeside(path, probe);
    if (fd < 0)
        throw ImageFileError("cannot write image '" + path + "': the folder '" + folder +
                             "' is not writable: " + systemError());
    ::close(fd);
    ::unlink(probe.c_str());
}

void checkImageSize(long long width, long long height) {
    // Each side is tested first, so the product is at most 2^32 and cannot overflow. 16384×16384
    // is exactly 2^28 and passes, while 65536×65536 is refused.
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide ||
        width * height > kMaxImagePixels)
        throw ImageFileError("unsupported size " + std::to_string(width) + "x" + std::to_string(height) + " (at most " +
                             std::to_string(kMaxImageSide) + " pixels a side and " + std::to_string(kMaxImagePixels) +
                             " pixels in all)");
}

}  // namespace ofxhost
