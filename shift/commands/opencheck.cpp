/*
 * Decides which commands an opened calibration allows, what to tell the user about the others, and
 * which datum converter a conversion gets. documentFacts condenses the text into a few facts, and
 * the decisions work from those, the link's state and the corner variant without reading the
 * document again. commandStates yields the switches, while the functions ending in Unavailable
 * yield a reason, empty when nothing stands in the way. commandReasons joins the two, so a
 * condition changed in a switch must change in its reason too.
 */
#include "codepage.h"
#include "commands.h"
#include "fields.h"
#include "layout.h"
#include "walker.h"

namespace dravolt {

using namespace calibration;
using namespace calibration::layout;

// Only the start of the header is compared, so the version after it does not matter: "OziExplorer
// Map Data File Version 2.2" passes.
bool isOziFile(const Document& doc) { return beginsWith(doc.line(kHeaderLine), "OziExplorer"); }

// One used Point line with a grid easting is enough to make the whole calibration count as
// gridded. Point lines with a blank pixel field are not visited, and the false in the walk leaves
// out the corner block.
bool hasGridPoints(const Document& doc) {
    bool grid = false;
    visitCoordinateLines(doc, {kFirstPointLine, false},
                         [&](std::size_t, std::string_view l, LineKind) {
                             grid = grid || !isBlank(field(l, pointfield::gridEasting));
                         });
    return grid;
}

bool hasFourCorners(const Document& doc) {
    return KeywordField(doc, "MMPNUM", cornerfield::count) == "4";
}

std::string datumName(const Document& doc) {
    return std::string(field(doc.line(kDatumLine), datumfield::name));
}

// The datum is read whatever the header says, but grid points and corners are looked up only once
// the header has matched.
DocumentFacts documentFacts(const Document& doc) {
    DocumentFacts f;
    f.isOziFile = isOziFile(doc);
    if (f.isOziFile) {
        f.hasGridPoints = hasGridPoints(doc);
        f.fourCorners = hasFourCorners(doc);
    }
    f.datum = datumName(doc);
    return f;
}

namespace {

// False for WGS 84 as well, since there is nothing to convert; callers that accept such a map must
// test for it themselves. Otherwise either source will do: a link that knows the datum, or a
// formula for it.
bool convertible(const DocumentFacts& doc, const LinkFacts& link) {
    return doc.datum != kWGS84Name && (link.datumKnown || formulaConverter(doc.datum).has_value());
}

} // namespace

CommandStates commandStates(const DocumentFacts& doc, const LinkFacts& link,
                            CornerVariant variant) {
    // Grid points block commands only in the AfterOpen variant; with any other variant the same
    // document passes this test.
    const bool grid = doc.hasGridPoints && variant == CornerVariant::AfterOpen;
    CommandStates s;
    s.save = doc.isOziFile;
    s.shift = doc.isOziFile && !grid;
    s.wgs84 = doc.isOziFile && convertible(doc, link) && !grid;
    s.waypoints = doc.isOziFile && link.datumKnown && !grid;
    s.calc = s.waypoints;
    s.corners = doc.isOziFile && doc.fourCorners && variant == CornerVariant::AfterOpen;
    // WGS 84 is named separately because convertible refuses it: a WGS 84 map without grid points
    // has wgs84 off but points on.
    s.points = doc.isOziFile && !grid && (doc.datum == kWGS84Name || convertible(doc, link));
    // Export looks at neither the link nor the grid points; a converter found from the datum's
    // name alone is enough.
    s.exportMap =
        doc.isOziFile && exportConverter(doc.datum, ConversionMethod::Usual).convert.has_value();
    return s;
}

// Returns an empty string exactly when commandStates would set wgs84. The first obstacle found is
// the one reported, and the WGS 84 test must precede convertible, which would otherwise have such
// a map reported as an unlisted datum.
std::string wgs84Unavailable(const DocumentFacts& doc, const LinkFacts& link,
                             CornerVariant variant) {
    if (!doc.isOziFile)
        return "нет открытой привязки";
    if (doc.hasGridPoints && variant == CornerVariant::AfterOpen)
        return "точки привязки заданы в километровой сетке";
    if (doc.datum == kWGS84Name)
        return "датум карты уже WGS 84";
    if (!convertible(doc, link))
        return "датума «" + cp1251ToUtf8(doc.datum) +
               "» нет в списке датумов OziExplorer: пересчитать его может только запущенный "
               "OziExplorer";
    return {};
}

std::string shiftUnavailable(const DocumentFacts& doc, CornerVariant variant) {
    if (!doc.isOziFile)
        return "нет открытой привязки";
    if (doc.hasGridPoints && variant == CornerVariant::AfterOpen)
        return "точки привязки заданы в километровой сетке";
    return {};
}

// The general obstacles come first, so the standard's own limit is mentioned only for a map that
// could otherwise be converted.
std::string gost2008Unavailable(const DocumentFacts& doc, const LinkFacts& link,
                                CornerVariant variant) {
    std::string why = wgs84Unavailable(doc, link, variant);
    if (why.empty() && !gost2008Converts(doc.datum))
        why = "ГОСТ Р 51794-2008 пересчитывает только Pulkovo 1942, а датум карты «" +
              cp1251ToUtf8(doc.datum) + "»";
    return why;
}

CommandReasons commandReasons(const DocumentFacts& doc, const LinkFacts& link,
                              CornerVariant variant, bool libraryLoaded, bool libraryLoadable) {
    const CommandStates s = commandStates(doc, link, variant);
    CommandReasons r;
    // The reason is an ordinary argument, so it is built even when the command is on and then
    // dropped.
    auto unless = [](bool on, std::string why) { return on ? std::string() : std::move(why); };
    const std::string degreesOnly = shiftUnavailable(doc, variant);
    // Runs from the document's own obstacle to the state of the link, and the first match wins.
    // With the link found, calc and waypoints can then be off only because the datum is unknown to
    // it.
    const std::string needsOzi = !degreesOnly.empty() ? degreesOnly
                                 : link.oziFound ? "OziExplorer не знает датум карты"
                                 : libraryLoaded ? "OziExplorer не запущен"
                                 : libraryLoadable
                                     ? "нужна OziAPI.dll, библиотека OziExplorer для Windows"
                                     : "библиотека OziExplorer (OziAPI.dll) 32-разрядная: с "
                                       "OziExplorer работает 32-разрядная сборка Dravolt (win32)";
    r.save = unless(s.save, "нет открытой привязки");
    r.exportMap =
        unless(s.exportMap, !doc.isOziFile
                                ? std::string("нет открытой привязки")
                                : exportConverter(doc.datum, ConversionMethod::Usual).unavailable);
    // Needs no switch beside it: the text is empty under the same conditions that set s.shift.
    r.shift = degreesOnly;
    r.corners = unless(s.corners, cornersUnavailable(doc, variant));
    r.calc = unless(s.calc, needsOzi);
    r.waypoints = unless(s.waypoints, needsOzi);
    const std::string noWgs84 = wgs84Unavailable(doc, link, variant);
    // The "already WGS 84" text cannot appear here: with that datum points is off only for a
    // missing calibration or grid points, and wgs84Unavailable reports both of those earlier.
    r.points = unless(s.points, noWgs84.empty() ? degreesOnly : noWgs84);
    r.wgs84 = unless(s.wgs84, noWgs84);
    r.gost2008 = gost2008Unavailable(doc, link, variant);
    return r;
}

// A non-empty unavailable comes back without a converter. Gost2008 uses its formula even when the
// link knows the datum; the usual method prefers the link.
ConverterChoice chooseConverter(const DocumentFacts& doc, const LinkFacts& link,
                                CornerVariant variant, ConversionMethod method,
                                const DatumConverter& throughOzi) {
    ConverterChoice c;
    c.unavailable = wgs84Unavailable(doc, link, variant);
    if (!c.unavailable.empty())
        return c;
    if (method == ConversionMethod::Gost2008) {
        c.unavailable = gost2008Unavailable(doc, link, variant);
        if (c.unavailable.empty()) {
            c.convert = DatumConverter(pulkovoToWgs84Gost2008);
            c.concurrent = true;
        }
        return c;
    }
    // OziExplorer converts the datums it knows; the others go by the formulas of the list
    if (link.datumKnown && throughOzi) {
        // concurrent is not raised on this path, unlike for the formulas, so callers can tell that
        // this converter must not be run from several threads.
        c.convert = throughOzi;
    } else {
        c.convert = formulaConverter(doc.datum);
        c.concurrent = c.convert.has_value();
    }
    return c;
}

// Works from the datum's name alone, so the result does not depend on a running OziExplorer. For
// WGS 84 the converter leaves the coordinates as they are and reports success, and towgs84 is not
// filled in.
ConverterChoice exportConverter(const std::string& datum, ConversionMethod method) {
    ConverterChoice c;
    c.concurrent = true;
    if (datum == kWGS84Name)
        c.convert = DatumConverter([](double&, double&) { return true; });
    else if (method == ConversionMethod::Gost2008 && !gost2008Converts(datum))
        c.unavailable = "ГОСТ Р 51794-2008 пересчитывает только Pulkovo 1942, а датум карты «" +
                        cp1251ToUtf8(datum) + "»";
    else if (method == ConversionMethod::Gost2008) {
        c.convert = DatumConverter(pulkovoToWgs84Gost2008);
        c.towgs84 = geodesy::kGost2008;
    } else {
        geodesy::Helmert shift{};
        // The assignment is also the test: shift is copied to towgs84 only when a formula was
        // found.
        if ((c.convert = formulaConverter(datum, &shift)))
            c.towgs84 = shift;
        else
            c.unavailable = "датума «" + cp1251ToUtf8(datum) + "» нет в списке датумов OziExplorer";
    }
    c.concurrent = c.convert.has_value();
    return c;
}

// A finished recalibration is reported ahead of the corner count, so the user is not sent to mend
// a corner block that would not bring the command back.
std::string cornersUnavailable(const DocumentFacts& doc, CornerVariant variant) {
    if (!doc.isOziFile)
        return "нет открытой привязки";
    if (variant == CornerVariant::AfterRecalibration)
        return "привязка уже перестроена по углам";
    if (!doc.fourCorners)
        return "в блоке углов (MMPNUM) не четыре угла";
    return {};
}

} // namespace dravolt
