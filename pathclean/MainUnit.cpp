#include "MainUnit.h"

#include "core.h"
#include "numbers.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace kalvex {

namespace {

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

fs::path toPath(const QString& s) {
#ifdef _WIN32
    return fs::path(s.toStdWString());
#else
    return fs::path(QFile::encodeName(s).toStdString());
#endif
}

QString fromPath(const fs::path& p) {
#ifdef _WIN32
    return QString::fromStdWString(p.wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(p.string()));
#endif
}

QString countText(const char* word, long long n) {
    return u(word) + QString::number(n) + u(" файлов");
}

} // namespace

QString helpText() {
    return u("Программа Kalvex\n"
             "удаляет путь к изображениям карт из файлов привязки\n"
             "в указанном каталоге и его подкаталогах.\n"
             "Это полезно делать перед сменой места хранения карт\n"
             "передачей кому-то или публикацией привязок\n"
             "\n"
             "1. Выберите нужную папку\n"
             "2. Нажмите кнопку Clear Path");
}

// ---- dialogs ----

QString QtDialogs::chooseFolder(QWidget* parent, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, u("Начальный каталог"), start);
}

void QtDialogs::error(QWidget* parent, const QString& text) {
    QMessageBox(QMessageBox::Critical, u("Error"), text, QMessageBox::Ok, parent).exec();
}

void QtDialogs::frameworkError(QWidget* parent, const QString& text) {
    QMessageBox(QMessageBox::Critical, QCoreApplication::applicationName(),
                QString::fromStdString(calibration::withFullStop(text.toStdString())),
                QMessageBox::Ok, parent)
        .exec();
}

// ---- folder field ----

FolderEdit::FolderEdit(Dialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    edit_ = new QLineEdit(this);
    edit_->setReadOnly(true); // the folder comes only from the dialog
    button_ = new QToolButton(this);
    button_->setText(u("…"));
    button_->setToolTip(u("Выбрать каталог"));
    layout->addWidget(edit_, 1);
    layout->addWidget(button_);
    connect(button_, &QToolButton::clicked, this, [this] {
        const QString folder = dialogs_.chooseFolder(this, text());
        if (!folder.isEmpty()) setText(QDir::toNativeSeparators(folder));
    });
}

QString FolderEdit::text() const {
    return edit_->text();
}

void FolderEdit::setText(const QString& folder) {
    if (folder == edit_->text()) return;
    edit_->setText(folder);
    emit textChanged(folder);
}

// ---- window ----

TMainForm::TMainForm(Dialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
    setObjectName(u("MainForm"));
    setWindowTitle(u("Kalvex 1.02"));
    resize(710, 438);
    QFont bold = font();
    bold.setBold(true);

    Panel1 = new QWidget(this);
    Panel1->setFixedHeight(40);
    auto* top = new QHBoxLayout(Panel1);
    top->setContentsMargins(8, 4, 8, 4);
    DirLabel = new QLabel(u("Начальный каталог"), Panel1);
    DirLabel->setFont(bold);
    DirectoryEdit = new FolderEdit(dialogs_, Panel1);
    CountLabel = new QLabel(QString(19, QChar(' ')), Panel1);
    CountLabel->setFont(bold);
    CountLabel->setMinimumWidth(140);
    ClrButton = new QPushButton(u("Clear Path"), Panel1);
    ClrButton->setFont(bold);
    top->addWidget(DirLabel);
    top->addWidget(DirectoryEdit, 1);
    top->addWidget(CountLabel);
    top->addWidget(ClrButton);

    Panel2 = new QWidget(this);
    auto* body = new QVBoxLayout(Panel2);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    ResultMemo = new QPlainTextEdit(Panel2);
    ResultMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    ResultMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ResultMemo->setPlainText(helpText());
    Progress = new QProgressBar(Panel2);
    Progress->setVisible(false);
    body->addWidget(ResultMemo, 1);
    body->addWidget(Progress);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(Panel2, 1);

    connect(DirectoryEdit, &FolderEdit::textChanged, this, &TMainForm::DirectoryEditChange);
    connect(ClrButton, &QPushButton::clicked, this, &TMainForm::ClrButtonClick);
}

void TMainForm::setBusy(bool busy) {
    busy_ = busy;
    stop_ = false;
    ClrButton->setEnabled(!busy);
    DirectoryEdit->browseButton()->setEnabled(!busy);
    ResultMemo->setReadOnly(busy);
    Progress->setVisible(busy);
}

// Lets the window repaint during a long run; false once the user closed the window.
bool TMainForm::keepGoing() {
    QCoreApplication::processEvents();
    return !stop_;
}

void TMainForm::DirectoryEditChange() {
    ResultMemo->clear();
    setBusy(true);
    Progress->setRange(0, 0);
    QElapsedTimer shown;
    shown.start();
    const ScanResult r = scanFolder(toPath(DirectoryEdit->text()), [&](std::size_t found) {
        if (shown.elapsed() < 100) return true;
        shown.restart();
        Progress->setFormat(countText("Найдено ", static_cast<long long>(found)));
        Progress->setTextVisible(true);
        return keepGoing();
    });
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(r.files.size()));
    for (const fs::path& f : r.files)
        lines << fromPath(f);
    ResultMemo->setPlainText(lines.join(QChar('\n')));
    CountLabel->setText(countText(
        "Найдено ", ResultMemo->document()->isEmpty() ? 0 : ResultMemo->document()->blockCount()));
    const bool closing = stop_;
    setBusy(false);
    if (closing) close();
}

void TMainForm::ClrButtonClick() {
    QTextDocument* doc = ResultMemo->document();
    const int count = doc->isEmpty() ? 0 : doc->blockCount();
    long long changed = 0;
    setBusy(true);
    Progress->setRange(0, count);
    Progress->setFormat(u("%v / %m"));
    QElapsedTimer shown;
    shown.start();
    bool completed = true;
    for (int i = 0; i < count; ++i) {
        if (shown.elapsed() >= 100) {
            shown.restart();
            Progress->setValue(i);
            if (!keepGoing()) {
                completed = false;
                break;
            }
        }
        QTextBlock block = doc->findBlockByNumber(i);
        const QString path = block.text();
        try {
            switch (rewriteFile(toPath(path))) {
            case StripResult::Damaged:
                dialogs_.error(this, u("Файл ") + path + u(" возможно поврежден"));
                break;
            case StripResult::Unchanged:
                break;
            case StripResult::Changed: {
                QTextCursor c(block);
                c.movePosition(QTextCursor::EndOfBlock);
                c.insertText(u(" - Path Deleted"));
                ++changed;
                break;
            }
            }
        } catch (const FileError& e) {
            dialogs_.frameworkError(this, QString::fromLocal8Bit(e.what()));
            completed = false;
            break;
        }
    }
    if (completed) CountLabel->setText(countText("Изменено ", changed));
    const bool closing = stop_;
    setBusy(false);
    if (closing) close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (busy_) {
        // finish the file in hand, then close
        stop_ = true;
        event->ignore();
        return;
    }
    event->accept();
}

} // namespace kalvex
