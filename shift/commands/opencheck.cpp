#include "commands.h"
#include "fields.h"

namespace dravolt {

using namespace calibration;

bool isOziFile(const Document& doc) { return beginsWith(doc.line(0), "OziExplorer"); }

bool hasGridPoints(const Document& doc) {
    std::size_t i = 9;
    for (;;) {
        const std::string_view l = doc.line(i);
        if (beginsWith(l, "Point") && !isBlank(field(l, 3)) && !isBlank(field(l, 15)))
            return true;
        ++i;
        if (beginsWith(doc.line(i), "Projection") || i >= doc.lineCount())
            return false;
    }
}

bool hasFourCorners(const Document& doc) { return KeywordField(doc, "MMPNUM", 2) == "4"; }

std::string datumName(const Document& doc) { return std::string(field(doc.line(4), 1)); }

} // namespace dravolt
