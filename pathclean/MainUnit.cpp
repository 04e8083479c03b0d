/*
 * Runs the window that finds map calibration files under a folder and removes the image folder
 * path from them. Choosing a folder starts a scan; the button starts a read-only check, and a yes
 * to its question starts the writing run. Each of these steps passes through startWork, which does
 * the work in one worker thread and then finishes it in the window's thread, where the next step
 * may begin. While a worker runs, the window learns of its progress through found_ and the
 * mutex-guarded reports_, polled by a timer, and asks it to end through stop_.
 */
#include "MainUnit.h"

#include "numbers.h"
#include "uikit.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kalvex {

using uikit::u;

namespace {

QString fromUtf8(const std::string& s) { return QString::fromStdString(s); }

// At most this many failures are named in the closing message; the list names them all.
constexpr int kFailuresNamed = 15;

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

// ---- folder field ----

FolderEdit::FolderEdit(Dialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    edit_ = new QLineEdit(this);
    edit_->setPlaceholderText(u("Введите путь к каталогу или выберите его кнопкой «…»"));
    // a typed or pasted folder is taken with Enter or when the field is left
    connect(edit_, &QLineEdit::editingFinished, this, [this] {
        const QString typed = edit_->text().trimmed();
        // The signal can come twice for one entry, with Enter and again when the focus goes, for
        // instance to the warning box below. The second time the text already equals chosen_, so
        // there is no second scan and no second box.
        if (typed == chosen_)
            return;
        if (!typed.isEmpty() && QFileInfo(typed).isDir()) {
            choose(typed);
            return;
        }
        // A field left empty also gets the last folder back, but without a message.
        edit_->setText(chosen_); // before the box, which takes the focus
        if (!typed.isEmpty())
            dialogs_.warning(this,
                             u("Каталог «%1» не найден").arg(QDir::toNativeSeparators(typed)));
    });
    button_ = new QToolButton(this);
    button_->setText(u("…"));
    button_->setToolTip(u("Выбрать каталог"));
    layout->addWidget(edit_, 1);
    layout->addWidget(button_);
    connect(button_, &QToolButton::clicked, this, [this] {
        const QString folder = dialogs_.chooseFolder(this, u("Начальный каталог"), text());
        if (!folder.isEmpty())
            choose(folder);
    });
}

// Both ways of picking a folder end here. The signal goes out even when the folder is the same as
// before, so picking it again with the button repeats the scan.
void FolderEdit::choose(const QString& folder) {
    // A relative name is resolved against the current folder, so the field shows the full path
    // that will be scanned.
    chosen_ = QDir::toNativeSeparators(QDir(folder).absolutePath());
    edit_->setText(chosen_);
    edit_->setToolTip(edit_->text());
    emit textChanged(edit_->text());
}

QString FolderEdit::text() const { return edit_->text(); }

// ---- window ----

TMainForm::TMainForm(Dialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
    setObjectName(u("MainForm"));
    setWindowTitle(u("Kalvex 1.02"));
    uikit::distinctDisabledColours(*this);
    resize(710, 438);
    QFont bold = font();
    bold.setBold(true);

    Panel1 = new QWidget(this);
    Panel1->setMinimumHeight(40);
    auto* top = new QHBoxLayout(Panel1);
    top->setContentsMargins(8, 4, 8, 4);
    DirLabel = new QLabel(u("Начальный каталог"), Panel1);
    DirLabel->setFont(bold);
    DirectoryEdit = new FolderEdit(dialogs_, Panel1);
    DirectoryEdit->setMinimumWidth(120);
    CountLabel = new QLabel(QString(19, QChar(' ')), Panel1);
    CountLabel->setFont(bold);
    // Room for a five-digit count is kept from the start, so the folder field does not shrink when
    // a shorter text gives way to it.
    CountLabel->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(u("Найдено 00000 файлов")));
    ClrButton = new QPushButton(u("Clear Path"), Panel1);
    ClrButton->setFont(bold);
    ClrButton->setEnabled(false);
    ClrButton->setToolTip(u("Сначала выберите папку с привязками"));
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
    ResultMemo->setReadOnly(true); // the list shows what was found; typing changes nothing
    // Marking a file rewrites its line in the list; with undo on, every such edit would be kept in
    // memory.
    ResultMemo->setUndoRedoEnabled(false);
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

    // The window looks at the worker's results ten times a second, so the cost of redrawing does
    // not grow with the speed of the worker.
    tick_ = new QTimer(this);
    tick_->setInterval(100);
    connect(tick_, &QTimer::timeout, this, &TMainForm::showProgress);
    connect(DirectoryEdit, &FolderEdit::textChanged, this, &TMainForm::DirectoryEditChange);
    connect(ClrButton, &QPushButton::clicked, this, &TMainForm::ClrButtonClick);
}

// The worker's functions use members of this window, so the thread must have ended before those
// are destroyed.
TMainForm::~TMainForm() {
    if (worker_) {
        stop_ = true;
        worker_->wait();
    }
}

// The button needs both an idle window and a non-empty list, so a scan that finds nothing leaves
// it off with the hint to choose a folder. The folder field is locked during work, because a new
// scan would replace the list the worker is reading.
void TMainForm::setBusy(bool busy) {
    ClrButton->setEnabled(!busy && !files_.empty());
    ClrButton->setToolTip(files_.empty() && !busy ? u("Сначала выберите папку с привязками")
                                                  : QString());
    DirectoryEdit->setEnabled(!busy);
    Progress->setVisible(busy);
}

// Runs work in a new thread and whenDone later in the window's thread. No other worker may be
// running at the call, since worker_ holds a single thread. Work must not touch widgets; whenDone
// may, and it may call startWork again.
void TMainForm::startWork(std::function<void()> work, std::function<void()> whenDone) {
    stop_ = false;
    setBusy(true);
    workError_.clear();
    // An exception leaving the thread's function would end the whole program, so its text is kept
    // here. No lock is needed: the window reads workError_ after the thread has finished.
    worker_ = QThread::create([this, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& e) {
            workError_ = e.what();
        } catch (...) {
            workError_ = "unknown error";
        }
    });
    QThread* const thread = worker_;
    // Naming this window as the context brings the call into its thread. The connection is made
    // before start(), so even work that ends at once is noticed.
    connect(thread, &QThread::finished, this, [this, thread, whenDone = std::move(whenDone)] {
        thread->deleteLater();
        // The worker is cleared and the timer stopped before whenDone, because whenDone may start
        // the next step, which sets both again; done afterwards, this would cut off that new step.
        worker_ = nullptr;
        tick_->stop();
        if (!workError_.empty()) {
            showCount(u("Прервано"));
            dialogs_.error(this, u("Работа прервана: ") + fromUtf8(workError_));
        } else {
            whenDone();
        }
        // The window then stays busy, and workDone is sent once, at the end of the last step: a
        // check followed by a run gives one signal.
        if (worker_) // whenDone started the next step
            return;
        setBusy(false);
        emit workDone();
        // With worker_ cleared, this second attempt to close is no longer turned down by
        // closeEvent.
        if (closeWhenDone_)
            close();
    });
    tick_->start();
    worker_->start();
}

// The found files, each with its mark where marks are given, then the folders the scan could
// not read.
QString TMainForm::listText(const std::vector<std::string>& marks) const {
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(files_.size() + skipped_.size()));
    for (std::size_t i = 0; i < files_.size(); ++i)
        lines << uikit::fromPath(files_[i]) + (i < marks.size() ? fromUtf8(marks[i]) : QString());
    for (const fs::path& f : skipped_)
        lines << uikit::fromPath(f) + u(" - папка не прочитана");
    return lines.join(QChar('\n'));
}

QString TMainForm::withSkipped(const std::string& summary) const {
    QString text = fromUtf8(summary);
    if (!skipped_.empty())
        text += u(", не прочитано папок: ") + QString::number(skipped_.size());
    return text;
}

void TMainForm::DirectoryEditChange() {
    if (busy())
        return;
    files_.clear();
    ResultMemo->clear();
    showCount(u("Поиск…"));
    // An empty range makes the bar show activity without a length, and showProgress takes a
    // maximum of 0 as the sign that no run is being counted.
    Progress->setRange(0, 0);
    Progress->setFormat(QString());
    found_ = 0;
    // The worker fills this shared result and the closing step moves it into files_ and skipped_,
    // so the window never shows a list that is still growing.
    auto result = std::make_shared<ScanResult>();
    const fs::path start = uikit::toPath(DirectoryEdit->text());
    startWork(
        [this, result, start] {
            *result = scanFolder(start, [this](std::size_t found) {
                // The number is for the next tick to show; the answer turns false once stop_ is
                // set, which asks the scan to end.
                found_ = found;
                return !stop_;
            });
        },
        [this, result] {
            files_ = std::move(result->files);
            skipped_ = std::move(result->skipped);
            ResultMemo->setPlainText(listText());
            showCount(withSkipped(foundText(files_.size())));
        });
}

void TMainForm::ClrButtonClick() {
    if (busy() || files_.empty())
        return;
    // What a run would change is counted first, reading only: the question names those files,
    // not other programs' ".map" files or calibrations already clean.
    // The list marks them before the question, and what the run will refuse (a read-only file).
    auto would = std::make_shared<RunTotals>();
    // There is one place per file from the start, so the worker can write by index. The window
    // reads the marks after the worker has finished, hence no lock here, unlike reports_.
    auto marks = std::make_shared<std::vector<std::string>>(files_.size());
    auto readOnly = std::make_shared<std::size_t>(0);
    checking_ = true;
    Progress->setRange(0, 0);
    showCount(u("Проверка…"));
    startWork(
        [this, would, marks, readOnly] {
            *would = clearImagePaths(
                files_, true,
                [marks, readOnly](std::size_t i, const FileReport& r) {
                    (*marks)[i] = listMark(r, true);
                    *readOnly += r.outcome == FileReport::Failed && r.reason == kReadOnlyText;
                },
                [this] { return !stop_; });
        },
        [this, would, marks, readOnly] {
            checking_ = false;
            const QString found = withSkipped(foundText(files_.size()));
            // A check that was cut short has counted just part of the files, so it leads to no
            // question and its marks are dropped.
            if (would->stopped) {
                ResultMemo->setPlainText(listText());
                showCount(found);
                return;
            }
            // what an earlier run marked is no longer news
            ResultMemo->setPlainText(listText(*marks));
            if (would->changed == 0) {
                showCount(found);
                dialogs_.warning(this, *readOnly
                                           ? u("Менять нечего: файлы, в которых есть путь к папке "
                                               "изображения, изменить нельзя (отмечены в списке).")
                                           : u("Менять нечего: ни в одном из найденных файлов нет "
                                               "пути к папке изображения."));
                return;
            }
            // The word forms follow the preposition «в»: 1 файле, 2 файлах, 5 файлах.
            const std::string count =
                calibration::russianCount(would->changed, "файле", "файлах", "файлах");
            if (!dialogs_.confirm(this, u("Удалить пути к изображениям в ") + fromUtf8(count) +
                                            u(" (отмечены в списке)?"))) {
                ResultMemo->setPlainText(listText());
                showCount(found);
                return;
            }
            runClear();
        });
}

// Called from the closing step of the check, when worker_ is already free. The list must not be
// empty, or the maximum set below would be 0 and showProgress would take the run for a scan.
void TMainForm::runClear() {
    // A new run shows its own marks only.
    ResultMemo->setPlainText(listText());
    shown_ = RunTotals{};
    failures_.clear();
    reports_.clear();
    Progress->setRange(0, static_cast<int>(files_.size()));
    Progress->setValue(0);
    Progress->setFormat(u("%v / %m"));
    Progress->setTextVisible(true);
    showCount(fromUtf8(summaryText(shown_)));

    auto totals = std::make_shared<RunTotals>();
    startWork(
        [this, totals] {
            *totals = clearImagePaths(
                files_, false,
                [this](std::size_t i, const FileReport& r) {
                    // The timer may empty reports_ in the window's thread at the same moment.
                    const std::lock_guard<std::mutex> lock(mutex_);
                    reports_.emplace_back(i, r);
                },
                [this] { return !stop_; });
        },
        [this, totals] {
            // The timer has already stopped, so reports since its last tick are still waiting.
            // They must be taken before failures_ is read, or the last failures would be absent
            // from the message.
            showProgress();
            showCount(withSkipped(summaryText(*totals)));
            if (!failures_.isEmpty()) {
                QString text =
                    u("Не удалось обработать ") +
                    fromUtf8(calibration::russianCount(totals->failed, "файл", "файла", "файлов")) +
                    u(":\n\n") + failures_.mid(0, kFailuresNamed).join(QChar('\n'));
                // With 20 failures the message names 15 and adds that 5 more are marked in the
                // list.
                if (failures_.size() > kFailuresNamed)
                    text += u("\n… и ещё ") + QString::number(failures_.size() - kFailuresNamed) +
                            u(" (отмечены в списке)");
                dialogs_.error(this, text);
            }
        });
}

// Takes what the worker reported since the last tick into the window.
void TMainForm::showProgress() {
    if (Progress->maximum() == 0) { // a scan, or the count before a run
        Progress->setFormat(checking_ ? u("Проверка привязок…") : fromUtf8(foundText(found_)));
        Progress->setTextVisible(true);
        return;
    }
    // Swapping the whole batch out keeps the lock short; the slow work on the list happens after
    // it, while the worker goes on reporting.
    std::vector<std::pair<std::size_t, FileReport>> taken;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(reports_);
    }
    if (taken.empty())
        return;
    for (const auto& [i, r] : taken) {
        shown_.count(r);
        if (r.outcome == FileReport::Damaged || r.outcome == FileReport::Failed)
            failures_ << fromUtf8(failureText(files_[i], r));
        // An empty mark leaves the line as it stands.
        const std::string mark = listMark(r);
        if (!mark.empty())
            setLine(i, uikit::fromPath(files_[i]) + fromUtf8(mark));
    }
    // the list follows the run
    const std::size_t last = taken.back().first;
    QTextCursor c(ResultMemo->document()->findBlockByNumber(static_cast<int>(last)));
    ResultMemo->setTextCursor(c);
    ResultMemo->ensureCursorVisible();
    // The index counts from 0 and the bar from 1: after the report for index 6 of 10 files it
    // reads "7 / 10".
    Progress->setValue(static_cast<int>(last + 1));
    showCount(withSkipped(summaryText(shown_)));
}

// The summary's first part on the first line, the other counts below it, so that both fit
// beside the folder field; the whole text is the hint too.
void TMainForm::showCount(const QString& text) {
    // Just the first ", " becomes a line break: "a, b, c" is shown as "a" above "b, c". A text
    // without one stays on a single line.
    const qsizetype cut = text.indexOf(u(", "));
    CountLabel->setText(cut < 0 ? text : text.left(cut) + QChar('\n') + text.mid(cut + 2));
    CountLabel->setToolTip(text);
}

// Replaces the text of one line. The selection ends before the line break, so the lines below keep
// their numbers; the new text must hold no break of its own. The read-only setting stops the
// user's typing, not edits through a cursor.
void TMainForm::setLine(std::size_t index, const QString& text) {
    QTextCursor c(ResultMemo->document()->findBlockByNumber(static_cast<int>(index)));
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.insertText(text);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (busy()) {
        // the files in hand are put in place, then the window closes
        stop_ = true;
        // The close is put off, not refused: the worker's finishing step calls close() again once
        // this is set.
        closeWhenDone_ = true;
        event->ignore();
        return;
    }
    event->accept();
}

} // namespace kalvex
