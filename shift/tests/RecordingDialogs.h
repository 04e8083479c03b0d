#pragma once
// Answers the windows' dialogs from queues and records every message box, so that no test
// ever waits on a modal loop.

#include "Dialogs.h"

#include <QQueue>
#include <QStringList>

struct RecordingDialogs : dravolt::Dialogs {
    QQueue<QString> openNames;
    QQueue<QString> saveNames;
    QQueue<Answer> answers;
    QStringList proposedSaveNames;
    QStringList messages; // "error: …", "warning: …", "framework: …", "ask: …"

    QString openFileName(QWidget*) override { return openNames.isEmpty() ? QString() : openNames.dequeue(); }
    QString saveFileName(QWidget*, const QString& proposed) override {
        proposedSaveNames << proposed;
        return saveNames.isEmpty() ? QString() : saveNames.dequeue();
    }
    void error(QWidget*, const QString& text) override { messages << "error: " + text; }
    void warning(QWidget*, const QString& text) override { messages << "warning: " + text; }
    void frameworkError(QWidget*, const QString& text) override {
        messages << "framework: " + dravolt::withFullStop(text);
    }
    Answer askSaveChanges(QWidget*, const QString& text) override {
        messages << "ask: " + text;
        return answers.isEmpty() ? Answer::Cancel : answers.dequeue();
    }
};
