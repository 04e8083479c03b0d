// The print job in the process: its pages onto a paged device as a printer takes them, a
// cancel from the progress, and the atlases it cannot make.

#include "commands.h"
#include "fileio.h"
#include "nomenclature.h"
#include "printout.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <random>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class PrintJobTest : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("printjob-" + std::to_string(std::random_device{}()) + "-" +
               std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // a white scan of a sheet, its frame 50 px inside; corners false: no corner block
    mapprint::PrintSource sheet(const std::string& name, bool corners = true) {
        QImage scan(1600, 1900, QImage::Format_RGB32);
        scan.fill(Qt::white);
        EXPECT_TRUE(scan.save(QString::fromStdString((dir / (name + ".png")).string())));
        calibration::Document doc = dravolt::SheetCalibration(
            geodesy::sheetFromName(name), {{{50, 50}, {1550, 50}, {1550, 1850}, {50, 1850}}},
            name + ".png", 1600, 1900);
        if (!corners)
            for (std::size_t i = doc.lineCount(); i-- > 0;)
                if (doc.line(i).rfind("MMPXY", 0) == 0)
                    doc.erase(i);
        return {dir / (name + ".map"), doc};
    }

    fs::path dir;
};

int pdfPages(const QByteArray& pdf) {
    return static_cast<int>(pdf.count("/Type /Page\n") + pdf.count("/Type /Page\r"));
}

TEST_F(PrintJobTest, PagesGoOntoAPagedDeviceAndACancelStopsThem) {
    mapprint::PrintOptions o;
    o.scale = 100000;
    const mapprint::PrintJob job = mapprint::PrintJob::prepare({sheet("N-37-004")}, o);
    ASSERT_EQ(job.layout().pages.size(), 4u);
    ASSERT_EQ(job.sheets(), 5);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    {
        QPdfWriter device(&out);
        mapprint::setPaper(device, o);
        QPainter painter(&device);
        double last = 0;
        mapprint::printPages(job, painter, device, [&](double done) {
            EXPECT_GE(done, last); // the share only grows
            last = done;
            return true;
        });
        EXPECT_EQ(last, 1);
    }
    EXPECT_EQ(pdfPages(out.data()), 5);

    // cancelled once the second sheet is under way: nothing after it is drawn
    QBuffer cut;
    cut.open(QIODevice::WriteOnly);
    QPdfWriter device(&cut);
    mapprint::setPaper(device, o);
    QPainter painter(&device);
    EXPECT_THROW(
        mapprint::printPages(job, painter, device, [](double done) { return done < 0.25; }),
        mapprint::PrintCancelled);
}

TEST_F(PrintJobTest, AtlasesItCannotMakeOrMakesWhole) {
    mapprint::PrintOptions o;
    o.scale = 200000;
    // N-37-004 and N-36-... lie in different zones of Gauss–Krüger
    try {
        mapprint::PrintJob::prepare({sheet("N-37-004"), sheet("N-36-012")}, o);
        ADD_FAILURE() << "two zones printed as one atlas";
    } catch (const mapprint::PrintError& e) {
        EXPECT_NE(std::string(e.what()).find("в одной проекции"), std::string::npos) << e.what();
    }
    // a sheet without its corner block is taken whole, and that is said
    const mapprint::PrintJob job =
        mapprint::PrintJob::prepare({sheet("N-37-004"), sheet("N-37-005", false)}, o);
    ASSERT_EQ(job.notes().size(), 1u);
    EXPECT_NE(job.notes()[0].find("N-37-005.map: в привязке нет углов рамки"), std::string::npos)
        << job.notes()[0];
    // options out of range are refused before any scan is read
    o.overlapMm = 51;
    EXPECT_THROW(mapprint::PrintJob::prepare({sheet("N-37-004")}, o), mapprint::PrintError);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // drawn, never shown
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
