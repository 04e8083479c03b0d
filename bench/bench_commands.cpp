// Each command on a 65,535-line calibration: through the core function, and through the
// window's button (offscreen), beside the time to load the same text into the text area.

#include "MainUnit.h"
#include "NumericEdit.h"
#include "OziAPIDyn.h"
#include "commands.h"
#include "cp1251.h"
#include "sample.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

namespace {

using calibration::Document;

// Loaded on the first call and shared by all the benchmarks afterwards. main asks for its line
// count before running them, so the load falls outside every timing.
const Document& sample() {
    static const Document d = Document::load(bench::largeCalibration());
    return d;
}

// The document is passed as const, so each iteration starts from the same input; DoNotOptimize
// keeps the unused result from being optimised away.
void Core_Shift(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(dravolt::OffsetShift(sample(), 36, -18));
}
BENCHMARK(Core_Shift)->Unit(benchmark::kMillisecond);

void Core_DatumChange(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize( // on every core, as the command line and the window run it
            dravolt::DatumChangeToWGS84(sample(), dravolt::pulkovoToWgs84, true));
}
BENCHMARK(Core_DatumChange)->Unit(benchmark::kMillisecond);

void Core_CornerRecalibration(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(dravolt::CornerRecalibration(sample()));
}
BENCHMARK(Core_CornerRecalibration)->Unit(benchmark::kMillisecond);

// Answers at once in place of a person, so no dialog can stall a run: names and texts come back
// empty, unsaved changes are discarded and confirmations are accepted.
struct Silent : uikit::Dialogs {
    QString openFileName(QWidget*) override { return {}; }
    QString saveFileName(QWidget*, const QString&) override { return {}; }
    QString saveGpxName(QWidget*, const QString&) override { return {}; }
    QString saveExportName(QWidget*, const QString&) override { return {}; }
    QString openGpxName(QWidget*, const QString&) override { return {}; }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    QString openImageName(QWidget*) override { return {}; }
    QString askText(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    void error(QWidget*, const QString&) override {}
    void warning(QWidget*, const QString&) override {}
    void frameworkError(QWidget*, const QString&) override {}
    Answer askSaveChanges(QWidget*, const QString&) override { return Answer::Discard; }
    bool confirm(QWidget*, const QString&) override { return true; }
};

// Times setPlainText alone, with the form and the text prepared before the loop, as a measure for
// the window commands below.
void Window_LoadText_Reference(benchmark::State& state) {
    Silent dialogs;
    dravolt::TMainForm form(dialogs);
    const QString text = dravolt::documentText(sample());
    for (auto _ : state)
        form.MainMemo->setPlainText(text);
}
BENCHMARK(Window_LoadText_Reference)->Unit(benchmark::kMillisecond);

// Shared body of the window benchmarks: it opens the sample in a form, then times only what click
// does to that form.
template <typename Click> void windowCommand(benchmark::State& state, Click click) {
    Silent dialogs;
    dravolt::TMainForm form(dialogs);
    const QString text = dravolt::documentText(sample());
    // opened as a user opens it, so that the window knows what the file holds
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sample.map"));
    QFile file(path);
    // SkipWithError doesn't leave the function; it makes the timing loop below run no iterations.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QByteArray::fromStdString(sample().save())) < 0)
        state.SkipWithError("cannot write the sample");
    // Closing flushes the buffered bytes, so the form reads a complete file.
    file.close();
    form.openFile(path);
    for (auto _ : state) {
        // The previous click may have changed the text, so the original is put back with the clock
        // stopped. Otherwise a second shift would start from shifted points, and reloading would
        // be counted as part of the command.
        state.PauseTiming();
        form.MainMemo->setPlainText(text);
        // Must come before the click, since Qt ignores click() on a disabled button.
        form.RefreshCommandStates();
        state.ResumeTiming();
        click(form);
    }
}

// Uses the same 36 and -18 as Core_Shift, so the two times can be compared. Filling in the two
// fields is timed along with the click.
void Window_Shift(benchmark::State& state) {
    windowCommand(state, [](dravolt::TMainForm& f) {
        f.NorthEdit->setValue(36);
        f.EastEdit->setValue(-18);
        f.ShiftButton->click();
    });
}
// A fixed count, because the library otherwise repeats until enough timed work has built up, and
// the untimed reload before each click would lengthen the run.
BENCHMARK(Window_Shift)->Unit(benchmark::kMillisecond)->Iterations(5);

void Window_DatumChange(benchmark::State& state) {
    windowCommand(state, [](dravolt::TMainForm& f) { f.WGSButton->click(); });
}
BENCHMARK(Window_DatumChange)->Unit(benchmark::kMillisecond)->Iterations(5);

void Window_CornerRecalibration(benchmark::State& state) {
    windowCommand(state, [](dravolt::TMainForm& f) { f.CornerButton->click(); });
}
BENCHMARK(Window_CornerRecalibration)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    // Has to be set before QApplication is constructed, which is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Loaded before any form exists and released after the last benchmark, whose forms are local
    // and already destroyed by then.
    ozilink::OziAPIDynLoad();
    QApplication app(argc, argv);
    // QApplication has already taken Qt's own options out of argv; this takes out the benchmark
    // library's flags.
    benchmark::Initialize(&argc, argv);
    std::printf("document: %zu lines\n", sample().lineCount());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ozilink::OziAPIDynRelease();
    return 0;
}
