#pragma once
// Dravolt's main window: a tool bar over the text of one calibration file, a status line below.

#include "Dialogs.h"
#include "LongJob.h"
#include "commands.h"
#include "cp1251.h"
#include "document.h"
#include "nomenclature.h"
#include "numbers.h"

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QToolButton;
class QSplitter;
class QTimer;

namespace dravolt {

using uikit::Dialogs;
class NumericEdit;
class TCalcDlg;
class MapPane;

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(Dialogs& dialogs, QWidget* parent = nullptr);
    /// Waits for an export or print in hand, cancelled.
    ~TMainForm() override;

    // Controls, in the order of the tool bar.
    QWidget* MainPanel;
    QPlainTextEdit* MainMemo;
    QToolButton* OpenButton;
    QToolButton* SaveButton;
    QToolButton* CornerButton;
    QToolButton* CalcButton;
    QFrame* Bevel1;
    QLabel* LabelN;
    NumericEdit* NorthEdit;
    QLabel* LabelE;
    NumericEdit* EastEdit;
    QToolButton* ShiftButton;
    QFrame* Bevel2;
    QPushButton* WGSButton;
    QFrame* Bevel3;
    QToolButton* OziButton;
    QToolButton* GpxButton;
    QToolButton* MapButton;
    QToolButton* ExportButton;
    QToolButton* PrintButton;
    QStatusBar* StatusBar;
    /// The scan with the calibration drawn over it, beside the text; hidden at start. Null in
    /// a build without the map view (its button stays disabled and says why).
    MapPane* MapPanel = nullptr;

    void OpenButtonClick();
    void SaveButtonClick();
    void ShiftButtonClick();
    void WGSButtonClick();
    /// The datum change of a Pulkovo 1942 map by GOST R 51794-2008, from the WGS84 button's menu.
    void WGSGost2008Click();
    void OziButtonClick();
    void CalcButtonClick();
    void CornerButtonClick();
    /// Writes the calibration points to a GPX file, on WGS 84.
    void GpxButtonClick();
    /// A new calibration of a scanned sheet: the image, the sheet's name, then the frame's
    /// four corners clicked in the map view; the result is shown unsaved.
    void SheetButtonClick();
    /// Shows or hides the map view.
    void MapButtonClick();
    /// Exports the calibration as it stands, with its scan, to a GeoTIFF, MBTiles or KMZ file
    /// chosen in a dialog; the work goes on behind a progress dialog with a cancel button.
    void ExportButtonClick();
    /// An export is under way.
    bool exporting() const { return exportJob_ != nullptr; }
    /// Prints the calibration's scan at a chosen scale on pages, to a PDF file or a printer,
    /// behind a progress dialog with a cancel button; over 200 pages are asked about first.
    void PrintButtonClick();
    /// A print is under way.
    bool printing() const { return printJob_ != nullptr; }
    /// Draws the text as it stands now in the map view (when shown).
    void refreshMap();
    /// Reads the datum line, asks OziExplorer about it and enables the commands by the one rule;
    /// the corner variant follows a corner recalibration.
    void RefreshCommandStates(bool cornerVariant = false);

    /// Opens a calibration file as if it had been chosen in the open dialog.
    void openFile(const QString& path);
    /// The offset dialog, created hidden with the window.
    void setCalcDialog(TCalcDlg* dlg) { calcDlg_ = dlg; }

    /// The text area as a calibration document; false (after an error box) when it holds a
    /// character that a calibration file cannot.
    bool memoDocument(calibration::Document& out);
    /// Replaces the text area's text as one undoable edit.
    void showDocument(const calibration::Document& doc);

    // What the text as it stands holds, and what OziExplorer answered about its datum; one
    // goes with each text of the undo history.
    struct ModuleState {
        bool isOziFile, hasGridPoints, fourCorners, oziFound, datumKnown;
        std::string mapDatum;
        CornerVariant variant;
        bool operator==(const ModuleState&) const = default;
    };
    ModuleState moduleState() const;

    QAction* undoAction() const { return undoAction_; }
    QAction* redoAction() const { return redoAction_; }

signals:
    /// An export has ended (done, failed or cancelled) and the status line says how.
    void exportFinished();
    /// A print has ended (done, failed or cancelled) and the status line says how.
    void printFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the text holds, and what OziExplorer answered about its datum.
    bool IsOziFile = false;
    bool HasGridPoints = false;
    bool FourCorners = false;
    bool OziFound = false;
    bool DatumKnown = false;
    std::string MapDatum;

    void FormCreate();
    void buildToolBar();
    QAction* command(QToolButton* button, const QKeySequence& key, void (TMainForm::*handler)());
    void applyCommandStates();
    void followText();
    bool stillAvailable(QAction* action);
    bool commandDocument(QAction* action, calibration::Document& doc);
    ConverterChoice converter(ConversionMethod method) const;
    void restore(const ModuleState& s);
    void rememberState();
    void followUndoHistory();
    // the change to WGS 84 of action's command by method, said as done
    void changeDatum(QAction* action, ConversionMethod method, const QString& done);
    bool
    runCommand(const std::function<calibration::Document(const calibration::Document&)>& command);
    void showCommandError(const calibration::ConversionError& e);
    bool saveAs(const QString& path);
    bool maybeSaveChanges();
    void updateTitle();
    void takeMeasuredOffset(double northSeconds, double eastSeconds);
    void forgetMeasuredOffset();
    std::string memoLine(int i) const;
    Cp1251Result memoBytes() const;

    Dialogs& dialogs_;
    QAction* openAction_;
    QAction* saveAction_;
    QAction* cornerAction_;
    QAction* calcAction_;
    QAction* shiftAction_;
    QAction* wgsAction_;
    QAction* gostAction_;
    QAction* oziAction_;
    QAction* gpxAction_;
    QAction* mapAction_;
    QAction* exportAction_;
    QPointer<uikit::LongJob> exportJob_;
    QString exportSuffix_ = QStringLiteral("mbtiles"); // the format last exported to
    void cancelExport();
    QAction* printAction_;
    QPointer<uikit::LongJob> printJob_;
    uikit::PrintRequest printRequest_; // the settings last printed with
    void cancelPrint();
    QTimer* mapTimer_;   // the map follows typing once the typing pauses
    QTimer* factsTimer_; // and so do the command states
    QAction* undoAction_;
    QAction* redoAction_;
    TCalcDlg* calcDlg_ = nullptr;
    CornerVariant variant_ = CornerVariant::AfterOpen;
    bool inCommand_ = false;      // a command is putting its result into the text
    bool offsetMeasured_ = false; // the offset fields hold what the map view measured
    std::string linkAskedFor_;    // the datum OziExplorer was last asked about
    // the sheet whose frame is being clicked, and its image
    std::optional<geodesy::FrameRequest> pickingSheet_; // a sheet, or another series' frame
    QString pickingImage_;
    void takeSheetCorners(const std::vector<QPointF>& corners);
    // the frame's search on the scan, on a thread of its own; stopped with the picking
    struct FrameRun;
    FrameRun* frameRun_ = nullptr;
    void stopFrameSearch();
    void frameSearchEnded(FrameRun* run);
    std::map<int, ModuleState> history_; // by the undo steps available when it began
    // what each command's undo step did, as its message said, by the undo steps available
    // after it; and the step a command just made, until its message comes
    std::map<int, QString> stepNames_;
    int commandStep_ = -1;
    bool inUndo_ = false;
    void undoText(bool redo);
    QString openedPath_;      // what save proposes: the file last opened or saved
    QString shownPath_;       // the file whose text is shown, for the title
    bool neverSaved_ = false; // the text shown is a calibration made here, not yet written
    QSplitter* splitter_;
    bool mapSizedOnce_ = false;
};

/// The help text shown at start.
QString helpText();

} // namespace dravolt
