#include "groundtruth.h"

#include "fields.h"
#include "quietgdal.h"

#include <cpl_minixml.h>

#include <charconv>
#include <cmath>
#include <memory>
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

// ---- typed coordinates ----

// The forms of typed coordinates, read left to right with at most two readings tried at a
// place: linear in the text, however its spaces run (a backtracking pattern took seconds
// over a pasted line of tabs).
class Scanner {
public:
    explicit Scanner(std::string_view text) : t_(text) {}

    static bool space(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    std::size_t skipSpaces(std::size_t i) const {
        while (i < t_.size() && space(t_[i]))
            ++i;
        return i;
    }
    std::size_t skipAll(std::size_t i, std::string_view set) const {
        while (i < t_.size() && set.find(t_[i]) != std::string_view::npos)
            ++i;
        return i;
    }
    bool at(std::size_t i, std::string_view set) const {
        return i < t_.size() && set.find(t_[i]) != std::string_view::npos;
    }

    // Digits, then a fraction after one of `points` when digits follow it; the end, or npos
    // where no digit stands at i.
    std::size_t number(std::size_t i, std::string_view points) const {
        const std::size_t b = i;
        while (i < t_.size() && digit(t_[i]))
            ++i;
        if (i == b)
            return std::string_view::npos;
        if (at(i, points) && i + 1 < t_.size() && digit(t_[i + 1])) {
            i += 2;
            while (i < t_.size() && digit(t_[i]))
                ++i;
        }
        return i;
    }
    std::size_t signedNumber(std::size_t i, std::string_view points) const {
        return number(at(i, "+-") ? i + 1 : i, points);
    }

    // Spaces, or a single one of `marks` with spaces either side; npos where neither stands.
    std::size_t separator(std::size_t i, std::string_view marks, bool required) const {
        const std::size_t j = skipSpaces(i);
        if (at(j, marks))
            return skipSpaces(j + 1);
        return j > i || !required ? j : std::string_view::npos;
    }

    // Two signed numbers, decimal points, apart by spaces, a comma or a semicolon; failing
    // that, decimal commas apart by spaces or a semicolon.
    std::optional<std::pair<std::string, std::string>> decimalPair() const {
        for (const auto& [points, marks] : {std::pair{".", ",;"}, std::pair{",", ";"}}) {
            const std::size_t a = signedNumber(0, points);
            if (a == std::string_view::npos)
                continue;
            const std::size_t b = separator(a, marks, true);
            if (b == std::string_view::npos)
                continue;
            if (signedNumber(b, points) == t_.size())
                return std::pair{std::string(t_.substr(0, a)), std::string(t_.substr(b))};
        }
        return std::nullopt;
    }

    struct Lettered {
        std::string lat, lon, ns, ew; // the hemisphere letters, before and after each number
    };
    // Decimal degrees with hemisphere letters before or after each number, nothing else
    // between them but spaces and one comma or semicolon.
    std::optional<Lettered> letteredPair() const {
        Lettered r;
        std::size_t i = 0;
        if (at(i, "NS"))
            r.ns += t_[i++];
        i = skipSpaces(i);
        const std::size_t a = i, longest = number(a, ".,");
        if (longest == std::string_view::npos)
            return std::nullopt;
        // "N55,37E": the comma read as a decimal comma first, then as the numbers' separator
        for (const std::size_t end : {longest, number(a, ".")}) {
            Lettered tried = r;
            std::size_t j = skipSpaces(end);
            if (at(j, "NS"))
                tried.ns += t_[j++];
            j = separator(j, ",;", false);
            if (at(j, "EW"))
                tried.ew += t_[j++];
            j = skipSpaces(j);
            const std::size_t b = number(j, ".,");
            if (b == std::string_view::npos)
                continue;
            std::size_t k = skipSpaces(b);
            if (at(k, "EW"))
                tried.ew += t_[k++];
            if (k != t_.size())
                continue;
            tried.lat = std::string(t_.substr(a, end - a));
            tried.lon = std::string(t_.substr(j, b - j));
            return tried;
        }
        return std::nullopt;
    }

    struct Dms {
        std::string deg, min, sec; // min and sec empty where not given
        char hemisphere = 0;
        std::size_t end = 0; // just after the hemisphere letter

        std::optional<double> value(double limit) const {
            const auto d = coordinate(deg, 1e6);
            const auto m = min.empty() ? 0.0 : coordinate(min, 1e6);
            const auto s = sec.empty() ? 0.0 : coordinate(sec, 1e6);
            if (!d || !m || !s || *m >= 60 || *s >= 60)
                return std::nullopt;
            const double v = *d + *m / 60 + *s / 3600;
            if (v > limit)
                return std::nullopt;
            return hemisphere == 'S' || hemisphere == 'W' ? -v : v;
        }
    };
    // Degrees (the degree sign read as D, or a space), minutes (then a prime or a space) and
    // seconds (then a double prime) where given, and one of the hemisphere letters; at the
    // text's end when last.
    std::optional<Dms> dmsHalf(std::size_t i, std::string_view letters, bool last) const {
        Dms r;
        const std::size_t d = number(i, ".");
        if (d == std::string_view::npos)
            return std::nullopt;
        r.deg = std::string(t_.substr(i, d - i));
        const std::size_t afterDeg = separatorOf(d, "D");
        if (afterDeg == std::string_view::npos)
            return std::nullopt;
        // the number after the degrees read as minutes first, then as seconds
        for (const bool minutes : {true, false}) {
            Dms tried = r;
            std::size_t j = afterDeg;
            if (minutes) {
                const std::size_t m = number(j, ".");
                if (m == std::string_view::npos)
                    continue;
                const std::size_t afterMin = separatorOf(m, "'");
                if (afterMin == std::string_view::npos)
                    continue;
                tried.min = std::string(t_.substr(j, m - j));
                j = afterMin;
            }
            if (const std::size_t s = number(j, "."); s != std::string_view::npos) {
                tried.sec = std::string(t_.substr(j, s - j));
                j = s;
                j = skipSpaces(j);
                if (at(j, "\""))
                    ++j;
            }
            j = skipSpaces(j);
            if (!at(j, letters))
                continue;
            tried.hemisphere = t_[j];
            tried.end = j + 1;
            if (last && tried.end != t_.size())
                continue;
            return tried;
        }
        return std::nullopt;
    }

private:
    // A unit's mark or a space, with spaces either side: spaces, or spaces around the mark.
    std::size_t separatorOf(std::size_t i, std::string_view mark) const {
        return separator(i, mark, true);
    }

    std::string_view t_;
};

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
    Scanner sc(text);
    if (auto d = sc.decimalPair(); d)
        return pair(d->first, d->second, false, false);
    if (auto l = sc.letteredPair(); l) {
        if (l->ns.size() == 1 && l->ew.size() == 1)
            return pair(l->lat, l->lon, l->ns == "S", l->ew == "W");
    }
    const auto lat = sc.dmsHalf(0, "NS", false);
    if (!lat)
        return std::nullopt;
    const auto lon = sc.dmsHalf(sc.skipAll(lat->end, " \t\n\v\f\r,;"), "EW", true);
    if (!lon)
        return std::nullopt;
    const auto latValue = lat->value(90), lonValue = lon->value(180);
    if (!latValue || !lonValue)
        return std::nullopt;
    return GroundPoint{std::string(), *latValue, *lonValue};
}

} // namespace georef
