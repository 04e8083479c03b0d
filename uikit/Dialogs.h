#pragma once
// Every file dialog and message box of the windows goes through this interface, so that tests
// can answer them without a modal loop.

#include <QString>

#include <functional>

class QPrinter;
class QWidget;

namespace uikit {

/// An export's file name for a map's name and a format's extension ("mbtiles", "kmz", "tif"):
/// a GeoTIFF as NAME-geo.tif, since the map's name with ".tif" is often its scan's.
QString exportFileName(const QString& base, const QString& suffix);
/// The export file a save dialog gave, with its extension following the filter chosen where the
/// name is still the one proposed (proposedBase, or proposedBase-geo for a GeoTIFF) and carries
/// another export format's extension: a dialog that could not show the filter's extension as
/// the filter changed. Other names are kept as the user gave them.
QString exportNameForFilter(const QString& chosen, const QString& proposedBase,
                            const QString& filterSuffix);

/// What a print is to be: its scale and paper, what goes on the pages, and whether to a PDF
/// file or through the system's print dialog.
struct PrintRequest {
    long scale = 25000; // 1:scale
    int paper = 0;      // 0 A4, 1 A3, 2 A2, 3 A1, 4 A0
    bool landscape = false;
    int overlapMm = 10; // 0…50
    bool grid = true;   // the kilometre grid (the graticule on a map in degrees)
    bool toPdf = true;
};
/// What a print request makes, for the dialog to show as it changes: "4 страницы A4 и склейка".
using PrintSummary = std::function<QString(const PrintRequest&)>;

class Dialogs {
public:
    enum class Answer { Save, Discard, Cancel };

    virtual ~Dialogs() = default;
    /// A ".map" file to open (any letter case), or empty when cancelled.
    virtual QString openFileName(QWidget* parent) = 0;
    /// A file to save to, starting at proposed; ".map" is added to a bare name and replacing a
    /// file is confirmed. Empty when cancelled.
    virtual QString saveFileName(QWidget* parent, const QString& proposed) = 0;
    /// A GPX file to write, starting at proposed; ".gpx" is added to a bare name and replacing
    /// a file is confirmed. Empty when cancelled.
    virtual QString saveGpxName(QWidget* parent, const QString& proposed) = 0;
    /// A file to export a map to (GeoTIFF, MBTiles or KMZ, chosen by its filter or extension),
    /// starting at proposed, whose extension picks the filter; replacing a file is confirmed.
    /// Empty when cancelled.
    virtual QString saveExportName(QWidget* parent, const QString& proposed) = 0;
    /// A GPX file to read, starting in folder start; empty when cancelled.
    virtual QString openGpxName(QWidget* parent, const QString& start) = 0;
    /// A folder, starting at start; empty when cancelled.
    virtual QString chooseFolder(QWidget* parent, const QString& caption, const QString& start) = 0;
    /// A scanned map image to read (any format the map view reads); empty when cancelled.
    virtual QString openImageName(QWidget* parent) = 0;
    /// A line of text the user types, starting with proposed; empty when cancelled.
    virtual QString askText(QWidget* parent, const QString& caption, const QString& label,
                            const QString& proposed) = 0;
    /// Caption "Error", error icon, one OK button.
    virtual void error(QWidget* parent, const QString& text) = 0;
    /// Caption "Warning", warning icon, one OK button.
    virtual void warning(QWidget* parent, const QString& text) = 0;
    /// The standard error box: the application's title as caption, a full stop added to text
    /// when its last character sorts after ".".
    virtual void frameworkError(QWidget* parent, const QString& text) = 0;
    /// Save, discard or cancel.
    virtual Answer askSaveChanges(QWidget* parent, const QString& text) = 0;
    /// Yes or no before work that changes files; true for yes.
    virtual bool confirm(QWidget* parent, const QString& text) = 0;
    /// The print's settings, starting from request and changed in it; false when cancelled.
    /// summary tells what the settings make. (These three answer "cancelled" unless a dialogs
    /// class gives them.)
    virtual bool askPrint(QWidget* parent, PrintRequest& request, const PrintSummary& summary);
    /// A PDF file to print to, starting at proposed; ".pdf" is added to a bare name and
    /// replacing a file is confirmed. Empty when cancelled.
    virtual QString savePdfName(QWidget* parent, const QString& proposed);
    /// The system's print dialog for printer, already given the paper; false when cancelled.
    virtual bool choosePrinter(QWidget* parent, QPrinter& printer);
};

/// The real dialogs and message boxes.
class QtDialogs : public Dialogs {
public:
    QString openFileName(QWidget* parent) override;
    QString saveFileName(QWidget* parent, const QString& proposed) override;
    QString saveGpxName(QWidget* parent, const QString& proposed) override;
    QString saveExportName(QWidget* parent, const QString& proposed) override;
    QString openGpxName(QWidget* parent, const QString& start) override;
    QString chooseFolder(QWidget* parent, const QString& caption, const QString& start) override;
    QString openImageName(QWidget* parent) override;
    QString askText(QWidget* parent, const QString& caption, const QString& label,
                    const QString& proposed) override;
    void error(QWidget* parent, const QString& text) override;
    void warning(QWidget* parent, const QString& text) override;
    void frameworkError(QWidget* parent, const QString& text) override;
    Answer askSaveChanges(QWidget* parent, const QString& text) override;
    bool confirm(QWidget* parent, const QString& text) override;
    bool askPrint(QWidget* parent, PrintRequest& request, const PrintSummary& summary) override;
    QString savePdfName(QWidget* parent, const QString& proposed) override;
    bool choosePrinter(QWidget* parent, QPrinter& printer) override;
};

} // namespace uikit
