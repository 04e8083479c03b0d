#pragma once
// The coordinate lines of a calibration, walked the same way by every command: the used Point
// lines (field 3 not blank) from a first line up to the "Projection" line, then, when that line
// was found, the "MMPLL" lines of the corner block up to the "MM1B" line.

#include "document.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dravolt {

using calibration::Document;

enum class LineKind { Point, Corner };

struct Walk {
    std::size_t firstPointLine;
    bool cornerBlock; // the MMPLL lines too
};

/// Calls visit for each coordinate line in order. A number error thrown by visit names its line.
void visitCoordinateLines(
    const Document& doc, Walk walk,
    const std::function<void(std::size_t, std::string_view, LineKind)>& visit);

/// A copy of doc in which each coordinate line is replaced by what rewrite gives for it
/// (nothing: the line stays). A number error thrown by rewrite names its line; doc is never
/// changed.
Document rewriteCoordinateLines(
    const Document& doc, Walk walk,
    const std::function<std::optional<std::string>(std::size_t, std::string_view, LineKind)>&
        rewrite);

/// Runs step for line i of a document; a number error thrown by it names the line.
template <typename Step> auto onLine(std::size_t i, Step&& step) -> decltype(step());

} // namespace dravolt

#include "numbers.h"

template <typename Step> auto dravolt::onLine(std::size_t i, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (calibration::ConversionError& e) {
        if (!e.line)
            e.line = i;
        throw;
    }
}
