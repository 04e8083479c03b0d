#include "MainUnit.h"

#include "StatusLine.h"
#include "uikit.h"

#include "MapPane.h"
#include "MapView.h"
#include "NumericEdit.h"
#include "OziAPIDyn.h"
#include "commands.h"
#include "cp1251.h"
#include "fields.h"
#include "layout.h"

#include <QAction>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace dravolt {

using calibration::Document;
using namespace calibration::layout;

namespace {

const char* const kCaption = "Dravolt V-1.3";

using uikit::u;

} // namespace

// The dialogs are held by reference, so they must outlive the window.
TMainForm::TMainForm(Dialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
    FormCreate();
}

void TMainForm::FormCreate() {
    setObjectName(u("MainForm"));
    resize(598, 360);
    setAcceptDrops(true);
    uikit::distinctDisabledColours(*this);
    buildToolBar();

    MainMemo = new QPlainTextEdit(this);
    MainMemo->setObjectName(u("MainMemo"));
    MainMemo->setFont(uikit::fixedFont(9));
    MainMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    MainMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MainMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MainMemo->setPlainText(helpText());
    MainMemo->viewport()->installEventFilter(this);
    QTextDocument* text = MainMemo->document();
    connect(text, &QTextDocument::modificationChanged, this, [this](bool) { updateTitle(); });
    // An undo or redo brings back the module state that went with the text.
    connect(text, &QTextDocument::undoCommandAdded, this, [this, text] {
        history_.erase(history_.lower_bound(text->availableUndoSteps()), history_.end());
        stepNames_.erase(stepNames_.lower_bound(text->availableUndoSteps()), stepNames_.end());
    });
    connect(text, &QTextDocument::contentsChanged, this, &TMainForm::followUndoHistory);
    // what the status line says of the last command is stale once the text changes
    // otherwise
    connect(text, &QTextDocument::contentsChanged, this, [this] {
        if (!inCommand_ && !inUndo_)
            StatusBar->clearMessage();
    });
    // the window's undo, which keeps the place, wherever the focus is
    uikit::leaveUndoToWindow(MainMemo);

    StatusBar = new uikit::StatusLine(this);
    StatusBar->setSizeGripEnabled(false);
    // a command's message names its undo step
    connect(StatusBar, &QStatusBar::messageChanged, this, [this](const QString& m) {
        if (commandStep_ >= 0 && !m.isEmpty() &&
            commandStep_ == MainMemo->document()->availableUndoSteps())
            stepNames_[commandStep_] = m;
        commandStep_ = -1;
    });

    mapTimer_ = new QTimer(this);
    mapTimer_->setSingleShot(true);
    mapTimer_->setInterval(150);
    connect(mapTimer_, &QTimer::timeout, this, &TMainForm::refreshMap);
    // The commands follow the text as it stands, not as it was opened.
    factsTimer_ = new QTimer(this);
    factsTimer_->setSingleShot(true);
    factsTimer_->setInterval(150);
    connect(factsTimer_, &QTimer::timeout, this, &TMainForm::followText);
    connect(text, &QTextDocument::contentsChanged, factsTimer_, [this] {
        if (!shownPath_.isEmpty())
            factsTimer_->start();
    });
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(u("MainSplitter"));
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(MainMemo);
    MapPanel = new MapPane(dialogs_, this);
    MapPanel->hide();
    connect(MapPanel->View, &MapView::message, this,
            [this](const QString& m) { StatusBar->showMessage(m); });
    connect(MapPanel->View, &MapView::offsetMeasured, this, &TMainForm::takeMeasuredOffset);
    connect(MapPanel->SheetButton, &QToolButton::clicked, this, &TMainForm::SheetButtonClick);
    connect(MapPanel->View, &MapView::cornersPicked, this, &TMainForm::takeSheetCorners);
    connect(MapPanel->View, &MapView::cornerPickingCancelled, this, [this] {
        stopFrameSearch();
        pickingSheet_.reset();
        MapPanel->View->forgetImage(); // the calibration shown before, with its own image
        refreshMap();
    });
    connect(text, &QTextDocument::contentsChanged, mapTimer_, [this] {
        if (!MapPanel->isHidden())
            mapTimer_->start();
    });
    splitter_->addWidget(MapPanel);
    splitter_->setStretchFactor(0, 2);
    splitter_->setStretchFactor(1, 3);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(MainPanel);
    layout->addWidget(splitter_, 1);
    layout->addWidget(StatusBar);

    // every tool-bar control stays visible
    setMinimumSize(MainPanel->minimumSizeHint().width(), 200);

    setTabOrder(OpenButton, SaveButton);
    setTabOrder(SaveButton, CornerButton);
    setTabOrder(CornerButton, CalcButton);
    setTabOrder(CalcButton, NorthEdit);
    setTabOrder(NorthEdit, EastEdit);
    setTabOrder(EastEdit, ShiftButton);
    setTabOrder(ShiftButton, WGSButton);
    setTabOrder(WGSButton, OziButton);
    setTabOrder(OziButton, GpxButton);
    setTabOrder(GpxButton, MapButton);
    setTabOrder(MapButton, MainMemo);
    applyCommandStates();
    updateTitle();
}

// Qt puts its modified mark where "[*]" stands, so a changed /maps/a.map reads "Dravolt V-1.3 -
// a.map*" on platforms that mark it with a star.
void TMainForm::updateTitle() {
    QString title = u(kCaption);
    if (!shownPath_.isEmpty())
        title += u(" - ") + QFileInfo(shownPath_).fileName() + u("[*]");
    setWindowTitle(title);
    // the mark needs the title's placeholder, which only a file's name brings
    setWindowModified(!shownPath_.isEmpty() && MainMemo->document()->isModified());
}

// ---- command states ----

// The facts that decide the commands, read from the text as it stands. OziExplorer is asked
// again only about a datum it was not asked about.
void TMainForm::followText() {
    // Direct callers want the facts now; stopping the timer saves reading the same text again.
    factsTimer_->stop();
    if (shownPath_.isEmpty())
        return;
    const Cp1251Result r = memoBytes();
    // The facts and states stay as they were for the last text that could be converted.
    if (r.unencodable)
        return; // said when a command or the save meets it
    const DocumentFacts f = documentFacts(Document::load(r.bytes));
    IsOziFile = f.isOziFile;
    HasGridPoints = f.hasGridPoints;
    FourCorners = f.fourCorners;
    MapDatum = f.datum;
    // Typing elsewhere in the text leaves the datum equal to the one last asked about, so
    // OziExplorer is not called at every pause.
    if (MapDatum != linkAskedFor_) {
        // a datum the text has come to, by typing or by the datum change
        linkAskedFor_ = MapDatum;
        OziFound = ozilink::LinkLoaded() && ozilink::OziAvailable();
        DatumKnown = OziFound && ozilink::OziKnowsDatum(MapDatum);
    }
    applyCommandStates();
}

// Before a command: the states follow any edit not yet taken in; false, said in the status
// line, when the text as it stands no longer allows the command.
bool TMainForm::stillAvailable(QAction* action) {
    // A command may be given within the 150 ms that the timer waits, when the states still
    // describe the text before the last keys.
    followText();
    if (action->isEnabled())
        return true;
    // The reason is cut out of the hint that applyCommandStates wrote. The label searched for is
    // 12 characters long, counting its colon and space, so mid(why + 12) begins at the reason
    // itself. The label there, the one here and the 12 must change together.
    const QString hint = action->toolTip();
    const qsizetype why = hint.indexOf(u("Недоступно: "));
    StatusBar->showMessage(u("Команда недоступна") +
                           (why < 0 ? QString() : u(": ") + hint.mid(why + 12)));
    return false;
}

// The text as it stands, for the command of action: false, said, when the command is no longer
// available or the text holds a character a calibration cannot.
bool TMainForm::commandDocument(QAction* action, Document& doc) {
    return stillAvailable(action) && memoDocument(doc);
}

// The lambda carries its own copy of the datum, so the converter keeps its source datum even if
// MapDatum changes while it is in use.
ConverterChoice TMainForm::converter(ConversionMethod method) const {
    const std::string datum = MapDatum;
    return chooseConverter(
        {IsOziFile, HasGridPoints, FourCorners, MapDatum}, {OziFound, DatumKnown}, variant_, method,
        [datum](double& lat, double& lon) { return ozilink::ConvertToWGS84(datum, lat, lon); });
}

// Unlike followText, this reads only the datum line and asks OziExplorer even about a datum it
// already knows. IsOziFile and FourCorners keep their values, so they must be right beforehand.
void TMainForm::RefreshCommandStates(bool cornerVariant) {
    if (cornerVariant) {
        HasGridPoints = false;
        variant_ = CornerVariant::AfterRecalibration;
    } else {
        variant_ = CornerVariant::AfterOpen;
    }
    MapDatum =
        std::string(calibration::field(memoLine(static_cast<int>(kDatumLine)), datumfield::name));
    OziFound = ozilink::LinkLoaded() && ozilink::OziAvailable();
    DatumKnown = OziFound && ozilink::OziKnowsDatum(MapDatum);
    // Noted so that the next followText does not ask about the same datum again.
    linkAskedFor_ = MapDatum;
    applyCommandStates();
}

void TMainForm::applyCommandStates() {
    const DocumentFacts facts{IsOziFile, HasGridPoints, FourCorners, MapDatum};
    const LinkFacts link{OziFound, DatumKnown};
    const CommandStates s = commandStates(facts, link, variant_);
    const CommandReasons why =
        commandReasons(facts, link, variant_, ozilink::LinkLoaded(), ozilink::kLibraryLoadable);
    // A command says its shortcut in its hint, and why it is off when it is.
    auto offer = [](QAction* action, bool on, const char* text, const std::string& reason) {
        action->setEnabled(on);
        QString h =
            u(text) + u(" (") + action->shortcut().toString(QKeySequence::NativeText) + u(")");
        if (!reason.empty())
            h += u("\nНедоступно: ") + QString::fromStdString(reason);
        action->setToolTip(h);
    };
    offer(openAction_, true, "Открыть файл привязки", {});
    offer(mapAction_, true,
          mapAction_->isChecked() ? "Скрыть снимок карты"
                                  : "Показать снимок карты: точки привязки, углы и сетка на снимке",
          {});
    offer(saveAction_, s.save, "Сохранить привязку", why.save);
    offer(cornerAction_, s.corners, "Перепривязать по углам", why.corners);
    offer(calcAction_, s.calc, "Рассчитать смещение по точкам", why.calc);
    offer(shiftAction_, s.shift, "Подтвердить смещение", why.shift);
    offer(oziAction_, s.waypoints, "Передать точки привязки в OziExplorer", why.waypoints);
    offer(gpxAction_, s.points, "Сохранить точки привязки в файл GPX", why.points);
    offer(wgsAction_, s.wgs84, "Пересчитать координаты в WGS84", why.wgs84);
    offer(exportAction_, s.exportMap && !exporting(),
          "Экспорт снимка с привязкой: MBTiles и SQLiteDB для телефонов, KMZ для навигаторов "
          "Garmin, GeoTIFF для ГИС",
          exporting() ? std::string("экспорт уже идёт") : why.exportMap);
    offer(printAction_, IsOziFile && !printing(),
          "Печать карты в масштабе на страницах: на принтер или в PDF",
          printing()  ? std::string("печать уже идёт")
          : IsOziFile ? std::string()
                      : std::string("нет открытой привязки"));
    gostAction_->setEnabled(why.gost2008.empty());
    gostAction_->setToolTip(gostAction_->text() +
                            (why.gost2008.empty()
                                 ? QString()
                                 : u("\nНедоступно: ") + QString::fromStdString(why.gost2008)));
    WGSButton->setEnabled(s.wgs84);
    WGSButton->setToolTip(
        wgsAction_->toolTip() +
        (gostAction_->isEnabled() ? u("\nПравая кнопка мыши: по ГОСТ Р 51794-2008") : QString()));
    wgsAction_->setToolTip(WGSButton->toolTip());
    // the map measures an offset only for a calibration the shift can take
    MapPanel->MeasureButton->setEnabled(s.shift);
    if (!s.shift)
        MapPanel->View->cancelMeasuring();
    MapPanel->MeasureButton->setToolTip(
        u("Измерить смещение: наземная точка (путевая точка GPX или координаты), затем то же "
          "место на снимке. Esc — отмена") +
        (s.shift ? QString() : u("\nНедоступно: ") + QString::fromStdString(why.shift)));
}

// The values go in by position, in the order of the struct's members. The first five are all bool,
// so a swapped pair would compile without complaint.
TMainForm::ModuleState TMainForm::moduleState() const {
    return {IsOziFile, HasGridPoints, FourCorners, OziFound, DatumKnown, MapDatum, variant_};
}

// linkAskedFor_ is left alone: if the datum of the text brought back differs from it, the next
// followText asks OziExplorer again.
void TMainForm::restore(const ModuleState& s) {
    IsOziFile = s.isOziFile;
    HasGridPoints = s.hasGridPoints;
    FourCorners = s.fourCorners;
    OziFound = s.oziFound;
    DatumKnown = s.datumKnown;
    MapDatum = s.mapDatum;
    variant_ = s.variant;
    applyCommandStates();
}

// Keeps the module state under the undo step that the text has reached.
void TMainForm::rememberState() {
    // To be called once the text and its facts are both in place. A second call at the same step
    // replaces the state kept there.
    history_[MainMemo->document()->availableUndoSteps()] = moduleState();
}

void TMainForm::followUndoHistory() {
    // Finds the last state kept at or before the present step. With states under 0 and 4, step 3
    // takes the one under 0, and steps 4 and 7 take the one under 4. Typing passes through here as
    // well; followText then reads the facts afresh when its timer runs out.
    auto it = history_.upper_bound(MainMemo->document()->availableUndoSteps());
    if (it == history_.begin())
        return;
    --it;
    // An equal state is skipped, which spares rebuilding every hint at each key.
    if (!(it->second == moduleState()))
        restore(it->second);
}

// ---- the text area as a document ----

std::string TMainForm::memoLine(int i) const {
    // A line number past the end of the text gives an empty string, not an error.
    const QTextBlock block = MainMemo->document()->findBlockByNumber(i);
    if (!block.isValid())
        return {};
    QString text = block.text();
    // Characters are tested one by one, so what cannot be encoded becomes a question mark and the
    // final conversion has nothing to reject. A surrogate pair turns into two question marks.
    for (QChar& c : text)
        if (toCp1251(QString(c)).unencodable)
            c = QChar('?');
    return toCp1251(text).bytes;
}

// The text area's text as the file's bytes, lines apart by "\n".
Cp1251Result TMainForm::memoBytes() const {
    // toRawText keeps no-break spaces, which toPlainText would turn into ordinary ones. It
    // separates paragraphs by U+2029 and line breaks within them by U+2028, so both are replaced
    // by newlines.
    QString text = MainMemo->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QChar('\n'));
    text.replace(QChar::LineSeparator, QChar('\n'));
    return toCp1251(text);
}

// On failure the error box has already been shown and out is left untouched.
bool TMainForm::memoDocument(Document& out) {
    const Cp1251Result r = memoBytes();
    if (r.unencodable) {
        // A character beyond U+FFFF is held as two units: D83D and DE00 combine to 1F600. Shorter
        // codes are padded to four digits, so E9 is shown as U+00E9.
        const uint code = r.unencodable->size() == 2
                              ? QChar::surrogateToUcs4(r.unencodable->at(0), r.unencodable->at(1))
                              : r.unencodable->at(0).unicode();
        dialogs_.error(this,
                       u("Символ «%1» (U+%2) нельзя записать в файл привязки: в кодировке "
                         "Windows-1251 его нет. Замените или удалите его.")
                           .arg(*r.unencodable,
                                QString::number(code, 16).toUpper().rightJustified(4, QChar('0'))));
        return false;
    }
    out = Document::load(r.bytes);
    return true;
}

// Replaces the text through a cursor, because setPlainText would throw the undo history away. The
// edit block joins the removal and the insertion, so one undo takes back both.
void TMainForm::showDocument(const Document& doc) {
    const int vertical = MainMemo->verticalScrollBar()->value();
    const int horizontal = MainMemo->horizontalScrollBar()->value();
    const int position = MainMemo->textCursor().position();
    QTextCursor c(MainMemo->document());
    c.beginEditBlock();
    c.select(QTextCursor::Document);
    c.insertText(documentText(doc));
    c.endEditBlock();
    // characterCount includes the closing paragraph mark, so a text of 100 characters counts 101
    // and its last caret position is 100. A caret from a longer text is moved back to that.
    c.setPosition(qMin(position, MainMemo->document()->characterCount() - 1));
    MainMemo->setTextCursor(c);
    // Setting the cursor may scroll the view to the caret, so the scroll bars are put back last.
    MainMemo->verticalScrollBar()->setValue(vertical);
    MainMemo->horizontalScrollBar()->setValue(horizontal);
}

} // namespace dravolt
