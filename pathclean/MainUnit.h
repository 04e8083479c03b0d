#pragma once
// Kalvex's window: a folder field, a count, "Clear Path", and the list of calibration files.

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace kalvex {

/// Dialogs and message boxes, replaceable in tests.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    /// A folder, or empty when cancelled.
    virtual QString chooseFolder(QWidget* parent, const QString& start) = 0;
    /// Error icon, one OK button.
    virtual void error(QWidget* parent, const QString& text) = 0;
    /// The standard error box: application title as caption, full stop rule.
    virtual void frameworkError(QWidget* parent, const QString& text) = 0;
};

class QtDialogs : public Dialogs {
public:
    QString chooseFolder(QWidget* parent, const QString& start) override;
    void error(QWidget* parent, const QString& text) override;
    void frameworkError(QWidget* parent, const QString& text) override;
};

/// The folder field: shows the chosen folder, typing is off, the button opens a folder dialog.
class FolderEdit : public QWidget {
    Q_OBJECT
public:
    FolderEdit(Dialogs& dialogs, QWidget* parent);
    QString text() const;
    void setText(const QString& folder);
    QToolButton* browseButton() const { return button_; }
signals:
    void textChanged(const QString& folder);

private:
    Dialogs& dialogs_;
    QLineEdit* edit_;
    QToolButton* button_;
};

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(Dialogs& dialogs, QWidget* parent = nullptr);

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
    /// Strips the image path of every listed file.
    void ClrButtonClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setBusy(bool busy);
    bool keepGoing();

    Dialogs& dialogs_;
    bool busy_ = false;
    bool stop_ = false;
};

QString helpText();

} // namespace kalvex
