// The real dialogs of printing: the print's settings, the PDF's name, the system's print dialog.
#include "Dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace uikit {

// Asks the user how a map is to be printed: the settings, a PDF's name, or a printer. The base
// class versions decline without touching their arguments. In the settings dialog the widgets hold
// the state: read gathers them into a PrintRequest, and update shows the summary for it and
// switches the print button. The caller's request is written only after acceptance. Nothing here
// opens the PDF or printer dialog by itself; toPdf in the request carries that choice to the
// caller.
bool Dialogs::askPrint(QWidget*, PrintRequest&, const PrintSummary&) { return false; }
QString Dialogs::savePdfName(QWidget*, const QString&) { return {}; }
bool Dialogs::choosePrinter(QWidget*, QPrinter&) { return false; }

// Works on copies of request, so cancelling leaves the caller's values as they were. summary must
// hold a function: it is called before the dialog shows and again while it is open, but only with
// a scale in range.
bool QtDialogs::askPrint(QWidget* parent, PrintRequest& request, const PrintSummary& summary) {
    QDialog d(parent);
    d.setObjectName(QStringLiteral("PrintSettings"));
    d.setWindowTitle(QStringLiteral("Печать карты"));
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);

    auto* scale = new QComboBox(&d);
    scale->setEditable(true);
    scale->setInsertPolicy(QComboBox::NoInsert);
    for (const char* s : {"10000", "25000", "50000", "100000", "200000", "500000", "1000000"})
        scale->addItem(QString::fromLatin1(s));
    // Set after the items are added, since the first item added to an empty box becomes current
    // and would put 10000 in the field.
    scale->setEditText(QString::number(request.scale));
    scale->setValidator(new QIntValidator(1000, 100000000, scale));
    scale->setMinimumContentsLength(10);
    form->addRow(QStringLiteral("Масштаб 1:"), scale);

    auto* paper = new QComboBox(&d);
    for (const char* p : {"A4", "A3", "A2", "A1", "A0"})
        paper->addItem(QString::fromLatin1(p));
    // The index is the paper code itself, so the list must keep the order of PrintRequest::paper;
    // a code of 7 is shown, and later returned, as 4 (A0).
    paper->setCurrentIndex(qBound(0, request.paper, 4));
    auto* landscape = new QCheckBox(QStringLiteral("альбомная"), &d);
    landscape->setChecked(request.landscape);
    auto* paperRow = new QHBoxLayout;
    paperRow->addWidget(paper);
    paperRow->addWidget(landscape);
    paperRow->addStretch(1);
    form->addRow(QStringLiteral("Бумага"), paperRow);

    auto* overlap = new QSpinBox(&d);
    overlap->setRange(0, 50);
    overlap->setSuffix(QStringLiteral(" мм"));
    overlap->setValue(request.overlapMm);
    form->addRow(QStringLiteral("Перекрытие страниц"), overlap);

    auto* grid = new QCheckBox(QStringLiteral("километровая сетка (на карте в градусах — сетка "
                                              "меридианов и параллелей)"),
                               &d);
    grid->setChecked(request.grid);
    form->addRow(QString(), grid);

    // The two buttons share a parent and so exclude each other, which is why read looks at toPdf
    // alone.
    auto* toPdf = new QRadioButton(QStringLiteral("в файл PDF"), &d);
    auto* toPrinter = new QRadioButton(QStringLiteral("на принтер"), &d);
    (request.toPdf ? toPdf : toPrinter)->setChecked(true);
    auto* whereRow = new QHBoxLayout;
    whereRow->addWidget(toPdf);
    whereRow->addWidget(toPrinter);
    whereRow->addStretch(1);
    form->addRow(QStringLiteral("Печатать"), whereRow);

    auto* said = new QLabel(&d);
    said->setObjectName(QStringLiteral("PrintSummary"));
    said->setWordWrap(true);
    form->addRow(said);

    auto* buttons = new QDialogButtonBox(&d);
    QPushButton* ok = buttons->addButton(QStringLiteral("Печать…"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    auto* all = new QVBoxLayout(&d);
    all->addLayout(form);
    all->addWidget(buttons);

    auto read = [&] {
        PrintRequest r = request;
        // The text and not the index is read, as a typed scale need not be in the list; an empty
        // field gives 0, which update rejects.
        r.scale = scale->currentText().toLong();
        r.paper = paper->currentIndex();
        r.landscape = landscape->isChecked();
        r.overlapMm = overlap->value();
        r.grid = grid->isChecked();
        r.toPdf = toPdf->isChecked();
        return r;
    };
    auto update = [&] {
        const PrintRequest r = read();
        // The validator lets unfinished input stand, such as 500 on the way to 5000, so the range
        // is checked here too. Both ranges and the message must agree.
        const bool valid = r.scale >= 1000 && r.scale <= 100000000;
        ok->setEnabled(valid);
        said->setText(valid ? summary(r)
                            : QStringLiteral("Масштаб — целое число от 1000 до 100 000 000"));
    };
    QObject::connect(scale, &QComboBox::editTextChanged, &d, update);
    QObject::connect(paper, qOverload<int>(&QComboBox::currentIndexChanged), &d, update);
    QObject::connect(landscape, &QCheckBox::toggled, &d, update);
    QObject::connect(overlap, qOverload<int>(&QSpinBox::valueChanged), &d, update);
    // The starting values were set before the signals were connected, so this call fills the label
    // and checks the initial scale.
    update();
    d.setMinimumWidth(d.fontMetrics().horizontalAdvance(QStringLiteral("x")) * 60);
    if (d.exec() != QDialog::Accepted)
        return false;
    request = read();
    return true;
}

QString QtDialogs::savePdfName(QWidget* parent, const QString& proposed) {
    QFileDialog d(parent, QStringLiteral("Печать в PDF"), QString(), QStringLiteral("PDF (*.pdf)"));
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setDefaultSuffix(QStringLiteral("pdf"));
    d.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (!proposed.isEmpty()) {
        // A proposed "maps/a.pdf" opens the folder maps, taken from the current folder, with a.pdf
        // as the name.
        const QFileInfo f(proposed);
        d.setDirectory(f.absolutePath());
        d.selectFile(f.fileName());
    }
    return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first()
                                                                         : QString();
}

// The dialog works on the caller's printer directly, so the user's choices are left in it and only
// acceptance is returned.
bool QtDialogs::choosePrinter(QWidget* parent, QPrinter& printer) {
    QPrintDialog d(&printer, parent);
    d.setWindowTitle(QStringLiteral("Печать карты"));
    // every page of the print goes out: the pages are laid out by the print, not the dialog
    d.setOption(QAbstractPrintDialog::PrintPageRange, false);
    return d.exec() == QDialog::Accepted;
}

} // namespace uikit
