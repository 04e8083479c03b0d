// dravolt-cli locate, as a program of its own: the calibration's pixel-to-place model through
// the raster library, which only this command loads. dravolt-cli runs it with its own
// arguments.

#include "codepage.h"
#include "fileio.h"
#include "longitude.h"
#include "model.h"
#include "platform.h"
#include "textforms.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using calibration::Document;

// The message names dravolt-cli because that is the program whose --help it points to. The status
// is 2, as for dravolt-cli's own usage errors.
int usage(const std::string& why) {
    std::cerr << "dravolt-cli: " << why << "\nTry 'dravolt-cli --help'\n";
    return 2;
}

// The whole text must be one finite number: "12x" leaves a rest, "1e400" is out of range, and
// "inf" is read but then refused. The decimal separator is a point in every locale.
std::optional<double> decimal(const std::string& text) {
    double v = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::string fixed(double v, int decimals) { return calibration::numberText(v, decimals); }

// dravolt-cli locate: the calibration's pixel-to-place model, to be checked from outside.
int locate(const std::vector<std::string>& args) {
    // The three flags are recognised only while rest is empty, that is, before FILE. What follows
    // FILE is taken as it comes, which lets a negative latitude or longitude through.
    bool mapDatum = false, inverse = false, residuals = false;
    std::vector<std::string> rest;
    for (std::size_t k = 1; k < args.size(); ++k) {
        const std::string& a = args[k];
        if (rest.empty() && a == "--map-datum")
            mapDatum = true;
        else if (rest.empty() && a == "--inverse")
            inverse = true;
        else if (rest.empty() && a == "--residuals")
            residuals = true;
        else if (rest.empty() && a == "--")
            continue;
        else if (rest.empty() && a.size() > 1 && a[0] == '-' && !decimal(a))
            return usage("unknown option '" + a + "'");
        else
            rest.push_back(a);
    }
    // Tested before the count, so that a forbidden mix of options is named as such and not as a
    // wrong number of arguments.
    if (residuals && (inverse || mapDatum))
        return usage("--residuals takes no other option");
    // Guarantees the elements of rest read below: one with --residuals, three otherwise.
    if (rest.size() != (residuals ? 1u : 3u))
        return usage(residuals ? "locate --residuals takes one FILE"
                               : "locate takes FILE and two numbers");
    // Their meaning depends on the direction: pixel X and Y by default, latitude and longitude
    // with --inverse.
    std::optional<double> a, b;
    if (!residuals) {
        a = decimal(rest[1]);
        b = decimal(rest[2]);
        if (!a || !b)
            return usage("'" + (a ? rest[2] : rest[1]) + "' is not a number");
    }
    const std::string& file = rest[0];
    try {
        const Document doc = Document::load(calibration::readFile(calibration::pathFromUtf8(file)));
        const georef::Model model = georef::Model::fromDocument(doc);
        if (residuals) {
            // Nothing to list counts as a failure, told on standard error with status 1.
            if (model.residuals().empty()) {
                std::cerr << file << ": residuals need three or more calibration points\n";
                return 1;
            }
            // The two lists are read with one index, so they must stay in the same order and of
            // the same length.
            for (std::size_t i = 0; i < model.points().size(); ++i) {
                const auto& p = model.points()[i];
                const auto& r = model.residuals()[i];
                std::cout << calibration::cp1251ToUtf8(p.name) << " " << fixed(p.pixel.x, 3) << " "
                          << fixed(p.pixel.y, 3) << " " << fixed(r.metres, 3) << " m "
                          << fixed(r.pixels, 3) << " px\n";
            }
        } else if (inverse) {
            // --map-datum tells on which datum the given place lies, and the model answers with a
            // pixel.
            const georef::LatLon g{*a, *b};
            const georef::Pixel p = mapDatum ? model.fromMapDatum(g) : model.fromWgs84(g);
            std::cout << fixed(p.x, 3) << " " << fixed(p.y, 3) << "\n";
        } else {
            // The other direction: the pixel is the input, and --map-datum chooses the datum of
            // the printed place, WGS 84 being the default.
            const georef::Pixel p{*a, *b};
            const georef::LatLon g = mapDatum ? model.toMapDatum(p) : model.toWgs84(p);
            // -180 to 180, also on a map across 180°
            std::cout << fixed(g.lat, 9) << " " << fixed(geodesy::wrappedLongitude(g.lon), 9)
                      << "\n";
        }
    } catch (const calibration::Error& e) {
        std::cerr << file << ": " << e.what() << "\n";
        return 1;
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

// The command word is still the first argument and is checked here; locate itself then starts
// reading at the second.
int main(int argc, char** argv) {
    cli::setUpOutput();
    const std::vector<std::string> args = cli::arguments(argc, argv);
    if (args.empty() || args[0] != "locate")
        return usage("dravolt-locate is run by dravolt-cli locate");
    return locate(args);
}
