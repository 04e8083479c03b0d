// The long-job frame that export and print share: how a job ends, on a thread or on the
// window's own, and that the progress dialog is gone before the end is told.
#include "LongJob.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

using uikit::LongJob;

namespace {

struct Stopped : std::exception {};

const LongJob::Texts kTexts{QStringLiteral("JobProgress"), QStringLiteral("Работа"),
                            QStringLiteral("Идёт работа…"), QStringLiteral("Отмена работы…")};

enum class Ending { Done, Failed, CancelledByButton };

// Gets to half way; then ends as asked, or, to be cancelled, waits until it is.
LongJob::Work work(Ending ending) {
    return [ending](const LongJob::Progress& progress) {
        progress(0.5);
        if (ending == Ending::Failed)
            throw std::runtime_error("сбой чтения");
        if (ending == Ending::Done)
            return;
        while (progress(0.5))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        throw Stopped();
    };
}

} // namespace

Q_DECLARE_METATYPE(Ending)

class LongJobTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QWidget> window;
    std::optional<LongJob::End> end;
    bool dialogAtTheEnd = false;

    LongJob::Ended recorder() {
        return [this](const LongJob::End& e) {
            end = e;
            dialogAtTheEnd = !window->findChildren<QProgressDialog*>().isEmpty();
        };
    }
    QProgressDialog* dialog() const {
        return window->findChild<QProgressDialog*>(QStringLiteral("JobProgress"));
    }

private slots:
    void init() {
        window = std::make_unique<QWidget>();
        window->show();
        end.reset();
        dialogAtTheEnd = false;
    }

    void endsAsTheWorkDoes_data() {
        QTest::addColumn<bool>("onThread");
        QTest::addColumn<Ending>("ending");
        for (bool onThread : {true, false}) {
            const char* where = onThread ? "thread" : "here";
            QTest::newRow(qPrintable(QStringLiteral("%1, done").arg(where)))
                << onThread << Ending::Done;
            QTest::newRow(qPrintable(QStringLiteral("%1, failed").arg(where)))
                << onThread << Ending::Failed;
            QTest::newRow(qPrintable(QStringLiteral("%1, cancelled").arg(where)))
                << onThread << Ending::CancelledByButton;
        }
    }
    void endsAsTheWorkDoes() {
        QFETCH(bool, onThread);
        QFETCH(Ending, ending);
        QPointer<LongJob> job = new LongJob(window.get(), kTexts);
        QProgressDialog* progress = dialog();
        QVERIFY(progress);
        QCOMPARE(progress->windowTitle(), kTexts.title);
        QCOMPARE(progress->labelText(), kTexts.label);
        QString labelOnceCancelled;
        if (ending == Ending::CancelledByButton)
            QTimer::singleShot(0, progress, [&] {
                progress->findChild<QPushButton*>()->click();
                labelOnceCancelled = progress->labelText();
            });
        if (onThread)
            job->start<Stopped>(work(ending), recorder());
        else
            job->runHere<Stopped>(work(ending), recorder());
        QTRY_VERIFY(end.has_value());
        QVERIFY(!dialogAtTheEnd);
        QCOMPARE(end->cancelled, ending == Ending::CancelledByButton);
        QCOMPARE(QString::fromStdString(end->error),
                 ending == Ending::Failed ? QStringLiteral("сбой чтения") : QString());
        if (ending == Ending::CancelledByButton)
            QCOMPARE(labelOnceCancelled, kTexts.cancelling);
        QTRY_VERIFY(job.isNull());
    }

    // The bar shows what the thread has done; a cancel waits for the thread and tells the end
    // at once, as closing the window needs.
    void cancelAndWaitTellsTheEndAtOnce() {
        auto* job = new LongJob(window.get(), kTexts);
        job->start<Stopped>(work(Ending::CancelledByButton), recorder());
        QTRY_COMPARE(dialog()->value(), 500);
        job->cancelAndWait();
        QVERIFY(end && end->cancelled);
        QVERIFY(!dialogAtTheEnd);
    }

    // Gone with its window, the job is cancelled and waited for; its end is not told.
    void goesWithItsWindow() {
        auto* job = new LongJob(window.get(), kTexts);
        job->start<Stopped>(work(Ending::CancelledByButton), recorder());
        QTRY_COMPARE(dialog()->value(), 500);
        window.reset();
        QVERIFY(!end);
    }
};

QTEST_MAIN(LongJobTest)
#include "longjob_test.moc"
