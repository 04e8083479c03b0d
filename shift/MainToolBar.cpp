// Dravolt's tool bar: its buttons, fields, shortcuts and help text.
#include "MainUnit.h"

#include "NumericEdit.h"

#include "icons.h"
#include "uikit.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

namespace dravolt {

using calibration::Document;
using uikit::u;

// FormCreate puts this text in the memo at the start, before a calibration is shown.
QString helpText() {
    // Each element is one line of the help. The two neighbouring literals about the WGS84 button
    // have no comma between them, so they join into a single line.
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

// Turns a finished button into a command. The action takes its icon, hint and enabled state from
// the button, so these must be set before the call; afterwards the action rules the button, and
// changes belong on the action, as in applyCommandStates.
QAction* TMainForm::command(QToolButton* button, const QKeySequence& key,
                            void (TMainForm::*handler)()) {
    auto* a = new QAction(button->icon(), button->toolTip(), this);
    a->setShortcut(key);
    a->setEnabled(button->isEnabled());
    button->setDefaultAction(a);
    // With the action on the window as well, the shortcut works whichever control has the focus.
    addAction(a);
    connect(a, &QAction::triggered, this, handler);
    return a;
}

// FormCreate must call this before it builds the layout, the tab order and the command states,
// which all use the controls and actions made here. MainMemo does not exist yet at that point, so
// nothing here may touch it directly. Each helper adds its control to bar at once, so the order of
// the calls is the order on screen.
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
        // Tab still reaches the button, but a mouse click does not take the focus away from the
        // text or field being edited.
        b->setFocusPolicy(Qt::TabFocus);
        b->setToolTip(u(hint));
        // Starts disabled, a state that command copies into the action; applyCommandStates later
        // enables what the open calibration allows.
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
        // Lets the font matching fall back to another sans-serif face where Arial is not
        // installed.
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
        // With the old value selected, the next digits typed replace it instead of being added to
        // it.
        EastEdit->selectAll();
    });
    connect(EastEdit, &NumericEdit::returnPressed, this, [this] {
        // ShiftButtonClick is called directly, not through the action, so the action's state must
        // be tested here or Enter would run a disabled command. shiftAction_ is made further down,
        // which is fine because this body runs only on a key press.
        if (shiftAction_->isEnabled())
            ShiftButtonClick();
    });
    // what the user types is the user's own offset, kept when another file opens
    for (NumericEdit* field : {NorthEdit, EastEdit})
        connect(field, &NumericEdit::edited, this, [this] { offsetMeasured_ = false; });
    ShiftButton = pictureButton("ShiftButton", icons::shift(), "Подтвердить смещение");
    Bevel2 = bevel("Bevel2");
    // A QPushButton, which command does not take, so its action is made separately below and
    // applyCommandStates sets the state of both.
    WGSButton = new QPushButton(u("WGS84"), MainPanel);
    WGSButton->setObjectName(u("WGSButton"));
    QFont bold = WGSButton->font();
    bold.setBold(true);
    WGSButton->setFont(bold);
    // At least 57 pixels, more if the bold text needs it: a text 30 wide gives 46 and so stays at
    // 57, while one 50 wide gives 66.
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
    // Built by hand, as it shows a text in place of a picture. Only the height is fixed, so the
    // width can follow the text.
    ExportButton = new QToolButton(MainPanel);
    ExportButton->setObjectName(u("ExportButton"));
    ExportButton->setText(u("Экспорт…"));
    ExportButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ExportButton->setAutoRaise(true);
    ExportButton->setFocusPolicy(Qt::TabFocus);
    ExportButton->setFixedHeight(22);
    ExportButton->setEnabled(false);
    bar->addWidget(ExportButton);
    // Gets no text here; it comes from printAction_ below, through the button's default action.
    PrintButton = new QToolButton(MainPanel);
    PrintButton->setObjectName(u("PrintButton"));
    PrintButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    PrintButton->setAutoRaise(true);
    PrintButton->setFocusPolicy(Qt::TabFocus);
    PrintButton->setFixedHeight(22);
    PrintButton->setEnabled(false);
    bar->addWidget(PrintButton);
    // Takes up the spare width, so the controls stay together at the left when the window grows.
    bar->addStretch(1);

    // Each command has a shortcut, shown in its hint, and acts only while its button is
    // enabled.
    openAction_ = command(OpenButton, QKeySequence::Open, &TMainForm::OpenButtonClick);
    // Opening needs no calibration, so it is switched on at once, undoing the disabled state
    // copied from the button.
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
    // The action starts as not checkable and has passed that on to the button, overriding the
    // setting made above, so it is set again here. applyCommandStates reads the checked state to
    // choose between the show and hide hints.
    mapAction_->setCheckable(true);
    exportAction_ = command(ExportButton, QKeySequence(QStringLiteral("Ctrl+Shift+E")),
                            &TMainForm::ExportButtonClick);
    // The action's text was taken from the button's hint, which is empty for this button, so the
    // caption is given here and reaches the button through the action.
    exportAction_->setText(u("Экспорт…"));
    ExportButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    printAction_ = command(PrintButton, QKeySequence::Print, &TMainForm::PrintButtonClick);
    printAction_->setText(u("Печать…"));
    // The action carries the shortcut and the button the click. Both lead to the same handler, and
    // since they are not linked, each must be enabled and disabled on its own.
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
    // Added to the button and not to the window, because the context menu set below lists the
    // button's own actions. wgsAction_ is on the window and so stays out of that menu.
    WGSButton->addAction(gostAction_);
    WGSButton->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(gostAction_, &QAction::triggered, this, &TMainForm::WGSGost2008Click);

    // Undo and redo act on the text whichever control has the focus.
    undoAction_ = new QAction(u("Отменить"), this);
    // The plural call takes every undo key of the platform, where setShortcut would take only the
    // first.
    undoAction_->setShortcuts(QKeySequence::Undo);
    redoAction_ = new QAction(u("Повторить"), this);
    // Starts from the platform's own redo keys and adds Ctrl+Y and Ctrl+Shift+Z where they are
    // missing, so both work everywhere. If the platform lists Ctrl+Y already, the check keeps it
    // from being entered twice.
    QList<QKeySequence> redoKeys = QKeySequence::keyBindings(QKeySequence::Redo);
    for (const QKeySequence& k :
         {QKeySequence(QStringLiteral("Ctrl+Y")), QKeySequence(QStringLiteral("Ctrl+Shift+Z"))})
        if (!redoKeys.contains(k))
            redoKeys << k;
    redoAction_->setShortcuts(redoKeys);
    // Both belong to the window, since FormCreate makes the memo leave undo to it.
    addAction(undoAction_);
    addAction(redoAction_);
    // One method serves both directions: false undoes, true redoes.
    connect(undoAction_, &QAction::triggered, this, [this] { undoText(false); });
    connect(redoAction_, &QAction::triggered, this, [this] { undoText(true); });
}

} // namespace dravolt
