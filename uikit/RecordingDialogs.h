#pragma once
// For tests: answers the windows' dialogs from queues and records every message box, so that
// no test ever waits on a modal loop.

#include "Dialogs.h"
#include "uikit.h"

#include <QQueue>

#include <QStringList>
#include <functional>

struct RecordingDialogs : uikit::Dialogs {
    QQueue<QString> openNames;
    QQueue<QString> saveNames;
    QQueue<QString> folders;
    QQueue<QString> gpxNames;
    QQueue<QString> imageNames;
    QQueue<QString> texts; // typed answers
    QQueue<Answer> answers;
    QQueue<bool> confirmations; // yes when empty
    QStringList proposedSaveNames;
    QStringList proposedTexts; // what each text question offered
    QStringList messages; // "error: …", "warning: …", "framework: …", "ask: …", "confirm: …"
    // Run while an error or a warning would be on the screen, as a real box's own event loop
    // would run the window's timers.
    std::function<void()> whileShown;
    // print: the settings given (none: cancelled), what the summary said of them, the PDF
    // names and whether the system's print dialog is accepted, after it set up the printer
    QQueue<uikit::PrintRequest> printRequests;
    QStringList printSummaries;
    QQueue<QString> pdfNames;
    QQueue<std::function<bool(QPrinter&)>> printers;

    QString openFileName(QWidget*) override {
        return openNames.isEmpty() ? QString() : openNames.dequeue();
    }
    QString saveFileName(QWidget*, const QString& proposed) override {
        proposedSaveNames << proposed;
        return saveNames.isEmpty() ? QString() : saveNames.dequeue();
    }
    QString saveGpxName(QWidget*, const QString& proposed) override {
        proposedSaveNames << proposed;
        return saveNames.isEmpty() ? QString() : saveNames.dequeue();
    }
    QString saveExportName(QWidget*, const QString& proposed) override {
        proposedSaveNames << proposed;
        return saveNames.isEmpty() ? QString() : saveNames.dequeue();
    }
    QString openGpxName(QWidget*, const QString&) override {
        return gpxNames.isEmpty() ? QString() : gpxNames.dequeue();
    }
    QString chooseFolder(QWidget*, const QString&, const QString&) override {
        return folders.isEmpty() ? QString() : folders.dequeue();
    }
    QString openImageName(QWidget*) override {
        return imageNames.isEmpty() ? QString() : imageNames.dequeue();
    }
    QString askText(QWidget*, const QString&, const QString& label,
                    const QString& proposed) override {
        messages << "text: " + label;
        proposedTexts << proposed;
        return texts.isEmpty() ? QString() : texts.dequeue();
    }
    void error(QWidget*, const QString& text) override {
        messages << "error: " + text;
        if (whileShown)
            whileShown();
    }
    void warning(QWidget*, const QString& text) override {
        messages << "warning: " + text;
        if (whileShown)
            whileShown();
    }
    void frameworkError(QWidget*, const QString& text) override {
        messages << "framework: " + uikit::withFullStop(text);
    }
    Answer askSaveChanges(QWidget*, const QString& text) override {
        messages << "ask: " + text;
        return answers.isEmpty() ? Answer::Cancel : answers.dequeue();
    }
    bool confirm(QWidget*, const QString& text) override {
        messages << "confirm: " + text;
        return confirmations.isEmpty() || confirmations.dequeue();
    }
    bool askPrint(QWidget*, uikit::PrintRequest& request,
                  const uikit::PrintSummary& summary) override {
        messages << "print settings";
        if (printRequests.isEmpty())
            return false;
        request = printRequests.dequeue();
        printSummaries << summary(request);
        return true;
    }
    QString savePdfName(QWidget*, const QString& proposed) override {
        proposedSaveNames << proposed;
        return pdfNames.isEmpty() ? QString() : pdfNames.dequeue();
    }
    bool choosePrinter(QWidget*, QPrinter& printer) override {
        messages << "print dialog";
        return !printers.isEmpty() && printers.dequeue()(printer);
    }
};
