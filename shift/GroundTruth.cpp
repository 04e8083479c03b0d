/*
 * Obtains known ground positions in decimal degrees, from the bytes of a GPX file or from a typed
 * pair of coordinates. The GPX reader walks the XML once, puts wpt points in one list and gathers
 * trkpt and rtept points into a segment that becomes a track at its closing tag; input it cannot
 * use ends in a GpxError. Typed text is tried against one notation after another, and text that
 * fits none gives no value.
 */
#include "GroundTruth.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cmath>
#include <utility>

namespace dravolt {

std::size_t GroundTruth::size() const {
    std::size_t n = waypoints.size();
    for (const auto& t : tracks)
        n += t.size();
    return n;
}

namespace {

std::optional<double> coordinate(const QString& text, double limit) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || std::abs(v) > limit)
        return std::nullopt;
    return v;
}

} // namespace

GroundTruth readGpx(const QByteArray& bytes) {
    QXmlStreamReader xml(bytes);
    GroundTruth truth;
    std::vector<GroundPoint> segment;
    bool gpx = false;
    auto where = [&xml] {
        return QStringLiteral(" (строка %1, столбец %2)")
            .arg(xml.lineNumber())
            .arg(xml.columnNumber());
    };
    while (!xml.atEnd()) {
        xml.readNext();
        auto is = [&xml](const char* name) { return xml.name() == QLatin1String(name); };
        if (xml.isStartElement()) {
            // The root element must be gpx. name() leaves out a namespace prefix, so prefixed tags
            // match as well.
            if (!gpx) {
                if (!is("gpx"))
                    throw GpxError(QStringLiteral("это не GPX: файл начинается с <%1>")
                                       .arg(xml.name().toString())
                                       .toStdString());
                gpx = true;
                continue;
            }
            const bool wpt = is("wpt");
            if (wpt || is("trkpt") || is("rtept")) {
                const auto attrs = xml.attributes();
                const auto lat = coordinate(attrs.value(QLatin1String("lat")).toString(), 90);
                const auto lon = coordinate(attrs.value(QLatin1String("lon")).toString(), 180);
                if (!lat || !lon)
                    throw GpxError(
                        (QStringLiteral("у точки нет верных lat и lon") + where()).toStdString());
                GroundPoint p{QString(), *lat, *lon};
                // the point's own name, not that of a link or extension inside it
                int depth = 0;
                // Reads on to the end tag of the point itself. With an ele child, depth goes 0, 1,
                // 0, and the next end tag finds 0 and leaves the loop.
                while (!xml.atEnd()) {
                    xml.readNext();
                    if (xml.isStartElement()) {
                        if (depth == 0 && xml.name() == QLatin1String("name")) {
                            p.name =
                                xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                            // readElementText has already consumed the closing name tag, so depth
                            // must not be raised for it.
                            continue;
                        }
                        ++depth;
                    } else if (xml.isEndElement()) {
                        if (depth-- == 0)
                            break;
                    }
                }
                if (wpt)
                    truth.waypoints.push_back(p);
                else
                    segment.push_back(p);
            }
        } else if (xml.isEndElement()) {
            // A track of two trkseg elements gives two entries in tracks, and an empty segment
            // gives none. exchange leaves segment empty for the next one.
            if ((is("trkseg") || is("rte")) && !segment.empty())
                truth.tracks.push_back(std::exchange(segment, {}));
        }
    }
    // Broken XML also ends the loop, so this comes first; points read up to the break are not
    // returned.
    if (xml.hasError())
        throw GpxError((xml.errorString() + where()).toStdString());
    if (!gpx)
        throw GpxError("это не GPX: в файле нет элемента <gpx>");
    if (!segment.empty())
        truth.tracks.push_back(std::move(segment));
    if (truth.size() == 0)
        throw GpxError("в файле нет ни путевых точек, ни точек трека");
    return truth;
}

std::optional<GroundPoint> parseCoordinates(const QString& input) {
    QString text = input.trimmed().toUpper();
    // Typographic primes become plain quote marks first, so that two single primes in a row are
    // then joined into one double quote as well.
    text.replace(QChar(0x2032), QChar('\'')).replace(QChar(0x2033), QChar('"'));
    text.replace(QStringLiteral("''"), QStringLiteral("\""));
    // decimal degrees, with or without a comma between them
    static const QRegularExpression decimal(
        QStringLiteral("^([-+]?\\d+(?:\\.\\d+)?)\\s*[,;\\s]\\s*([-+]?\\d+(?:\\.\\d+)?)$"));
    // decimal commas, the numbers apart by spaces or a semicolon: 55,7512 37,6184
    static const QRegularExpression commas(
        QStringLiteral("^([-+]?\\d+(?:,\\d+)?)\\s*(?:;|\\s)\\s*([-+]?\\d+(?:,\\d+)?)$"));
    // decimal degrees with hemisphere letters before or after: N55.75 E37.62, 55.75N 37.62E
    static const QRegularExpression lettered(
        QStringLiteral("^([NS])?\\s*(\\d+(?:[.,]\\d+)?)\\s*([NS])?\\s*[,;\\s]?\\s*([EW])?\\s*(\\d+("
                       "?:[.,]\\d+)?)\\s*([EW])?$"));
    auto pair = [](QString lat, QString lon, bool south, bool west) -> std::optional<GroundPoint> {
        const auto a = coordinate(lat.replace(QChar(','), QChar('.')), 90);
        const auto b = coordinate(lon.replace(QChar(','), QChar('.')), 180);
        if (!a || !b)
            return std::nullopt;
        return GroundPoint{QString(), south ? -*a : *a, west ? -*b : *b};
    };
    // Tried before the comma form, so 55,37 is read as 55 and 37. In 55,7512 37,6184 the rest
    // after the first comma is not a single number, so this fails and the next form gives 55.7512
    // and 37.6184. A form that matches with a value out of range ends the search.
    if (const auto m = decimal.match(text); m.hasMatch())
        return pair(m.captured(1), m.captured(2), false, false);
    if (const auto m = commas.match(text); m.hasMatch())
        return pair(m.captured(1), m.captured(2), false, false);
    if (const auto m = lettered.match(text); m.hasMatch()) {
        const QString ns = m.captured(1) + m.captured(3), ew = m.captured(4) + m.captured(6);
        // Needs one letter per axis, before or after its number; 55.75N 37.62 has none for the
        // longitude and falls through.
        if (ns.size() == 1 && ew.size() == 1)
            return pair(m.captured(2), m.captured(5), ns == QLatin1String("S"),
                        ew == QLatin1String("W"));
    }
    // degrees, minutes, seconds and a hemisphere letter, twice
    static const QRegularExpression dms(
        QStringLiteral("^(\\d+(?:\\.\\d+)?)\\s*[°\\s]\\s*(?:(\\d+(?:\\.\\d+)?)\\s*['\\s]\\s*)?(?:("
                       "\\d+(?:\\.\\d+)?)\\s*\"?)?\\s*([NSns])"
                       "[\\s,;]*"
                       "(\\d+(?:\\.\\d+)?)\\s*[°\\s]\\s*(?:(\\d+(?:\\.\\d+)?)\\s*['\\s]\\s*)?(?:("
                       "\\d+(?:\\.\\d+)?)\\s*\"?)?\\s*([EWew])$"));
    const auto m = dms.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    auto part = [&](int d, int mi, int s, int h, double limit) -> std::optional<double> {
        const double deg = m.captured(d).toDouble();
        const double min = m.captured(mi).isEmpty() ? 0 : m.captured(mi).toDouble();
        const double sec = m.captured(s).isEmpty() ? 0 : m.captured(s).toDouble();
        if (min >= 60 || sec >= 60)
            return std::nullopt;
        // 37°37'12" gives 37 + 0.61667 + 0.00333 = 37.62. The limit is checked on the sum, so a
        // latitude of 90°00'01" is refused.
        double v = deg + min / 60 + sec / 3600;
        if (v > limit)
            return std::nullopt;
        // The sign goes on the finished sum, so 0°30'S becomes -0.5; put on the degrees alone, it
        // would be lost at zero.
        const QChar letter = m.captured(h).at(0);
        return letter == QChar('S') || letter == QChar('W') ? -v : v;
    };
    const auto lat = part(1, 2, 3, 4, 90), lon = part(5, 6, 7, 8, 180);
    if (!lat || !lon)
        return std::nullopt;
    return GroundPoint{QString(), *lat, *lon};
}

} // namespace dravolt
