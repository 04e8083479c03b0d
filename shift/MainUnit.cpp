#include "MainUnit.h"

#include "uikit.h"

#include "CalcUnit.h"
#ifdef MCT_WITH_MAPVIEW
#include "MapPane.h"
#include "MapView.h"
#endif
#include "NumericEdit.h"
#include "OziAPIDyn.h"
#include "codepage.h"
#include "commands.h"
#include "cp1251.h"
#include "fields.h"
#include "fileio.h"
#include "icons.h"
#include "layout.h"
#include "nomenclature.h"
#include "numbers.h"

#include <QAction>
#include <QCloseEvent>
#include <QDate>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace dravolt {

using calibration::Document;
using namespace calibration::layout;

namespace {

const char* const kCaption = "Dravolt V-1.3";

using uikit::u;

bool isMapFile(const QString& path) { return path.endsWith(u(".map"), Qt::CaseInsensitive); }

// The single local ".map" file of a drag, or empty.
QString droppedMapFile(const QMimeData* mime) {
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1)
        return {};
    const QString path = mime->urls().first().toLocalFile();
    return isMapFile(path) ? path : QString();
}

} // namespace

QString helpText() {
    static const char* const kLines[] = {
        "Программа сдвигает калибровку карты на указанное число угловых секунд,",
        "внося изменения в файл привязки.",
        "В отличие от функции Move Map Calibration, она не меняет точек привязки,",
        "а изменяет их координаты.",
        "1. Откройте привязку",
        "2. Введите смещение или расчитайте его по точкам в OziExplorer",
        "3. Подтвердите изменения",
        "4. Сохраните привязку.",
        "",
        "Программа не работает с картами привязанными по километровой сетке,",
        "но она может прерпривязать такие карты по четырем угловым точкам в градусах.",
        "",
        "Кнопка \"WGS84\" позволяет поменять датум карты с \"Pulkovo 1942\" на "
        "\"WGS84\"",
        "с перерасчетом всех точек привязки. ",
        "Если установлена OziAPI.dll и запущен OziExplorer, то возможен перерасчет",
        "привязки из любого известного датума.",
        "",
        "Программа может передать в OziExplorer координаты точек привязки",
        "чтобы проверить, находятся ли они там, где должны быть.",
    };
    QStringList lines;
    for (const char* l : kLines)
        lines << u(l);
    return lines.join(QChar('\n'));
}

QString documentText(const Document& doc) {
    std::string bytes;
    for (std::size_t i = 0; i < doc.lineCount(); ++i) {
        if (i > 0)
            bytes += '\n';
        bytes += doc.line(i);
    }
    if (doc.finalLineBreak() && doc.lineCount() > 0)
        bytes += '\n';
    return fromCp1251(bytes);
}

#ifdef MCT_WITH_MAPVIEW
constexpr bool kHasMapView = true;
#else
// The Windows builds have no raster library for the map view yet.
constexpr bool kHasMapView = false;
#endif

TMainForm::TMainForm(Dialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
    FormCreate();
}

void TMainForm::FormCreate() {
    setObjectName(u("MainForm"));
    resize(598, 360);
    setAcceptDrops(true);
    buildToolBar();

    MainMemo = new QPlainTextEdit(this);
    MainMemo->setObjectName(u("MainMemo"));
    QFont mono(u("Courier New"), 9);
    mono.setStyleHint(QFont::TypeWriter);
    mono.setFixedPitch(true);
    MainMemo->setFont(mono);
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
    });
    connect(text, &QTextDocument::contentsChanged, this, &TMainForm::followUndoHistory);
    // what the status line says of the last command is stale once the text changes
    // otherwise
    connect(text, &QTextDocument::contentsChanged, this, [this] {
        if (!inCommand_)
            StatusBar->clearMessage();
    });

    StatusBar = new QStatusBar(this);
    StatusBar->setSizeGripEnabled(false);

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
#ifdef MCT_WITH_MAPVIEW
    MapPanel = new MapPane(dialogs_, this);
    MapPanel->hide();
    connect(MapPanel->View, &MapView::message, this,
            [this](const QString& m) { StatusBar->showMessage(m); });
    connect(MapPanel->View, &MapView::offsetMeasured, this, &TMainForm::takeMeasuredOffset);
    connect(MapPanel->SheetButton, &QToolButton::clicked, this, &TMainForm::SheetButtonClick);
    connect(MapPanel->View, &MapView::cornersPicked, this, &TMainForm::takeSheetCorners);
    connect(MapPanel->View, &MapView::cornerPickingCancelled, this, [this] {
        pickingSheet_.reset();
        MapPanel->View->forgetImage(); // the calibration shown before, with its own image
        refreshMap();
    });
    connect(text, &QTextDocument::contentsChanged, mapTimer_, [this] {
        if (!MapPanel->isHidden())
            mapTimer_->start();
    });
    splitter_->addWidget(MapPanel);
#endif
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

QAction* TMainForm::command(QToolButton* button, const QKeySequence& key,
                            void (TMainForm::*handler)()) {
    auto* a = new QAction(button->icon(), button->toolTip(), this);
    a->setShortcut(key);
    a->setEnabled(button->isEnabled());
    button->setDefaultAction(a);
    addAction(a);
    connect(a, &QAction::triggered, this, handler);
    return a;
}

void TMainForm::buildToolBar() {
    MainPanel = new QWidget(this);
    MainPanel->setObjectName(u("MainPanel"));
    MainPanel->setFixedHeight(30);
    auto* bar = new QHBoxLayout(MainPanel);
    bar->setContentsMargins(4, 3, 4, 3);
    bar->setSpacing(3);

    auto pictureButton = [this, bar](const char* name, const QIcon& icon, const char* hint) {
        auto* b = new QToolButton(MainPanel);
        b->setObjectName(u(name));
        b->setFixedSize(23, 22);
        b->setIcon(icon);
        b->setIconSize(QSize(16, 16));
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::TabFocus);
        b->setToolTip(u(hint));
        b->setEnabled(false);
        bar->addWidget(b);
        return b;
    };
    auto bevel = [this, bar](const char* name) {
        auto* f = new QFrame(MainPanel);
        f->setObjectName(u(name));
        f->setFrameShape(QFrame::VLine);
        f->setFrameShadow(QFrame::Sunken);
        f->setFixedSize(4, 24);
        bar->addWidget(f);
        return f;
    };
    auto label = [this, bar](const char* name, const char* text) {
        auto* l = new QLabel(u(text), MainPanel);
        l->setObjectName(u(name));
        QFont f(u("Arial"), 9);
        f.setStyleHint(QFont::SansSerif);
        l->setFont(f);
        bar->addWidget(l);
        return l;
    };
    auto offsetField = [this, bar](const char* name, const char* hint) {
        auto* e = new NumericEdit(MainPanel);
        e->setObjectName(u(name));
        e->setToolTip(u(hint));
        // wide enough for the widest value, -3600.00", sign included
        e->setFixedWidth(e->sizeHint().width());
        bar->addWidget(e);
        return e;
    };

    OpenButton = pictureButton("OpenButton", icons::open(), "Открыть файл привязки");
    SaveButton = pictureButton("SaveButton", icons::save(), "Сохранить привязку");
    CornerButton = pictureButton("CornerButton", icons::corners(), "Перепривязать по углам");
    CalcButton = pictureButton("CalcButton", icons::calc(), "Рассчитать смещение по точкам");
    Bevel1 = bevel("Bevel1");
    LabelN = label("LabelN", "North");
    NorthEdit = offsetField("NorthEdit", "Смещение по широте");
    LabelE = label("LabelE", "East");
    EastEdit = offsetField("EastEdit", "Смещение по долготе");
    // Enter in North goes on to East; Enter in East runs the shift with both, so that
    // typing both offsets shifts once.
    connect(NorthEdit, &NumericEdit::returnPressed, this, [this] {
        EastEdit->setFocus(Qt::TabFocusReason);
        EastEdit->selectAll();
    });
    connect(EastEdit, &NumericEdit::returnPressed, this, [this] {
        if (shiftAction_->isEnabled())
            ShiftButtonClick();
    });
    // what the user types is the user's own offset, kept when another file opens
    for (NumericEdit* field : {NorthEdit, EastEdit})
        connect(field, &NumericEdit::edited, this, [this] { offsetMeasured_ = false; });
    ShiftButton = pictureButton("ShiftButton", icons::shift(), "Подтвердить смещение");
    Bevel2 = bevel("Bevel2");
    WGSButton = new QPushButton(u("WGS84"), MainPanel);
    WGSButton->setObjectName(u("WGSButton"));
    QFont bold = WGSButton->font();
    bold.setBold(true);
    WGSButton->setFont(bold);
    WGSButton->setFixedSize(qMax(57, QFontMetrics(bold).horizontalAdvance(u("WGS84")) + 16), 22);
    WGSButton->setToolTip(u("Пересчитать координаты в WGS84"));
    WGSButton->setEnabled(false);
    bar->addWidget(WGSButton);
    Bevel3 = bevel("Bevel3");
    OziButton =
        pictureButton("OziButton", icons::waypoints(), "Передать точки привязки в OziExplorer");
    GpxButton =
        pictureButton("GpxButton", icons::pointsFile(), "Сохранить точки привязки в файл GPX");
    MapButton = pictureButton("MapButton", icons::mapView(), "Показать снимок карты");
    MapButton->setCheckable(true);
    bar->addStretch(1);

    // Each command has a shortcut, shown in its hint, and acts only while its button is
    // enabled.
    openAction_ = command(OpenButton, QKeySequence::Open, &TMainForm::OpenButtonClick);
    openAction_->setEnabled(true);
    saveAction_ = command(SaveButton, QKeySequence::Save, &TMainForm::SaveButtonClick);
    cornerAction_ = command(CornerButton, QKeySequence(QStringLiteral("Ctrl+K")),
                            &TMainForm::CornerButtonClick);
    calcAction_ =
        command(CalcButton, QKeySequence(QStringLiteral("Ctrl+R")), &TMainForm::CalcButtonClick);
    shiftAction_ = command(ShiftButton, QKeySequence(QStringLiteral("Ctrl+Return")),
                           &TMainForm::ShiftButtonClick);
    oziAction_ =
        command(OziButton, QKeySequence(QStringLiteral("Ctrl+T")), &TMainForm::OziButtonClick);
    gpxAction_ =
        command(GpxButton, QKeySequence(QStringLiteral("Ctrl+E")), &TMainForm::GpxButtonClick);
    mapAction_ =
        command(MapButton, QKeySequence(QStringLiteral("Ctrl+M")), &TMainForm::MapButtonClick);
    mapAction_->setCheckable(true);
    mapAction_->setEnabled(kHasMapView);
    wgsAction_ = new QAction(WGSButton->text(), this);
    wgsAction_->setShortcut(QKeySequence(QStringLiteral("Ctrl+G")));
    wgsAction_->setEnabled(false);
    addAction(wgsAction_);
    connect(wgsAction_, &QAction::triggered, this, &TMainForm::WGSButtonClick);
    connect(WGSButton, &QPushButton::clicked, this, &TMainForm::WGSButtonClick);
    // The button's menu (right click) offers the accurate conversion of Pulkovo 1942.
    gostAction_ =
        new QAction(u("Пересчитать Pulkovo 1942 по ГОСТ Р 51794-2008 (точнее, до 3 м)"), this);
    gostAction_->setEnabled(false);
    WGSButton->addAction(gostAction_);
    WGSButton->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(gostAction_, &QAction::triggered, this, &TMainForm::WGSGost2008Click);

    // Undo and redo act on the text whichever control has the focus.
    undoAction_ = new QAction(u("Отменить"), this);
    undoAction_->setShortcuts(QKeySequence::Undo);
    redoAction_ = new QAction(u("Повторить"), this);
    QList<QKeySequence> redoKeys = QKeySequence::keyBindings(QKeySequence::Redo);
    for (const QKeySequence& k :
         {QKeySequence(QStringLiteral("Ctrl+Y")), QKeySequence(QStringLiteral("Ctrl+Shift+Z"))})
        if (!redoKeys.contains(k))
            redoKeys << k;
    redoAction_->setShortcuts(redoKeys);
    addAction(undoAction_);
    addAction(redoAction_);
    connect(undoAction_, &QAction::triggered, this, [this] { MainMemo->undo(); });
    connect(redoAction_, &QAction::triggered, this, [this] { MainMemo->redo(); });
}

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
    factsTimer_->stop();
    if (shownPath_.isEmpty())
        return;
    const Cp1251Result r = memoBytes();
    if (r.unencodable)
        return; // said when a command or the save meets it
    const DocumentFacts f = documentFacts(Document::load(r.bytes));
    IsOziFile = f.isOziFile;
    HasGridPoints = f.hasGridPoints;
    FourCorners = f.fourCorners;
    MapDatum = f.datum;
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
    followText();
    if (action->isEnabled())
        return true;
    const QString hint = action->toolTip();
    const qsizetype why = hint.indexOf(u("Недоступно: "));
    StatusBar->showMessage(u("Команда недоступна") +
                           (why < 0 ? QString() : u(": ") + hint.mid(why + 12)));
    return false;
}

ConverterChoice TMainForm::converter(ConversionMethod method) const {
    const std::string datum = MapDatum;
    return chooseConverter(
        {IsOziFile, HasGridPoints, FourCorners, MapDatum}, {OziFound, DatumKnown}, variant_, method,
        [datum](double& lat, double& lon) { return ozilink::ConvertToWGS84(datum, lat, lon); });
}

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
    linkAskedFor_ = MapDatum;
    applyCommandStates();
}

void TMainForm::applyCommandStates() {
    const DocumentFacts facts{IsOziFile, HasGridPoints, FourCorners, MapDatum};
    const LinkFacts link{OziFound, DatumKnown};
    const CommandStates s = commandStates(facts, link, variant_);
    saveAction_->setEnabled(s.save);
    shiftAction_->setEnabled(s.shift);
    cornerAction_->setEnabled(s.corners);
    calcAction_->setEnabled(s.calc);
    oziAction_->setEnabled(s.waypoints);
    gpxAction_->setEnabled(s.points);
    wgsAction_->setEnabled(s.wgs84);
    gostAction_->setEnabled(s.wgs84 && gost2008Converts(MapDatum));
    WGSButton->setEnabled(s.wgs84);

    // A disabled command says why in its hint.
    auto hint = [](const char* text, const QKeySequence& key, const std::string& why) {
        QString h = u(text) + u(" (") + key.toString(QKeySequence::NativeText) + u(")");
        if (!why.empty())
            h += u("\nНедоступно: ") + QString::fromStdString(why);
        return h;
    };
    const std::string none = IsOziFile ? std::string() : std::string("нет открытой привязки");
    const std::string degreesOnly = shiftUnavailable(facts, variant_);
    const std::string needsOzi =
        !s.calc && degreesOnly.empty() && IsOziFile
            ? (OziFound                ? "OziExplorer не знает датум карты"
               : ozilink::LinkLoaded() ? "OziExplorer не запущен"
                                       : "нужна OziAPI.dll, библиотека OziExplorer для Windows")
            : degreesOnly;
    openAction_->setToolTip(hint("Открыть файл привязки", openAction_->shortcut(), {}));
    mapAction_->setToolTip(hint(mapAction_->isChecked() ? "Скрыть снимок карты"
                                                        : "Показать снимок карты: точки привязки, "
                                                          "углы и сетка на снимке",
                                mapAction_->shortcut(),
                                kHasMapView ? std::string()
                                            : "снимок карты пока показывает только сборка "
                                              "Dravolt для Linux"));
    saveAction_->setToolTip(
        hint("Сохранить привязку", saveAction_->shortcut(), s.save ? std::string() : none));
    cornerAction_->setToolTip(
        hint("Перепривязать по углам", cornerAction_->shortcut(),
             s.corners ? std::string() : cornersUnavailable(facts, variant_)));
    calcAction_->setToolTip(hint("Рассчитать смещение по точкам", calcAction_->shortcut(),
                                 s.calc ? std::string() : needsOzi));
    shiftAction_->setToolTip(hint("Подтвердить смещение", shiftAction_->shortcut(),
                                  s.shift ? std::string() : degreesOnly));
#ifdef MCT_WITH_MAPVIEW
    // the map measures an offset only for a calibration the shift can take
    MapPanel->MeasureButton->setEnabled(s.shift);
    if (!s.shift)
        MapPanel->View->cancelMeasuring();
    MapPanel->MeasureButton->setToolTip(
        u("Измерить смещение: наземная точка (путевая точка GPX или координаты), затем то же "
          "место на снимке. Esc — отмена") +
        (s.shift ? QString()
                 : u("\nНедоступно: ") +
                       QString::fromStdString(degreesOnly.empty() ? none : degreesOnly)));
#endif
    oziAction_->setToolTip(hint("Передать точки привязки в OziExplorer", oziAction_->shortcut(),
                                s.waypoints ? std::string() : needsOzi));
    const std::string noPoints = wgs84Unavailable(facts, link, variant_);
    gpxAction_->setToolTip(hint("Сохранить точки привязки в файл GPX", gpxAction_->shortcut(),
                                s.points           ? std::string()
                                : noPoints.empty() ? degreesOnly
                                                   : noPoints));
    WGSButton->setToolTip(
        hint("Пересчитать координаты в WGS84", wgsAction_->shortcut(),
             s.wgs84 ? std::string() : wgs84Unavailable(facts, link, variant_)) +
        (gostAction_->isEnabled() ? u("\nПравая кнопка мыши: по ГОСТ Р 51794-2008") : QString()));
    wgsAction_->setToolTip(WGSButton->toolTip());
    gostAction_->setToolTip(
        gostAction_->text() +
        (gostAction_->isEnabled()
             ? QString()
             : u("\nНедоступно: ") +
                   QString::fromStdString(converter(ConversionMethod::Gost2008).unavailable)));
}

TMainForm::ModuleState TMainForm::moduleState() const {
    return {IsOziFile, HasGridPoints, FourCorners, OziFound, DatumKnown, MapDatum, variant_};
}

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
    history_[MainMemo->document()->availableUndoSteps()] = moduleState();
}

void TMainForm::followUndoHistory() {
    auto it = history_.upper_bound(MainMemo->document()->availableUndoSteps());
    if (it == history_.begin())
        return;
    --it;
    if (!(it->second == moduleState()))
        restore(it->second);
}

// ---- open and save ----

void TMainForm::OpenButtonClick() {
    if (!maybeSaveChanges())
        return;
    const QString path = dialogs_.openFileName(this);
    if (!path.isEmpty())
        openFile(path);
}

void TMainForm::openFile(const QString& path) {
    Document doc;
    try {
        doc = Document::load(calibration::readFile(uikit::toPath(path)));
    } catch (const calibration::FileError& e) {
        // the document shown before stays, and stays usable
        dialogs_.frameworkError(this, QString::fromUtf8(e.what()));
        return;
    }
    openedPath_ = path;
    history_.clear();
    if (offsetMeasured_) {
        // measured on the map shown before: never to be applied to this one
        NorthEdit->setValue(0);
        EastEdit->setValue(0);
        offsetMeasured_ = false;
    }
#ifdef MCT_WITH_MAPVIEW
    MapPanel->GroundEdit->clear(); // a place typed for another map
    MapPanel->View->forgetImage(); // the image may have come or changed since
#endif
    MainMemo->setPlainText(documentText(doc));
    MainMemo->document()->setModified(false);
    shownPath_ = path;
    updateTitle();
    const QString name = QFileInfo(path).fileName();

    IsOziFile = isOziFile(doc);
    // Text that could never be saved is not offered for typing: no edit is lost
    // unasked.
    MainMemo->setReadOnly(!IsOziFile);
    if (!IsOziFile) {
        variant_ = CornerVariant::AfterOpen;
        applyCommandStates();
        rememberState();
        StatusBar->showMessage(
            u("«%1» открыт только для просмотра: это не привязка OziExplorer").arg(name));
        refreshMap();
        dialogs_.error(this, u("Открытый файл не является привязкой OziExplorer"));
        return;
    }
    HasGridPoints = hasGridPoints(doc);
    FourCorners = hasFourCorners(doc);
    if (HasGridPoints)
        dialogs_.warning(
            this, u("Имеются точки привязки в User Grid") +
                      u("\n\nСдвиг, пересчёт в WGS84, передача точек в OziExplorer и расчёт "
                        "смещения "
                        "работают только с точками в градусах и останутся недоступны.") +
                      (FourCorners ? u("\nКнопка «Перепривязать по углам» построит точки в "
                                       "градусах по "
                                       "четырём углам карты.")
                                   : u("\nПерепривязать карту по углам нельзя: в блоке углов "
                                       "не четыре "
                                       "угла.")));
    RefreshCommandStates();
    rememberState();
    refreshMap();
    StatusBar->showMessage(
        u("Открыта привязка «%1», датум %2").arg(name, fromCp1251(MapDatum).trimmed()));
}

// ---- the map view ----

void TMainForm::MapButtonClick() {
#ifdef MCT_WITH_MAPVIEW
    const bool show = !!MapPanel->isHidden();
    const bool first = show && !mapSizedOnce_;
    const int memo = MainMemo->width();
    if (first) {
        // the first time, room for the scan beside the text, all of it on the screen
        mapSizedOnce_ = true;
        QSize wanted(qMax(width(), memo + 720), qMax(height(), 560));
        if (const QScreen* s = screen()) {
            const QRect free = s->availableGeometry();
            wanted = wanted.boundedTo(free.size() - QSize(16, 48));
            QPoint at = pos();
            at.setX(qBound(free.left(), at.x(), free.right() - wanted.width() - 8));
            at.setY(qBound(free.top(), at.y(), free.bottom() - wanted.height() - 40));
            move(at);
        }
        resize(wanted);
    }
    MapPanel->setVisible(show);
    if (first)
        splitter_->setSizes({memo, qMax(300, width() - memo)});
    mapAction_->setChecked(show);
    applyCommandStates();
    if (show) {
        MapPanel->View->forgetImage();
        refreshMap();
    }
#endif
}

// ---- a calibration from a sheet's name ----

void TMainForm::SheetButtonClick() {
#ifdef MCT_WITH_MAPVIEW
    if (!maybeSaveChanges())
        return;
    const QString image = dialogs_.openImageName(this);
    if (image.isEmpty())
        return;
    // asked again after a name that is no sheet's, until one is or the user gives up
    QString name = QFileInfo(image).completeBaseName();
    for (;;) {
        name = dialogs_.askText(this, u("Привязка по листу"),
                                u("Номенклатура листа, например N-37-004:"), name);
        if (name.isEmpty())
            return;
        try {
            pickingSheet_ = geodesy::sheetFromName(name.toStdString());
            break;
        } catch (const geodesy::NomenclatureError& e) {
            dialogs_.error(this, QString::fromUtf8(e.what()));
        }
    }
    pickingImage_ = image;
    if (MapPanel->isHidden())
        MapButtonClick();
    MapPanel->View->startCornerPicking(image);
    MapPanel->View->setFocus(Qt::OtherFocusReason);
#endif
}

void TMainForm::takeSheetCorners(const std::vector<QPointF>& c) {
#ifdef MCT_WITH_MAPVIEW
    if (!pickingSheet_ || c.size() != 4)
        return;
    const geodesy::SheetFrame sheet = *std::exchange(pickingSheet_, std::nullopt);
    const QSize size = MapPanel->View->imageSize();
    const QFileInfo image(pickingImage_);
    if (!size.isValid()) {
        dialogs_.error(this, u("Снимок «%1» не прочитан: привязка не составлена")
                                 .arg(QDir::toNativeSeparators(image.absoluteFilePath())));
        return;
    }
    // the calibration is proposed beside its image, which it names by its file name alone
    const Cp1251Result line = toCp1251(image.fileName());
    if (line.unencodable) {
        dialogs_.error(this, u("В имени снимка есть символ «%1», которого нет в кодировке "
                               "Windows-1251: переименуйте снимок")
                                 .arg(*line.unencodable));
        return;
    }
    const Document doc = SheetCalibration(
        sheet,
        {{{c[0].x(), c[0].y()}, {c[1].x(), c[1].y()}, {c[2].x(), c[2].y()}, {c[3].x(), c[3].y()}}},
        line.bytes, size.width(), size.height());
    history_.clear();
    MainMemo->setReadOnly(false);
    MainMemo->setPlainText(documentText(doc));
    MainMemo->document()->setModified(true);
    const QString name = QString::fromStdString(sheet.name);
    shownPath_ = openedPath_ = image.absoluteDir().filePath(name + u(".map"));
    updateTitle();
    variant_ = CornerVariant::AfterOpen;
    linkAskedFor_.clear();
    followText();
    rememberState();
    refreshMap();
    StatusBar->showMessage(
        u("Привязка листа %1 составлена по четырём углам рамки; сохраните её (%2)")
            .arg(name, saveAction_->shortcut().toString(QKeySequence::NativeText)));
#else
    (void)c;
#endif
}

void TMainForm::refreshMap() {
    mapTimer_->stop();
#ifdef MCT_WITH_MAPVIEW
    if (!!MapPanel->isHidden())
        return;
    MapView* view = MapPanel->View;
    if (shownPath_.isEmpty()) {
        view->clear(u("Откройте привязку (Ctrl+O): здесь появится её снимок с точками привязки, "
                      "углами и сеткой. Или составьте новую по номенклатуре листа: «Лист…»"));
        return;
    }
    if (!IsOziFile) {
        view->clear(u("Открытый файл не является привязкой OziExplorer"));
        return;
    }
    const Cp1251Result r = memoBytes();
    if (r.unencodable) {
        view->clear(u("В тексте есть символ «%1», которого нет в кодировке Windows-1251")
                        .arg(*r.unencodable));
        return;
    }
    view->setCalibration(Document::load(r.bytes), shownPath_);
#endif
}

void TMainForm::takeMeasuredOffset(double northSeconds, double eastSeconds) {
    if (northSeconds == 0 && eastSeconds == 0) {
        StatusBar->showMessage(u("Смещения нет: наземная точка и место на снимке совпадают"));
        return;
    }
    // beyond what the shift takes: a wrong spot, not an offset to apply cut to the limit
    if (std::abs(northSeconds) > 3600 || std::abs(eastSeconds) > 3600) {
        StatusBar->showMessage(u("Смещение по карте не принято"));
        dialogs_.warning(this, u("Измеренное смещение %1\" N, %2\" E больше предела ±3600\": "
                                 "поля North и East не изменены. То ли место выбрано?")
                                   .arg(northSeconds, 0, 'f', 2)
                                   .arg(eastSeconds, 0, 'f', 2));
        return;
    }
    NorthEdit->setValue(northSeconds);
    EastEdit->setValue(eastSeconds);
    offsetMeasured_ = true;
    // more than five minutes is rarely a calibration's error, more often a wrong spot
    const bool large = std::hypot(northSeconds, eastSeconds) > 300;
    StatusBar->showMessage(
        u("Смещение по карте: %1 N, %2 E%3 — нажмите «Подтвердить смещение» (%4)")
            .arg(NorthEdit->text(), EastEdit->text(),
                 large ? u(" (больше 5′ — то ли место выбрано?)") : QString(),
                 shiftAction_->shortcut().toString(QKeySequence::NativeText)));
}

void TMainForm::SaveButtonClick() {
    const QString path = dialogs_.saveFileName(this, openedPath_);
    if (!path.isEmpty())
        saveAs(path);
}

bool TMainForm::saveAs(const QString& path) {
    Document doc;
    if (!memoDocument(doc))
        return false;
    try {
        // Written beside the old file and put in its place only when complete.
        calibration::writeFileAtomically(uikit::toPath(path), doc.save());
    } catch (const calibration::FileError& e) {
        StatusBar->showMessage(u("Не сохранено"));
        dialogs_.frameworkError(this, uikit::fileErrorText(e));
        return false;
    }
    MainMemo->document()->setModified(false);
    shownPath_ = path;
    openedPath_ = path; // the next save proposes the name saved to
    updateTitle();
    StatusBar->showMessage(u("Сохранено: %1").arg(QDir::toNativeSeparators(path)));
    return true;
}

bool TMainForm::maybeSaveChanges() {
    // Only a calibration that can be saved is worth asking about.
    if (!MainMemo->document()->isModified() || !saveAction_->isEnabled())
        return true;
    const QString name = QFileInfo(shownPath_).fileName();
    switch (dialogs_.askSaveChanges(this,
                                    u("Привязка «%1» изменена. Сохранить изменения?").arg(name))) {
    case Dialogs::Answer::Save: {
        const QString path = dialogs_.saveFileName(this, openedPath_);
        return !path.isEmpty() && saveAs(path);
    }
    case Dialogs::Answer::Discard:
        return true;
    case Dialogs::Answer::Cancel:
        break;
    }
    return false;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (maybeSaveChanges()) {
        if (calcDlg_)
            calcDlg_->close();
        event->accept();
    } else {
        event->ignore();
    }
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // A ".map" file dropped on the text opens like one chosen in the dialog.
    if (watched == MainMemo->viewport()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* e = static_cast<QDragMoveEvent*>(event);
            if (!droppedMapFile(e->mimeData()).isEmpty()) {
                e->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto* e = static_cast<QDropEvent*>(event);
            const QString path = droppedMapFile(e->mimeData());
            if (!path.isEmpty()) {
                e->acceptProposedAction();
                if (maybeSaveChanges())
                    openFile(path);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- the text area as a document ----

std::string TMainForm::memoLine(int i) const {
    const QTextBlock block = MainMemo->document()->findBlockByNumber(i);
    if (!block.isValid())
        return {};
    QString text = block.text();
    for (QChar& c : text)
        if (toCp1251(QString(c)).unencodable)
            c = QChar('?');
    return toCp1251(text).bytes;
}

// The text area's text as the file's bytes, lines apart by "\n".
Cp1251Result TMainForm::memoBytes() const {
    QString text = MainMemo->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QChar('\n'));
    text.replace(QChar::LineSeparator, QChar('\n'));
    return toCp1251(text);
}

bool TMainForm::memoDocument(Document& out) {
    const Cp1251Result r = memoBytes();
    if (r.unencodable) {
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

void TMainForm::showDocument(const Document& doc) {
    const int vertical = MainMemo->verticalScrollBar()->value();
    const int horizontal = MainMemo->horizontalScrollBar()->value();
    const int position = MainMemo->textCursor().position();
    QTextCursor c(MainMemo->document());
    c.beginEditBlock();
    c.select(QTextCursor::Document);
    c.insertText(documentText(doc));
    c.endEditBlock();
    c.setPosition(qMin(position, MainMemo->document()->characterCount() - 1));
    MainMemo->setTextCursor(c);
    MainMemo->verticalScrollBar()->setValue(vertical);
    MainMemo->horizontalScrollBar()->setValue(horizontal);
}

bool TMainForm::runCommand(const std::function<Document(const Document&)>& command) {
    Document doc;
    if (!memoDocument(doc))
        return false;
    try {
        const Document out = command(doc);
        if (!(out == doc)) {
            inCommand_ = true;
            showDocument(out);
            inCommand_ = false;
        }
        return true;
    } catch (const calibration::ConversionError& e) {
        showCommandError(e);
    } catch (const calibration::Error& e) {
        dialogs_.error(this, QString::fromUtf8(e.what()));
    }
    StatusBar->showMessage(u("Команда не выполнена, привязка не изменена"));
    return false;
}

// The number error as the framework shows it, then where the field stands.
void TMainForm::showCommandError(const calibration::ConversionError& e) {
    QString text = QString::fromUtf8(e.what());
    if (e.line) {
        const std::string line = memoLine(static_cast<int>(*e.line));
        const QString name =
            fromCp1251(calibration::trim(calibration::field(line, pointfield::name)));
        text = uikit::withFullStop(text) + u("\n(строка %1, %2)").arg(*e.line + 1).arg(name);
    }
    dialogs_.frameworkError(this, text);
}

// ---- commands ----

void TMainForm::ShiftButtonClick() {
    if (!stillAvailable(shiftAction_))
        return;
    NorthEdit->interpretText();
    EastEdit->interpretText();
    const long double north = NorthEdit->value(), east = EastEdit->value();
    if (north == 0 && east == 0) {
        StatusBar->showMessage(u("Смещение не задано: введите North и East в угловых секундах"));
        return;
    }
    if (runCommand([&](const Document& d) { return OffsetShift(d, north, east); })) {
        rememberState();
        StatusBar->showMessage(
            u("Координаты сдвинуты на %1 N, %2 E (отменить: %3)")
                .arg(NorthEdit->text(), EastEdit->text().isEmpty() ? u("0") : EastEdit->text(),
                     undoAction_->shortcut().toString(QKeySequence::NativeText)));
    }
}

void TMainForm::CornerButtonClick() {
    if (!stillAvailable(cornerAction_))
        return;
    if (runCommand(CornerRecalibration)) {
        RefreshCommandStates(true);
        rememberState();
        StatusBar->showMessage(u("Точки привязки перестроены по четырём углам"));
    }
}

void TMainForm::WGSButtonClick() {
    if (!stillAvailable(wgsAction_))
        return;
    const ConverterChoice c = converter(ConversionMethod::Usual);
    if (c.convert)
        changeDatum(*c.convert);
}

void TMainForm::WGSGost2008Click() {
    if (!stillAvailable(gostAction_))
        return;
    const ConverterChoice c = converter(ConversionMethod::Gost2008);
    if (c.convert)
        changeDatum(*c.convert);
}

void TMainForm::changeDatum(const DatumConverter& convert) {
    if (runCommand([&](const Document& d) { return DatumChangeToWGS84(d, convert); })) {
        // the text now names WGS 84: OziExplorer is asked about it, so that the waypoints
        // can go at once
        followText();
        rememberState();
        StatusBar->showMessage(u("Координаты пересчитаны в WGS 84"));
    }
}

void TMainForm::OziButtonClick() {
    if (!stillAvailable(oziAction_))
        return;
    Document doc;
    if (!memoDocument(doc))
        return;
    std::vector<Waypoint> points;
    const std::string datum = MapDatum;
    const DatumConverter throughOzi = [datum](double& lat, double& lon) {
        return ozilink::ConvertToWGS84(datum, lat, lon);
    };
    try {
        // every point converted before the first is sent: none goes out on the wrong datum
        points = WaypointsOnWgs84(doc, datum == ozilink::WGS84Name() ? nullptr : &throughOzi,
                                  "Точки не переданы");
    } catch (const calibration::ConversionError& e) {
        showCommandError(e);
        return;
    } catch (const DatumConversionError& e) {
        StatusBar->showMessage(u("Точки привязки не переданы"));
        dialogs_.error(this, QString::fromUtf8(e.what()));
        return;
    }
    int sent = 0;
    for (const Waypoint& p : points) {
        const double today = QDate(1899, 12, 30).daysTo(QDate::currentDate());
        sent += ozilink::CreateWaypoint(p.name, 0, std::string(), p.lat, p.lon, -777.0, today) >= 0;
    }
    const auto count = [](std::size_t n) {
        return QString::fromStdString(calibration::russianCount(n, "точка", "точки", "точек"));
    };
    if (points.empty())
        StatusBar->showMessage(u("Нет используемых точек привязки: передавать нечего"));
    else if (sent == 0)
        dialogs_.warning(this, u("OziExplorer не ответил: точки привязки не переданы."));
    else if (static_cast<std::size_t>(sent) < points.size())
        dialogs_.warning(this, u("В OziExplorer передано %1 из %2: остальные он не принял.")
                                   .arg(sent)
                                   .arg(points.size()));
    else
        StatusBar->showMessage(u("В OziExplorer передано: %1").arg(count(points.size())));
}

void TMainForm::GpxButtonClick() {
    if (!stillAvailable(gpxAction_))
        return;
    Document doc;
    if (!memoDocument(doc))
        return;
    std::optional<DatumConverter> convert;
    if (MapDatum != kWGS84Name)
        convert = converter(ConversionMethod::Usual).convert;
    std::string gpx;
    std::size_t count = 0;
    try {
        count = WaypointList(doc).size();
        gpx = PointsGpx(doc, convert ? &*convert : nullptr, "Dravolt 1.3");
    } catch (const calibration::ConversionError& e) {
        showCommandError(e);
        return;
    } catch (const calibration::Error& e) {
        dialogs_.error(this, QString::fromUtf8(e.what()));
        return;
    }
    if (count == 0) {
        dialogs_.warning(this, u("В привязке нет используемых точек: сохранять нечего."));
        return;
    }
    const QFileInfo shown(shownPath_);
    const QString path = dialogs_.saveGpxName(
        this,
        shownPath_.isEmpty()
            ? QString()
            : QDir::cleanPath(shown.absoluteDir().filePath(shown.completeBaseName() + u(".gpx"))));
    if (path.isEmpty())
        return;
    try {
        calibration::writeFileAtomically(uikit::toPath(path), gpx);
    } catch (const calibration::FileError& e) {
        dialogs_.frameworkError(this, uikit::fileErrorText(e));
        return;
    }
    StatusBar->showMessage(u("Сохранено точек привязки: %1, в WGS 84, в %2")
                               .arg(count)
                               .arg(QDir::toNativeSeparators(path)));
}

void TMainForm::CalcButtonClick() {
    if (!calcDlg_)
        return;
    calcDlg_->show();
    calcDlg_->raise();
    calcDlg_->activateWindow();
}

} // namespace dravolt
