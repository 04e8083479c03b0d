// OziExplorer's datum list and the general Molodensky formulas.

#include "WGS2SKLib.h"
#include "datums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace geodesy;

namespace {

// Data lines of one of GDAL's CSV files: fields before the "#" comment, trimmed.
std::vector<std::vector<std::string>> csvRows(const std::string& path) {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(path);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        line = line.substr(0, line.find('#'));
        if (n == 1 || line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        std::vector<std::string> fields;
        std::stringstream s(line);
        for (std::string f; std::getline(s, f, ',');) {
            const auto b = f.find_first_not_of(" \t\r"), e = f.find_last_not_of(" \t\r");
            fields.push_back(b == std::string::npos ? "" : f.substr(b, e - b + 1));
        }
        out.push_back(fields);
    }
    return out;
}

TEST(OziDatums, TheTableIsTheInstalledList) {
    const std::string dir = "/usr/share/gdal/";
    if (!std::ifstream(dir + "ozi_datum.csv") || !std::ifstream(dir + "ozi_ellips.csv"))
        GTEST_SKIP() << "GDAL's data files (gdal-data) are not installed: nothing to compare with";
    const auto datums = csvRows(dir + "ozi_datum.csv"),
               ellipsoids = csvRows(dir + "ozi_ellips.csv");
    ASSERT_EQ(oziDatums().size(), datums.size());
    for (std::size_t i = 0; i < datums.size(); ++i) {
        const OziDatum& d = oziDatums()[i];
        ASSERT_EQ(datums[i].size(), 6u);
        EXPECT_EQ(d.name, datums[i][0]);
        EXPECT_EQ(d.ellipsoid, std::stoi(datums[i][2])) << d.name;
        EXPECT_EQ(d.dx, std::stod(datums[i][3])) << d.name;
        EXPECT_EQ(d.dy, std::stod(datums[i][4])) << d.name;
        EXPECT_EQ(d.dz, std::stod(datums[i][5])) << d.name;
        EXPECT_TRUE(findOziEllipsoid(d.ellipsoid)) << d.name;
    }
    ASSERT_EQ(oziEllipsoids().size(), ellipsoids.size());
    for (const auto& row : ellipsoids) {
        const auto e = findOziEllipsoid(std::stoi(row[0]));
        ASSERT_TRUE(e) << row[1];
        EXPECT_EQ(e->name, row[1]);
        EXPECT_EQ(e->a, std::stold(row[2])) << row[1];
        EXPECT_EQ(e->invf, std::stold(row[3])) << row[1];
    }
}

TEST(OziDatums, FoundByTrimmedNameInItsOwnCase) {
    EXPECT_EQ(findOziDatum("European 1950")->dx, -87);
    EXPECT_EQ(findOziDatum("  NAD27 Central \t")->dz, 194);
    EXPECT_FALSE(findOziDatum("european 1950"));
    EXPECT_FALSE(findOziDatum("European 195"));
    EXPECT_FALSE(findOziDatum(""));
}

// The general formulas with Krassovsky's ellipsoid and Pulkovo's shift are the closed formulas
// of Pulkovo 1942, whose constants were worked out by hand from the same ellipsoids.
TEST(Molodensky, IsPulkovosFormulaForPulkovo) {
    const OziDatum pulkovo = *findOziDatum("Pulkovo 1942 (2)");
    const OziEllipsoid krassovsky = *findOziEllipsoid(pulkovo.ellipsoid);
    const MolodenskyParameters p =
        molodenskyToWgs84(krassovsky.a, krassovsky.invf, pulkovo.dx, pulkovo.dy, pulkovo.dz);
    for (long double lat = -85; lat <= 85; lat += 5)
        for (long double lon = -180; lon <= 180; lon += 15) {
            const LatLon general = molodensky(p, lat, lon, 0), closed = WGSLatLon(lat, lon, 0);
            // far below the last written digit: 1e-6 minutes is 1.7e-8 degrees
            EXPECT_NEAR(static_cast<double>(general.lat), static_cast<double>(closed.lat), 1e-12);
            EXPECT_NEAR(static_cast<double>(general.lon), static_cast<double>(closed.lon), 1e-12);
        }
}

// Every datum of the list against PROJ's Molodensky (cct), on a world grid away from the poles.
// Both are the standard Molodensky formulas, ours in the form the Pulkovo 1942 formulas take
// (the mean of both ellipsoids), PROJ's from the datum's own ellipsoid: the forms part at the
// second order of the shift and of the ellipsoids' difference, by up to 3e-6 degrees (0.3 m)
// for the datums shifted by 700 m, far below what a three-parameter shift is good for
// (metres). Pulkovo 1942 agrees to 1e-7 degrees (the closed formulas' own test).
TEST(Molodensky, AgreesWithAnIndependentLibraryForEveryDatum) {
#ifdef _WIN32
    GTEST_SKIP() << "PROJ's cct is checked against on Linux";
#else
    std::vector<std::pair<double, double>> points;
    std::ostringstream input;
    for (double lat = -75; lat <= 75; lat += 25)
        for (double lon = -170; lon <= 180; lon += 35) {
            points.emplace_back(lat, lon);
            input << lon << ' ' << lat << " 0 0\n";
        }
    const std::string inFile = testing::TempDir() + "datums_in.txt";
    std::ofstream(inFile) << input.str();
    constexpr long double kWgs84A = 6378137.0L, kWgs84F = 1.0L / 298.257223563L;
    for (const OziDatum& d : oziDatums()) {
        const OziEllipsoid e = *findOziEllipsoid(d.ellipsoid);
        char params[512];
        std::snprintf(
            params, sizeof params,
            "+proj=molodensky +a=%.10Lf +rf=%.12Lf +da=%.10Lf +df=%.20Lg +dx=%g +dy=%g +dz=%g", e.a,
            e.invf, kWgs84A - e.a, kWgs84F - 1.0L / e.invf, d.dx, d.dy, d.dz);
        FILE* p = popen(("cct -d 12 " + std::string(params) + " '" + inFile + "'").c_str(), "r");
        ASSERT_NE(p, nullptr) << "cct (proj-bin) is needed";
        const MolodenskyParameters ours = molodenskyToWgs84(e.a, e.invf, d.dx, d.dy, d.dz);
        constexpr double tolerance = 3e-6;
        std::size_t k = 0;
        double lon, lat, h, t;
        while (std::fscanf(p, "%lf %lf %lf %lf", &lon, &lat, &h, &t) == 4 && k < points.size()) {
            const auto [plat, plon] = points[k++];
            const LatLon wgs = molodensky(ours, plat, plon, 0);
            EXPECT_NEAR(static_cast<double>(wgs.lat), lat, tolerance)
                << d.name << " " << plat << "," << plon;
            EXPECT_NEAR(static_cast<double>(wgs.lon), lon, tolerance)
                << d.name << " " << plat << "," << plon;
        }
        EXPECT_EQ(pclose(p), 0) << d.name << ": " << params;
        EXPECT_EQ(k, points.size()) << d.name;
    }
#endif
}

// GOST R 51794-2008 against PROJ's pipeline of EPSG:5044, over Russia.
TEST(Gost2008, AgreesWithTheEpsgPipelineOfAnIndependentLibrary) {
#ifdef _WIN32
    GTEST_SKIP() << "PROJ's cct is checked against on Linux";
#else
    std::vector<std::pair<double, double>> points;
    std::ostringstream input;
    for (double lat = 42; lat <= 78; lat += 4)
        for (double lon = 20; lon <= 180; lon += 10) {
            points.emplace_back(lat, lon);
            input << lon << ' ' << lat << " 0 0\n";
        }
    const std::string inFile = testing::TempDir() + "gost_in.txt";
    std::ofstream(inFile) << input.str();
    const std::string pipeline =
        "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=push +v_3 "
        "+step +proj=cart +ellps=krass +step +proj=helmert +x=23.57 +y=-140.95 +z=-79.8 +rx=0 "
        "+ry=-0.35 +rz=-0.79 +s=-0.22 +convention=coordinate_frame +step +inv +proj=cart "
        "+ellps=WGS84 +step +proj=pop +v_3 +step +proj=unitconvert +xy_in=rad +xy_out=deg";
    FILE* p = popen(("cct -d 12 " + pipeline + " '" + inFile + "'").c_str(), "r");
    ASSERT_NE(p, nullptr) << "cct (proj-bin) is needed";
    std::size_t k = 0;
    double lon, lat, h, t;
    while (std::fscanf(p, "%lf %lf %lf %lf", &lon, &lat, &h, &t) == 4 && k < points.size()) {
        const auto [plat, plon] = points[k++];
        const LatLon wgs = pulkovoToWgs84Gost2008(plat, plon);
        EXPECT_NEAR(static_cast<double>(wgs.lat), lat, 1e-9) << plat << "," << plon;
        EXPECT_NEAR(static_cast<double>(wgs.lon), lon, 1e-9) << plat << "," << plon;
    }
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(k, points.size());
#endif
}

} // namespace
