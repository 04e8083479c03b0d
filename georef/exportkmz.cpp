// KMZ, a handheld's custom map: doc.kml first, then ground overlays in latitude and longitude,
// each a baseline JPEG of at most 1024 × 1024 pixels, at most a hundred of them.

#include "exportcore.h"

#include "basetext.h"
#include "numbers.h"

#include "quietgdal.h"

#include <cpl_string.h>
#include <cpl_vsi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace georef::exporting {

namespace {

constexpr int kKmzTile = 1024;          // a handheld's largest overlay side
constexpr std::size_t kKmzTiles = 100;  // and its most overlays
constexpr double kKmzTilesShare = 0.97; // of a KMZ's time, the rest the archive

// A ZIP archive of stored entries in the given order (a KMZ's doc.kml first; JPEG tiles gain
// nothing from compression), dated now, into the file beside its target; told the share
// written after each entry. Throws FileError with the system's reason, ExportError where the
// archive would need the 64-bit extension.
void writeZip(calibration::FileBeside& file,
              const std::vector<std::pair<std::string, std::string_view>>& entries,
              const std::function<void(double)>& written) {
    // Built once, on the first call. Each entry is one byte value put through the eight
    // shift-and-xor steps of the reflected CRC-32 that ZIP uses, so that the function below needs
    // one lookup a byte.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    auto crc32 = [](std::string_view bytes) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (const char b : bytes)
            c = table[(c ^ static_cast<unsigned char>(b)) & 0xFF] ^ (c >> 8);
        return c ^ 0xFFFFFFFFu;
    };
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    // Five bits of hours, six of minutes, five of seconds halved, so times are even seconds:
    // 13:45:30 gives 13 << 11 | 45 << 5 | 15 = 28079.
    const std::uint16_t dosTime =
        static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    // DOS years count from 1980 and tm_year from 1900, so 2024 is 124 − 80 = 44; a clock set
    // before 1980 is held at year 0. tm_mon counts from 0, the DOS month from 1.
    const std::uint16_t dosDate = static_cast<std::uint16_t>(
        std::max(local.tm_year - 80, 0) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    // The central directory grows in memory while the entries go to the file, since it must follow
    // them and repeat where each began; head is reused for each local header.
    std::string central, head;
    // ZIP numbers are little-endian; writing them byte by byte keeps that on any machine.
    auto put16 = [](std::string& s, std::uint32_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    };
    auto put32 = [&](std::string& s, std::uint32_t v) {
        put16(s, v & 0xFFFF);
        put16(s, v >> 16);
    };
    // offset is the archive position of the next local header; total and done count the entries'
    // data alone and serve only the progress.
    std::uint64_t offset = 0, total = 0, done = 0;
    for (const auto& entry : entries)
        total += entry.second.size();
    for (const auto& entry : entries) {
        const std::string& name = entry.first; // (named, not bound: lambdas below take it)
        const std::string_view bytes = entry.second;
        // Checked before anything of the entry is written. The 30 is the local header's fixed
        // part, 4 bytes of signature and the 26 that common adds; 0xFFFFFFFF itself is ZIP's mark
        // for a 64-bit field and so is kept out of reach.
        if (offset + bytes.size() + name.size() + 30 >= 0xFFFFFFFFull)
            throw ExportError("Архив KMZ больше 4 ГБ: столько фрагментов в нём не уложить");
        const std::uint32_t crc = crc32(bytes), size = static_cast<std::uint32_t>(bytes.size());
        // The run of fields that local and central headers share, in the same order. The size is
        // put twice, compressed and plain, because stored data has one size.
        auto common = [&](std::string& s) {
            put16(s, 10), put16(s, 0), put16(s, 0); // version needed, flags, stored
            put16(s, dosTime), put16(s, dosDate);
            put32(s, crc), put32(s, size), put32(s, size);
            put16(s, static_cast<std::uint32_t>(name.size())), put16(s, 0);
        };
        head.clear();
        put32(head, 0x04034B50u);
        common(head);
        head += name;
        put32(central, 0x02014B50u);
        put16(central, 20); // made by
        common(central);
        put16(central, 0), put16(central, 0), put16(central, 0); // comment, disk, internal
        // External attributes, then the start of this entry's local header: offset still points at
        // it, as it moves on only after the appends below.
        put32(central, 0), put32(central, static_cast<std::uint32_t>(offset));
        central += name;
        file.append(head);
        file.append(bytes);
        offset += head.size() + bytes.size();
        done += bytes.size();
        written(total ? double(done) / double(total) : 1);
    }
    // The end record: the entry count for this disk and for the whole archive, then the
    // directory's size and start. After the loop offset stands just past the last entry, exactly
    // where central is appended.
    std::string end;
    put32(end, 0x06054B50u);
    put16(end, 0), put16(end, 0);
    put16(end, static_cast<std::uint32_t>(entries.size()));
    put16(end, static_cast<std::uint32_t>(entries.size()));
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, static_cast<std::uint32_t>(offset));
    put16(end, 0);
    file.append(central);
    file.append(end);
}

} // namespace

// Settles the tile grid first, then renders, crops and compresses tile by tile. The JPEGs stay in
// memory until the end, because doc.kml leads the archive and its boxes are known only once the
// tiles are cropped.
void writeKmz(Core& core) {
    const Box b = core.extent(Target::LatLon);
    // the scan's pixel in degrees: its ground size at the middle of the map
    const double source = core.sourcePixel(Target::LatLon); // side of a square of equal area, °
    const double midLat = (b.minY + b.maxY) / 2;
    // Pixels are made square on the ground with their area in degrees kept: at 60° squeeze is 0.5,
    // so resY is 0.707 and resX 1.414 of source. The floor of 0.01 keeps resX finite near a pole.
    const double squeeze = std::cos(midLat * kDegree); // a degree of longitude, in latitude's
    double resY = source * std::sqrt(std::max(squeeze, 0.01));
    double resX = resY / std::max(squeeze, 0.01);
    // A map across 180° has a tile side there, so that no overlay crosses it: KML's boxes keep
    // within −180…180.
    const double antimeridian = 180 + 360 * std::floor((b.maxX - 180) / 360);
    // Strictly inside only: a map from 170 to 190 is across 180, one that ends at 180 is not.
    const bool across = b.minX < antimeridian && antimeridian < b.maxX;
    double west = b.minX;
    auto tilesFor = [&](double scale, int& cols, int& rows, int& w, int& h) {
        const double side = kKmzTile * resX * scale;
        // Moves the west edge out by less than a tile so that a whole number of tiles ends at the
        // antimeridian: with tiles 15° wide and a map from 170°, west becomes 165°. It depends on
        // scale, so the last call's value is the one used below.
        west = across ? antimeridian - std::ceil((antimeridian - b.minX) / side) * side : b.minX;
        w = static_cast<int>(std::ceil((b.maxX - west) / (resX * scale)));
        h = static_cast<int>(std::ceil((b.maxY - b.minY) / (resY * scale)));
        cols = (w + kKmzTile - 1) / kKmzTile;
        rows = (h + kKmzTile - 1) / kKmzTile;
    };
    int cols = 0, rows = 0, w = 0, h = 0;
    double scale = 1;
    tilesFor(scale, cols, rows, w, h);
    // Both counts are rounded up, so a small step may change nothing: 12000 × 9000 pixels make 12
    // × 9 = 108 tiles, and only the fourth step, 1.082, brings 11 × 9 = 99.
    while (static_cast<std::size_t>(cols) * rows > kKmzTiles) {
        scale *= 1.02;
        tilesFor(scale, cols, rows, w, h);
    }
    core.setReduction(scale);
    if (scale > 1) {
        core.report().notes.push_back("карта уменьшена в " + basics::saidNumber(scale, 2) +
                                      " раза, чтобы уложиться в 100 фрагментов по 1024 × 1024");
    }
    // Only now, since tilesFor multiplies by scale itself and would count it twice.
    resX *= scale, resY *= scale;

    calibration::FileBeside file(core.out());
    core.writing(&file);
    Progress& progress = core.progress();
    // Bounds in degrees; name is both the archive path and the link in doc.kml, so the two must
    // stay the same string.
    struct Overlay {
        std::string name;
        double north, south, east, west;
        std::string jpeg;
    };
    std::vector<Overlay> overlays;
    GDALDriverH mem = GDALGetDriverByName("MEM");
    GDALDriverH jpeg = GDALGetDriverByName("JPEG");
    if (!mem || !jpeg)
        throw ExportError("В этой сборке нет драйвера JPEG");
    const int total = cols * rows;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            // The last column and row take what is left: a width of 2500 gives 1024, 1024 and 452.
            const int tw = std::min(kKmzTile, w - c * kKmzTile);
            const int th = std::min(kKmzTile, h - r * kKmzTile);
            const std::array<double, 6> gt{west + c * kKmzTile * resX,   resX, 0,
                                           b.maxY - r * kKmzTile * resY, 0,    -resY};
            Dataset tile(GDALCreate(mem, "", tw, th, 4, GDT_Byte, nullptr));
            if (!tile)
                throw ExportError("Не хватает памяти на фрагмент");
            GDALSetGeoTransform(tile.get(), const_cast<double*>(gt.data()));
            const int k = r * cols + c;
            core.warp(tile.get(), gt, Target::LatLon, true, kKmzTilesShare * k / total,
                      kKmzTilesShare * (k + 1) / total);
            // the tile is cut to what the map covers, and the rest made white
            std::vector<GByte> px(static_cast<std::size_t>(tw) * th * 4);
            // Read interleaved, four bytes a pixel, so that alpha is the byte at offset 3.
            if (GDALDatasetRasterIO(tile.get(), GF_Read, 0, 0, tw, th, px.data(), tw, th, GDT_Byte,
                                    4, nullptr, 4, 4 * tw, 1) != CE_None)
                throw ExportError("Не удалось прочитать фрагмент");
            // The box starts inside out; x1 still at −1 after the scan means that no pixel had any
            // alpha.
            int x0 = tw, y0 = th, x1 = -1, y1 = -1;
            for (int y = 0; y < th; ++y)
                for (int x = 0; x < tw; ++x)
                    if (px[(static_cast<std::size_t>(y) * tw + x) * 4 + 3]) {
                        x0 = std::min(x0, x), x1 = std::max(x1, x);
                        y0 = std::min(y0, y), y1 = std::max(y1, y);
                    }
            if (x1 < 0)
                continue; // nothing of the map here
            const int cw = x1 - x0 + 1, ch = y1 - y0 + 1;
            Dataset rgb(GDALCreate(mem, "", cw, ch, 3, GDT_Byte, nullptr));
            std::vector<GByte> cut(static_cast<std::size_t>(cw) * ch * 3);
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    const GByte* p = &px[(static_cast<std::size_t>(y + y0) * tw + x + x0) * 4];
                    // Blended over white, 127 added to round to nearest: colour 100 at alpha 128
                    // gives 177, alpha 0 gives 255 and alpha 255 leaves the colour as it is.
                    const int a = p[3];
                    for (int i = 0; i < 3; ++i)
                        cut[(static_cast<std::size_t>(y) * cw + x) * 3 + i] =
                            static_cast<GByte>((p[i] * a + 255 * (255 - a) + 127) / 255);
                }
            if (!rgb || GDALDatasetRasterIO(rgb.get(), GF_Write, 0, 0, cw, ch, cut.data(), cw, ch,
                                            GDT_Byte, 3, nullptr, 3, 3 * cw, 1) != CE_None)
                throw ExportError("Не хватает памяти на фрагмент");
            const std::string name =
                "files/" + std::to_string(r) + "_" + std::to_string(c) + ".jpg";
            // The core's address keeps exports running side by side in one process from sharing a
            // name.
            const std::string memName = "/vsimem/dravolt-export-" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(&core)) +
                                        ".jpg";
            CPLStringList co;
            co.SetNameValue("QUALITY", std::to_string(core.options().jpegQuality).c_str());
            {
                // The block ends the JPEG dataset's life before its bytes are taken from memory
                // below.
                QuietGdal quiet;
                Dataset written(GDALCreateCopy(jpeg, memName.c_str(), rgb.get(), FALSE, co.List(),
                                               nullptr, nullptr));
                if (!written)
                    throw ExportError("Не удалось сжать фрагмент в JPEG: " + QuietGdal::reason());
            }
            vsi_l_offset size = 0;
            // TRUE unlinks the memory file and hands its buffer over: it must be freed here, and
            // the name is free for the next tile.
            GByte* bytes = VSIGetMemFileBuffer(memName.c_str(), &size, TRUE);
            Overlay o;
            o.name = name;
            o.jpeg.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
            CPLFree(bytes);
            // into −180…180: no tile crosses 180°
            const double turns = 360 * std::floor((gt[0] + 180) / 360);
            // Edges, not pixel centres, hence x1 + 1. The shift comes from the tile's own west
            // edge and serves both sides, so west stays below east: a tile that starts at 190°
            // moves to −170°.
            o.west = gt[0] + x0 * resX - turns;
            o.east = gt[0] + (x1 + 1) * resX - turns;
            o.north = gt[3] - y0 * resY;
            o.south = gt[3] - (y1 + 1) * resY;
            overlays.push_back(std::move(o));
        }
    }
    if (overlays.empty())
        throw ExportError("Карта не дала ни одного фрагмента");

    std::string kml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n<name>" +
                      basics::xmlEscaped(core.title()) + "</name>\n";
    for (const Overlay& o : overlays) {
        // Nine decimals of a degree are about a tenth of a millimetre on the ground.
        char box[256];
        std::snprintf(box, sizeof box,
                      "<LatLonBox><north>%.9f</north><south>%.9f</south><east>%.9f</east>"
                      "<west>%.9f</west></LatLonBox>",
                      o.north, o.south, o.east, o.west);
        kml += "<GroundOverlay><name>" + o.name + "</name><drawOrder>" +
               std::to_string(core.options().drawOrder) + "</drawOrder><Icon><href>" + o.name +
               "</href></Icon>" + box + "</GroundOverlay>\n";
    }
    kml += "</Document>\n</kml>\n";

    // The entries only view kml and the overlays' JPEGs, so neither may change until writeZip
    // returns.
    std::vector<std::pair<std::string, std::string_view>> entries{{"doc.kml", kml}};
    for (const Overlay& o : overlays)
        entries.emplace_back(o.name, o.jpeg);
    progress.part(kKmzTilesShare, 1);
    // A cancel is thrown through writeZip, leaving the archive part-written and commit unreached.
    writeZip(file, entries, [&progress](double share) {
        if (!progress.tell(share))
            throw ExportCancelled();
    });
    progress.part(1, 1); // the whole done but for taking the target's place: a cancel wins
    progress.check();
    file.commit();
    // file is local to this function, so the core must not keep its address.
    core.writing(nullptr);
    // Counts the overlays kept, not the grid's tiles, as the empty ones were skipped.
    core.report().notes.push_back(
        calibration::russianCount(overlays.size(), "фрагмент", "фрагмента", "фрагментов") +
        " JPEG");
}

} // namespace georef::exporting
