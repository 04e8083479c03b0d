#include "MainUnit.h"

#include "uikit.h"

#include "CalcUnit.h"
#include "NumericEdit.h"
#include "OziAPIDyn.h"
#include "commands.h"
#include "cp1251.h"
#include "fields.h"
#include "fileio.h"
#include "icons.h"
#include "numbers.h"

#include <QAction>
#include <QCloseEvent>
#include <QDate>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <clocale>

namespace dravolt {

using calibration::Document;

namespace {

const char* const kCaption = "Dravolt V-1.3";

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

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
        "Кнопка \"WGS84\" позволяет поменять датум карты с \"Pulkovo 1942\" на \"WGS84\"",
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

TMainForm::TMainForm(Dialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
    FormCreate();
}

void TMainForm::FormCreate() {
    // All number text is read and written with "." whatever the regional settings say.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());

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
    connect(MainMemo->document(), &QTextDocument::modificationChanged, this,
            [this](bool) { updateTitle(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(MainPanel);
    layout->addWidget(MainMemo, 1);

    setTabOrder(NorthEdit, EastEdit);
    setTabOrder(EastEdit, WGSButton);
    setTabOrder(WGSButton, MainMemo);
    updateTitle();
}

void TMainForm::buildToolBar() {
    MainPanel = new QWidget(this);
    MainPanel->setObjectName(u("MainPanel"));
    MainPanel->setFixedHeight(30);

    auto pictureButton = [this](const char* name, int left, const QIcon& icon, const char* hint) {
        auto* b = new QToolButton(MainPanel);
        b->setObjectName(u(name));
        b->setGeometry(left, 4, 23, 22);
        b->setIcon(icon);
        b->setIconSize(QSize(16, 16));
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setToolTip(u(hint));
        b->setEnabled(false);
        return b;
    };
    auto bevel = [this](const char* name, int left) {
        auto* f = new QFrame(MainPanel);
        f->setObjectName(u(name));
        f->setFrameShape(QFrame::VLine);
        f->setFrameShadow(QFrame::Sunken);
        f->setGeometry(left, 3, 4, 24);
        return f;
    };
    auto label = [this](const char* name, const char* text, int left) {
        auto* l = new QLabel(u(text), MainPanel);
        l->setObjectName(u(name));
        QFont f(u("Arial"), 9);
        f.setStyleHint(QFont::SansSerif);
        l->setFont(f);
        l->setGeometry(left, 4, 34, 22);
        return l;
    };
    auto offsetField = [this](const char* name, int left, const char* hint) {
        auto* e = new NumericEdit(MainPanel);
        e->setObjectName(u(name));
        e->setGeometry(left, 4, 57, 22);
        e->setToolTip(u(hint));
        return e;
    };

    OpenButton = pictureButton("OpenButton", 4, icons::open(), "Открыть файл привязки");
    SaveButton = pictureButton("SaveButton", 32, icons::save(), "Сохранить привязку");
    CornerButton = pictureButton("CornerButton", 60, icons::corners(), "Перепривязать по углам");
    CalcButton =
        pictureButton("CalcButton", 88, icons::calc(), "Рассчитать смещение по точкам");
    Bevel1 = bevel("Bevel1", 116);
    LabelN = label("LabelN", "North", 124);
    NorthEdit = offsetField("NorthEdit", 160, "Смещение по широте");
    LabelE = label("LabelE", "East", 226);
    EastEdit = offsetField("EastEdit", 260, "Смещение по долготе");
    ShiftButton = pictureButton("ShiftButton", 322, icons::shift(), "Подтвердить смещение");
    Bevel2 = bevel("Bevel2", 350);
    WGSButton = new QPushButton(u("WGS84"), MainPanel);
    WGSButton->setObjectName(u("WGSButton"));
    WGSButton->setGeometry(356, 4, 57, 22);
    QFont bold = WGSButton->font();
    bold.setBold(true);
    WGSButton->setFont(bold);
    WGSButton->setToolTip(u("Пересчитать координаты в WGS84"));
    WGSButton->setEnabled(false);
    Bevel3 = bevel("Bevel3", 418);
    OziButton = pictureButton("OziButton", 424, icons::waypoints(),
                              "Передать точки привязки в OziExplorer");

    // Ctrl+O and Ctrl+S act like the two buttons, and only while they are enabled.
    openAction_ = new QAction(icons::open(), OpenButton->toolTip(), this);
    openAction_->setShortcut(QKeySequence::Open);
    openAction_->setToolTip(OpenButton->toolTip());
    saveAction_ = new QAction(icons::save(), SaveButton->toolTip(), this);
    saveAction_->setShortcut(QKeySequence::Save);
    saveAction_->setToolTip(SaveButton->toolTip());
    saveAction_->setEnabled(false);
    OpenButton->setDefaultAction(openAction_);
    SaveButton->setDefaultAction(saveAction_);
    addAction(openAction_);
    addAction(saveAction_);
    connect(openAction_, &QAction::triggered, this, &TMainForm::OpenButtonClick);
    connect(saveAction_, &QAction::triggered, this, &TMainForm::SaveButtonClick);
    connect(CornerButton, &QToolButton::clicked, this, &TMainForm::CornerButtonClick);
    connect(CalcButton, &QToolButton::clicked, this, &TMainForm::CalcButtonClick);
    connect(ShiftButton, &QToolButton::clicked, this, &TMainForm::ShiftButtonClick);
    connect(WGSButton, &QPushButton::clicked, this, &TMainForm::WGSButtonClick);
    connect(OziButton, &QToolButton::clicked, this, &TMainForm::OziButtonClick);
}

void TMainForm::updateTitle() {
    QString title = u(kCaption);
    if (!shownPath_.isEmpty())
        title += u(" - ") + QFileInfo(shownPath_).fileName() + u("[*]");
    setWindowTitle(title);
    // the mark needs the title's placeholder, which only a file's name brings
    setWindowModified(!shownPath_.isEmpty() && MainMemo->document()->isModified());
}

void TMainForm::setCommandsEnabled(bool on) {
    saveAction_->setEnabled(on);
    for (QWidget* w : {static_cast<QWidget*>(ShiftButton), static_cast<QWidget*>(WGSButton),
                       static_cast<QWidget*>(OziButton), static_cast<QWidget*>(CornerButton),
                       static_cast<QWidget*>(CalcButton)})
        w->setEnabled(on);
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
    openedPath_ = path;
    setCommandsEnabled(false);

    Document doc;
    try {
        doc = Document::load(calibration::readFile(uikit::toPath(path)));
    } catch (const calibration::FileError& e) {
        dialogs_.frameworkError(this, QString::fromUtf8(e.what()));
        return;
    }
    MainMemo->setPlainText(documentText(doc));
    MainMemo->document()->setModified(false);
    shownPath_ = path;
    updateTitle();

    IsOziFile = isOziFile(doc);
    if (!IsOziFile) {
        dialogs_.error(this, u("Открытый файл не является привязкой OziExplorer"));
        return;
    }
    HasGridPoints = hasGridPoints(doc);
    if (HasGridPoints)
        dialogs_.warning(this, u("Имеются точки привязки в User Grid"));
    FourCorners = hasFourCorners(doc);
    RefreshCommandStates();
}

void TMainForm::RefreshCommandStates(bool cornerVariant) {
    if (cornerVariant)
        HasGridPoints = false;
    saveAction_->setEnabled(IsOziFile);
    ShiftButton->setEnabled(IsOziFile && !HasGridPoints);
    MapDatum = std::string(calibration::field(memoLine(4), 1));
    OziFound = ozilink::LinkLoaded() && ozilink::OziAvailable();
    DatumKnown = OziFound && ozilink::OziKnowsDatum(MapDatum);
    WGSButton->setEnabled(MapDatum != ozilink::WGS84Name() &&
                          (calibration::beginsWith(MapDatum, "Pulkovo 1942") || DatumKnown) &&
                          !HasGridPoints);
    OziButton->setEnabled(DatumKnown && !HasGridPoints);
    CornerButton->setEnabled(!cornerVariant && FourCorners);
    CalcButton->setEnabled(DatumKnown && !HasGridPoints);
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
        dialogs_.frameworkError(this, QString::fromUtf8(e.what()));
        return false;
    }
    MainMemo->document()->setModified(false);
    shownPath_ = path;
    updateTitle();
    return true;
}

bool TMainForm::maybeSaveChanges() {
    // Only a calibration that can be saved is worth asking about.
    if (!MainMemo->document()->isModified() || !saveAction_->isEnabled())
        return true;
    const QString name = QFileInfo(shownPath_).fileName();
    switch (dialogs_.askSaveChanges(
        this, u("Привязка «%1» изменена. Сохранить изменения?").arg(name))) {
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

bool TMainForm::memoDocument(Document& out) {
    QString text = MainMemo->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QChar('\n'));
    text.replace(QChar::LineSeparator, QChar('\n'));
    const Cp1251Result r = toCp1251(text);
    if (r.unencodable) {
        const uint code = r.unencodable->size() == 2
                              ? QChar::surrogateToUcs4(r.unencodable->at(0), r.unencodable->at(1))
                              : r.unencodable->at(0).unicode();
        dialogs_.error(this, u("Символ «%1» (U+%2) нельзя записать в файл привязки: в кодировке "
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
        if (!(out == doc))
            showDocument(out);
        return true;
    } catch (const calibration::ConversionError& e) {
        dialogs_.frameworkError(this, fromCp1251(e.what()));
    } catch (const std::exception& e) {
        dialogs_.error(this, QString::fromUtf8(e.what()));
    }
    return false;
}

// ---- commands ----

void TMainForm::ShiftButtonClick() {
    NorthEdit->interpretText();
    EastEdit->interpretText();
    const long double north = NorthEdit->value(), east = EastEdit->value();
    if (north == 0 && east == 0)
        return;
    runCommand([&](const Document& d) { return OffsetShift(d, north, east); });
}

void TMainForm::CornerButtonClick() {
    if (runCommand(CornerRecalibration))
        RefreshCommandStates(true);
}

void TMainForm::WGSButtonClick() {
    DatumConverter convert = pulkovoToWgs84;
    if (DatumKnown) {
        const std::string datum = MapDatum;
        convert = [datum](double& lat, double& lon) {
            return ozilink::ConvertToWGS84(datum, lat, lon);
        };
    }
    if (runCommand([&](const Document& d) { return DatumChangeToWGS84(d, convert); })) {
        MapDatum = ozilink::WGS84Name();
        WGSButton->setEnabled(false);
    }
}

void TMainForm::OziButtonClick() {
    Document doc;
    if (!memoDocument(doc))
        return;
    std::vector<Waypoint> points;
    try {
        points = WaypointList(doc);
    } catch (const calibration::ConversionError& e) {
        dialogs_.frameworkError(this, fromCp1251(e.what()));
        return;
    }
    if (MapDatum != ozilink::WGS84Name())
        for (Waypoint& p : points)
            ozilink::ConvertToWGS84(MapDatum, p.lat, p.lon);
    for (const Waypoint& p : points) {
        const double today = QDate(1899, 12, 30).daysTo(QDate::currentDate());
        ozilink::CreateWaypoint(p.name, 0, std::string(), p.lat, p.lon, -777.0, today);
    }
}

void TMainForm::CalcButtonClick() {
    if (!calcDlg_)
        return;
    calcDlg_->show();
    calcDlg_->raise();
    calcDlg_->activateWindow();
}

} // namespace dravolt
