// The map view in Dravolt's window: a generated scan whose printed grid lines sit at known
// pixels, the graticule drawn on them and moved by a shift, the offset measured by clicking,
// and what the view says about broken input.

#include "Dialogs.h"
#include "MapPane.h"
#include "MapView.h"
#include "NumericEdit.h"
#include "StatusLine.h"
#include "WindowFixture.h"
#include "overlay.h"
#include "scans.h"
#include "setup.h"
#include "syntheticsheet.h"
#include "uikit.h"

#include <gdal_alg.h>
#include <gdal_priv.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QWheelEvent>
#include <QtTest>

#include <cmath>

using namespace testing_support;
using dravolt::MapView;

namespace {

const QString kSheetPrompt = QStringLiteral(
    "Номенклатура листа, например N-37-004,\nили рамка листа другой серии: юг, север, запад, "
    "восток в градусах и датум,\nнапример 50 50,1 9 9,1667 Potsdam Rauenberg DHDN:");

// The scan: 800 by 600 pixels of 3 arc seconds, its top-left corner at 56°N 37°E (WGS 84,
// Latitude/Longitude), printed lines every 5 minutes: meridians at x = 100, 200, …,
// parallels at y = 100, 200, ….
constexpr double kSecondsPerPixel = 3;

QByteArray scanMap(const QByteArray& image = "C:\\Scans\\grid.png") {
    auto point = [](int n, int x, int y) {
        const double lat = 56 - y * kSecondsPerPixel / 3600, lon = 37 + x * kSecondsPerPixel / 3600;
        return QStringLiteral("Point0%1,xy,%2,%3,in, deg,%4,%5,N,%6,%7,E, grid,   ,           ,"
                              "           ,N")
            .arg(n)
            .arg(x, 5)
            .arg(y, 5)
            .arg(int(lat), 4)
            .arg((lat - int(lat)) * 60, 0, 'f', 6)
            .arg(int(lon), 4)
            .arg((lon - int(lon)) * 60, 0, 'f', 6)
            .toLatin1();
    };
    QList<QByteArray> lines = {"OziExplorer Map Data File Version 2.2",
                               "Grid",
                               image,
                               "1 ,Map Code,",
                               "WGS 84,WGS 84,   0.0000,   0.0000,WGS 84",
                               "Reserved 1",
                               "Reserved 2",
                               "Magnetic Variation,,,E",
                               "Map Projection,Latitude/Longitude,PolyCal,No,AutoCalOnly,No"};
    lines += {point(1, 100, 100), point(2, 700, 100), point(3, 700, 500), point(4, 100, 500),
              QByteArray(kUnusedPoint).replace("Point02", "Point05")};
    lines += {"Projection Setup,,,,,,,,,,",
              "MMPNUM,4",
              "MMPXY,1,0,0",
              "MMPXY,2,800,0",
              "MMPXY,3,800,600",
              "MMPXY,4,0,600",
              "MMPLL,1,  37.000000,  56.000000",
              "MMPLL,2,  37.666667,  56.000000",
              "MMPLL,3,  37.666667,  55.500000",
              "MMPLL,4,  37.000000,  55.500000",
              "MM1B,3.0",
              "IWH,Map Image Width/Height,800,600"};
    return lines.join("\r\n") + "\r\n";
}

QByteArray scanImage(QSize size = QSize(800, 600)) {
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setPen(QPen(Qt::black, 1));
    for (int x = 100; x < 800; x += 100)
        p.drawLine(x, 0, x, 599);
    for (int y = 100; y < 600; y += 100)
        p.drawLine(0, y, 799, y);
    p.end();
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return bytes;
}

// A scan of 20,000 by 20,000 pixels, blank, so made at once: its export takes minutes.
void makeBlankScan(const QString& path) {
    georef::initGdal();
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    const char* sparse[] = {"TILED=YES", "SPARSE_OK=YES", nullptr};
    GDALClose(gtiff->Create(path.toUtf8().constData(), 20000, 20000, 3, GDT_Byte,
                            const_cast<char**>(sparse)));
}

// A scan's pixels as GDAL reads them (the palette looked up), not as Qt's image plugins would.
QImage scanPixels(const QString& path) {
    georef::initGdal();
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_RASTER));
    if (!ds)
        return {};
    const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
    const int bands = std::min(ds->GetRasterCount(), 3);
    std::vector<GByte> v(std::size_t(w) * h * bands);
    if (ds->RasterIO(GF_Read, 0, 0, w, h, v.data(), w, h, GDT_Byte, bands, nullptr, bands,
                     bands * w, 1, nullptr) != CE_None)
        return {};
    const GDALColorTable* table = ds->GetRasterBand(1)->GetColorTable();
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const GByte* p = &v[(std::size_t(y) * w + x) * bands];
            if (table) {
                const GDALColorEntry* e = table->GetColorEntry(p[0]);
                img.setPixel(x, y, qRgb(e->c1, e->c2, e->c3));
            } else {
                img.setPixel(x, y,
                             qRgb(p[0], p[std::min(1, bands - 1)], p[std::min(2, bands - 1)]));
            }
        }
    return img;
}

bool bluish(QRgb c) { return qBlue(c) > qRed(c) + 60 && qBlue(c) > qGreen(c) + 30; }

} // namespace

class MapWindowTest : public QObject, WindowUnderTest {
    Q_OBJECT

    MapView* view() { return form->MapPanel->View; }

    // "Лист…" on that scan, answering the sheet's name with `name`.
    void startSheet(const QString& image, const QString& name) {
        dialogs->imageNames << image;
        dialogs->texts << name;
        form->MapPanel->SheetButton->click();
    }

    // Opens the scan's calibration with the view shown and the image drawn.
    QString openScan(const QByteArray& map = scanMap()) {
        files->write("grid.png", scanImage());
        const QString path = files->write("grid.map", map);
        openThroughButton(*form, *dialogs, path);
        if (!form->MapPanel->isVisible())
            form->MapButton->click();
        form->resize(1400, 800);
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            return {};
        return path;
    }

    // x of the meridian (or y of the parallel) of that value where it crosses the middle of
    // the scan; NaN when the graticule has no such line.
    double lineAt(bool meridian, double degrees) {
        for (const auto& g : view()->graticule()) {
            if (g.meridian != meridian || std::abs(g.degrees - degrees) > 1e-9)
                continue;
            for (int i = 0; i + 1 < g.image.size(); ++i) {
                const QPointF a = g.image[i], b = g.image[i + 1];
                const double ta = meridian ? a.y() : a.x(), tb = meridian ? b.y() : b.x();
                const double mid = meridian ? 300 : 400;
                if ((ta - mid) * (tb - mid) <= 0 && ta != tb) {
                    const double t = (mid - ta) / (tb - ta);
                    return meridian ? a.x() + t * (b.x() - a.x()) : a.y() + t * (b.y() - a.y());
                }
            }
        }
        return std::nan("");
    }

    // Whether the view draws the graticule's colour at this image pixel (within a screen
    // pixel either side).
    bool blueAt(QPointF image) {
        const QImage shot = view()->grab().toImage();
        const QPoint s = view()->toScreen(image).toPoint();
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                if (bluish(shot.pixel(s + QPoint(dx, dy))))
                    return true;
        return false;
    }

private slots:
    // Every real calibration with its real scan, and a palette copy of each: the scan shown
    // (its middle where the view puts the middle pixel), every point marked where its pixel is.
    void realCalibrationsShowTheirScans_data() {
        QTest::addColumn<QString>("map");
        QTest::addColumn<bool>("palette");
        const QDir dir(QStringLiteral(MCT_REAL_DIR "/calibrated"));
        for (const QString& name : dir.entryList({QStringLiteral("*.map")}, QDir::Files))
            for (const bool palette : {false, true})
                QTest::newRow(qPrintable(name + (palette ? " as a palette copy" : "")))
                    << dir.filePath(name) << palette;
    }
    void realCalibrationsShowTheirScans() {
        QFETCH(QString, map);
        QFETCH(bool, palette);
        QByteArray doc = Files::read(map);
        const QList<QByteArray> lines = doc.split('\n');
        const QString image = QString::fromLatin1(lines[2].trimmed());
        const QString scanFrom = QFileInfo(map).dir().filePath(image);
        QString scan = files->path(image);
        if (palette) {
            // 8-bit colour indexes with a table: how GIF, OZF2 and many scans come
            scan = files->path(QFileInfo(image).completeBaseName() + QStringLiteral("-8.png"));
            QVERIFY(testsupport::paletteCopy(uikit::toPath(scanFrom), uikit::toPath(scan)));
            doc.replace(lines[2], QFileInfo(scan).fileName().toLatin1() + "\r");
        } else {
            QVERIFY(QFile::copy(scanFrom, scan));
        }
        const QString path = files->write(QFileInfo(map).fileName(), doc);
        openThroughButton(*form, *dialogs, path);
        if (!form->MapPanel->isVisible())
            form->MapButton->click();
        form->resize(1200, 800);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QTRY_VERIFY2(view()->imageReady() || !view()->imageProblem().isEmpty(),
                     qPrintable(view()->imageProblem()));
        QCOMPARE(view()->imageProblem(), QString());
        QCOMPARE(view()->modelProblem(), QString());
        QVERIFY(view()->model());
        view()->fitToWindow();
        const QImage shot = view()->grab().toImage();
        const QImage original = scanPixels(scan);
        QCOMPARE(view()->imageSize(), original.size());
        // a pixel of the scan clear of the marks, their labels and the graticule: a colour of
        // the scan's about it
        auto clear = [&](QPointF screen) {
            for (const auto& point : view()->model()->points()) {
                const QPointF at = view()->toScreen({point.pixel.x, point.pixel.y});
                if (QLineF(at, screen).length() < 20 ||
                    (screen.x() > at.x() && screen.x() < at.x() + 260 &&
                     std::abs(screen.y() - at.y()) < 24))
                    return false;
            }
            for (const auto& line : view()->graticule())
                for (int i = 0; i + 1 < line.image.size(); ++i) {
                    const QPointF a = view()->toScreen(line.image[i]),
                                  b = view()->toScreen(line.image[i + 1]);
                    const QPointF d = b - a;
                    const double len2 = QPointF::dotProduct(d, d);
                    const double t =
                        len2 > 0 ? std::clamp(QPointF::dotProduct(screen - a, d) / len2, 0.0, 1.0)
                                 : 0;
                    if (QLineF(a + t * d, screen).length() < 6)
                        return false;
                }
            return true;
        };
        // (many places, since a label or the legend may still stand over one or two)
        int probed = 0, shownRight = 0;
        for (int i = 1; i < 20; ++i)
            for (int j = 1; j < 20; ++j) {
                const QPoint px(original.width() * i / 20, original.height() * j / 20);
                const QPoint s = view()->toScreen(QPointF(px) + QPointF(0.5, 0.5)).toPoint();
                if (!clear(s) || !view()->rect().adjusted(4, 4, -4, -4).contains(s))
                    continue;
                const QRgb shown = shot.pixel(s);
                bool similar = false;
                for (int dx = -2; dx <= 2 && !similar; ++dx)
                    for (int dy = -2; dy <= 2 && !similar; ++dy) {
                        const QRgb c =
                            original.pixel(std::clamp(px.x() + dx, 0, original.width() - 1),
                                           std::clamp(px.y() + dy, 0, original.height() - 1));
                        similar = std::abs(qRed(c) - qRed(shown)) +
                                      std::abs(qGreen(c) - qGreen(shown)) +
                                      std::abs(qBlue(c) - qBlue(shown)) <
                                  60;
                    }
                ++probed;
                shownRight += similar;
            }
        QVERIFY(probed >= 10);
        QVERIFY2(shownRight >= probed * 9 / 10,
                 qPrintable(
                     QStringLiteral("%1 of %2 places show the scan").arg(shownRight).arg(probed)));
        // every point marked: a red (or the worst one's purple) cross about its pixel
        int marked = 0, inView = 0;
        for (const auto& point : view()->model()->points()) {
            const QPoint at = view()->toScreen({point.pixel.x, point.pixel.y}).toPoint();
            if (!view()->rect().adjusted(12, 12, -12, -12).contains(at))
                continue;
            ++inView;
            bool red = false;
            for (int dx = -7; dx <= 7 && !red; ++dx)
                for (int dy = -1; dy <= 1 && !red; ++dy) {
                    const QRgb c = shot.pixel(at + QPoint(dx, dy));
                    red = qRed(c) > 150 && qGreen(c) < 90;
                }
            marked += red;
        }
        QVERIFY(inView > 0);
        QCOMPARE(marked, inView);
        if (view()->model()->points().size() >= 3)
            QCOMPARE(view()->model()->residuals().size(), view()->model()->points().size());
    }

    void initTestCase() { QVERIFY(loadBinding()); }
    void cleanupTestCase() { ozilink::OziAPIDynRelease(); }
    void init() { freshWindow({}); }

    // The window's keys work with the map view in focus as anywhere in the window.
    void windowKeysWorkInTheMapView() {
        QVERIFY(!openScan().isEmpty());
        QTRY_VERIFY(view()->imageReady());
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        view()->setFocus();
        QVERIFY(view()->hasFocus());
        const int asked = dialogs->proposedSaveNames.size();
        QTest::keyClick(view(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(dialogs->proposedSaveNames.size(), asked + 1);
    }

    void graticuleLiesOnThePrintedLinesAndMovesWithAShift() {
        QVERIFY(!openScan().isEmpty());
        QTRY_VERIFY(view()->imageReady());
        QVERIFY(view()->model());
        QCOMPARE(view()->imageProblem(), QString());
        // whatever spacing the zoom chose, lines on 5' fall on the printed ones
        const double step = view()->graticuleStep();
        QVERIFY2(std::fmod(5.0 / 60 + 1e-12, step) < 1e-9 || std::fmod(step, 5.0 / 60) < 1e-9,
                 qPrintable(QString::number(step * 60)));
        QVERIFY(step <= 10.0 / 60);
        QCOMPARE(lineAt(true, 37 + 10.0 / 60), 200.0);
        QVERIFY(std::abs(lineAt(false, 55 + 50.0 / 60) - 200) < 1e-6);
        QVERIFY(blueAt({200, 250}));
        QVERIFY(!blueAt({190, 250}));
        QTRY_VERIFY(
            form->MapPanel->LegendLabel->text().startsWith(QStringLiteral("Сетка: WGS 84, шаг")));
        // the map's status line: the place under the pointer
        QTest::mouseMove(view(), view()->toScreen({200, 100}).toPoint());
        // within the screen pixel's few seconds of the crossing at (200, 100): 55°55'N 37°10'E
        QTRY_VERIFY2(form->MapPanel->PositionLabel->text().contains(QRegularExpression(
                         QStringLiteral("^55°5[45]'[0-9.]+\"N 37°(10'0|09'5)[0-9.]+\"E WGS 84"))),
                     qPrintable(form->MapPanel->PositionLabel->text()));
        // too narrow for all of it: the middle part goes first, the first and the last stay
        QLabel* position = form->MapPanel->PositionLabel;
        emit view()->pointerMoved(QStringLiteral("55°N 37°E WGS 84  ·  55°N 37°E Pulkovo 1942  ·  "
                                                 "пиксель 200, 100"));
        const QString kept = QStringLiteral("55°N 37°E WGS 84  ·  пиксель 200, 100");
        position->resize(position->fontMetrics().horizontalAdvance(kept) + 8, position->height());
        QCOMPARE(position->text(), kept);

        // 30" east: each longitude written 30" further east, the 37°10' meridian 10 pixels
        // to the west; the parallels stay
        form->EastEdit->setValue(30);
        form->ShiftButton->click();
        QTRY_VERIFY(std::abs(lineAt(true, 37 + 10.0 / 60) - 190) < 1e-6);
        QVERIFY(std::abs(lineAt(false, 55 + 50.0 / 60) - 200) < 1e-6);
        QVERIFY(blueAt({190, 250}));
        QVERIFY(!blueAt({200, 250}));
        // undo brings it back, Ctrl+Z with the focus in the ground point's field too, as the
        // status line offers
        QVERIFY(form->StatusBar->currentMessage().contains(QStringLiteral("отменить: Ctrl+Z")));
        form->show();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->MapPanel->GroundEdit->setFocus();
        QTest::keySequence(form->MapPanel->GroundEdit, QKeySequence::Undo);
        QTRY_VERIFY(std::abs(lineAt(true, 37 + 10.0 / 60) - 200) < 1e-6);
    }

    void offsetMeasuredByClickingMovesTheMapOntoTheTruth_data() {
        QTest::addColumn<bool>("typed");
        QTest::newRow("waypoint from GPX") << false;
        QTest::newRow("typed coordinates") << true;
    }
    // A scan, its sheet's name, four clicks: a complete calibration, unsaved, drawn at once.
    void calibrationFromASheetByFourClicks() {
        const QString image = files->write("N-37-004_1985.png", scanImage());
        form->MapButton->click();
        // a name that is no sheet's is refused with what was expected where
        startSheet(image, QStringLiteral("N-37-145"));
        QVERIFY(!view()->pickingCorners());
        // said, and the name asked for again (here: given up)
        QCOMPARE(dialogs->messages.mid(dialogs->messages.size() - 3),
                 QStringList({QStringLiteral("text: ") + kSheetPrompt,
                              QStringLiteral("error: N-37-145: «145»: листы 1:100 000 "
                                             "нумеруются от 1 до 144"),
                              QStringLiteral("text: ") + kSheetPrompt}));
        QCOMPARE(form->StatusBar->currentMessage(),
                 QStringLiteral("Привязка по листу не начата: номенклатура листа не задана"));

        startSheet(image, QStringLiteral("n-37-4")); // typed as people type it
        QCOMPARE(dialogs->proposedTexts.last(), QStringLiteral("N-37-004")); // the file's name
        // a scan of lines alone has no sheet's frame: the corners are asked for, saying why
        QVERIFY(view()->pickingCorners());
        QVERIFY(!view()->reviewingCorners());
        // said to a person: what was not found and what to do; the search's account is the
        // button's tip
        QTRY_VERIFY2(form->StatusBar->currentMessage().startsWith(QStringLiteral("Рамка листа ")),
                     qPrintable(form->StatusBar->currentMessage()));
        const QString why = form->StatusBar->currentMessage();
        QVERIFY2(why.contains(QStringLiteral(" — щёлкните четыре угла внутренней рамки. Щёлкните "
                                             "северо-западный угол рамки листа (1 из 4)")),
                 qPrintable(why));
        QVERIFY2(!why.contains(QStringLiteral("уменьшенной")) &&
                     !why.contains(QStringLiteral("..")) && !why.contains(QStringLiteral("….")),
                 qPrintable(why));
        QVERIFY(!view()->reviewingCorners());
        // the reason stays on the map while the corners are clicked, with the corner asked for:
        // a long one cuts the status line's prompt short
        QVERIFY2(view()->pickingNote() ==
                     why.left(why.indexOf(QStringLiteral(". Щёлкните "))) +
                         QStringLiteral(".\nЩёлкните северо-западный угол рамки листа (1 из 4)"),
                 qPrintable(view()->pickingNote()));
        QTRY_VERIFY(view()->imageSize().isValid());
        // Clicks that make no frame are refused, saying why, and the prompt stays.
        const struct {
            QPointF at;
            std::size_t picked;
            const char* why;
        } refused[] = {
            {{-40, 12}, 0, "Угол рамки 1 (северо-западный) вне снимка 800×600"},
            {{10.4, 11.6}, 1, "Угол рамки 2 (северо-восточный) совпадает с углом 1"},
            {{400, 12}, 2, "Углы рамки 1, 2 и 3 на одной линии"},
            {{12, 589}, 2, "Углы рамки 1, 2 и 3 не дают прямого угла"},
        };
        for (const auto& c : refused) {
            if (c.picked == 1)
                view()->clickImage({10, 12});
            if (c.picked == 2 && view()->pickedCorners().size() == 1)
                view()->clickImage({790, 11});
            view()->clickImage(c.at);
            QCOMPARE(view()->pickedCorners().size(), c.picked);
            const QString said = form->StatusBar->currentMessage();
            QVERIFY2(said.startsWith(QString::fromUtf8(c.why)), qPrintable(said));
            QVERIFY2(said.contains(QStringLiteral("(%1 из 4)").arg(c.picked + 1)),
                     qPrintable(said));
        }
        view()->clickImage({780, 400}); // a slip: taken back
        QTest::keyClick(view(), Qt::Key_Backspace);
        QCOMPARE(view()->pickedCorners().size(), std::size_t(2));
        QVERIFY(form->StatusBar->currentMessage().contains(QStringLiteral("юго-восточный")));
        QVERIFY(view()->pickingNote().endsWith(
            QStringLiteral("юго-восточный угол рамки листа (3 из 4)")));
        // stored as the status line says the pixel: the nearest whole one
        view()->clickImage({787.6, 590.4});
        QCOMPARE(view()->pickedCorners().back(), QPointF(788, 590));
        QCOMPARE(georef::placeText(nullptr, {787.6, 590.4}), std::string("пиксель 788, 590"));
        view()->clickImage({12, 589});
        QVERIFY(!view()->pickingCorners());
        QVERIFY(view()->pickingNote().isEmpty());

        const QString text = memoText(*form).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        for (const char* line :
             {"N-37-004\n", "\nN-37-004_1985.png\n", "\nPulkovo 1942 (1),WGS 84,",
              "\nMap Projection,Transverse Mercator,",
              "\nPoint01,xy,  10,  12,in, deg,  56,0.000000,N,  37,30.000000,E,",
              "\nPoint02,xy, 790,  11,in, deg,  56,0.000000,N,  38,0.000000,E,",
              "\nPoint03,xy, 788, 590,in, deg,  55,40.000000,N,  38,0.000000,E,",
              "\nPoint04,xy,  12, 589,in, deg,  55,40.000000,N,  37,30.000000,E,",
              "\nProjection Setup,     0.000000000,    39.000000000,     1.000000000,      "
              "7500000.00,",
              "\nMMPXY,3,788,590\n", "\nIWH,Map Image Width/Height,800,600"})
            QVERIFY2(text.contains(QString::fromUtf8(line)), line);
        QVERIFY(form->MainMemo->document()->isModified());
        QCOMPARE(form->windowTitle(), QStringLiteral("Dravolt V-1.3 - N-37-004_1985.map[*]"));
        QVERIFY(form->SaveButton->isEnabled());
        QVERIFY(form->CornerButton->isEnabled());
        // drawn at once through the new calibration, on the image it names
        QTRY_VERIFY(view()->model() && view()->model()->points().size() == 4);
        QTRY_VERIFY(!view()->graticule().empty());
        QCOMPARE(view()->imageProblem(), QString());
        // another sheet begun before it is written: asked about as made, not as changed
        dialogs->answers << RecordingDialogs::Answer::Cancel;
        form->MapPanel->SheetButton->click();
        QCOMPARE(dialogs->messages.last(),
                 QStringLiteral("ask: Привязка «N-37-004_1985.map» составлена и ещё не сохранена. "
                                "Сохранить её?"));
        // saved beside the image under its name, as the command line does
        dialogs->saveNames << files->path("N-37-004_1985.map");
        form->SaveButton->click();
        QCOMPARE(dialogs->proposedSaveNames.last(), files->path("N-37-004_1985.map"));
        QFile saved(files->path("N-37-004_1985.map"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("\r\nN-37-004_1985.png\r\n"));
        // once written, an edit is a change of it
        form->MainMemo->appendPlainText(QString());
        dialogs->answers << RecordingDialogs::Answer::Cancel;
        form->MapPanel->SheetButton->click();
        QCOMPARE(
            dialogs->messages.last(),
            QStringLiteral("ask: Привязка «N-37-004_1985.map» изменена. Сохранить изменения?"));
    }

    // On a scan of a sheet the frame is found: its corners are shown to be taken with Enter or
    // corrected, by a click that puts the nearest corner there or by dragging one; a correction
    // that makes no frame is refused. Backspace drops them for the four clicks.
    void foundCornersAreOfferedToTakeOrCorrect() {
        const QString image = files->path("N-37-004_1985.tif");
        georef::initGdal();
        const auto truth =
            synthetic::drawSheet({"N-37-004", 5, 1.0, 15, 0, 4}, uikit::toPath(image));
        form->resize(1200, 800);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->MapButton->click();
        startSheet(image, QStringLiteral("N-37-004"));
        QCOMPARE(dialogs->proposedTexts.last(), QStringLiteral("N-37-004"));
        // searched off the window's thread, saying how far it is
        QVERIFY2(form->StatusBar->currentMessage().startsWith(
                     QStringLiteral("Поиск рамки листа N-37-004 на снимке")) &&
                     !form->StatusBar->currentMessage().contains(QStringLiteral("….")),
                 qPrintable(form->StatusBar->currentMessage()));
        QTRY_VERIFY2(view()->reviewingCorners(), qPrintable(form->StatusBar->currentMessage()));
        QVERIFY2(form->StatusBar->currentMessage().startsWith(
                     QStringLiteral("Рамка листа N-37-004 найдена на снимке (снимок повёрнут на "
                                    "1,0° по часовой стрелке). Enter — принять углы")),
                 qPrintable(form->StatusBar->currentMessage()));
        std::vector<QPointF> shown = view()->pickedCorners();
        QCOMPARE(shown.size(), std::size_t(4));
        for (int k = 0; k < 4; ++k)
            QVERIFY2(QLineF(shown[k], QPointF(truth[k].x, truth[k].y)).length() < 2,
                     qPrintable(QString::number(k)));
        QTRY_VERIFY(view()->imageSize().isValid());
        QTRY_VERIFY(view()->imageReady());

        // a click puts the nearest corner there, in whole pixels
        const QPointF ne(truth[1].x + 3.4, truth[1].y - 2.2);
        view()->clickImage(ne);
        QCOMPARE(view()->pickedCorners()[1], QPointF(std::round(ne.x()), std::round(ne.y())));
        QVERIFY2(form->StatusBar->currentMessage().startsWith(
                     QStringLiteral("Угол рамки 2 (северо-восточный) перенесён на пиксель %1, "
                                    "%2. Enter")
                         .arg(std::round(ne.x()))
                         .arg(std::round(ne.y()))),
                 qPrintable(form->StatusBar->currentMessage()));
        // A correction that makes no frame is refused, naming the corner, which stays: a stray
        // click far from every corner, a corner dragged off the scan.
        const QPointF nw = view()->pickedCorners()[0];
        view()->clickImage(nw + QPointF(500, 500));
        QCOMPARE(view()->pickedCorners()[0], nw);
        QVERIFY2(form->StatusBar->currentMessage().startsWith(
                     QStringLiteral("Щелчок далеко от углов рамки (до ближайшего, "
                                    "северо-западный, 707 пикс.)")),
                 qPrintable(form->StatusBar->currentMessage()));
        const QPoint nwOnScreen = view()->toScreen(nw).toPoint();
        QTest::mousePress(view(), Qt::LeftButton, Qt::NoModifier, nwOnScreen);
        QTest::mouseMove(view(), view()->toScreen({-20, nw.y()}).toPoint());
        QTest::mouseRelease(view(), Qt::LeftButton, Qt::NoModifier,
                            view()->toScreen({-20, nw.y()}).toPoint());
        QCOMPARE(view()->pickedCorners()[0], nw);
        QVERIFY2(form->StatusBar->currentMessage().startsWith(
                     QStringLiteral("Угол рамки 1 (северо-западный) не перенесён: Угол рамки 1 "
                                    "(северо-западный) вне снимка")),
                 qPrintable(form->StatusBar->currentMessage()));
        QVERIFY(view()->reviewingCorners());
        // the text area's edits wait while the corners are shown
        QTest::keyClicks(form->MainMemo, "x");
        QTest::qWait(300);
        QVERIFY(view()->reviewingCorners());
        QVERIFY(view()->imageReady());

        // a corner dragged goes where it is let go; the scan itself stays put
        const QPointF sw = view()->pickedCorners()[3], to = sw + QPointF(-6, 4);
        const QPoint from = view()->toScreen(sw).toPoint();
        const QPointF nwBefore = view()->toScreen(nw);
        QTest::mousePress(view(), Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(view(), view()->toScreen(sw + QPointF(-3, 2)).toPoint());
        QTest::mouseMove(view(), view()->toScreen(to).toPoint());
        QTest::mouseRelease(view(), Qt::LeftButton, Qt::NoModifier, view()->toScreen(to).toPoint());
        QCOMPARE(view()->toScreen(nw), nwBefore);
        const QPointF dropped = view()->pickedCorners()[3];
        QVERIFY2(QLineF(dropped, to).length() < 1 / view()->zoom() + 1,
                 qPrintable(QStringLiteral("%1,%2").arg(dropped.x()).arg(dropped.y())));
        QCOMPARE(dropped, QPointF(std::round(dropped.x()), std::round(dropped.y())));

        // Enter takes the four as shown
        shown = view()->pickedCorners();
        QTest::keyClick(view(), Qt::Key_Return);
        QVERIFY(!view()->pickingCorners());
        const QString text = memoText(*form).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QVERIFY(text.startsWith(QStringLiteral("OziExplorer Map Data File Version 2.2\nN-37-004\n"
                                               "N-37-004_1985.tif\n")));
        QVERIFY2(
            text.contains(QStringLiteral("\nMMPXY,2,%1,%2\n").arg(shown[1].x()).arg(shown[1].y())),
            qPrintable(text));
        QVERIFY(
            text.contains(QStringLiteral("\nMMPXY,4,%1,%2\n").arg(shown[3].x()).arg(shown[3].y())));
        QTRY_VERIFY(view()->model() && view()->model()->points().size() == 4);

        // Backspace drops the found corners: all four are clicked
        dialogs->answers << RecordingDialogs::Answer::Discard;
        startSheet(image, QStringLiteral("N-37-004"));
        QTRY_VERIFY(view()->reviewingCorners());
        QTest::keyClick(view(), Qt::Key_Backspace);
        QVERIFY(!view()->reviewingCorners());
        QVERIFY(view()->pickedCorners().empty());
        QVERIFY(form->StatusBar->currentMessage().startsWith(
            QStringLiteral("Щёлкните северо-западный угол рамки листа (1 из 4)")));
        QTest::keyClick(view(), Qt::Key_Return); // nothing to take yet
        QVERIFY(view()->pickingCorners());

        // a calibration opened meanwhile ends the picking, and is shown
        dialogs->answers << RecordingDialogs::Answer::Discard;
        QVERIFY(!openScan().isEmpty());
        QVERIFY(!view()->pickingCorners());
        QTRY_VERIFY(view()->model() && view()->model()->points().size() == 4);
    }

    // A scan turned half round: the found corners are the paper's, the north-west one at the
    // bottom right, said with the turn, and taken as they are.
    void foundCornersOfAScanTurnedHalfRound() {
        const QString image = files->path("N-37-004.jpg");
        georef::initGdal();
        synthetic::SheetScan s{"N-37-004", 5, 0.8, 10, 85, 4};
        s.realMargin = true;
        s.quarterTurns = 2;
        const auto truth = synthetic::drawSheet(s, uikit::toPath(image));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->MapButton->click();
        startSheet(image, QStringLiteral("N-37-004"));
        QTRY_VERIFY2(view()->reviewingCorners(), qPrintable(form->StatusBar->currentMessage()));
        QVERIFY2(form->StatusBar->currentMessage().startsWith(
                     QStringLiteral("Рамка листа N-37-004 найдена на снимке (снимок повёрнут на "
                                    "180° и ещё на 0,8° по часовой стрелке)")),
                 qPrintable(form->StatusBar->currentMessage()));
        QTRY_VERIFY(view()->imageReady());
        QTest::keyClick(view(), Qt::Key_Return);
        QVERIFY(!view()->pickingCorners());
        const QString text = form->MainMemo->toPlainText();
        const int at = text.indexOf(QStringLiteral("\nPoint01,xy,"));
        QVERIFY(at >= 0);
        const QStringList fields = text.mid(at + 1, 40).split(u',');
        QVERIFY2(std::abs(fields[2].trimmed().toDouble() - truth[0].x) < 2.5 &&
                     std::abs(fields[3].trimmed().toDouble() - truth[0].y) < 2.5,
                 qPrintable(text.mid(at + 1, 40)));
    }

    // A mirrored scan is refused, saying so and how to mend it, and no corners are asked for:
    // corners clicked on it would calibrate the mirror; what was shown before comes back.
    void mirroredScanIsNotOfferedClicks() {
        const QString image = files->path("N-37-004.jpg");
        georef::initGdal();
        synthetic::SheetScan s{"N-37-004", 5, 0.8, 10, 85, 4};
        s.realMargin = s.mirrored = true;
        synthetic::drawSheet(s, uikit::toPath(image));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->MapButton->click();
        startSheet(image, QStringLiteral("N-37-004"));
        QTRY_VERIFY2(!view()->pickingCorners(), qPrintable(form->StatusBar->currentMessage()));
        QVERIFY2(
            form->StatusBar->currentMessage().startsWith(QStringLiteral("Снимок зеркальный")) &&
                form->StatusBar->currentMessage().endsWith(
                    QStringLiteral("привязка по листу отменена")),
            qPrintable(form->StatusBar->currentMessage()));
        QVERIFY2(dialogs->messages.last().startsWith(QStringLiteral("error: Снимок зеркальный")) &&
                     dialogs->messages.last().contains(QStringLiteral("отразите снимок")),
                 qPrintable(dialogs->messages.last()));
        QVERIFY(!form->StatusBar->currentMessage().contains(QStringLiteral("щёлкните")));
    }

    // The frame's search does not hold the window: Esc stops it with the picking, and nothing
    // it would have found comes after; a window closed during a search waits for it to stop.
    void frameSearchStopsWithThePicking() {
        const QString image = files->path("N-37-004_1985.tif");
        georef::initGdal();
        synthetic::drawSheet({"N-37-004", 6, 1.0, 15, 0, 4}, uikit::toPath(image));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->MapButton->click();
        auto searches = [&] { return form->findChildren<QThread*>().size(); };
        startSheet(image, QStringLiteral("N-37-004"));
        QCOMPARE(searches(), 1);
        QTest::keyClick(view(), Qt::Key_Escape);
        QVERIFY(!view()->pickingCorners());
        QCOMPARE(form->StatusBar->currentMessage(), QStringLiteral("Привязка по листу отменена"));
        QTRY_COMPARE(searches(), 0);
        QVERIFY(!view()->pickingCorners());
        QCOMPARE(form->StatusBar->currentMessage(), QStringLiteral("Привязка по листу отменена"));

        startSheet(image, QStringLiteral("N-37-004"));
        QCOMPARE(searches(), 1);
        form.reset(); // no crash, no thread left running
    }

    // A save dialog that could not show the filter's extension (Windows' own) still gives the
    // format chosen; a name the user typed is kept.
    void exportNameFollowsTheFilterChosen_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("expected");
        QTest::newRow("proposal, GeoTIFF chosen") << "/maps/grid.mbtiles"
                                                  << "tif"
                                                  << "/maps/grid-geo.tif";
        QTest::newRow("GeoTIFF proposal, KMZ chosen") << "/maps/grid-geo.tif"
                                                      << "kmz"
                                                      << "/maps/grid.kmz";
        QTest::newRow("as the filter says") << "/maps/grid.kmz"
                                            << "kmz"
                                            << "/maps/grid.kmz";
        QTest::newRow(".tiff for GeoTIFF") << "/maps/grid-geo.tiff"
                                           << "tif"
                                           << "/maps/grid-geo.tiff";
        QTest::newRow("GeoTIFF under the map's name") << "/maps/grid.tif"
                                                      << "tif"
                                                      << "/maps/grid-geo.tif";
        QTest::newRow("a name of the user's") << "/maps/sheet.kmz"
                                              << "mbtiles"
                                              << "/maps/sheet.kmz";
        QTest::newRow("another extension") << "/maps/grid.png"
                                           << "kmz"
                                           << "/maps/grid.png";
    }
    void exportNameFollowsTheFilterChosen() {
        QFETCH(QString, chosen);
        QFETCH(QString, filter);
        QFETCH(QString, expected);
        QCOMPARE(uikit::exportNameForFilter(chosen, QStringLiteral("grid"), filter), expected);
    }

    // A scan that cannot be read is said before any name or corner is asked for; a sheet's name
    // with a Cyrillic letter is shown as typed and kept in the file's code page.
    void unreadableScansAndCyrillicSheetNames() {
        form->MapButton->click();
        dialogs->imageNames << files->path("missing.png");
        form->MapPanel->SheetButton->click();
        QVERIFY(!view()->pickingCorners());
        QVERIFY2(dialogs->messages.last().startsWith(QStringLiteral("error: Снимок «")),
                 qPrintable(dialogs->messages.last()));
        QVERIFY(dialogs->messages.last().contains(QStringLiteral("не читается")));
        QVERIFY(dialogs->messages.last().endsWith(QStringLiteral("Привязка по листу не начата")));

        dialogs->imageNames << files->write("scan.png", scanImage());
        dialogs->texts << QStringLiteral("n-37-4-a");
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->MapPanel->SheetButton->click();
        QTRY_VERIFY(view()->imageSize().isValid());
        view()->clickImage({10, 12});
        // a view that grows or shrinks (a status line taking a second line) keeps the scan
        // where it was under the pointer
        const QPointF at = view()->toScreen({790, 11});
        view()->resize(view()->width() - 30, view()->height() - 40);
        QCOMPARE(view()->toScreen({790, 11}), at);
        for (const QPointF& corner : {QPointF(790, 11), QPointF(788, 590), QPointF(12, 589)})
            view()->clickImage(corner);
        QVERIFY(!view()->pickingCorners());
        // shown as typed, saved as the file's code page has it
        QVERIFY(form->MainMemo->toPlainText().contains(QStringLiteral("\nN-37-004-А\n")));
        QVERIFY(memoText(*form).startsWith(QString::fromLatin1(
            "OziExplorer Map Data File Version 2.2\r\nN-37-004-\xC0\r\nscan.png\r\n")));
        QCOMPARE(form->windowTitle(), QStringLiteral("Dravolt V-1.3 - scan.map[*]"));
        QVERIFY(form->StatusBar->currentMessage().startsWith(
            QStringLiteral("Привязка листа N-37-004-А составлена")));
    }

    // A message longer than the window is wide stays on one line, cut with an ellipsis, and
    // whole in the line's tooltip: the map view keeps its height (also at a scale factor of 2,
    // where this runs once more).
    void longMessagesStayOnOneLine() {
        form->resize(480, 400);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const int one = form->StatusBar->height(), map = view()->height();
        const QString message =
            QStringLiteral("Угол рамки 3 (юго-восточный) не по порядку: углы рамки идут по часовой "
                           "стрелке — северо-западный, северо-восточный, юго-восточный, "
                           "юго-западный — щёлчок не принят. Щёлкните юго-восточный угол рамки "
                           "листа (3 из 4)");
        auto* line = static_cast<uikit::StatusLine*>(form->StatusBar);
        line->showMessage(message);
        QCoreApplication::processEvents();
        QCOMPARE(line->height(), one);
        QCOMPARE(view()->height(), map);
        QVERIFY(line->shownText().endsWith(QChar(0x2026)));
        QVERIFY(message.startsWith(line->shownText().chopped(1)));
        QVERIFY(line->fontMetrics().horizontalAdvance(line->shownText()) <= line->width());
        QCOMPARE(line->toolTip(), message);
        // a short one whole, without a tooltip
        line->showMessage(QStringLiteral("Сохранено"));
        QCOMPARE(line->shownText(), QStringLiteral("Сохранено"));
        QCOMPARE(line->toolTip(), QString());
        // widened, the long one is shown whole
        line->showMessage(message);
        form->resize(3 * line->fontMetrics().horizontalAdvance(message), 400);
        QTRY_COMPARE(line->shownText(), message);
        QCOMPARE(line->toolTip(), QString());
        QCOMPARE(line->height(), one);
    }

    // While corners are picked, the prompt says how to move the scan, and a zoom at the view's
    // edge brings the place under the pointer in from it (with the pointer).
    void zoomingAtTheEdgeWhilePickingBringsThePlaceIn() {
        dialogs->imageNames << files->write("N-37-004.png", scanImage());
        dialogs->texts << QStringLiteral("N-37-004");
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->MapButton->click();
        form->MapPanel->SheetButton->click();
        QVERIFY(view()->pickingCorners());
        QTRY_VERIFY(view()->imageSize().isValid());
        const QString prompt = form->StatusBar->currentMessage();
        QVERIFY2(prompt.contains(QStringLiteral("Колесо — масштаб, перетаскивание и стрелки — "
                                                "сдвиг")),
                 qPrintable(prompt));
        const QPointF edge(3, view()->height() - 3);
        const QPointF place = view()->toImage(edge);
        QWheelEvent wheel(edge, QPointF(view()->mapToGlobal(edge.toPoint())), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view(), &wheel);
        const QPointF now = view()->toScreen(place);
        const double room = std::min(100.0, std::min(view()->width(), view()->height()) / 4.0);
        QCOMPARE(now.x(), room);
        QCOMPARE(now.y(), view()->height() - room);
        // well inside, the place stays under the pointer
        const QPointF middle(view()->width() / 2.0, view()->height() / 2.0);
        const QPointF inside = view()->toImage(middle);
        QWheelEvent again(middle, QPointF(view()->mapToGlobal(middle.toPoint())), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view(), &again);
        QVERIFY(QLineF(view()->toScreen(inside), middle).length() < 1e-6);
    }

    // A sheet of another series: its bounds and datum typed in place of a name; the frame's
    // four corners clicked make its calibration on that datum and its zone's projection,
    // proposed under the scan's name. Bounds that make no frame are said and asked again.
    void calibrationOfAnotherSeriesByItsBounds() {
        // (the first datum is none of the list's; the name is asked again)
        dialogs->texts << QStringLiteral("50 50,1 9 9,1666667 Nowhere 1900");
        startSheet(files->write("tk25 5619.png", scanImage()),
                   QStringLiteral("50 50,1 9 9,1666667 Potsdam Rauenberg DHDN 3°"));
        QVERIFY2(dialogs->messages.contains(
                     QStringLiteral("error: датума «Nowhere 1900» нет в списке OziExplorer")),
                 qPrintable(dialogs->messages.join(u'\n')));
        QVERIFY(view()->pickingCorners());
        QTRY_VERIFY(view()->imageSize().isValid());
        // (too small a scan for a sheet of that size to be searched: said, the clicks asked for)
        QTRY_VERIFY2(form->StatusBar->currentMessage().startsWith(
                         QStringLiteral("Снимок слишком мелкий, чтобы найти на нём рамку")) &&
                         form->StatusBar->currentMessage().contains(
                             QStringLiteral("Щёлкните северо-западный угол")),
                     qPrintable(form->StatusBar->currentMessage()));
        for (const QPointF c :
             {QPointF(10, 12), QPointF(790, 11), QPointF(788, 590), QPointF(12, 589)})
            view()->clickImage(c);
        QVERIFY(!view()->pickingCorners());
        const QString text = form->MainMemo->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("\n50°00'N-50°06'N 9°00'E-9°10'E\n")),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("\nPotsdam Rauenberg DHDN,WGS 84,")));
        QVERIFY2(
            text.contains(QStringLiteral("\nProjection Setup,     0.000000000,     9.000000000,"
                                         "     1.000000000,      3500000.00,")),
            qPrintable(text));
        form->SaveButton->click();
        QCOMPARE(dialogs->proposedSaveNames.last(), files->path("tk25 5619.map"));
    }

    // Giving up the corners brings back the calibration shown before, drawn as it was.
    void givingUpTheCornersKeepsTheCalibrationShown() {
        QVERIFY(!openScan().isEmpty());
        QTRY_VERIFY(view()->model());
        const QString text = memoText(*form);
        // a scan of another size than the one shown
        startSheet(files->write("N-37-004.png", scanImage(QSize(640, 480))),
                   QStringLiteral("N-37-004"));
        QVERIFY(view()->pickingCorners());
        QVERIFY(!view()->model());
        // the image alone: the calibration shown before states no size for it
        QTRY_VERIFY(view()->imageSize().isValid());
        QCOMPARE(view()->sizeMismatch(), QString());
        view()->clickImage({10, 12});
        QTest::keyClick(view(), Qt::Key_Escape);
        QVERIFY(!view()->pickingCorners());
        QTRY_VERIFY(view()->model() && view()->model()->points().size() == 4);
        QTRY_VERIFY(view()->imageReady());
        QCOMPARE(memoText(*form), text);
    }

    void measuredOffsetsBeyondTheLimitAreRefusedAndForgottenWithTheirMap() {
        QVERIFY(!openScan().isEmpty());
        form->NorthEdit->setValue(1);
        form->EastEdit->setValue(2);
        emit view()->offsetMeasured(-4000.5, 10);
        QCOMPARE(form->NorthEdit->value(), 1.0); // the fields are left alone
        QCOMPARE(form->EastEdit->value(), 2.0);
        QCOMPARE(dialogs->messages,
                 QStringList{QStringLiteral("warning: Измеренное смещение -4000.50\" N, 10.00\" "
                                            "E больше предела ±3600\": поля North и East не "
                                            "изменены. То ли место выбрано?")});

        // a measured offset belongs to its map: another file starts without it
        emit view()->offsetMeasured(-6, 12);
        QCOMPARE(form->NorthEdit->value(), -6.0);
        const QString other = files->write("other.map", sampleMap("WGS 84,WGS 84", {kDegreePoint}));
        openThroughButton(*form, *dialogs, other);
        QCOMPARE(form->NorthEdit->value(), 0.0);
        QCOMPARE(form->EastEdit->value(), 0.0);
        // nor does a calibration made from a sheet's name
        emit view()->offsetMeasured(-6, 12);
        startSheet(files->write("N-37-004.png", scanImage()), QStringLiteral("N-37-004"));
        QTRY_VERIFY(view()->imageSize().isValid());
        for (const QPointF c :
             {QPointF(10, 12), QPointF(790, 11), QPointF(788, 590), QPointF(12, 589)})
            view()->clickImage(c);
        QVERIFY(memoText(*form).contains(QStringLiteral("N-37-004.png")));
        QCOMPARE(form->NorthEdit->value(), 0.0);
        dialogs->answers << RecordingDialogs::Answer::Discard;
        // a typed one stays
        QTest::keyClicks(form->NorthEdit, "7");
        form->NorthEdit->interpretText();
        openThroughButton(*form, *dialogs, other);
        QCOMPARE(form->NorthEdit->value(), 7.0);
    }

    void offsetMeasuredByClickingMovesTheMapOntoTheTruth() {
        QFETCH(bool, typed);
        QVERIFY(!openScan().isEmpty());
        QTRY_VERIFY(view()->imageReady());
        // the crossing at pixel (300, 200) is truly 6" further south and 12" further east
        const QPointF feature(300, 200);
        const double lat = 56 - 200 * kSecondsPerPixel / 3600 - 6 / 3600.0;
        const double lon = 37 + 300 * kSecondsPerPixel / 3600 + 12 / 3600.0;
        QSignalSpy measured(view(), &MapView::offsetMeasured);
        if (typed) {
            form->MapPanel->GroundEdit->setText(
                QStringLiteral("%1 %2").arg(lat, 0, 'f', 9).arg(lon, 0, 'f', 9));
            form->MapPanel->MeasureButton->click();
        } else {
            const QString gpx = files->write(
                "truth.gpx", QStringLiteral("<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" "
                                            "creator=\"t\" xmlns=\"http://www.topografix.com/"
                                            "GPX/1/1\"><wpt lat=\"%1\" lon=\"%2\"><name>Крест"
                                            "</name></wpt></gpx>")
                                 .arg(lat, 0, 'f', 9)
                                 .arg(lon, 0, 'f', 9)
                                 .toUtf8());
            dialogs->gpxNames.enqueue(gpx);
            form->MapPanel->TruthButton->click();
            QCOMPARE(view()->groundTruth().waypoints.size(), std::size_t(1));
            form->MapPanel->MeasureButton->click();
            QCOMPARE(view()->measuring(), MapView::Measure::GroundPoint);
            const georef::Pixel w = view()->model()->fromWgs84({lat, lon});
            QTest::mouseClick(view(), Qt::LeftButton, {},
                              view()->toScreen({w.x + 2, w.y - 2}).toPoint());
        }
        QCOMPARE(view()->measuring(), MapView::Measure::MapPoint);
        QTest::mouseClick(view(), Qt::LeftButton, {}, view()->toScreen(feature).toPoint());
        QCOMPARE(measured.count(), 1);
        QCOMPARE(view()->measuring(), MapView::Measure::Off);
        // the click lands on a whole screen pixel: within its size of the exact offset
        const double tolerance = kSecondsPerPixel / view()->zoom();
        QVERIFY(std::abs(form->NorthEdit->value() - -6) <= tolerance);
        QVERIFY(std::abs(form->EastEdit->value() - 12) <= tolerance);
        QVERIFY(form->StatusBar->currentMessage().contains(QStringLiteral("Смещение по карте")));

        form->ShiftButton->click();
        QTRY_VERIFY(view()->model() &&
                    view()->model()->points()[0].position.lon > 37 + 300.0 / 3600);
        const QPointF clicked = view()->toImage(view()->toScreen(feature).toPoint());
        const georef::LatLon now = view()->model()->toWgs84({clicked.x(), clicked.y()});
        // the offset fields hold hundredths of a second
        QVERIFY(std::abs(now.lat - lat) * 3600 <= 0.005);
        QVERIFY(std::abs(now.lon - lon) * 3600 <= 0.005);
        // and the waypoint is drawn where it was clicked
        const georef::Pixel truth = view()->model()->fromWgs84({lat, lon});
        QVERIFY(std::hypot(truth.x - clicked.x(), truth.y - clicked.y()) < 0.01);
    }

    void brokenInputIsSaidInTheView() {
        // the image is missing: the names tried, and still points and graticule
        files->write("grid.png", scanImage());
        QVERIFY(!openScan(scanMap("D:\\old\\gone.jpg")).isEmpty());
        QTRY_VERIFY(view()->imageProblem().contains(QStringLiteral("Искали")));
        QVERIFY(view()->imageProblem().contains(QStringLiteral("gone.jpg")));
        QVERIFY(view()->model());
        QVERIFY(!view()->graticule().empty());
        // the image put in place later: opening the calibration again finds it
        files->write("gone.jpg", scanImage());
        openThroughButton(*form, *dialogs, files->path("grid.map"));
        QTRY_VERIFY(view()->imageReady());
        QCOMPARE(view()->imageProblem(), QString());

        // an image of another size than the calibration states: said with both sizes
        QCOMPARE(view()->sizeMismatch(), QString());
        QByteArray other = scanMap();
        other.replace("IWH,Map Image Width/Height,800,600", "IWH,Map Image Width/Height,1600,1200");
        openThroughButton(*form, *dialogs, files->write("other.map", other));
        QTRY_VERIFY(!view()->sizeMismatch().isEmpty()); // once the image is read
        QCOMPARE(view()->sizeMismatch(),
                 QStringLiteral("Снимок 800 × 600 пикселей, а в привязке (строка IWH) 1600 × "
                                "1200: точки привязки не совпадут со снимком — тот ли это "
                                "снимок?"));

        // the image is not an image: the reason from the reader
        files->write("bad.png", "not a picture at all");
        openThroughButton(*form, *dialogs, files->write("bad.map", scanMap("bad.png")));
        QTRY_VERIFY(view()->imageProblem().contains(QStringLiteral("не читается")));
        // and said in the status line, where what just happened is read
        QTRY_VERIFY2(form->StatusBar->currentMessage().contains(QStringLiteral("не читается")),
                     qPrintable(form->StatusBar->currentMessage()));

        // a calibration the model refuses: the reason, and the rest of the window as usual
        QByteArray one = scanMap();
        one.replace(
            one.mid(one.indexOf("Point02"), one.indexOf("Point05") - one.indexOf("Point02")), "");
        openThroughButton(*form, *dialogs, files->write("one.map", one));
        QTRY_VERIFY(view()->modelProblem().contains(QStringLiteral("одна точка")));
        QVERIFY(form->ShiftButton->isEnabled());
        QVERIFY(view()->graticule().empty());
        form->MapPanel->MeasureButton->click();
        QVERIFY(!form->MapPanel->MeasureButton->isChecked());

        // a calibration in the grid: no shift, so no measuring either
        QByteArray grid = scanMap();
        grid.replace(
            grid.mid(grid.indexOf("Point05"),
                     grid.indexOf("\r\n", grid.indexOf("Point05")) - grid.indexOf("Point05")),
            QByteArray(kGridPoint).replace("Point01", "Point05"));
        openThroughButton(*form, *dialogs, files->write("grid.map", grid));
        dialogs->messages.clear();
        QVERIFY(!form->ShiftButton->isEnabled());
        QVERIFY(!form->MapPanel->MeasureButton->isEnabled());
        QVERIFY(form->MapPanel->MeasureButton->toolTip().contains(QStringLiteral("Недоступно")));
        form->MapPanel->GroundEdit->setText(QStringLiteral("55.9 37.1"));
        QTest::keyClick(form->MapPanel->GroundEdit, Qt::Key_Return);
        QCOMPARE(view()->measuring(), MapView::Measure::Off);

        // a GPX that does not parse: said, nothing loaded
        QVERIFY(!openScan().isEmpty());
        dialogs->gpxNames.enqueue(files->write("broken.gpx", "<gpx><wpt lat=\"55\" lon=\"37\">"));
        form->MapPanel->TruthButton->click();
        QCOMPARE(view()->groundTruth().size(), std::size_t(0));
        QVERIFY(!dialogs->messages.isEmpty());
        QVERIFY2(dialogs->messages.last().startsWith(QStringLiteral("error: Файл «")),
                 qPrintable(dialogs->messages.last()));
    }

    // The export: a file chosen in the dialog (MBTiles proposed, then the format last chosen),
    // written behind a progress dialog; a cancel or a failure leaves no file and says so.
    void exportWithProgressAndCancel() {
        openScan();
        QVERIFY(form->ExportButton->isEnabled());
        QVERIFY(form->ExportButton->toolTip().contains(QStringLiteral("Ctrl+Shift+E")));
        QSignalSpy finished(form.get(), &dravolt::TMainForm::exportFinished);
        dialogs->saveNames << files->path("grid.kmz");
        form->ExportButton->click();
        QCOMPARE(dialogs->proposedSaveNames.last(), files->path("grid.mbtiles"));
        QVERIFY(form->exporting());
        QVERIFY(!form->ExportButton->isEnabled()); // one at a time
        QVERIFY(finished.wait(30000));
        QCOMPARE(form->StatusBar->currentMessage(),
                 QStringLiteral("Карта экспортирована в %1 (1 фрагмент JPEG)")
                     .arg(QDir::toNativeSeparators(files->path("grid.kmz"))));
        QVERIFY(Files::read(files->path("grid.kmz")).startsWith("PK"));
        QVERIFY(form->ExportButton->isEnabled());
        QTRY_VERIFY(form->findChildren<QProgressDialog*>().isEmpty());

        // MBTiles to the end (written through SQLite, as GeoTIFF is not)
        dialogs->saveNames << files->path("grid.mbtiles");
        form->ExportButton->click();
        QCOMPARE(dialogs->proposedSaveNames.last(), files->path("grid.kmz"));
        QVERIFY(finished.wait(30000));
        QVERIFY2(form->StatusBar->currentMessage().contains(QStringLiteral("уровни масштаба")),
                 qPrintable(form->StatusBar->currentMessage()));
        QVERIFY(Files::read(files->path("grid.mbtiles")).startsWith("SQLite format 3"));
        QVERIFY(QFile::remove(files->path("grid.mbtiles")));
        QTRY_VERIFY(form->findChildren<QProgressDialog*>().isEmpty());

        // cancelled from the progress dialog: nothing written (the text names a big scan)
        makeBlankScan(files->path("big.tif"));
        form->MainMemo->setPlainText(memoText(*form).replace(QStringLiteral("C:\\Scans\\grid.png"),
                                                             QStringLiteral("big.tif")));
        dialogs->saveNames << files->path("grid.mbtiles");
        form->ExportButton->click();
        QCOMPARE(dialogs->proposedSaveNames.last(), files->path("grid.mbtiles"));
        auto* progress = form->findChild<QProgressDialog*>(QStringLiteral("ExportProgress"));
        QVERIFY(progress);
        auto* cancel = progress->findChild<QPushButton*>();
        QVERIFY(cancel && cancel->text() == QStringLiteral("Отмена"));
        cancel->click();
        QVERIFY(finished.wait(30000));
        QCOMPARE(form->StatusBar->currentMessage(),
                 QStringLiteral("Экспорт отменён: файл %1 не записан")
                     .arg(QDir::toNativeSeparators(files->path("grid.mbtiles"))));
        QVERIFY(!QFileInfo::exists(files->path("grid.mbtiles")));
        // over a file there before: said to be left as it was, and it is
        files->write("grid.mbtiles", QByteArray("earlier tiles"));
        dialogs->saveNames << files->path("grid.mbtiles");
        form->ExportButton->click();
        progress = form->findChild<QProgressDialog*>(QStringLiteral("ExportProgress"));
        QVERIFY(progress);
        progress->findChild<QPushButton*>()->click();
        QVERIFY(finished.wait(30000));
        QCOMPARE(form->StatusBar->currentMessage(),
                 QStringLiteral("Экспорт отменён: файл %1 не записан, прежний остался как был")
                     .arg(QDir::toNativeSeparators(files->path("grid.mbtiles"))));
        QCOMPARE(Files::read(files->path("grid.mbtiles")), QByteArray("earlier tiles"));
        QVERIFY(QFile::remove(files->path("grid.mbtiles")));

        // the text as it stands, naming a scan that is not there: said, nothing written; the
        // progress dialog gone for good before the message, which nothing stands over while
        // it is shown (it would take its clicks)
        form->MainMemo->setPlainText(
            memoText(*form).replace(QStringLiteral("big.tif"), QStringLiteral("gone.png")));
        dialogs->saveNames << files->path("grid.tif");
        bool progressOverTheMessage = false;
        dialogs->whileShown = [&] {
            QTest::qWait(600);
            for (auto* p : form->findChildren<QProgressDialog*>())
                progressOverTheMessage = progressOverTheMessage || p->isVisible();
        };
        form->ExportButton->click();
        QVERIFY(finished.wait(30000));
        dialogs->whileShown = {};
        QVERIFY(!progressOverTheMessage);
        QVERIFY(!dialogs->messages.isEmpty());
        QVERIFY2(dialogs->messages.last().startsWith(
                     QStringLiteral("error: Экспорт не выполнен: ") +
                     QDir::toNativeSeparators(files->path("grid.map"))) &&
                     dialogs->messages.last().contains(QStringLiteral("снимок не найден")) &&
                     dialogs->messages.last().contains(QStringLiteral("gone.png")),
                 qPrintable(dialogs->messages.last()));
        QVERIFY(!QFileInfo::exists(files->path("grid.tif")));
        QCOMPARE(QDir(files->path(".")).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"big.tif", "grid.kmz", "grid.map", "grid.png"}));
    }

    // Closing the window during an export cancels it and waits: no file is left behind.
    void closingDuringAnExportLeavesNoFile() {
        openScan();
        makeBlankScan(files->path("big.tif"));
        form->MainMemo->setPlainText(memoText(*form).replace(QStringLiteral("C:\\Scans\\grid.png"),
                                                             QStringLiteral("big.tif")));
        dialogs->saveNames << files->path("grid.mbtiles");
        form->ExportButton->click();
        QVERIFY(form->exporting());
        QVERIFY(form->close());
        QVERIFY(!form->exporting());
        QVERIFY(!QFileInfo::exists(files->path("grid.mbtiles")));
        QCOMPARE(QDir(files->path(".")).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"big.tif", "grid.map", "grid.png"}));
    }

    void paneStaysForTheSession() {
        QVERIFY(!openScan().isEmpty());
        QVERIFY(form->MapPanel->isVisible());
        const QString other = files->write("other.map", scanMap());
        openThroughButton(*form, *dialogs, other);
        QVERIFY(form->MapPanel->isVisible());
        form->MapButton->click();
        QVERIFY(!form->MapPanel->isVisible());
        openThroughButton(*form, *dialogs, other);
        QVERIFY(!form->MapPanel->isVisible());
    }
};

QTEST_MAIN(MapWindowTest)
#include "mapwindow_test.moc"
