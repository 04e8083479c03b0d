#include "walker.h"

#include "fields.h"
#include "layout.h"

namespace dravolt {

using namespace calibration;
using namespace calibration::layout;

void visitCoordinateLines(
    const Document& doc, Walk walk,
    const std::function<void(std::size_t, std::string_view, LineKind)>& visit) {
    const std::size_t n = doc.lineCount();
    std::size_t i = walk.firstPointLine;
    bool projection = false;
    for (; i < n; ++i) {
        const std::string_view l = doc.line(i);
        if (beginsWith(l, "Point") && !isBlank(field(l, pointfield::pixelX)))
            onLine(i, [&] { visit(i, l, LineKind::Point); });
        if (beginsWith(l, "Projection")) {
            projection = true;
            break;
        }
    }
    if (!projection || !walk.cornerBlock)
        return;
    for (++i; i < n; ++i) {
        const std::string_view l = doc.line(i);
        if (beginsWith(l, "MMPLL"))
            onLine(i, [&] { visit(i, l, LineKind::Corner); });
        if (beginsWith(l, "MM1B"))
            break;
    }
}

Document rewriteCoordinateLines(
    const Document& doc, Walk walk,
    const std::function<std::optional<std::string>(std::size_t, std::string_view, LineKind)>&
        rewrite) {
    calibration::DocumentBuilder out(doc.byteCount() + doc.byteCount() / 8, doc.lineCount());
    std::size_t copied = 0; // lines before this one are in out
    visitCoordinateLines(doc, walk, [&](std::size_t i, std::string_view l, LineKind kind) {
        std::optional<std::string> replacement = rewrite(i, l, kind);
        if (!replacement)
            return;
        for (; copied < i; ++copied)
            out.append(doc.line(copied));
        out.append(*replacement);
        ++copied;
    });
    for (; copied < doc.lineCount(); ++copied)
        out.append(doc.line(copied));
    return std::move(out).finish(doc.finalLineBreak());
}

} // namespace dravolt
