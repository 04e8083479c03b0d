#include "LongJob.h"

#include "uikit.h"

#include <QCoreApplication>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

namespace uikit {

LongJob::LongJob(QWidget* window, const Texts& texts) : QObject(window) {
    auto* progress = new QProgressDialog(texts.label, u("Отмена"), 0, 1000, window);
    progress_ = progress;
    progress->setObjectName(texts.name);
    progress->setWindowTitle(texts.title);
    // room for the title and a long file name
    progress->setMinimumWidth(progress->fontMetrics().horizontalAdvance(u("x")) * 48);
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(300);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setValue(0);
    connect(progress, &QProgressDialog::canceled, this, [this, progress, texts] {
        cancel_ = true;
        progress->setLabelText(texts.cancelling);
    });
}

LongJob::~LongJob() {
    cancel_ = true;
    if (thread_)
        thread_->wait();
    delete progress_.data();
}

void LongJob::startThread(Classified work, Ended ended) {
    ended_ = std::move(ended);
    // the job lives until the thread has ended: what the thread reaches of it stays
    thread_ = QThread::create([this, work = std::move(work)] {
        end_ = work([this](double done) {
            done_ = done;
            return !cancel_;
        });
    });
    thread_->setParent(this);
    tick_ = new QTimer(this);
    connect(tick_, &QTimer::timeout, this, [this] {
        if (progress_)
            progress_->setValue(static_cast<int>(done_ * 1000));
    });
    tick_->start(100);
    connect(thread_, &QThread::finished, this, &LongJob::finish);
    thread_->start();
}

void LongJob::runInPlace(Classified work, Ended ended) {
    ended_ = std::move(ended);
    end_ = work([this](double done) {
        if (progress_)
            progress_->setValue(static_cast<int>(done * 1000));
        QCoreApplication::processEvents();
        return !cancel_;
    });
    finish();
}

void LongJob::cancelAndWait() {
    cancel_ = true;
    if (!thread_)
        return;
    thread_->wait();
    finish();
}

void LongJob::finish() {
    if (over_)
        return;
    over_ = true;
    // gone before any message box: its timer would show it again over the box, whose own loop
    // runs the timer, and keep the box from its clicks
    if (tick_)
        tick_->stop();
    delete progress_.data();
    // the job may be gone before its end has been told: a loop such as a message box's may
    // delete it
    const Ended ended = std::move(ended_);
    const End end = end_;
    deleteLater();
    if (ended)
        ended(end);
}

} // namespace uikit
