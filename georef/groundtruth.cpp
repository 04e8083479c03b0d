#include "groundtruth.h"

#include "fields.h"
#include "quietgdal.h"

#include <cpl_minixml.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <regex>
#include <utility>

namespace georef {

std::size_t GroundTruth::size() const {
    std::size_t n = waypoints.size();
    for (const auto& t : tracks)
        n += t.size();
    return n;
}

namespace {

// A decimal number within ±limit; a decimal comma is taken for a point.
std::optional<double> coordinate(std::string_view text, double limit) {
    std::string s(calibration::trim(text));
    if (!s.empty() && s.front() == '+')
        s.erase(0, 1);
    for (char& c : s)
        if (c == ',')
            c = '.';
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) ||
        std::abs(v) > limit)
        return std::nullopt;
    return v;
}

// ---- GPX ----

using Node = const CPLXMLNode;

// The element's name without a namespace prefix.
std::string_view localName(Node* n) {
    std::string_view name = n->pszValue ? n->pszValue : "";
    if (const auto colon = name.find(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
    return name;
}

std::string textOf(Node* element) {
    std::string text;
    for (Node* c = element->psChild; c; c = c->psNext)
        if (c->eType == CXT_Text && c->pszValue)
            text += c->pszValue;
    return text;
}

std::optional<std::string> attribute(Node* element, std::string_view name) {
    for (Node* c = element->psChild; c; c = c->psNext)
        if (c->eType == CXT_Attribute && localName(c) == name)
            return c->psChild ? textOf(c) : std::string();
    return std::nullopt;
}

GroundPoint pointOf(Node* element) {
    const auto lat = coordinate(attribute(element, "lat").value_or(""), 90);
    const auto lon = coordinate(attribute(element, "lon").value_or(""), 180);
    if (!lat || !lon)
        throw GpxError("у точки <" + std::string(localName(element)) +
                       "> нет верных lat и lon (lat=\"" + attribute(element, "lat").value_or("") +
                       "\", lon=\"" + attribute(element, "lon").value_or("") + "\")");
    GroundPoint p{std::string(), *lat, *lon};
    // the point's own name, not that of a link or extension inside it
    for (Node* c = element->psChild; c; c = c->psNext)
        if (c->eType == CXT_Element && localName(c) == "name") {
            p.name = std::string(calibration::trim(textOf(c)));
            break;
        }
    return p;
}

} // namespace

GroundTruth readGpx(std::string_view bytes) {
    // the parser reads up to the first zero byte: what follows it would be lost unsaid
    if (bytes.find('\0') != std::string_view::npos)
        throw GpxError("это не GPX: в файле есть нулевые байты");
    std::unique_ptr<CPLXMLNode, void (*)(CPLXMLNode*)> tree(nullptr, CPLDestroyXMLNode);
    {
        QuietGdal quiet;
        tree.reset(CPLParseXMLString(std::string(bytes).c_str()));
        if (!tree)
            throw GpxError("файл не читается как XML: " +
                           QuietGdal::reason("в нём нет ни одного элемента"));
    }
    Node* root = tree.get();
    while (root && (root->eType != CXT_Element || localName(root).substr(0, 1) == "?"))
        root = root->psNext;
    if (!root)
        throw GpxError("это не GPX: в файле нет элемента <gpx>");
    if (localName(root) != "gpx")
        throw GpxError("это не GPX: файл начинается с <" + std::string(localName(root)) + ">");

    GroundTruth truth;
    std::vector<GroundPoint> segment;
    // walked without recursion: the depth of a file's elements is the file's to choose
    struct Step {
        Node* next;      // the next sibling to visit
        bool segmentEnd; // a track segment or a route ends with these siblings
    };
    std::vector<Step> stack{{root->psChild, false}};
    while (!stack.empty()) {
        Node* n = stack.back().next;
        if (!n) {
            if (stack.back().segmentEnd && !segment.empty())
                truth.tracks.push_back(std::exchange(segment, {}));
            stack.pop_back();
            continue;
        }
        stack.back().next = n->psNext;
        if (n->eType != CXT_Element)
            continue;
        const std::string_view name = localName(n);
        if (name == "wpt")
            truth.waypoints.push_back(pointOf(n));
        else if (name == "trkpt" || name == "rtept")
            segment.push_back(pointOf(n));
        else
            stack.push_back({n->psChild, name == "trkseg" || name == "rte"});
    }
    if (!segment.empty())
        truth.tracks.push_back(std::move(segment));
    if (truth.size() == 0)
        throw GpxError("в файле нет ни путевых точек, ни точек трека");
    return truth;
}

// ---- typed coordinates ----

std::optional<GroundPoint> parseCoordinates(std::string_view input) {
    // nobody types coordinates longer than this; the patterns need not see more
    if (input.size() > 200)
        return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const std::string_view rest = input.substr(i);
        auto starts = [&](std::string_view s) { return rest.substr(0, s.size()) == s; };
        if (starts("\u2032")) { // prime
            text += '\'';
            i += 2;
        } else if (starts("\u2033") || starts("''")) { // double prime, two primes
            text += '"';
            i += starts("''") ? 1 : 2;
        } else if (starts("\u00B0")) { // degree sign
            text += 'D';
            i += 1;
        } else {
            const char c = input[i];
            text += c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
        }
    }
    text = std::string(calibration::trim(text));

    auto pair = [](const std::string& lat, const std::string& lon, bool south,
                   bool west) -> std::optional<GroundPoint> {
        const auto a = coordinate(lat, 90);
        const auto b = coordinate(lon, 180);
        if (!a || !b)
            return std::nullopt;
        return GroundPoint{std::string(), south ? -*a : *a, west ? -*b : *b};
    };
    std::smatch m;
    // decimal degrees, with or without a comma between them
    static const std::regex decimal(R"(^([-+]?\d+(?:\.\d+)?)\s*[,;\s]\s*([-+]?\d+(?:\.\d+)?)$)");
    // decimal commas, the numbers apart by spaces or a semicolon: 55,7512 37,6184
    static const std::regex commas(R"(^([-+]?\d+(?:,\d+)?)\s*(?:;|\s)\s*([-+]?\d+(?:,\d+)?)$)");
    // decimal degrees with hemisphere letters before or after: N55.75 E37.62, 55.75N 37.62E
    static const std::regex lettered(
        R"(^([NS])?\s*(\d+(?:[.,]\d+)?)\s*([NS])?\s*[,;\s]?\s*([EW])?\s*(\d+(?:[.,]\d+)?)\s*([EW])?$)");
    if (std::regex_match(text, m, decimal) || std::regex_match(text, m, commas))
        return pair(m[1], m[2], false, false);
    if (std::regex_match(text, m, lettered)) {
        const std::string ns = m.str(1) + m.str(3), ew = m.str(4) + m.str(6);
        if (ns.size() == 1 && ew.size() == 1)
            return pair(m[2], m[5], ns == "S", ew == "W");
    }
    // degrees (the degree sign read as D), minutes, seconds and a hemisphere letter, twice
    static const std::regex dms(
        R"(^(\d+(?:\.\d+)?)\s*[D\s]\s*(?:(\d+(?:\.\d+)?)\s*['\s]\s*)?(?:(\d+(?:\.\d+)?)\s*"?)?\s*([NS]))"
        R"([\s,;]*)"
        R"((\d+(?:\.\d+)?)\s*[D\s]\s*(?:(\d+(?:\.\d+)?)\s*['\s]\s*)?(?:(\d+(?:\.\d+)?)\s*"?)?\s*([EW])$)");
    if (!std::regex_match(text, m, dms))
        return std::nullopt;
    auto part = [&m](int d, int mi, int s, int h, double limit) -> std::optional<double> {
        const auto deg = coordinate(m.str(d), 1e6);
        const auto min = m[mi].matched ? coordinate(m.str(mi), 1e6) : 0.0;
        const auto sec = m[s].matched ? coordinate(m.str(s), 1e6) : 0.0;
        if (!deg || !min || !sec || *min >= 60 || *sec >= 60)
            return std::nullopt;
        const double v = *deg + *min / 60 + *sec / 3600;
        if (v > limit)
            return std::nullopt;
        return m.str(h) == "S" || m.str(h) == "W" ? -v : v;
    };
    const auto lat = part(1, 2, 3, 4, 90), lon = part(5, 6, 7, 8, 180);
    if (!lat || !lon)
        return std::nullopt;
    return GroundPoint{std::string(), *lat, *lon};
}

} // namespace georef
