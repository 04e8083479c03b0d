#pragma once
// Dravolt's main window: a tool bar over the text of one calibration file.

#include "Dialogs.h"
#include "document.h"

#include <QWidget>

#include <functional>
#include <string>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QAction;

namespace dravolt {

using uikit::Dialogs;
class NumericEdit;
class TCalcDlg;

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(Dialogs& dialogs, QWidget* parent = nullptr);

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

    // What the last open found.
    bool IsOziFile = false;
    bool HasGridPoints = false;
    bool FourCorners = false;
    bool OziFound = false;
    bool DatumKnown = false;
    std::string MapDatum;

    void OpenButtonClick();
    void SaveButtonClick();
    void ShiftButtonClick();
    void WGSButtonClick();
    void OziButtonClick();
    void CalcButtonClick();
    void CornerButtonClick();
    /// Enables the commands from what the last open found and from OziExplorer's presence;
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

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void buildToolBar();
    void setCommandsEnabled(bool on);
    bool runCommand(const std::function<calibration::Document(const calibration::Document&)>& command);
    bool saveAs(const QString& path);
    bool maybeSaveChanges();
    void updateTitle();
    std::string memoLine(int i) const;

    Dialogs& dialogs_;
    QAction* openAction_;
    QAction* saveAction_;
    TCalcDlg* calcDlg_ = nullptr;
    QString openedPath_; // the file last chosen to open: what save proposes
    QString shownPath_;  // the file whose text is shown, for the title
};

/// The help text shown at start.
QString helpText();
/// Document text as the text area holds it: lines joined by "\n".
QString documentText(const calibration::Document& doc);

} // namespace dravolt
