#pragma once
// Printing calibrated scans at a true scale: the pages of a layout drawn with a painter, to a
// PDF file or to any paged device (a printer). Several adjoining sheets make an atlas, each
// scan cut to its corner block's frame as the export cuts them.

#include "document.h"
#include "error.h"
#include "pagelayout.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPainter;
class QPagedPaintDevice;

namespace mapprint {

struct PrintSource {
    std::filesystem::path file; // the calibration: its folder finds the scan; named in messages
    calibration::Document doc;
};

/// A print that cannot be made; what() says why (UTF-8). Nothing was written then.
class PrintError : public calibration::Error {
public:
    using Error::Error;
};
/// The print was cancelled through the progress callback; nothing was written.
class PrintCancelled : public PrintError {
public:
    PrintCancelled();
};

/// Told the share done (0 to 1) now and then; returning false cancels.
using Progress = std::function<bool(double done)>;

/// The calibrations and their scans, laid out on pages. Not for use from two threads at once.
class PrintJob {
public:
    /// Reads the calibrations and opens their scans; several must share one projection and
    /// have four frame corners each. Throws PrintError with the reason.
    static PrintJob prepare(const std::vector<PrintSource>& sources, const PrintOptions& options);
    PrintJob(PrintJob&&) noexcept;
    PrintJob& operator=(PrintJob&&) noexcept;
    ~PrintJob();

    const Layout& layout() const;
    /// The pages the same maps would take with other options (the scans are not read).
    Layout layoutFor(const PrintOptions& options) const;
    const PrintOptions& options() const;
    /// What the print does beyond the plain case, for the user (UTF-8 sentences): an atlas's
    /// sheet taken whole for want of a corner block.
    const std::vector<std::string>& notes() const;
    /// The calibrations and scans printed, which no output may replace.
    const std::vector<std::filesystem::path>& inputs() const;
    /// The sheets of paper: the assembly index first when there is more than one page.
    int sheets() const;
    bool hasIndex() const;
    /// Draws sheet k (0 …) onto a painter whose device is the paper, its origin at the paper's
    /// top left corner; the map at dpi dots per inch. Throws PrintCancelled when progress says
    /// so (told the share of this sheet done), PrintError when a scan cannot be read.
    void drawSheet(QPainter& painter, int k, double dpi, const Progress& progress = {}) const;

private:
    struct Impl;
    explicit PrintJob(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

/// Gives a paged device the job's paper and orientation, with no margins.
void setPaper(QPagedPaintDevice& device, const PrintOptions& options);

/// Writes every sheet into a PDF at out, page by page (the map at 300 dpi), beside out until
/// whole; a failure or a cancel leaves out as it was and nothing beside it. An out that is one
/// of the inputs (a calibration or a scan) is refused. Throws PrintError or
/// calibration::FileError.
void writePdf(const PrintJob& job, const std::filesystem::path& out, const Progress& progress = {});

/// Draws every sheet with a painter begun on a device already given the job's paper (a
/// printer), a page each. Throws as drawSheet does; the caller then aborts the device's job
/// before it ends the painter.
void printPages(const PrintJob& job, QPainter& painter, QPagedPaintDevice& device,
                const Progress& progress = {});

} // namespace mapprint
