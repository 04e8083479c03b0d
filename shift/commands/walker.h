#pragma once
// The coordinate lines of a calibration, walked the same way by every command: the used Point
// lines (field 3 not blank) from a first line up to the "Projection" line, then, when that line
// was found, the "MMPLL" lines of the corner block up to the "MM1B" line.

#include "document.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

/// A line given new text outright.
struct LineEdit {
    std::size_t line;
    std::string text;
};

/// Appends the new text of coordinate line i (without its line break) to out.
using LineRewrite =
    std::function<void(std::size_t i, std::string_view line, LineKind kind, std::string& out)>;

/// As many threads as the processor has cores: for a rewrite that may be called from several
/// threads at once (it keeps no state and calls nothing that does).
inline constexpr std::size_t kEveryCore = 0;

/// A copy of doc in which each coordinate line is rewritten, and each edit's line (one before
/// walk.firstPointLine; others, and lines that do not exist, are left alone; one edit a line)
/// replaced, in one pass. A long document is rewritten in parts on up to `threads` threads
/// (kEveryCore: one a core), each given 4,096 lines at least. A number error thrown by rewrite
/// names its line; with several threads, the error of the first line that fails is the one
/// thrown, as with one. doc is never changed.
Document rewriteCoordinateLines(const Document& doc, Walk walk, const LineRewrite& rewrite,
                                const std::vector<LineEdit>& edits = {}, std::size_t threads = 1);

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
