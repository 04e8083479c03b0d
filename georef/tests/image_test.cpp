// Finding a calibration's image, and reading windows of it at any scale.

#include "image.h"

#include "fileio.h"
#include "setup.h"

#include <gdal_priv.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;
using georef::findImage;
using georef::Raster;

class ImageTest : public testing::Test {
protected:
    void SetUp() override {
        georef::initGdal();
        dir = fs::temp_directory_path() /
              ("georef-image-" + std::to_string(std::random_device{}()) + "-" +
               std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir / "maps" / "scans");
    }
    void TearDown() override { fs::remove_all(dir); }
    void touch(const fs::path& p) { calibration::writeFileAtomically(p, "x"); }

    // An image w by h whose pixel (x, y) has red x, green y and blue 7 (modulo 256); 16-bit
    // samples hold these times 257.
    void writeImage(const fs::path& p, int w, int h, const char* format, int bands,
                    GDALDataType type = GDT_Byte) {
        // The PNG driver writes only by CreateCopy, so the pixels are first laid out in a dataset
        // in memory and then copied, whatever the format.
        GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
        GDALDatasetUniquePtr ds(mem->Create("", w, h, bands, type, nullptr));
        // One 16-bit buffer serves both sample types, as RasterIO converts to the band's own. The
        // factor 257 spreads a byte over the full range: 255 * 257 = 65535, and 12 * 257 = 0x0C0C.
        std::vector<std::uint16_t> v(std::size_t(w) * h);
        for (int b = 1; b <= bands; ++b) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    v[std::size_t(y) * w + x] = std::uint8_t(b == 1   ? x
                                                             : b == 2 ? y
                                                                      : 7) *
                                                (type == GDT_Byte ? 1 : 257);
            // A failed ASSERT returns from this helper only; the calling test goes on.
            ASSERT_EQ(ds->GetRasterBand(b)->RasterIO(GF_Write, 0, 0, w, h, v.data(), w, h,
                                                     GDT_UInt16, 0, 0, nullptr),
                      CE_None);
        }
        GDALDriver* out = GetGDALDriverManager()->GetDriverByName(format);
        // Closing the copy writes out what is still buffered, so the file is complete before a
        // test opens it.
        GDALClose(out->CreateCopy(calibration::utf8Path(p).c_str(), ds.get(), FALSE, nullptr,
                                  nullptr, nullptr));
    }
    fs::path dir;
};

TEST_F(ImageTest, FoundAsWrittenThenByNameBesideTheCalibration) {
    // The calibration itself is not created: findImage is given its path, and the folder in that
    // path is what matters.
    const fs::path map = dir / "maps" / "sheet.map";
    touch(dir / "maps" / "scans" / "a.png");
    touch(dir / "maps" / "b.jpg");
    touch(dir / "maps" / fs::path(u8"Лист Ж.PNG"));
    const struct {
        const char* line;
        fs::path expected;
    } cases[] = {
        {"scans/a.png", dir / "maps" / "scans" / "a.png"},
        {"scans\\a.png", dir / "maps" / "scans" / "a.png"},
        {"C:\\Maps\\b.jpg", dir / "maps" / "b.jpg"},
        {"  b.jpg  ", dir / "maps" / "b.jpg"},
        {"D:\\old\\B.JPG", dir / "maps" / "b.jpg"},
        // Windows-1251 "лист ж.png", lower case, found as the upper-case name on disk
        {"E:\\\xeb\xe8\xf1\xf2 \xe6.png", dir / "maps" / fs::path(u8"Лист Ж.PNG")},
    };
    for (const auto& c : cases) {
        const auto s = findImage(map, c.line);
        // the same file: on Windows it may keep the spelling it was asked for
        std::error_code ec;
        // With ec, equivalent returns false when a file is missing instead of throwing, so a bad
        // case is reported and the next one runs.
        EXPECT_TRUE(!s.found.empty() && fs::equivalent(s.found, c.expected, ec))
            << c.line << " found " << calibration::utf8Path(s.found);
    }
}

TEST_F(ImageTest, MissingSaysWhatWasTried) {
    const fs::path map = dir / "maps" / "sheet.map";
    const auto s = findImage(map, "C:\\Maps\\gone.jpg");
    EXPECT_TRUE(s.found.empty());
    ASSERT_EQ(s.tried.size(), 2u);
    // The second place tried is the bare file name beside the calibration, after the path as
    // written. A blank line names no file and so gives nothing to try.
    EXPECT_EQ(s.tried[1], dir / "maps" / "gone.jpg");
    EXPECT_TRUE(findImage(map, "   ").tried.empty());
}

TEST_F(ImageTest, WindowsAtScaleWithTransparencyOutside) {
    const struct {
        const char* format;
        int bands;
        GDALDataType type;
    } cases[] = {{"PNG", 3, GDT_Byte}, {"GTiff", 1, GDT_Byte}, {"PNG", 3, GDT_UInt16}};
    for (const auto& [format, bands, type] : cases) {
        SCOPED_TRACE(std::string(format) + (type == GDT_UInt16 ? " 16-bit" : ""));
        const fs::path p = dir / (std::string("img.") + format);
        writeImage(p, 200, 100, format, bands, type);
        const Raster r = Raster::open(p);
        EXPECT_EQ(r.width(), 200);
        EXPECT_EQ(r.height(), 100);
        // one to one: pixel (x, y) of the window is image pixel (10 + x, 20 + y)
        auto px = r.read(10, 20, 4, 4, 4, 4);
        // Row 1, column 2 of the window is image pixel (12, 21), so three bands give 0xFF0C1507.
        // One band holds the red pattern alone, repeated in all three colours: 0xFF0C0C0C.
        const std::uint32_t want =
            bands == 3 ? 0xFF000000u | 12u << 16 | 21u << 8 | 7u : 0xFF000000u | 12u * 0x010101u;
        EXPECT_EQ(px[1 * 4 + 2], want);
        // half scale: output pixel x covers image pixels 2x and 2x + 1
        px = r.read(0, 0, 200, 100, 100, 50);
        // Output column 30 covers image columns 60 and 61, whose mean is 60.5. The tolerance
        // admits either neighbour, so rounding up or down both pass.
        EXPECT_NEAR(double((px[10 * 100 + 30] >> 16) & 0xFF), 60.5, 0.5);
        // a window hanging off the left and top: transparent there
        px = r.read(-10, -10, 20, 20, 20, 20);
        EXPECT_EQ(px[0], 0u);
        // The window starts at -10, so its pixel (10, 10) is image pixel (0, 0), the first opaque
        // one. Column 13 is likewise image column 3, hence red 3 below.
        EXPECT_EQ(px[10 * 20 + 10] >> 24, 0xFFu);
        EXPECT_EQ((px[15 * 20 + 13] >> 16) & 0xFF, 3u);
        // entirely outside
        px = r.read(500, 500, 10, 10, 10, 10);
        // A window that misses the image is no error: all 10 * 10 pixels come back as zero.
        EXPECT_EQ(std::count(px.begin(), px.end(), 0u), 100);
    }
}

TEST_F(ImageTest, GreyInFewerBitsSpansBlackToWhite) {
    // a 1-bit scan and a 4-bit one, as scanners write them: 0 is black, the top value white
    for (const auto& [bits, top] : {std::pair{"1", 1}, {"4", 15}}) {
        SCOPED_TRACE(std::string(bits) + " bits");
        GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
        GDALDatasetUniquePtr ds(mem->Create("", 4, 1, 1, GDT_Byte, nullptr));
        // Raw samples, not yet stretched to a byte: taken as they are, the 4-bit white of 15 would
        // show as nearly black.
        const std::uint8_t v[4] = {0, std::uint8_t(top), 0, std::uint8_t(top)};
        ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 4, 1, const_cast<std::uint8_t*>(v),
                                                 4, 1, GDT_Byte, 0, 0, nullptr),
                  CE_None);
        const fs::path p = dir / (std::string("scan") + bits + ".png");
        // Kept in a named string because options holds only a pointer into it, which must stay
        // valid until CreateCopy returns.
        const std::string nbits = std::string("NBITS=") + bits;
        const char* options[] = {nbits.c_str(), nullptr};
        GDALClose(GetGDALDriverManager()->GetDriverByName("PNG")->CreateCopy(
            calibration::utf8Path(p).c_str(), ds.get(), FALSE, const_cast<char**>(options), nullptr,
            nullptr));
        const auto px = Raster::open(p).read(0, 0, 4, 1, 4, 1);
        EXPECT_EQ(px[0], 0xFF000000u);
        EXPECT_EQ(px[1], 0xFFFFFFFFu);
    }
}

// A large image in strips, without overviews, zoomed out: the same pixels, read once.
TEST_F(ImageTest, StripImageZoomedOut) {
    const fs::path p = dir / "wide.png";
    writeImage(p, 5000, 40, "PNG", 3);
    const Raster r = Raster::open(p);
    // The second pass asks the same Raster for the same window, so anything kept from the first
    // read must give the same answer.
    for (int pass = 0; pass < 2; ++pass) {
        const auto px = r.read(0, 0, 5000, 40, 500, 4);
        // The ten image columns under each of these stay clear of the wrap from 255 to 0, where an
        // average would mean nothing. Column 123 covers 1230 to 1239, which is red 206 to 215, and
        // 1235 gives 211.
        for (int c : {10, 123, 377}) {
            const int x = c * 10 + 5; // the image pixel under the output pixel's centre
            EXPECT_NEAR(double((px[2 * 500 + c] >> 16) & 0xFF), double(x % 256), 2.0) << c;
        }
    }
    // zoomed in, from the file itself
    const auto px = r.read(4000, 0, 10, 10, 10, 10);
    // Window column 3 is image column 4003, and 4003 - 15 * 256 = 163. Blurred pixels from the
    // reduced reads above would not give this exact value.
    EXPECT_EQ((px[3] >> 16) & 0xFF, 4003u % 256);
}

// A scan's thin lines (a frame, the grid) shown reduced stay whole lines, in colour, grey, 1-bit,
// paletted and strip images alike: every pixel shown on a 3-pixel line at a tenth of the size
// is darker than the paper around it.
TEST_F(ImageTest, ThinLinesStayWholeWhenReduced) {
    struct Case {
        const char* name;
        const char* format;
        int side, bands;
        const char* nbits; // grey in fewer bits
        bool palette;
    } cases[] = {
        {"colour.tif", "GTiff", 1000, 3, nullptr, false},
        {"grey.tif", "GTiff", 1000, 1, nullptr, false},
        {"bilevel.png", "PNG", 1000, 1, "NBITS=1", false},
        {"palette.tif", "GTiff", 1000, 1, nullptr, true},
        {"strips.png", "PNG", 2200, 3, nullptr, false}, // read once through a reduced copy
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int paper = c.nbits || c.palette ? 1 : 255, ink = 0, line = c.side / 2;
        GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
        GDALDatasetUniquePtr ds(mem->Create("", c.side, c.side, c.bands, GDT_Byte, nullptr));
        std::vector<std::uint8_t> v(std::size_t(c.side) * c.side, std::uint8_t(paper));
        for (int i = 0; i < c.side; ++i)
            for (int t = 0; t < 3; ++t) {
                v[std::size_t(line + t) * c.side + i] = ink; // across
                v[std::size_t(i) * c.side + line + t] = ink; // down
            }
        for (int b = 1; b <= c.bands; ++b)
            ASSERT_EQ(ds->GetRasterBand(b)->RasterIO(GF_Write, 0, 0, c.side, c.side, v.data(),
                                                     c.side, c.side, GDT_Byte, 0, 0, nullptr),
                      CE_None);
        if (c.palette) {
            GDALColorTable table;
            const GDALColorEntry black{20, 20, 60, 255}, white{250, 245, 230, 255};
            table.SetColorEntry(0, &black);
            table.SetColorEntry(1, &white);
            ds->GetRasterBand(1)->SetColorTable(&table);
        }
        const fs::path p = dir / c.name;
        const char* options[] = {c.nbits, nullptr};
        GDALClose(GetGDALDriverManager()->GetDriverByName(c.format)->CreateCopy(
            calibration::utf8Path(p).c_str(), ds.get(), FALSE, const_cast<char**>(options), nullptr,
            nullptr));
        const int shown = c.side / 10;
        const auto px = Raster::open(p).read(0, 0, c.side, c.side, shown, shown);
        const int mid = line * shown / c.side;
        auto red = [&](int x, int y) { return (px[std::size_t(y) * shown + x] >> 16) & 0xFF; };
        const unsigned around = red(mid / 2, mid / 2);
        EXPECT_GT(around, 200u);
        int gaps = 0;
        for (int i = 0; i < shown; ++i)
            gaps += red(i, mid) > around - 40 && red(i, mid + 1) > around - 40; // across
        for (int i = 0; i < shown; ++i)
            gaps += red(mid, i) > around - 40 && red(mid + 1, i) > around - 40; // down
        EXPECT_EQ(gaps, 0);
    }
}

TEST_F(ImageTest, UnreadableSaysWhy) {
    const fs::path p = dir / "broken.png";
    calibration::writeFileAtomically(p, std::string("\x89PNG\r\n\x1a\n garbage", 17));
    try {
        Raster::open(p);
        ADD_FAILURE() << "opened";
    } catch (const georef::ImageError& e) {
        EXPECT_GT(std::string(e.what()).size(), 5u);
    }
    EXPECT_THROW(Raster::open(dir / "none.png"), georef::ImageError);
    // a calibration is no scan, though the raster library opens it as the image it names
    for (const char* f : {"gk5-pul42.map", "gk5-pul42.jpg"})
        fs::copy_file(fs::path(MCT_REAL_DIR) / "calibrated" / f, dir / f);
    EXPECT_GT(Raster::open(dir / "gk5-pul42.jpg").width(), 0);
    try {
        Raster::open(dir / "gk5-pul42.map");
        ADD_FAILURE() << "a calibration opened as a scan";
    } catch (const georef::ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("это файл привязки, а не снимок"), std::string::npos)
            << e.what();
    }
}

// Damaged scans are said to be damaged at the first read that fails: a JPEG cut short (which
// the library would fill with grey), a JPEG of 177 bytes claiming 65,000 by 65,000 pixels.
TEST_F(ImageTest, ADamagedScanIsSaidToBeDamaged) {
    writeImage(dir / "whole.jpg", 600, 600, "JPEG", 3);
    const std::string whole = calibration::readFile(dir / "whole.jpg");
    calibration::writeFileAtomically(dir / "cut.jpg", whole.substr(0, whole.size() / 2));
    std::string huge = whole.substr(0, 400);
    const std::size_t sof = huge.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    for (const int at : {5, 7}) // height, width: 65,000
        huge[sof + at] = char(0xFD), huge[sof + at + 1] = char(0xE8);
    calibration::writeFileAtomically(dir / "huge.jpg", huge);
    for (const char* name : {"cut.jpg", "huge.jpg"}) {
        SCOPED_TRACE(name);
        const auto started = std::chrono::steady_clock::now();
        try {
            const Raster r = Raster::open(dir / name);
            r.read(0, 0, r.width(), r.height(), 300, 300);
            ADD_FAILURE() << "read";
        } catch (const georef::ImageError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("снимок повреждён или обрезан: ", 0), 0u)
                << e.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
}

// A scan stored in blocks too large to hold in memory (a crafted file of 1.2 MB: one DEFLATE
// tile of 20,000 by 20,000 pixels, which kept the frame search busy for minutes) is refused at
// once; smaller large blocks are held in the raster cache whole, so that each is decoded once.
TEST_F(ImageTest, AScanInHugeBlocksIsRefused) {
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    {
        const char* options[] = {"TILED=YES",        "BLOCKXSIZE=20000", "BLOCKYSIZE=20000",
                                 "COMPRESS=DEFLATE", "SPARSE_OK=YES",    nullptr};
        GDALClose(gtiff->Create(calibration::utf8Path(dir / "huge.tif").c_str(), 20000, 20000, 3,
                                GDT_Byte, const_cast<char**>(options)));
    }
    try {
        Raster::open(dir / "huge.tif");
        ADD_FAILURE() << "opened";
    } catch (const georef::ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("блоками по 1144 МБ"), std::string::npos) << e.what();
    }
}

TEST(DeclaredImageSize, FromTheIwhLineOnly) {
    // Spaces around a number are allowed and 70000 shows that sizes may exceed 16 bits. A zero, a
    // missing height or a stray letter gives no size at all, not half of one.
    const struct {
        const char* line;
        std::optional<georef::ImageSize> size;
    } cases[] = {
        {"IWH,Map Image Width/Height,800,600", georef::ImageSize{800, 600}},
        {"IWH,Map Image Width/Height, 70000 , 3", georef::ImageSize{70000, 3}},
        {"IWH,Map Image Width/Height,0,600", std::nullopt},
        {"IWH,Map Image Width/Height,800", std::nullopt},
        {"IWH,Map Image Width/Height,8x0,600", std::nullopt},
        {"MM1B,4.0", std::nullopt},
    };
    for (const auto& c : cases) {
        // The tested line comes fourth, after the header, title and image name.
        const calibration::Document doc(
            {"OziExplorer Map Data File Version 2.2", "T", "m.png", c.line}, true);
        EXPECT_EQ(georef::declaredImageSize(doc), c.size) << c.line;
    }
}

TEST(DeclaredImageSize, AMismatchNamesBothSizes) {
    // The declared size goes first and the image's own second. Without a declared size there is
    // nothing to compare, so the result is empty, just as for equal sizes.
    EXPECT_EQ(georef::sizeMismatch(georef::ImageSize{800, 600}, {800, 600}), "");
    EXPECT_EQ(georef::sizeMismatch(std::nullopt, {800, 600}), "");
    EXPECT_EQ(georef::sizeMismatch(georef::ImageSize{800, 600}, {1600, 1200}),
              "Снимок 1600 × 1200 пикселей, а в привязке (строка IWH) 800 × 600: точки привязки "
              "не совпадут со снимком — тот ли это снимок?");
}

} // namespace
