// Kalvex through its real widgets.

#include "MainUnit.h"
#include "RecordingDialogs.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

using namespace kalvex;

namespace {

// Lines end in LF alone here, while a rewritten file has CR LF. A file that still equals this text
// has therefore not been rewritten, even where its image path had no folder to lose.
QByteArray calibrationFile(const QByteArray& image, int lines = 30) {
    QByteArray s = "OziExplorer Map Data File Version 2.2\nTitle\n" + image + "\n";
    for (int i = 3; i < lines; ++i)
        s += "line\n";
    return s;
}

// A file that cannot be opened gives empty bytes, so a missing file fails the comparison instead
// of ending the test.
QByteArray read(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

const QString kSkipped = QString::fromUtf8(" - пропущен: не привязка OziExplorer");

} // namespace

// Drives the form by clicks and key presses and reads back what its widgets show. The dialogs are
// replaced by a recorder: a test queues answers in it beforehand and afterwards compares the
// messages it kept. Scans and runs go on in the background, so the helpers wait for their end
// before anything is checked.
class KalvexWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RecordingDialogs> dialogs;
    // Declared after dialogs, which it is given by reference: members are destroyed in reverse
    // order, so with the test object the form goes first.
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<QTemporaryDir> dir;

    // Makes the folders needed, replaces any earlier content and returns the path with the
    // system's own separators, the form in which the list shows it. The file is closed on return,
    // so a scan started next sees all the bytes.
    QString write(const QString& rel, const QByteArray& bytes) {
        const QString path = dir->filePath(rel);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return QDir::toNativeSeparators(path);
    }
    // Waits for the scan or run in hand to end.
    bool finished() {
        // wait runs the event loop until the signal comes, for at most 30 seconds. Work that has
        // already ended is not waited for, as its signal would not come again.
        if (form->busy() && !QSignalSpy(form.get(), &TMainForm::workDone).wait(30000))
            return false;
        return !form->busy();
    }
    bool choose(const QString& folder) {
        // The answer must be queued before the click, since the click asks for the folder.
        dialogs->folders << folder;
        form->DirectoryEdit->browseButton()->click();
        return finished();
    }
    // One click covers the look at the files, the question and the run. An answer of "no" must be
    // queued beforehand; the tests that queue none count on the run going ahead.
    bool clearPath() {
        form->ClrButton->click();
        return finished();
    }
    // An empty list gives one empty string, not zero lines, so tests for an empty list compare the
    // whole text instead.
    QStringList lines() const { return form->ResultMemo->toPlainText().split('\n'); }
    // the label shows the summary on two lines
    QString label() const {
        QString t = form->CountLabel->text();
        return t.replace(QChar('\n'), QString(", "));
    }

private slots:
    // Qt Test calls this before each test slot, so no test sees the messages, folder or list of
    // another.
    void init() {
        dialogs = std::make_unique<RecordingDialogs>();
        form = std::make_unique<TMainForm>(*dialogs);
        dir = std::make_unique<QTemporaryDir>();
    }

    void startState() {
        QCOMPARE(form->windowTitle(), QString("Kalvex 1.02"));
        // The form has this size by itself: main, which also asks for 710 by 438, is not involved
        // here.
        QCOMPARE(form->size(), QSize(710, 438));
        // Before the first scan the label holds 19 spaces, not an empty text.
        QCOMPARE(label(), QString(19, ' '));
        QCOMPARE(form->ClrButton->text(), QString("Clear Path"));
        QCOMPARE(form->DirLabel->text(), QString::fromUtf8("Начальный каталог"));
        QCOMPARE(lines().size(), 8);
        QCOMPARE(lines()[0], QString("Программа Kalvex"));
        QCOMPARE(lines()[5], QString());
        QCOMPARE(lines()[7], QString("2. Нажмите кнопку Clear Path"));
        // nothing to clear before a folder is chosen, and the list takes no typing
        QVERIFY(!form->ClrButton->isEnabled());
        QVERIFY(form->ResultMemo->isReadOnly());
    }

    // Goes through 0, 1, 4 and 5 files, which between them need all three Russian noun forms.
    // Every step chooses the same folder, so each also shows that a new scan picks up files added
    // since the last.
    void countsInRussian() {
        QDir(dir->path()).mkpath("a/b");
        QVERIFY(choose(dir->path()));
        // The instructions shown at the start give way to the scan's result even when nothing was
        // found.
        QCOMPARE(form->ResultMemo->toPlainText(), QString());
        QCOMPARE(label(), QString::fromUtf8("Найдено 0 файлов"));
        QVERIFY(!form->ClrButton->isEnabled());

        // choosing the same folder again scans it again
        write("a/one.map", calibrationFile("C:\\one.jpg"));
        QVERIFY(choose(dir->path()));
        QCOMPARE(label(), QString::fromUtf8("Найдено 1 файл"));
        QVERIFY(form->ClrButton->isEnabled());
        // Three more files beside a/one.map make 4, and one further file below makes 5.
        for (int i = 0; i < 3; ++i)
            write(QString("a/b/f%1.map").arg(i), calibrationFile("x.jpg"));
        QVERIFY(choose(dir->path()));
        QCOMPARE(label(), QString::fromUtf8("Найдено 4 файла"));
        write("a/b/f4.map", calibrationFile("x.jpg"));
        QVERIFY(choose(dir->path()));
        QCOMPARE(label(), QString::fromUtf8("Найдено 5 файлов"));
    }

    // Takes one tree through a declined question, a run, a run with nothing to do and a run after
    // one file got its folder back. Of the six files found, top.map and unix.map can change; the
    // others are already stripped, not calibrations, or damaged at 27 lines.
    void scanClearAndRetry() {
        const QString top = write("top.map", calibrationFile("C:\\Maps\\Area\\map.jpg"));
        const QByteArray mapfile = "MAP\n  NAME \"roads\"\n  SHAPEPATH \"/srv/gis/data/\"\nEND\n";
        const QString server = write("roads.map", mapfile);
        const QString same = write("sub/same.MAP", calibrationFile("map.jpg"));
        const QString sourceMap =
            write("sub/app.js.map", "{\"version\":3,\"sources\":[\"a/b.js\"]}");
        const QString broken = write("sub/deeper/broken.map", calibrationFile("C:\\x.jpg", 27));
        const QString unix = write("sub/deeper/unix.map", calibrationFile("/home/u/map.jpg"));
        write(".hidden/h.map", calibrationFile("C:\\h.jpg"));
        QVERIFY(choose(dir->path()));
        QCOMPARE(form->DirectoryEdit->text(), QDir::toNativeSeparators(dir->path()));
        QCOMPARE(label(), QString::fromUtf8("Найдено 6 файлов"));
        const QStringList found = lines();
        // The start folder's files come first, but their order is the file system's, so each part
        // is compared as a set.
        QCOMPARE(QSet<QString>(found.begin(), found.begin() + 2), (QSet<QString>{top, server}));
        QCOMPARE(QSet<QString>(found.begin() + 2, found.end()),
                 (QSet<QString>{same, sourceMap, broken, unix}));

        // the question counts the files that would change, not all that were found; declined:
        // nothing is written
        dialogs->confirmations << false;
        QVERIFY(clearPath());
        QCOMPARE(dialogs->messages,
                 QStringList{QString::fromUtf8(
                     "confirm: Удалить пути к изображениям в 2 файлах (отмечены в списке)?")});
        QCOMPARE(read(top), calibrationFile("C:\\Maps\\Area\\map.jpg"));
        QCOMPARE(label(), QString::fromUtf8("Найдено 6 файлов"));
        // The question marks the files it is about in the list; after "no" the list must equal the
        // one from the scan.
        QCOMPARE(lines(), found); // the marks of the question go with it

        dialogs->messages.clear();
        QVERIFY(clearPath());
        QCOMPARE(label(),
                 QString::fromUtf8("Изменено 2 файла, без изменений 1, пропущено 2, с ошибками 1"));
        // The first message is the question, the second the failure summary. A damaged file is
        // named there, while skipped ones are marked in the list only.
        QCOMPARE(dialogs->messages.size(), 2);
        QCOMPARE(dialogs->messages[1],
                 QString::fromUtf8("error: Не удалось обработать 1 файл:\n\nФайл ") + broken +
                     QString::fromUtf8(" возможно поврежден"));
        const QStringList after = lines();
        QVERIFY(after.contains(top + " - Path Deleted"));
        QVERIFY(after.contains(unix + " - Path Deleted"));
        QVERIFY(after.contains(same));
        QVERIFY(after.contains(server + kSkipped));
        QVERIFY(after.contains(sourceMap + kSkipped));
        QVERIFY(after.contains(broken + QString::fromUtf8(" - возможно поврежден")));
        QVERIFY(
            read(top).startsWith("OziExplorer Map Data File Version 2.2\r\nTitle\r\nmap.jpg\r\n"));
        // Still LF throughout, so the unchanged file was not written again.
        QCOMPARE(read(same), calibrationFile("map.jpg"));
        QCOMPARE(read(server), mapfile);
        QCOMPARE(read(sourceMap), QByteArray("{\"version\":3,\"sources\":[\"a/b.js\"]}"));

        // a second time there is nothing to do: said, not asked; nothing is written
        dialogs->messages.clear();
        // The damaged file still holds a folder in its path, but it cannot be changed and so is no
        // reason to ask.
        QVERIFY(clearPath());
        QCOMPARE(dialogs->messages,
                 QStringList{QString::fromUtf8("warning: Менять нечего: ни в одном из найденных "
                                               "файлов нет пути к папке изображения.")});
        QCOMPARE(label(), QString::fromUtf8("Найдено 6 файлов"));
        QVERIFY(read(top).contains("\r\nmap.jpg\r\n"));
        QVERIFY(!form->ResultMemo->toPlainText().contains(QStringLiteral("Path Deleted")));

        // a file that gains a folder again is found by the next run: the list is run again and
        // the marks are not taken for file names
        write("top.map", calibrationFile("C:\\Maps\\Area\\map.jpg"));
        dialogs->messages.clear();
        QVERIFY(clearPath());
        QCOMPARE(dialogs->messages.first(),
                 QString::fromUtf8(
                     "confirm: Удалить пути к изображениям в 1 файле (отмечены в списке)?"));
        // Still six files: top.map changes again, unix.map now joins same.MAP as unchanged, and
        // the other three fare as before.
        QCOMPARE(label(),
                 QString::fromUtf8("Изменено 1 файл, без изменений 2, пропущено 2, с ошибками 1"));
        QVERIFY(lines().contains(top + " - Path Deleted"));
    }

    // A file its user made read-only is marked as one the run will refuse before the question,
    // which counts only the others, and is not offered again after the run refused it.
    void readOnlyFilesAreSaidBeforeTheQuestion() {
        const QString open = write("open.map", calibrationFile("C:\\Maps\\a.jpg"));
        const QString locked = write("locked.map", calibrationFile("C:\\Maps\\b.jpg"));
        QVERIFY(
            QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(choose(dir->path()));
        dialogs->confirmations << false;
        QVERIFY(clearPath());
        QCOMPARE(dialogs->messages.last(),
                 QString::fromUtf8(
                     "confirm: Удалить пути к изображениям в 1 файле (отмечены в списке)?"));
        // No answer is queued this time, so the run goes ahead. The read-only file then counts as
        // an error, though the question had left it out.
        QVERIFY(clearPath());
        QCOMPARE(label(), QString::fromUtf8("Изменено 1 файл, с ошибками 1"));
        QVERIFY(lines().contains(open + " - Path Deleted"));
        QVERIFY(lines().contains(locked + QString::fromUtf8(" - ошибка: файл только для чтения")));
        dialogs->messages.clear();
        QVERIFY(clearPath());
        QCOMPARE(dialogs->messages,
                 QStringList{QString::fromUtf8(
                     "warning: Менять нечего: файлы, в которых есть путь к папке изображения, "
                     "изменить нельзя (отмечены в списке).")});
        // The mark differs from that of the real run: " - ошибка" tells what happened, " - не
        // будет изменён" what would happen. The file changed earlier has no mark now.
        const QStringList now = lines(); // in the order the folder lists them
        QCOMPARE(QSet<QString>(now.begin(), now.end()),
                 (QSet<QString>{open, locked + QString::fromUtf8(" - не будет изменён: файл "
                                                                 "только для чтения")}));
        QCOMPARE(read(locked), calibrationFile("C:\\Maps\\b.jpg"));
        // Gives back write permission so that the temporary folder can be removed; Windows does
        // not delete read-only files in the ordinary way.
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner);
    }

    // A folder typed or pasted into the field is scanned as one chosen in the dialog; one that
    // is not there is said, and the chosen one stays.
    void aTypedFolderIsTaken() {
        const QString a = write("sub/a.map", calibrationFile("C:\\a.jpg"));
        QLineEdit* field = form->DirectoryEdit->lineEdit();
        QVERIFY(!field->isReadOnly());
        field->setText(QDir::toNativeSeparators(dir->path() + "/sub"));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(finished());
        QCOMPARE(lines(), QStringList{a});
        QVERIFY(form->ClrButton->isEnabled());
        field->setText(dir->path() + "/none");
        // No wait follows: the folder does not exist, so no scan starts, and the warning and the
        // restored text are there as soon as the key press returns.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(field->text(), QDir::toNativeSeparators(dir->path() + "/sub"));
        QVERIFY(dialogs->messages.last().startsWith(QString::fromUtf8("warning: Каталог «")));
        QCOMPARE(lines(), QStringList{a});
    }

    void aFailingFileDoesNotEndTheRun() {
        QStringList files;
        for (int i = 0; i < 9; ++i)
            files << write(QString("f%1.map").arg(i), calibrationFile("C:\\m.jpg"));
        QVERIFY(choose(dir->path()));
        const QStringList order = lines();
        // A file from the middle, so that the ones after it show whether the run went on.
        const QString gone = order[4];
        QFile::remove(gone); // vanished between the scan and the run
        QVERIFY(clearPath());
        QCOMPARE(label(), QString::fromUtf8("Изменено 8 файлов, с ошибками 1"));
        // The mark " - ошибка:" is 10 characters long. Only that much is compared, since the
        // reason behind it is the system's own wording.
        QCOMPARE(lines()[4].left(gone.size() + 10), gone + QString::fromUtf8(" - ошибка:"));
        for (int i = 0; i < 9; ++i)
            if (i != 4) {
                QCOMPARE(lines()[i], order[i] + " - Path Deleted");
                QVERIFY(read(order[i]).contains("\r\nm.jpg\r\n"));
            }
        QCOMPARE(dialogs->messages.size(), 2);
        QVERIFY(dialogs->messages[1].startsWith(
            QString::fromUtf8("error: Не удалось обработать 1 файл:\n\nCannot open file \"")));
        QVERIFY(dialogs->messages[1].contains(gone));
    }

    // 300 files in 30 folders give the run enough work to be still under way when the window is
    // told to close.
    void closingDuringARunWaitsForTheFilesInHand() {
        for (int i = 0; i < 300; ++i)
            write(QString("d%1/f%2.map").arg(i % 30).arg(i), calibrationFile("C:\\m.jpg"));
        QVERIFY(choose(dir->path()));
        form->show();
        form->ClrButton->click();
        QVERIFY(form->busy());   // the run starts at once, in its own thread
        QVERIFY(!form->close()); // refused while the run is under way ...
        QVERIFY(form->isVisible());
        QVERIFY(finished());
        // The window hides itself from the event loop, possibly a little after the work ends, so
        // the check is repeated until it holds or its time runs out.
        QTRY_VERIFY(!form->isVisible()); // ... and done once the files in hand are in place
        // every file is whole: old or new
        for (const QString& path : form->ResultMemo->toPlainText().split('\n')) {
            // Cuts off the mark, if there is one, to get the file's path. How far the run came is
            // not fixed, so old and new bytes are both accepted, but nothing in between.
            const QString file = path.section(" - ", 0, 0);
            const QByteArray now = read(file);
            QVERIFY2(now == calibrationFile("C:\\m.jpg") || now.contains("\r\nm.jpg\r\n"),
                     qPrintable(file));
        }
    }
};

// Supplies main with an application object and runs the private slots as tests. The .moc file is
// included below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(KalvexWindowTest)
#include "window_test.moc"
