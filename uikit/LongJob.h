#pragma once
// A long job of a window behind a window-modal progress dialog with a cancel button: on a
// thread of its own, or on the window's thread with the window's events going on meanwhile.
// However it ends, the dialog is gone before its end is told: a message box shown then has
// nothing over it to take its clicks.

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <string>

class QProgressDialog;
class QThread;
class QTimer;
class QWidget;

namespace uikit {

class LongJob : public QObject {
    Q_OBJECT
public:
    struct Texts {
        QString name;       // the progress dialog's object name
        QString title;      // its window title
        QString label;      // what it says while the job runs
        QString cancelling; // and once its cancel button is clicked
    };
    /// How a job ended: cancelled, failed with a reason (UTF-8), or done.
    struct End {
        bool cancelled = false;
        std::string error; // empty unless it failed
    };
    /// Told the share done (0 to 1) now and then; false once the job is to stop.
    using Progress = std::function<bool(double done)>;
    /// The job; it fails by throwing.
    using Work = std::function<void(const Progress& progress)>;
    using Ended = std::function<void(const End& end)>;

    /// The progress dialog over window, shown when the job takes more than 300 ms. The job is a
    /// child of window and goes with it at the latest, cancelled.
    LongJob(QWidget* window, const Texts& texts);
    /// Cancels the job and waits for its thread; its end is not told.
    ~LongJob() override;

    /// Runs work on a thread of its own; ended is called on the window's thread once it ended.
    /// Cancelled, thrown by work, ends it cancelled; any other exception fails it.
    template <class Cancelled> void start(Work work, Ended ended) {
        startThread(classified<Cancelled>(std::move(work)), std::move(ended));
    }
    /// Runs work here and now, the window's events going on at each call of its progress;
    /// returns once ended has been called.
    template <class Cancelled> void runHere(Work work, Ended ended) {
        runInPlace(classified<Cancelled>(std::move(work)), std::move(ended));
    }
    /// Asks the job to stop. One on a thread is waited for and its end told now; one run here
    /// ends at its next call of progress, once control is back there.
    void cancelAndWait();

private:
    using Classified = std::function<End(const Progress&)>;
    template <class Cancelled> static Classified classified(Work work) {
        return [work = std::move(work)](const Progress& progress) -> End {
            try {
                work(progress);
                return {};
            } catch (const Cancelled&) {
                return {true, {}};
            } catch (const std::exception& e) {
                return {false, e.what()};
            }
        };
    }
    void startThread(Classified work, Ended ended);
    void runInPlace(Classified work, Ended ended);
    void finish();

    QPointer<QProgressDialog> progress_; // a child of the window, for its modality
    QTimer* tick_ = nullptr;
    QThread* thread_ = nullptr;
    std::atomic<double> done_{0};
    std::atomic<bool> cancel_{false};
    End end_;
    Ended ended_;
    bool over_ = false;
};

} // namespace uikit
