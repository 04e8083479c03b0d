// Kalvex through its real widgets.

#include "MainUnit.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QQueue>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

using namespace kalvex;

namespace {

struct FakeDialogs : Dialogs {
    QQueue<QString> folders;
    QStringList messages;
    QString chooseFolder(QWidget*, const QString&) override {
        return folders.isEmpty() ? QString() : folders.dequeue();
    }
    void error(QWidget*, const QString& t) override { messages << "error: " + t; }
    void frameworkError(QWidget*, const QString& t) override { messages << "framework: " + t; }
};

QByteArray calibration(const QByteArray& image, int lines = 30) {
    QByteArray s = "OziExplorer Map Data File Version 2.2\nTitle\n" + image + "\n";
    for (int i = 3; i < lines; ++i)
        s += "line\n";
    return s;
}

QByteArray read(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

class KalvexWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeDialogs> dialogs;
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<QTemporaryDir> dir;

    QString write(const QString& rel, const QByteArray& bytes) {
        const QString path = dir->filePath(rel);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return QDir::toNativeSeparators(path);
    }
    void choose(const QString& folder) {
        dialogs->folders << folder;
        form->DirectoryEdit->browseButton()->click();
    }
    QStringList lines() const { return form->ResultMemo->toPlainText().split('\n'); }

private slots:
    void init() {
        dialogs = std::make_unique<FakeDialogs>();
        form = std::make_unique<TMainForm>(*dialogs);
        dir = std::make_unique<QTemporaryDir>();
    }

    void startState() {
        QCOMPARE(form->windowTitle(), QString("Kalvex 1.02"));
        QCOMPARE(form->size(), QSize(710, 438));
        QCOMPARE(form->CountLabel->text(), QString(19, ' '));
        QCOMPARE(form->ClrButton->text(), QString("Clear Path"));
        QCOMPARE(form->DirLabel->text(), QString::fromUtf8("Начальный каталог"));
        QCOMPARE(lines().size(), 8);
        QCOMPARE(lines()[0], QString("Программа Kalvex"));
        QCOMPARE(lines()[5], QString());
        QCOMPARE(lines()[7], QString("2. Нажмите кнопку Clear Path"));
    }

    void clearPathBeforeAnyFolderStopsAtTheHelpText() {
        form->ClrButton->click();
        QCOMPARE(dialogs->messages.size(), 1);
        QVERIFY(dialogs->messages[0].startsWith(
            QString::fromUtf8("framework: Cannot open file \"")));
        QCOMPARE(form->CountLabel->text(), QString(19, ' '));
    }

    void emptyTree() {
        QDir(dir->path()).mkpath("a/b");
        choose(dir->path());
        QCOMPARE(form->ResultMemo->toPlainText(), QString());
        QCOMPARE(form->CountLabel->text(), QString::fromUtf8("Найдено 0 файлов"));
        form->ClrButton->click();
        QCOMPARE(form->CountLabel->text(), QString::fromUtf8("Изменено 0 файлов"));
        QVERIFY(dialogs->messages.isEmpty());
    }

    void scanAndClear() {
        const QString top = write("top.map", calibration("C:\\Maps\\Area\\map.jpg"));
        const QString same = write("sub/same.MAP", calibration("map.jpg"));
        const QString broken = write("sub/deeper/broken.map", calibration("C:\\x.jpg", 27));
        const QString unix = write("sub/deeper/unix.map", calibration("/home/u/map.jpg"));
        write(".hidden/h.map", calibration("C:\\h.jpg"));
        choose(dir->path());
        QCOMPARE(form->DirectoryEdit->text(), QDir::toNativeSeparators(dir->path()));
        QCOMPARE(form->CountLabel->text(), QString::fromUtf8("Найдено 4 файлов"));
        QCOMPARE(lines()[0], top);
        QCOMPARE(lines()[1], same);
        const QStringList listed = lines();
        QCOMPARE(QSet<QString>(listed.begin() + 2, listed.end()), (QSet<QString>{broken, unix}));

        const QByteArray sameBefore = read(same);
        form->ClrButton->click();
        QCOMPARE(dialogs->messages,
                 QStringList{QString::fromUtf8("error: Файл ") + broken + QString::fromUtf8(" возможно поврежден")});
        QCOMPARE(form->CountLabel->text(), QString::fromUtf8("Изменено 2 файлов"));
        QCOMPARE(lines()[0], top + " - Path Deleted");
        QCOMPARE(lines()[1], same);
        QVERIFY(lines().contains(unix + " - Path Deleted"));
        QVERIFY(read(top).startsWith("OziExplorer Map Data File Version 2.2\r\nTitle\r\nmap.jpg\r\n"));
        QVERIFY(read(top).endsWith("line\r\n"));
        QCOMPARE(read(same), sameBefore);

        // a second run stops at the first line that carries the suffix; the label stays
        dialogs->messages.clear();
        form->ClrButton->click();
        QCOMPARE(dialogs->messages.size(), 1);
        QVERIFY(dialogs->messages[0].contains(top + " - Path Deleted"));
        QCOMPARE(form->CountLabel->text(), QString::fromUtf8("Изменено 2 файлов"));
    }

    void filesWrittenBeforeAStopStayWritten() {
        const QString first = write("a.map", calibration("C:\\a.jpg"));
        choose(dir->path());
        form->ResultMemo->appendPlainText(dir->filePath("missing.map"));
        form->ResultMemo->appendPlainText(write("b/b.map", calibration("C:\\b.jpg")));
        form->ClrButton->click();
        QCOMPARE(dialogs->messages.size(), 1);
        QVERIFY(dialogs->messages[0].contains("missing.map"));
        QVERIFY(read(first).contains("\r\na.jpg\r\n"));
        QVERIFY(read(dir->filePath("b/b.map")).contains("C:\\b.jpg"));
        QCOMPARE(lines()[0], first + " - Path Deleted");
        QCOMPARE(form->CountLabel->text(), QString::fromUtf8("Найдено 1 файлов"));
    }
};

QTEST_MAIN(KalvexWindowTest)
#include "window_test.moc"
