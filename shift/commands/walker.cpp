#include "walker.h"

#include "fields.h"
#include "layout.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

namespace dravolt {

using namespace calibration;
using namespace calibration::layout;

namespace {

// Where a walk's lines lie: Point lines from `first` up to the "Projection" line, then, when
// that line was found and the corner block is walked, the lines after it up to and including
// the "MM1B" line (or the last line).
class Bounds {
public:
    Bounds(const Document& doc, Walk walk) : first_(walk.firstPointLine) {
        const std::size_t n = doc.lineCount();
        projection_ = first_;
        while (projection_ < n && !beginsWith(doc.line(projection_), "Projection"))
            ++projection_;
        end_ = projection_;
        if (projection_ < n && walk.cornerBlock) {
            end_ = projection_ + 1;
            while (end_ < n && !beginsWith(doc.line(end_), "MM1B"))
                ++end_;
            end_ = std::min(end_ + 1, n);
        }
    }
    std::size_t first() const { return first_; }
    std::size_t end() const { return end_; }
    // What line i is to the walk, if anything.
    std::optional<LineKind> kind(std::size_t i, std::string_view l) const {
        if (i >= first_ && i < projection_)
            return beginsWith(l, "Point") && !isBlank(field(l, pointfield::pixelX))
                       ? std::optional(LineKind::Point)
                       : std::nullopt;
        if (i > projection_ && i < end_ && beginsWith(l, "MMPLL"))
            return LineKind::Corner;
        return std::nullopt;
    }

private:
    std::size_t first_, projection_, end_;
};

} // namespace

void visitCoordinateLines(
    const Document& doc, Walk walk,
    const std::function<void(std::size_t, std::string_view, LineKind)>& visit) {
    const Bounds walked(doc, walk);
    for (std::size_t i = walked.first(); i < walked.end(); ++i) {
        const std::string_view l = doc.line(i);
        if (const auto kind = walked.kind(i, l))
            onLine(i, [&] { visit(i, l, *kind); });
    }
}

namespace {

// Lines [from, to) of doc into out: coordinate lines rewritten, edited lines replaced.
void rewriteRange(const Document& doc, const Bounds& walked, std::size_t from, std::size_t to,
                  const LineRewrite& rewrite, const std::vector<LineEdit>& edits,
                  calibration::DocumentBuilder& out) {
    std::size_t copied = from; // lines before this one are in out
    auto replaceWith = [&](std::size_t i, auto&& write) {
        out.append(doc, copied, i);
        out.appendWritten(write);
        copied = i + 1;
    };
    for (const LineEdit& e : edits)
        if (e.line >= copied && e.line < to && e.line < walked.first()) // one edit a line
            replaceWith(e.line, [&](std::string& text) { text += e.text; });
    for (std::size_t i = std::max(from, walked.first()); i < std::min(to, walked.end()); ++i) {
        const std::string_view l = doc.line(i);
        if (const auto kind = walked.kind(i, l))
            onLine(i,
                   [&] { replaceWith(i, [&](std::string& text) { rewrite(i, l, *kind, text); }); });
    }
    out.append(doc, copied, to);
}

// Lines a thread is given at least: fewer are not worth starting one for.
constexpr std::size_t kLinesPerThread = 4096;

} // namespace

Document rewriteCoordinateLines(const Document& doc, Walk walk, const LineRewrite& rewrite,
                                const std::vector<LineEdit>& edits, std::size_t threads) {
    std::vector<LineEdit> sorted = edits; // each range takes its edits in line order
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const LineEdit& a, const LineEdit& b) { return a.line < b.line; });
    const Bounds walked(doc, walk);
    const std::size_t walkedLines =
        walked.end() > walked.first() ? walked.end() - walked.first() : 0;
    if (threads == kEveryCore)
        threads = std::min(std::thread::hardware_concurrency(), 8u);
    const std::size_t parts =
        std::max<std::size_t>(std::min<std::size_t>(threads, walkedLines / kLinesPerThread), 1);
    // part k: the walked lines [k·w/parts, (k+1)·w/parts); the first from line 0, the last to
    // the end
    auto firstLine = [&](std::size_t k) {
        return k == 0 ? 0 : k == parts ? doc.lineCount() : walked.first() + k * walkedLines / parts;
    };
    const std::size_t bytes = doc.byteCount() + doc.byteCount() / 8;
    std::vector<calibration::DocumentBuilder> out(parts);
    std::vector<std::exception_ptr> failed(parts);
    auto run = [&](std::size_t k) {
        try {
            // built apart and moved in at the end: builders side by side would share a cache
            // line that each thread writes on every line
            calibration::DocumentBuilder part(k == 0 ? bytes : bytes / parts,
                                              doc.lineCount() / parts + 1);
            rewriteRange(doc, walked, firstLine(k), firstLine(k + 1), rewrite, sorted, part);
            out[k] = std::move(part);
        } catch (...) {
            failed[k] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(parts);
    for (std::size_t k = 1; k < parts; ++k) {
        try {
            helpers.emplace_back(run, k);
        } catch (const std::system_error&) {
            run(k); // no thread to be had: this one does the part
        }
    }
    run(0);
    for (std::thread& t : helpers)
        t.join();
    for (const std::exception_ptr& e : failed) // each part stops at its first failure
        if (e)
            std::rethrow_exception(e);
    for (std::size_t k = 1; k < parts; ++k)
        out[0].append(std::move(out[k]));
    return std::move(out[0]).finish(doc.finalLineBreak());
}

} // namespace dravolt
