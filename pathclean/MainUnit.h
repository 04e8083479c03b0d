#pragma once
// Kalvex's window: a folder field, a count, "Clear Path", and the list of calibration files.
// The scan and the run work in a thread of their own; the window shows how they go.

#include "Dialogs.h"
#include "core.h"

#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QThread;
class QTimer;
class QToolButton;

namespace kalvex {

using uikit::Dialogs;

/// The folder field: shows the chosen folder; a folder typed or pasted is taken with Enter or
/// when the field is left (one that is not there is said, and the chosen one stays); the button
/// opens a folder dialog.
class FolderEdit : public QWidget {
    Q_OBJECT
public:
    FolderEdit(Dialogs& dialogs, QWidget* parent);
    QString text() const;
    /// Shows folder and scans it, as a choice in the dialog does.
    void choose(const QString& folder);
    QToolButton* browseButton() const { return button_; }
    QLineEdit* lineEdit() const { return edit_; }
signals:
    /// A folder was chosen, the same one again included.
    void textChanged(const QString& folder);

private:
    Dialogs& dialogs_;
    QLineEdit* edit_;
    QToolButton* button_;
    QString chosen_; // as shown, native separators
};

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(Dialogs& dialogs, QWidget* parent = nullptr);
    ~TMainForm() override;

    QWidget* Panel1;
    QLabel* DirLabel;
    FolderEdit* DirectoryEdit;
    QLabel* CountLabel;
    QPushButton* ClrButton;
    QWidget* Panel2;
    QPlainTextEdit* ResultMemo;
    QProgressBar* Progress;

    /// Lists every calibration file below the folder field's folder.
    void DirectoryEditChange();
    /// Counts the files whose image path would change, asks about them (or says there is
    /// nothing to do), then strips the image path of every listed file.
    void ClrButtonClick();

    /// A scan or a run is under way.
    bool busy() const { return worker_ != nullptr; }
    /// The files the last scan found, in list order.
    const std::vector<fs::path>& foundFiles() const { return files_; }

signals:
    /// A scan or a run (with the count and question before it) has ended and the window shows
    /// its result.
    void workDone();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    /// Runs work on a thread of the window's own, then whenDone on the window's thread (which
    /// may start the next work). An exception in work is reported, never the program's end.
    void startWork(std::function<void()> work, std::function<void()> whenDone);
    void runClear();
    QString listText(const std::vector<std::string>& marks = {}) const;
    QString withSkipped(const std::string& summary) const;
    void showProgress();
    void setLine(std::size_t index, const QString& text);
    void showCount(const QString& text);
    void setBusy(bool busy);

    Dialogs& dialogs_;
    std::vector<fs::path> files_;
    std::vector<fs::path> skipped_; // folders the last scan could not read
    QThread* worker_ = nullptr;
    std::string workError_; // what the work in hand threw
    bool checking_ = false; // counting what a run would change
    QTimer* tick_;
    bool closeWhenDone_ = false;
    std::atomic<bool> stop_{false};

    // Shared with the worker.
    std::atomic<std::size_t> found_{0};
    std::mutex mutex_;
    std::vector<std::pair<std::size_t, FileReport>> reports_;

    // What the run in hand has shown so far.
    RunTotals shown_;
    QStringList failures_;
};

QString helpText();

} // namespace kalvex
