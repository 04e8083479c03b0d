// dravolt-cli print run as a process; its PDF read back by poppler's own tools (pages rendered
// at 300 dpi, text pulled out) and measured against the calibration: markers drawn at known
// scan pixels must lie on paper as far apart as the ground between them, divided by the scale.

#include "commands.h"
#include "fileio.h"
#include "image.h"
#include "model.h"
#include "nomenclature.h"
#include "pagelayout.h"
#include "setup.h"

#include "childprocess.h"
#include "scans.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <random>

#include <gdal_alg.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using calibration::Document;
using testsupport::Outcome;

std::string u8(const fs::path& p) { return calibration::utf8Path(p); }

// Sheet N-37-004 (1:100,000, about 31 × 37 km) on a white scan of 10 m a pixel, frame corners
// at these pixels.
constexpr int kWidth = 3300, kHeight = 3900;
const std::array<dravolt::ImagePixel, 4> kCorners = {
    {{150, 150}, {3280, 160}, {3270, 3860}, {140, 3850}}};
// the red squares' centres, scan pixels
const georef::Pixel kMarkers[] = {{700.5, 900.5}, {2400.5, 2900.5}};

std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The ground between two places on Krassovsky's ellipsoid, metres, by PROJ's geod.
double geodMetres(georef::LatLon a, georef::LatLon b) {
    char cmd[256];
    std::snprintf(cmd, sizeof cmd,
                  "echo '%.10f %.10f %.10f %.10f' | geod +ellps=krass -I +units=m -f %%.4f", a.lat,
                  a.lon, b.lat, b.lon);
    std::istringstream in(shell(cmd));
    double az1 = 0, az2 = 0, d = 0;
    in >> az1 >> az2 >> d;
    return d;
}

// Gauss–Krüger zone 7 on Pulkovo 1942 (EPSG:28407) of a place on Pulkovo 1942, by PROJ's
// cs2cs: northing and easting, metres.
std::pair<double, double> zone7(georef::LatLon g) {
    char cmd[256];
    std::snprintf(cmd, sizeof cmd, "echo '%.10f %.10f' | cs2cs -f %%.3f EPSG:4284 EPSG:28407",
                  g.lat, g.lon);
    std::istringstream in(shell(cmd));
    double n = 0, e = 0;
    in >> n >> e;
    return {n, e};
}

class PrintPdf : public testing::Test {
protected:
    void SetUp() override {
        georef::initGdal();
        dir = fs::temp_directory_path() /
              ("print-" + std::to_string(std::random_device{}()) + "-" +
               std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // the white scan with its red markers and its calibration, in the test's folder
    fs::path markedSheet(const std::vector<georef::Pixel>& more = {}) {
        const std::string name = "sheet";
        QImage scan(kWidth, kHeight, QImage::Format_RGB32);
        scan.fill(Qt::white);
        std::vector<georef::Pixel> all(std::begin(kMarkers), std::end(kMarkers));
        all.insert(all.end(), more.begin(), more.end());
        for (const georef::Pixel& m : all)
            for (int y = -7; y <= 7; ++y)
                for (int x = -7; x <= 7; ++x)
                    scan.setPixel(static_cast<int>(m.x) + x, static_cast<int>(m.y) + y,
                                  qRgb(255, 0, 0));
        EXPECT_TRUE(scan.save(QString::fromStdString(u8(dir / (name + ".png")))));
        const Document doc = dravolt::SheetCalibration(geodesy::sheetFromName("N-37-004"), kCorners,
                                                       name + ".png", kWidth, kHeight);
        calibration::writeFileAtomically(dir / (name + ".map"), doc.save());
        return dir / (name + ".map");
    }
    Outcome print(const std::vector<std::string>& args) {
        std::vector<std::string> all{"print"};
        all.insert(all.end(), args.begin(), args.end());
        return testsupport::run(DRAVOLT_CLI, all, dir, dir);
    }
    QImage page(const fs::path& pdf, int k, int dpi = 300) {
        const fs::path png = dir / ("page" + std::to_string(k));
        shell("pdftoppm -r " + std::to_string(dpi) + " -png -singlefile -f " + std::to_string(k) +
              " -l " + std::to_string(k) + " '" + u8(pdf) + "' '" + u8(png) + "'");
        return QImage(QString::fromStdString(u8(png) + ".png"));
    }
    std::string text(const fs::path& pdf, int k) {
        return shell("pdftotext -f " + std::to_string(k) + " -l " + std::to_string(k) + " '" +
                     u8(pdf) + "' -");
    }
    int pages(const fs::path& pdf) {
        std::smatch m;
        const std::string info = shell("pdfinfo '" + u8(pdf) + "'");
        return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : 0;
    }

    fs::path dir;
};

// The centres of the red blobs of a page, in its pixels, largest first.
std::vector<QPointF> redBlobs(const QImage& img) {
    std::vector<int> seen(static_cast<std::size_t>(img.width()) * img.height());
    std::vector<std::pair<int, QPointF>> blobs;
    auto red = [&](int x, int y) {
        const QColor c = img.pixelColor(x, y);
        return c.red() > 170 && c.green() < 110 && c.blue() < 110;
    };
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            if (seen[static_cast<std::size_t>(y) * img.width() + x] || !red(x, y))
                continue;
            std::vector<std::pair<int, int>> stack{{x, y}};
            seen[static_cast<std::size_t>(y) * img.width() + x] = 1;
            double sx = 0, sy = 0;
            int n = 0;
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                sx += px + 0.5, sy += py + 0.5, ++n;
                for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                    const int qx = px + dx, qy = py + dy;
                    if (qx < 0 || qy < 0 || qx >= img.width() || qy >= img.height())
                        continue;
                    auto& s = seen[static_cast<std::size_t>(qy) * img.width() + qx];
                    if (!s && red(qx, qy)) {
                        s = 1;
                        stack.push_back({qx, qy});
                    }
                }
            }
            blobs.push_back({n, QPointF(sx / n, sy / n)});
        }
    std::sort(blobs.begin(), blobs.end(), [](auto& a, auto& b) { return a.first > b.first; });
    std::vector<QPointF> out;
    for (const auto& b : blobs)
        out.push_back(b.second);
    return out;
}

TEST_F(PrintPdf, MarkersLieAsFarApartAsTheScaleSays) {
    const fs::path map = markedSheet();
    const georef::Model model =
        georef::Model::fromDocument(Document::load(calibration::readFile(map)));
    const double ground = geodMetres(model.toMapDatum(kMarkers[0]), model.toMapDatum(kMarkers[1]));
    ASSERT_GT(ground, 25000);
    const struct {
        const char* scale;
        const char* paper;
        bool landscape;
        double widthMm;
        const char* written;
    } rows[] = {{"200000", "A4", false, 210, "Масштаб 1:200 000"},
                {"150000", "A3", false, 297, "Масштаб 1:150 000"},
                {"250000", "A4", true, 297, "Масштаб 1:250 000"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.scale) + " " + r.paper + (r.landscape ? " landscape" : ""));
        const fs::path pdf = dir / "out.pdf";
        std::vector<std::string> args{"--scale", r.scale, "--paper", r.paper,
                                      "--grid",  u8(map), "-o",      u8(pdf)};
        if (r.landscape)
            args.push_back("--landscape");
        const Outcome o = print(args);
        ASSERT_EQ(o.status, 0) << o.err;
        ASSERT_EQ(pages(pdf), 1); // one page: no index
        // the map's picture stored as JPEG, not whole (nine times larger)
        EXPECT_NE(calibration::readFile(pdf).find("/DCTDecode"), std::string::npos);
        const QImage img = page(pdf, 1);
        ASSERT_FALSE(img.isNull());
        // the page is the paper, at 300 dpi
        EXPECT_NEAR(img.width() / 300.0 * 25.4, r.widthMm, 0.2);
        const std::vector<QPointF> blobs = redBlobs(img);
        ASSERT_GE(blobs.size(), 2u);
        const QPointF d = blobs[0] - blobs[1];
        const double paperMm = std::hypot(d.x(), d.y()) / 300 * 25.4;
        EXPECT_NEAR(paperMm * std::stod(r.scale) / 1000 / ground, 1, 0.005);
        // north up: the marker further south lies lower on the page, further east to the right
        const QPointF first = blobs[0].y() < blobs[1].y() ? blobs[0] : blobs[1];
        const QPointF second = blobs[0].y() < blobs[1].y() ? blobs[1] : blobs[0];
        EXPECT_LT(first.x(), second.x());
        const std::string words = text(pdf, 1);
        EXPECT_NE(words.find(r.written), std::string::npos);
        // the kilometre grid (every 5 km at these scales) labelled as PROJ puts the marker
        const auto [north, east] = zone7(model.toMapDatum(kMarkers[0]));
        for (const double metres : {north, east}) {
            const std::string km = std::to_string(static_cast<long>(metres / 5000) * 5);
            EXPECT_TRUE(std::regex_search(words, std::regex("\\b" + km + "\\b"))) << km << "\n"
                                                                                  << words;
        }
    }
}

TEST_F(PrintPdf, TwoByTwoPagesWithTheirIndexAndNeighbours) {
    // a third marker 16.5 km from the scan's west edge: in the kilometre (10 mm) that pages 1
    // and 2 share, which begins about 16 km east of it
    const fs::path map = markedSheet({{1650.5, 900.5}});
    const fs::path pdf = dir / "atlas.pdf";
    // 31 × 37 km at 1:100,000 on A4's 190 × 270 mm frame: two pages across, two down
    const Outcome o = print({"--scale", "100000", "--overlap", "10", u8(map), "-o", u8(pdf)});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("4 листа"), std::string::npos) << o.out;
    ASSERT_EQ(pages(pdf), 5);
    const std::string index = text(pdf, 1);
    EXPECT_NE(index.find("Склейка"), std::string::npos) << index;
    for (const char* n : {"1", "2", "3", "4"})
        EXPECT_NE(index.find(n), std::string::npos) << n;
    // the neighbours each page names: above, below, left, right (0: none)
    const struct {
        int above, below, left, right;
    } want[] = {{0, 3, 0, 2}, {0, 4, 1, 0}, {1, 0, 0, 4}, {2, 0, 3, 0}};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k + 1);
        const std::string t = text(pdf, k + 2);
        EXPECT_NE(t.find("Страница " + std::to_string(k + 1) + " из 4"), std::string::npos) << t;
        auto has = [&](const char* arrow, int n) {
            return std::regex_search(t,
                                     std::regex(std::string(arrow) + "\\s*" + std::to_string(n)));
        };
        const std::pair<const char*, int> sides[] = {
            {"▲", want[k].above}, {"▼", want[k].below}, {"◀", want[k].left}, {"▶", want[k].right}};
        for (const auto& [arrow, n] : sides) {
            EXPECT_EQ(t.find(arrow) != std::string::npos, n != 0) << arrow << "\n" << t;
            if (n) {
                EXPECT_TRUE(has(arrow, n)) << arrow << " " << n << "\n" << t;
            }
        }
    }
    // the north-west marker on page 1 alone, the south-east one on page 4 alone, the third on
    // pages 1 and 2 both, where their shared strip puts it: (190 − 10) mm apart across
    std::vector<QPointF> on[4];
    for (int k = 0; k < 4; ++k)
        on[k] = redBlobs(page(pdf, k + 2));
    ASSERT_EQ(on[0].size(), 2u);
    ASSERT_EQ(on[1].size(), 1u);
    EXPECT_EQ(on[2].size(), 0u);
    EXPECT_EQ(on[3].size(), 1u);
    const QPointF shared = on[0][0].x() > on[0][1].x() ? on[0][0] : on[0][1];
    EXPECT_NEAR(shared.x() - on[1][0].x(), 180 / 25.4 * 300, 1.5);
    EXPECT_NEAR(shared.y(), on[1][0].y(), 1.5);
}

// The share of a page's map frame that is not white paper.
double inked(const QImage& page) {
    const double mm = page.width() / 210.0; // A4 portrait
    long n = 0, ink = 0;
    for (int y = static_cast<int>(mapprint::kMarginMm * mm);
         y < page.height() - mapprint::kBottomMarginMm * mm; y += 2)
        for (int x = static_cast<int>(mapprint::kMarginMm * mm);
             x < page.width() - mapprint::kMarginMm * mm; x += 2) {
            const QColor c = page.pixelColor(x, y);
            ++n;
            ink += c.red() + c.green() + c.blue() < 3 * 235;
        }
    return n ? double(ink) / n : 0;
}

// Two adjoining sheets, their margins blue, each with a red marker: printed together they meet
// at their frames, no margin shows, and the markers lie as far apart as the ground says.
TEST_F(PrintPdf, AnAtlasOfAdjoiningSheetsMeetsAtTheFrames) {
    const int w = 1700, h = 1900, m = 100; // the frame 100 px inside the scan
    const std::array<dravolt::ImagePixel, 4> corners = {
        {{m, m}, {w - m, m}, {w - m, h - m}, {m, h - m}}};
    const georef::Pixel marker[] = {{1500.5, 900.5}, {300.5, 1000.5}};
    std::vector<std::string> maps;
    std::vector<georef::LatLon> places;
    const char* names[] = {"N-37-004", "N-37-005"};
    for (int k = 0; k < 2; ++k) {
        QImage scan(w, h, QImage::Format_RGB32);
        scan.fill(qRgb(0, 0, 255));
        QPainter(&scan).fillRect(m, m, w - 2 * m, h - 2 * m, Qt::white);
        for (int y = -7; y <= 7; ++y)
            for (int x = -7; x <= 7; ++x)
                scan.setPixel(static_cast<int>(marker[k].x) + x, static_cast<int>(marker[k].y) + y,
                              qRgb(255, 0, 0));
        const std::string name = std::string(names[k]) + ".png";
        ASSERT_TRUE(scan.save(QString::fromStdString(u8(dir / name))));
        const Document doc =
            dravolt::SheetCalibration(geodesy::sheetFromName(names[k]), corners, name, w, h);
        calibration::writeFileAtomically(dir / (std::string(names[k]) + ".map"), doc.save());
        maps.push_back(u8(dir / (std::string(names[k]) + ".map")));
        places.push_back(georef::Model::fromDocument(doc).toMapDatum(marker[k]));
    }
    const fs::path pdf = dir / "atlas.pdf";
    const Outcome o = print(
        {"--scale", "200000", "--paper", "A3", "--landscape", maps[0], maps[1], "-o", u8(pdf)});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(pages(pdf), 1);
    const QImage img = page(pdf, 1);
    const std::vector<QPointF> blobs = redBlobs(img);
    ASSERT_EQ(blobs.size(), 2u);
    const QPointF d = blobs[0] - blobs[1];
    EXPECT_NEAR(std::hypot(d.x(), d.y()) / 300 * 25.4 * 200 / geodMetres(places[0], places[1]), 1,
                0.005);
    long blue = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            blue += c.blue() > 150 && c.red() < 100 && c.green() < 100;
        }
    EXPECT_EQ(blue, 0) << "a sheet's margin shows";
}

// What cannot be printed is refused with the reason, and OUT is left as it was with nothing
// beside it: bad options, too many pages without --yes, an OUT that is an input, a scan that is
// gone, the file-size limit reached while writing.
TEST_F(PrintPdf, RefusalsLeaveTheOldFile) {
    const fs::path map = markedSheet();
    const fs::path out = dir / "out.pdf";
    std::ofstream(out) << "old";
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } rows[] = {
        {{"--scale", "999", u8(map), "-o", u8(out)}, 2, "--scale: нужно целое"},
        {{"--scale", "25000.5", u8(map), "-o", u8(out)}, 2, "--scale: нужно целое"},
        {{"--scale", "25000", "--paper", "A5", u8(map), "-o", u8(out)}, 2, "--paper: нужно"},
        {{"--scale", "25000", "--overlap", "60", u8(map), "-o", u8(out)}, 2, "--overlap: нужно"},
        {{u8(map), "-o", u8(out)}, 2, "--scale"},
        {{"--scale", "25000", u8(map)}, 2, "-o ВЫХОД.pdf"},
        {{"--scale", "25000", "--landscape=yes", u8(map), "-o", u8(out)}, 2, "значение не нужно"},
        // the whole scan, 33 × 39 km, at 1:10,000 on A4
        {{"--scale", "10000", u8(map), "-o", u8(out)},
         1,
         "займёт 304 листа A4: чтобы печатать их все, добавьте --yes"},
        {{"--scale", "100000", u8(map), "-o", u8(map)}, 1, "It is an input"},
        {{"--scale", "100000", u8(map), "-o", u8(dir / "sheet.png")}, 1, "It is an input"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.args[1]);
        const Outcome o = print(r.args);
        EXPECT_EQ(o.status, r.status);
        EXPECT_NE(o.err.find(r.says), std::string::npos) << o.err;
        EXPECT_TRUE(calibration::readFile(out) == "old");
    }
    // a scan that is gone
    fs::rename(dir / "sheet.png", dir / "moved.png");
    Outcome o = print({"--scale", "100000", u8(map), "-o", u8(out)});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("снимок не найден"), std::string::npos) << o.err;
    fs::rename(dir / "moved.png", dir / "sheet.png");
    // the file-size limit (8 KiB) reached: said in the system's words, the target named
    o = testsupport::run("/bin/bash",
                         {"-c", "ulimit -f 8; exec \"$0\" \"$@\"", DRAVOLT_CLI, "print", "--scale",
                          "100000", u8(map), "-o", u8(out)},
                         dir, dir);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Cannot create file \"" + u8(out) + "\". File too large"),
              std::string::npos)
        << o.err;
    EXPECT_TRUE(calibration::readFile(out) == "old");
    // nothing beside the target
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"out.pdf", "sheet.map", "sheet.png"}));
}

// Every real calibration with its real scan, and with a palette copy of the scan, printed at a
// scale that puts its width on about 30 cm: the pages the layout says, the index showing the
// map. A calibration the model refuses is refused with the model's reason, and nothing written.
TEST_F(PrintPdf, RealCalibrations) {
    for (const auto& e : fs::directory_iterator(fs::path(MCT_REAL_DIR) / "calibrated")) {
        if (e.path().extension() != ".map")
            continue;
        for (const bool palette : {false, true}) {
            SCOPED_TRACE(e.path().filename().string() + (palette ? " as a palette copy" : ""));
            Document doc = Document::load(calibration::readFile(e.path()));
            const georef::ImageSearch search = georef::findImage(e.path(), doc.line(2));
            ASSERT_FALSE(search.found.empty());
            fs::path scan = dir / search.found.filename();
            if (palette) {
                scan.replace_extension(".png");
                ASSERT_TRUE(testsupport::paletteCopy(search.found, scan));
                doc.replace(2, u8(scan.filename()));
            } else {
                fs::copy_file(search.found, scan, fs::copy_options::overwrite_existing);
            }
            const fs::path map = dir / e.path().filename();
            calibration::writeFileAtomically(map, doc.save());
            const fs::path pdf = dir / (e.path().stem().string() + ".pdf");
            std::optional<georef::Model> model;
            std::string refused;
            try {
                model.emplace(georef::Model::fromDocument(doc));
            } catch (const georef::ModelError& err) {
                refused = err.what();
            }
            if (!model) {
                const Outcome o = print({"--scale", "1000000", u8(map), "-o", u8(pdf)});
                EXPECT_EQ(o.status, 1);
                EXPECT_NE(o.err.find(refused), std::string::npos) << o.err;
                EXPECT_FALSE(fs::exists(pdf));
                continue;
            }
            const georef::Raster raster = georef::Raster::open(scan);
            const double w = raster.width(), h = raster.height();
            const georef::Projected west = model->toProjected({0, h / 2});
            const georef::Projected east = model->toProjected({w, h / 2});
            const georef::Projected mid = model->toProjected({w / 2, h / 2});
            const double metres = std::hypot(east.east - west.east, east.north - west.north) /
                                  mapprint::unitsPerGroundMetre(*model, mid).eastPerMm;
            // the largest round scale (1, 2 or 5 times a power of ten) that leaves 30 cm
            double scale = 1000;
            for (double decade = 1000; decade < 1e8; decade *= 10)
                for (const double f : {1.0, 2.0, 5.0})
                    if (f * decade <= metres / 0.3)
                        scale = f * decade;
            const std::string n = std::to_string(static_cast<long long>(scale));
            const Outcome o = print({"--scale", n, "--grid", u8(map), "-o", u8(pdf)});
            ASSERT_EQ(o.status, 0) << o.err;
            std::smatch m;
            ASSERT_TRUE(std::regex_search(o.out, m, std::regex(": (\\d+) лист\\S* A4"))) << o.out;
            const int made = std::stoi(m[1]);
            EXPECT_GE(made, 2) << "1:" << n;
            EXPECT_LE(made, 20) << "1:" << n;
            EXPECT_EQ(pages(pdf), made + 1);
            EXPECT_GT(inked(page(pdf, 1, 50)), 0.1);
            EXPECT_NE(text(pdf, 1).find("Склейка"), std::string::npos);
            fs::remove(pdf);
        }
    }
}

} // namespace
