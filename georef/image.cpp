#include "image.h"

#include "codepage.h"
#include "fields.h"
#include "fileio.h"
#include "numbers.h"
#include "setup.h"

#include "quietgdal.h"

#include <cpl_error.h>
#include <gdal_priv.h>
#include <gdal_utils.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace georef {

namespace fs = std::filesystem;

namespace {

// Letters compared without regard to case: ASCII, Latin-1 and Cyrillic, the alphabets of map
// names. Other characters compare as they are.
std::u32string folded(std::u8string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = text[i];
        // The lead byte gives the length of the UTF-8 sequence and its low bits start the code
        // point. "Я" is D0 AF: 0x10 shifted by six bits, with 0x2F added, gives 0x42F. The loop
        // below also stops at the end of the text, so a cut sequence is not read past.
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (int k = 1; k < n && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += n;
        // These capitals stand 0x20 below their small letters, so 0x42F becomes 0x44F. 0xD7 is the
        // multiplication sign amid the Latin-1 capitals and stays as it is. The Cyrillic row from
        // 0x400 lies 0x50 below its small letters: "Ё", 0x401, becomes 0x451.
        if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
            (c >= 0x410 && c <= 0x42F))
            c += 0x20;
        else if (c >= 0x400 && c <= 0x40F)
            c += 0x50;
        out += c;
    }
    return out;
}

// With the error code form, a path that cannot be examined counts as no file instead of throwing,
// so the search goes on to the next candidate.
bool isFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

} // namespace

std::optional<ImageSize> declaredImageSize(const calibration::Document& doc) {
    // Zero is taken as "no such line".
    const std::size_t i = calibration::FindKeywordLine(doc, "IWH");
    if (i == 0)
        return std::nullopt;
    try {
        const std::string_view line = doc.line(i);
        const ImageSize s{calibration::readInteger(calibration::trim(calibration::field(line, 3))),
                          calibration::readInteger(calibration::trim(calibration::field(line, 4)))};
        // A zero or negative size falls through to the empty result, the same as an unreadable
        // one, so callers never have to check for it.
        if (s.width > 0 && s.height > 0)
            return s;
    } catch (const calibration::Error&) {
        // a size that does not read states nothing
    }
    return std::nullopt;
}

// An absent size is no mismatch: the warning is given only when both sizes are known and differ in
// width or height.
std::string sizeMismatch(const std::optional<ImageSize>& declared, const ImageSize& image) {
    if (!declared || *declared == image)
        return {};
    return "Снимок " + std::to_string(image.width) + " × " + std::to_string(image.height) +
           " пикселей, а в привязке (строка IWH) " + std::to_string(declared->width) + " × " +
           std::to_string(declared->height) +
           ": точки привязки не совпадут со снимком — тот ли это снимок?";
}

// Tries three places in turn: the path as written, the bare file name beside the calibration, then
// a scan of that folder with letter case folded. The first regular file wins; when none fits,
// found stays empty and tried lists the paths looked for.
ImageSearch findImage(const fs::path& calibrationFile, std::string_view imageLine) {
    ImageSearch s;
    std::string written = calibration::cp1251ToUtf8(calibration::trim(imageLine));
    if (written.empty())
        return s;
#ifndef _WIN32
    // Outside Windows a backslash is an ordinary character of a file name, so without this
    // "maps\a.tif" would be looked for as one name.
    std::replace(written.begin(), written.end(), '\\', '/');
#endif
    const fs::path folder = calibrationFile.parent_path();
    const fs::path asWritten = calibration::pathFromUtf8(written);
    const fs::path first = asWritten.is_absolute() ? asWritten : folder / asWritten;
    s.tried.push_back(first);
    if (isFile(first)) {
        s.found = first;
        return s;
    }
    // The file name alone, beside the calibration.
    const std::string name(calibration::imageFileName(written));
    if (name.empty())
        return s;
    const fs::path beside = folder / calibration::pathFromUtf8(name);
    // When the line holds only a file name, both candidates are the same path, which should be
    // listed once.
    if (beside != first)
        s.tried.push_back(beside);
    if (isFile(beside)) {
        s.found = beside;
        return s;
    }
    const std::u32string want = folded(beside.filename().u8string());
    std::error_code ec;
    // A calibration given without a folder has an empty parent path, which cannot be listed, so
    // "." stands in for it. An error while listing ends the loop quietly, as if nothing matched.
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (folded(it->path().filename().u8string()) == want && isFile(it->path())) {
            // Built from folder rather than from the iterator's path, so that the result has no
            // "./" in front when folder is empty.
            s.found = folder / it->path().filename();
            return s;
        }
    }
    return s;
}

struct Raster::Impl {
    GDALDatasetUniquePtr dataset;
    std::vector<int> bands; // red, green, blue (or one grey band) and perhaps alpha
    bool alpha = false;
    bool wide = false;                  // 16-bit samples, of which the high byte is shown
    // Either empty, when samples are shown directly, or 256 ready 0xAARRGGBB words, so that every
    // value of a byte is a valid index.
    std::vector<std::uint32_t> palette; // for a band of colour indexes
    // An image stored in strips without overviews is read from its start for every window:
    // the whole of it is read once at a reduced size, and windows at that scale or smaller
    // come from this copy.
    bool needsPreview = false;
    std::vector<std::uint32_t> preview;
    int previewWidth = 0, previewHeight = 0;

    // Reads a window of the file into 0xAARRGGBB words; throws ImageError.
    void readFile(int ix, int iy, int iw, int ih, double x0, double y0, double w, double h, int bw,
                  int bh, std::uint32_t* out, std::ptrdiff_t stride) const;
    void makePreview();
};

namespace {
constexpr int kPreviewSide = 2048;

// The average colour of a block of rows × cols 0xAARRGGBB pixels, the rows stride words apart.
std::uint32_t averageColour(const std::uint32_t* first, std::ptrdiff_t stride, int rows, int cols) {
    std::uint32_t sum[4] = {0, 0, 0, 0};
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            for (int b = 0; b < 4; ++b)
                sum[b] += first[i * stride + j] >> (8 * b) & 0xFF;
    const std::uint32_t n = std::uint32_t(rows) * std::uint32_t(cols);
    std::uint32_t argb = 0;
    for (int b = 0; b < 4; ++b)
        argb |= (sum[b] + n / 2) / n << (8 * b);
    return argb;
}
} // namespace

void Raster::Impl::readFile(int ix, int iy, int iw, int ih, double x0, double y0, double w,
                            double h, int bw, int bh, std::uint32_t* out,
                            std::ptrdiff_t stride) const {
    const int nb = static_cast<int>(bands.size());
    const int size = wide ? 2 : 1;
    std::vector<std::uint8_t> buf(std::size_t(bw) * bh * nb * size);
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    // Reduced, each pixel shown is the average of those it covers, so that a scan's thin lines
    // (a frame, the grid) stay whole lines at every zoom; enlarged, the pixels stay sharp.
    // Colour indexes are never averaged (see read).
    extra.eResampleAlg =
        palette.empty() && (bw < w || bh < h) ? GRIORA_Average : GRIORA_NearestNeighbour;
    extra.bFloatingPointWindowValidity = TRUE;
    extra.dfXOff = x0;
    extra.dfYOff = y0;
    extra.dfXSize = w;
    extra.dfYSize = h;
    QuietGdal quiet;
    if (dataset->RasterIO(GF_Read, ix, iy, iw, ih, buf.data(), bw, bh, wide ? GDT_UInt16 : GDT_Byte,
                          nb, const_cast<int*>(bands.data()), std::ptrdiff_t(nb) * size,
                          std::ptrdiff_t(bw) * nb * size, size, &extra) != CE_None)
        throw ImageError(damagedScan(QuietGdal::reason()));
    auto sample = [&](const std::uint8_t* s, int band) -> std::uint32_t {
        if (!wide)
            return s[band];
        std::uint16_t v;
        std::memcpy(&v, s + band * 2, 2);
        return v >> 8;
    };
    const bool colour = nb - alpha >= 3;
    for (int r = 0; r < bh; ++r) {
        const std::uint8_t* s = buf.data() + std::size_t(r) * bw * nb * size;
        std::uint32_t* d = out + r * stride;
        for (int c = 0; c < bw; ++c, s += nb * size) {
            std::uint32_t argb;
            if (colour)
                argb = 0xFF000000u | sample(s, 0) << 16 | sample(s, 1) << 8 | sample(s, 2);
            else if (!palette.empty())
                argb = palette[sample(s, 0)];
            else
                argb = 0xFF000000u | sample(s, 0) * 0x010101u;
            if (alpha)
                argb = (argb & 0x00FFFFFFu) | sample(s, nb - 1) << 24;
            d[c] = argb;
        }
    }
}

void Raster::Impl::makePreview() {
    const int w = dataset->GetRasterXSize(), h = dataset->GetRasterYSize();
    // For 10000 by 8000 pixels f is 0.2048 and the copy is 2048 by 1638. The lower limit of 1
    // keeps a very long, narrow image from losing its short side.
    const double f = double(kPreviewSide) / std::max(w, h);
    previewWidth = std::max(1, int(std::lround(w * f)));
    previewHeight = std::max(1, int(std::lround(h * f)));
    std::vector<std::uint32_t> p(std::size_t(previewWidth) * previewHeight);
    readFile(0, 0, w, h, 0, 0, w, h, previewWidth, previewHeight, p.data(), previewWidth);
    // Stored only after the read has succeeded: if readFile throws, preview stays empty and the
    // next read tries again.
    preview = std::move(p);
}

Raster::Raster(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Raster::Raster(Raster&&) noexcept = default;
Raster& Raster::operator=(Raster&&) noexcept = default;
Raster::~Raster() = default;

namespace {

// The largest row of blocks a scan may be stored in: the raster cache must hold one, or every
// window read decodes the row again (a scan of one 20,000-pixel DEFLATE tile took minutes so).
#if INTPTR_MAX > INT32_MAX
constexpr GIntBig kMaxBlockRow = GIntBig(1) << 30;
#else
constexpr GIntBig kMaxBlockRow = GIntBig(256) << 20;
#endif

GDALDatasetUniquePtr openDataset(const fs::path& file) {
    initGdal();
    QuietGdal quiet;
    const std::u8string name = file.u8string();
    GDALDatasetUniquePtr ds(GDALDataset::Open(reinterpret_cast<const char*>(name.c_str()),
                                              GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!ds) {
        // a file that is not there or not ours to read is said in the system's words
        if (const std::string why = calibration::openProblem(file); !why.empty())
            throw ImageError(why);
        throw ImageError(QuietGdal::reason("формат не распознан"));
    }
    if (ds->GetRasterCount() < 1 || ds->GetRasterXSize() < 1 || ds->GetRasterYSize() < 1)
        throw ImageError("в файле нет изображения");
    // The library opens a calibration as the image it names; taken for a scan, a calibration
    // made of it would name itself as its image, and be proposed in its place.
    if (std::string_view(ds->GetDriverName()) == "MAP")
        throw ImageError("это файл привязки, а не снимок; выберите снимок, который он называет");
    return ds;
}

// Makes room in the raster cache for one row of the scan's blocks (all bands), so that each
// block is decoded once however the scan is read; refuses a scan stored in larger ones.
void holdBlockRow(GDALDataset& ds) {
    GIntBig row = 0;
    for (int b = 1; b <= ds.GetRasterCount(); ++b) {
        GDALRasterBand* band = ds.GetRasterBand(b);
        int bw = 0, bh = 0;
        band->GetBlockSize(&bw, &bh);
        const GIntBig across =
            (GIntBig(ds.GetRasterXSize()) + std::max(bw, 1) - 1) / std::max(bw, 1);
        row += across * std::max(bw, 1) * std::max(bh, 1) *
               std::max(1, GDALGetDataTypeSizeBytes(band->GetRasterDataType()));
    }
    if (row > kMaxBlockRow)
        throw ImageError("снимок хранится блоками по " + std::to_string(row >> 20) +
                         " МБ, а читаются блоки не больше " + std::to_string(kMaxBlockRow >> 20) +
                         " МБ: сохраните его в полосах или плитках поменьше");
    const GIntBig wanted = row + row / 4;
    if (GDALGetCacheMax64() < wanted)
        GDALSetCacheMax64(wanted);
}

} // namespace

namespace {

// Which bands give an image's colour: red, green and blue, or one grey or colour-index band,
// and an alpha band (0: none); bands numbered from 1.
struct BandRoles {
    std::vector<int> colour; // three bands, or one
    int alpha = 0;
    bool palette = false;
    bool wide = false; // samples wider than a byte, of which 16 bits' high byte counts
    int bits = 8;      // fewer than 8 (a 1-bit scan: 0 black, 1 white) span black to white
};

BandRoles bandRoles(GDALDataset& ds) {
    const int count = ds.GetRasterCount();
    int red = 0, green = 0, blue = 0, alpha = 0, grey = 0;
    for (int b = 1; b <= count; ++b) {
        switch (ds.GetRasterBand(b)->GetColorInterpretation()) {
        case GCI_RedBand:
            red = red ? red : b;
            break;
        case GCI_GreenBand:
            green = green ? green : b;
            break;
        case GCI_BlueBand:
            blue = blue ? blue : b;
            break;
        case GCI_AlphaBand:
            alpha = alpha ? alpha : b;
            break;
        case GCI_GrayIndex:
            grey = grey ? grey : b;
            break;
        default:
            break;
        }
    }
    BandRoles r;
    if (red && green && blue)
        r.colour = {red, green, blue};
    else if (count >= 3 && !grey)
        r.colour = {1, 2, 3};
    else
        r.colour = {grey ? grey : 1};
    r.alpha = alpha;
    GDALRasterBand* first = ds.GetRasterBand(r.colour[0]);
    r.wide = first->GetRasterDataType() != GDT_Byte;
    if (r.colour.size() == 1) {
        r.palette = first->GetColorTable() != nullptr;
        const char* nbits = first->GetMetadataItem("NBITS", "IMAGE_STRUCTURE");
        const int bits = nbits ? std::atoi(nbits) : 8;
        if (!r.wide && !r.palette && bits >= 1 && bits < 8)
            r.bits = bits;
    }
    return r;
}

} // namespace

std::string damagedScan(const std::string& reason) {
    return "снимок повреждён или обрезан: " +
           (reason.empty() ? std::string("не прочитан") : reason);
}

Raster Raster::open(const fs::path& file) {
    auto impl = std::make_unique<Impl>();
    impl->dataset = openDataset(file);
    GDALDataset& ds = *impl->dataset;
    holdBlockRow(ds);
    const BandRoles roles = bandRoles(ds);
    impl->bands = roles.colour;
    if (roles.alpha) {
        impl->bands.push_back(roles.alpha);
        impl->alpha = true;
    }
    GDALRasterBand* first = ds.GetRasterBand(impl->bands[0]);
    // 16 bits show their high byte; other wide types (rare in scans) are read as 16 bits
    impl->wide = roles.wide;
    int blockWidth = 0, blockHeight = 0;
    first->GetBlockSize(&blockWidth, &blockHeight);
    impl->needsPreview = first->GetOverviewCount() == 0 && blockWidth >= ds.GetRasterXSize() &&
                         std::max(ds.GetRasterXSize(), ds.GetRasterYSize()) > kPreviewSide;
    if (roles.bits < 8) {
        // grey in fewer than 8 bits spans the same black to white as 8 bits do
        const int top = (1 << roles.bits) - 1;
        impl->palette.assign(256, 0xFF000000u);
        for (int i = 0; i <= top; ++i)
            impl->palette[i] = 0xFF000000u | std::uint32_t(i * 255 / top) * 0x010101u;
    }
    if (roles.palette) {
        const GDALColorTable* table = first->GetColorTable();
        impl->palette.assign(256, 0xFF000000u);
        for (int i = 0; i < std::min(256, table->GetColorEntryCount()); ++i) {
            GDALColorEntry rgb;
            table->GetColorEntryAsRGB(i, &rgb);
            impl->palette[i] = std::uint32_t(rgb.c4) << 24 | std::uint32_t(rgb.c1) << 16 |
                               std::uint32_t(rgb.c2) << 8 | std::uint32_t(rgb.c3);
        }
    }
    return Raster(std::move(impl));
}

struct WarpSource::Impl {
    // the scan, then the virtual copy reading it: members go in reverse order, the copy first
    GDALDatasetUniquePtr scan;
    GDALDatasetUniquePtr view;
    std::vector<int> bands;
    int alpha = 0;
    GDALDataset& warped() const { return view ? *view : *scan; }
};

WarpSource::WarpSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WarpSource::WarpSource(WarpSource&&) noexcept = default;
WarpSource& WarpSource::operator=(WarpSource&&) noexcept = default;
WarpSource::~WarpSource() = default;

WarpSource WarpSource::open(const fs::path& file) {
    auto impl = std::make_unique<Impl>();
    impl->scan = openDataset(file);
    holdBlockRow(*impl->scan);
    const BandRoles roles = bandRoles(*impl->scan);
    std::vector<std::string> args;
    const std::string band = std::to_string(roles.colour[0]);
    if (roles.palette)
        args = {"-b", band, "-expand", "rgba"};
    else if (roles.wide)
        args = {"-ot", "Byte", "-scale", "0", "65535", "0", "255"};
    else if (roles.bits < 8)
        args = {"-ot", "Byte", "-scale", "0", std::to_string((1 << roles.bits) - 1), "0", "255"};
    if (args.empty()) {
        impl->bands =
            roles.colour.size() == 3 ? roles.colour : std::vector<int>(3, roles.colour[0]);
        impl->alpha = roles.alpha;
        return WarpSource(std::move(impl));
    }
    if (!roles.palette) {
        // only the bands that count, in their order: colour, then alpha
        std::vector<std::string> picked;
        for (int b : roles.colour)
            picked.insert(picked.end(), {"-b", std::to_string(b)});
        if (roles.alpha)
            picked.insert(picked.end(), {"-b", std::to_string(roles.alpha)});
        args.insert(args.begin(), picked.begin(), picked.end());
    }
    args.insert(args.begin(), {"-of", "VRT"});
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QuietGdal quiet;
    GDALTranslateOptions* o = GDALTranslateOptionsNew(argv.data(), nullptr);
    impl->view.reset(GDALDataset::FromHandle(
        GDALTranslate("", GDALDataset::ToHandle(impl->scan.get()), o, nullptr)));
    GDALTranslateOptionsFree(o);
    if (!impl->view)
        throw ImageError(QuietGdal::reason("цвета снимка не прочитать"));
    const int n = impl->view->GetRasterCount();
    const int colours = roles.palette ? 3 : static_cast<int>(roles.colour.size());
    impl->bands = colours >= 3 ? std::vector<int>{1, 2, 3} : std::vector<int>{1, 1, 1};
    impl->alpha = roles.palette ? (n == 4 ? 4 : 0) : (roles.alpha ? colours + 1 : 0);
    return WarpSource(std::move(impl));
}

void* WarpSource::dataset() const { return GDALDataset::ToHandle(&impl_->warped()); }
const std::vector<int>& WarpSource::bands() const { return impl_->bands; }
int WarpSource::alpha() const { return impl_->alpha; }
int WarpSource::width() const { return impl_->scan->GetRasterXSize(); }
int WarpSource::height() const { return impl_->scan->GetRasterYSize(); }

int Raster::width() const { return impl_->dataset->GetRasterXSize(); }
int Raster::height() const { return impl_->dataset->GetRasterYSize(); }

std::vector<std::uint32_t> Raster::read(double x, double y, double w, double h, int outWidth,
                                        int outHeight) const {
    std::vector<std::uint32_t> out(std::size_t(std::max(outWidth, 0)) * std::max(outHeight, 0), 0);
    if (outWidth <= 0 || outHeight <= 0 || !(w > 0) || !(h > 0))
        return out;
    // The part of the window inside the image, and where it lands in the output.
    const double sx = outWidth / w, sy = outHeight / h;
    const double x0 = std::max(x, 0.0), y0 = std::max(y, 0.0);
    const double x1 = std::min(x + w, double(width())), y1 = std::min(y + h, double(height()));
    if (!(x1 > x0) || !(y1 > y0))
        return out;
    const int ox0 = std::clamp(int(std::lround((x0 - x) * sx)), 0, outWidth);
    const int oy0 = std::clamp(int(std::lround((y0 - y) * sy)), 0, outHeight);
    const int ox1 = std::clamp(int(std::lround((x1 - x) * sx)), 0, outWidth);
    const int oy1 = std::clamp(int(std::lround((y1 - y) * sy)), 0, outHeight);
    const int bw = ox1 - ox0, bh = oy1 - oy0;
    if (bw <= 0 || bh <= 0)
        return out;

    // Zoomed out on an image in strips: from the reduced copy.
    if (impl_->needsPreview && sx <= double(kPreviewSide) / std::max(width(), height())) {
        if (impl_->preview.empty())
            impl_->makePreview();
        const double px = double(impl_->previewWidth) / width();
        const double py = double(impl_->previewHeight) / height();
        // each pixel shown: the average of the copy's pixels it covers (at least one)
        auto span = [](double from, double to, int size) {
            const int a = std::clamp(int(from), 0, size - 1);
            return std::pair(a, std::clamp(int(std::ceil(to)), a + 1, size));
        };
        for (int r = oy0; r < oy1; ++r) {
            const auto [ra, rb] =
                span((y + r / sy) * py, (y + (r + 1) / sy) * py, impl_->previewHeight);
            for (int c = ox0; c < ox1; ++c) {
                const auto [ca, cb] =
                    span((x + c / sx) * px, (x + (c + 1) / sx) * px, impl_->previewWidth);
                out[std::size_t(r) * outWidth + c] = averageColour(
                    impl_->preview.data() + std::size_t(ra) * impl_->previewWidth + ca,
                    impl_->previewWidth, rb - ra, cb - ca);
            }
        }
        return out;
    }
    const int ix0 = int(std::floor(x0)), iy0 = int(std::floor(y0));
    const int iw = std::max(1, std::min(width() - ix0, int(std::ceil(x1)) - ix0));
    const int ih = std::max(1, std::min(height() - iy0, int(std::ceil(y1)) - iy0));
    std::uint32_t* at = out.data() + std::size_t(oy0) * outWidth + ox0;
    // Colour indexes cannot be averaged: a reduced paletted scan is read at up to four samples
    // a side for each pixel shown, and their colours are averaged here.
    const int k =
        impl_->palette.empty() ? 1 : std::clamp(int(std::ceil(1 / std::min(sx, sy))), 1, 4);
    if (k == 1) {
        impl_->readFile(ix0, iy0, iw, ih, x0, y0, x1 - x0, y1 - y0, bw, bh, at, outWidth);
        return out;
    }
    std::vector<std::uint32_t> fine(std::size_t(bw) * k * bh * k);
    impl_->readFile(ix0, iy0, iw, ih, x0, y0, x1 - x0, y1 - y0, bw * k, bh * k, fine.data(),
                    bw * k);
    for (int r = 0; r < bh; ++r)
        for (int c = 0; c < bw; ++c) {
            at[std::size_t(r) * outWidth + c] = averageColour(
                fine.data() + std::size_t(r) * k * bw * k + std::size_t(c) * k, bw * k, k, k);
        }
    return out;
}

} // namespace georef
