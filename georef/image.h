#pragma once
// The scanned image of a calibration: where it is, and reading parts of it at any scale
// without holding the whole image.

#include "document.h"
#include "error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace georef {

struct ImageSearch {
    std::filesystem::path found;              // empty when no candidate exists
    std::vector<std::filesystem::path> tried; // in the order tried
};

/// Finds the image of a calibration as readers of the format do: the image-path line as
/// written (Windows-1251; relative to the calibration's folder, "\" taken as a separator), else
/// its file name in the calibration's folder, letter case aside.
ImageSearch findImage(const std::filesystem::path& calibrationFile, std::string_view imageLine);

/// The image size a calibration states on its "IWH,Map Image Width/Height,W,H" line, in pixels;
/// none where there is no such line or its numbers do not read as positive whole numbers.
struct ImageSize {
    long long width = 0, height = 0;
    bool operator==(const ImageSize&) const = default;
};
std::optional<ImageSize> declaredImageSize(const calibration::Document& doc);
/// Where the calibration states another size than the image has, a warning naming both (UTF-8):
/// its pixels are then off the image. Empty when they agree or nothing is stated.
std::string sizeMismatch(const std::optional<ImageSize>& declared, const ImageSize& image);

/// An image that cannot be opened or read; what() is the reason (UTF-8).
class ImageError : public calibration::Error {
public:
    using Error::Error;
};

/// The reason given for a scan that the raster library could not read whole: a read error or a
/// short file (UTF-8, its reason after the colon).
std::string damagedScan(const std::string& reason);

/// A scan opened for the raster library's warper: colour as bytes in three bands and an alpha
/// band where the scan has transparency (a palette's transparent entries). A palette, grey, 16
/// bits or fewer than 8 are turned into such bytes by a virtual copy that reads the scan as it
/// goes; the copy is closed before the scan it reads. Throws ImageError. Not for use from two
/// threads at once (the warper serialises its reads).
class WarpSource {
public:
    static WarpSource open(const std::filesystem::path& file);
    WarpSource(WarpSource&&) noexcept;
    WarpSource& operator=(WarpSource&&) noexcept;
    ~WarpSource();

    void* dataset() const;                 // GDALDatasetH: the one to warp from
    const std::vector<int>& bands() const; // red, green, blue
    int alpha() const;                     // 0: none
    int width() const;
    int height() const;

private:
    struct Impl;
    explicit WarpSource(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

/// An open image. Not for use from two threads at once.
class Raster {
public:
    /// Opens an image in any format the raster library reads; throws ImageError with its reason.
    static Raster open(const std::filesystem::path& file);
    Raster(Raster&&) noexcept;
    Raster& operator=(Raster&&) noexcept;
    ~Raster();

    int width() const;
    int height() const;

    /// The window of the image from (x, y), w by h pixels (fractions allowed, may reach past the
    /// image), scaled to outWidth by outHeight, as 0xAARRGGBB words row by row; what lies outside
    /// the image is transparent (0). Reads from the image's overviews where they fit the scale.
    /// Throws ImageError when the image cannot be read.
    std::vector<std::uint32_t> read(double x, double y, double w, double h, int outWidth,
                                    int outHeight) const;

private:
    struct Impl;
    explicit Raster(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace georef
