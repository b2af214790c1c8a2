// Files and texts keep their decimal points when the program runs under a German
// locale, where printf("%f") writes "1,5" and strtod stops at a '.'. A Qt program
// switches the C library to the user's locale at start-up, so this is what a German
// user gets unless every number is written and read locale-independently.
//
// The locale must really be there: scripts/setup generates it, and the tests fail
// rather than pass without testing anything when it cannot be switched on.

#include "model/CalibrationQuality.h"
#include "model/GeoTypes.h"
#include "model/PackedPointData.h"
#include "model/VelmDoc.h"
#include "model/ZipArchive.h"
#include "platform/NumberText.h"
#include "platform/UserPrompt.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

using namespace velm;

namespace {

constexpr const char *kGerman = "de_DE.UTF-8";

class Recorder : public UserPrompt {
public:
    std::vector<std::string> warnings;
    void warn(const std::string &t) override { warnings.push_back(t); }
    void inform(const std::string &) override {}
    Answer ask(const std::string &) override { return Answer::Yes; }
};

// A digit, a comma and a digit: a number written with a decimal comma.
bool hasDecimalComma(const std::string &text)
{
    static const std::regex comma("[0-9],[0-9]");
    return std::regex_search(text, comma);
}

std::string readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

class GermanLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved = std::setlocale(LC_ALL, nullptr);
        ASSERT_NE(std::setlocale(LC_ALL, kGerman), nullptr)
            << "the locale " << kGerman << " is not available; scripts/setup generates it";
        // The switch took effect: the C library now writes and reads decimal commas.
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", 1.5);
        ASSERT_STREQ(text, "1,5");
        ASSERT_EQ(std::strtod("2,5", nullptr), 2.5);
        ASSERT_TRUE(m_dir.isValid());
    }
    void TearDown() override { std::setlocale(LC_ALL, m_saved.c_str()); }

    std::string path(const char *name) const { return m_dir.filePath(name).toStdString(); }

    // A new map of a 400 x 300 picture with points whose every number has decimals.
    void makeMap(CVelmDoc &doc, Recorder &prompt)
    {
        QImage img(400, 300, QImage::Format_RGB32);
        img.fill(Qt::darkGreen);
        ASSERT_TRUE(img.save(m_dir.filePath("slope.png")));
        ASSERT_TRUE(doc.OnOpenDocument(path("slope.png"), prompt));
        const double pts[5][5] = {{10.5, 10.25, 46.101234, 7.001234, 2.5},
                                  {390.75, 12.5, 46.100062, 7.050687, 3.25},
                                  {200.125, 150.5, 46.0801, 7.0249, 1.5},
                                  {15.5, 290.25, 46.060012, 7.000187, 4.75},
                                  {380.5, 280.75, 46.0598, 7.0503, 5.5}};
        for (const auto &p : pts) {
            TiePoint t;
            t.x = p[0];
            t.y = p[1];
            t.lat = p[2];
            t.lon = p[3];
            t.weight = p[4];
            doc.points().add(t);
        }
        doc.setCalibration({0, 2.5, 1.75});
        doc.SetModifiedFlag(true);
    }

    QTemporaryDir m_dir;

private:
    std::string m_saved;
};

} // namespace

TEST_F(GermanLocale, NumberTextsUseDecimalPoints)
{
    EXPECT_EQ(formatFixed(46.5), "46.500000");
    EXPECT_EQ(formatFixed(-7.125, 3), "-7.125");
    EXPECT_EQ(parseDoublePrefix("46.75"), 46.75);
    EXPECT_EQ(parseDoublePrefix("46,75"), 46.0); // a comma ends the number
    EXPECT_EQ(parseDoubleExact(" 1.5 "), 1.5);
    EXPECT_EQ(parseDoubleExact("1,5"), std::nullopt);
    EXPECT_EQ(FormatLatitude(46.123456, CoordinateFormat::DecimalDegrees), "46.123456");
    EXPECT_EQ(FormatLongitude(-7.25, CoordinateFormat::DegreesDecimalMinutes), "7,15.000000000W");
}

TEST_F(GermanLocale, DocumentFileRoundTrip)
{
    CVelmDoc doc;
    Recorder prompt;
    makeMap(doc, prompt);
    ASSERT_TRUE(doc.OnSaveDocument(doc.documentPath(), prompt)) << (prompt.warnings.empty() ? "" : prompt.warnings[0]);

    const std::string text = readText(QString::fromStdString(doc.documentPath()));
    TiXmlDocument xml;
    xml.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement *root = xml.RootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Attribute("p1"), "2.500000");
    EXPECT_STREQ(root->Attribute("p2"), "1.750000");
    const TiXmlElement *point = root->FirstChildElement("point");
    ASSERT_NE(point, nullptr);
    EXPECT_STREQ(point->Attribute("x"), "10.500000");
    EXPECT_STREQ(point->Attribute("lat"), "46.101234");
    EXPECT_STREQ(point->Attribute("lon"), "7.001234");
    for (const TiXmlElement *e = root; e; e = e == root ? root->FirstChildElement() : e->NextSiblingElement())
        for (const TiXmlAttribute *a = e->FirstAttribute(); a; a = a->Next())
            EXPECT_FALSE(hasDecimalComma(a->Value())) << e->Value() << " " << a->Name() << "=" << a->Value();

    CVelmDoc back;
    Recorder backPrompt;
    ASSERT_TRUE(back.OnOpenDocument(doc.documentPath(), backPrompt));
    EXPECT_EQ(back.calibration().p1, 2.5);
    EXPECT_EQ(back.calibration().p2, 1.75);
    ASSERT_EQ(back.points().size(), doc.points().size());
    for (size_t i = 0; i < doc.points().size(); ++i) {
        EXPECT_NEAR(back.points()[i].lat, doc.points()[i].lat, 1e-6) << i;
        EXPECT_NEAR(back.points()[i].lon, doc.points()[i].lon, 1e-6) << i;
        EXPECT_EQ(back.points()[i].x, doc.points()[i].x) << i;
        EXPECT_EQ(back.points()[i].y, doc.points()[i].y) << i;
        EXPECT_EQ(back.points()[i].weight, doc.points()[i].weight) << i;
    }
    EXPECT_NEAR(back.points().averageError, doc.points().averageError, 1e-3);
}

TEST_F(GermanLocale, CsvExportAndImport)
{
    CVelmDoc doc;
    Recorder prompt;
    makeMap(doc, prompt);
    const std::string csv = path("points.csv");
    ASSERT_TRUE(doc.ExportCsv(csv, prompt));
    const std::string text = readText(QString::fromStdString(csv));
    EXPECT_NE(text.find("\r\n10.500000,10.250000,46.101234,7.001234,2.500000,yes\r\n"), std::string::npos) << text;
    // Six fields on every line: no number brought a comma of its own.
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_EQ(std::count(text.begin() + long(start), text.begin() + long(end), ','), 5) << text.substr(start, end - start);

    QFile in(QString::fromStdString(path("in.csv")));
    ASSERT_TRUE(in.open(QIODevice::WriteOnly));
    in.write("lat,lon,x,y,weight\n46.5,7.25,10.5,20.75,3.5\n");
    in.close();
    const size_t before = doc.points().size();
    ASSERT_TRUE(doc.ImportPoints(in.fileName().toStdString(), prompt));
    ASSERT_EQ(doc.points().size(), before + 1);
    const TiePoint &p = doc.points()[before];
    EXPECT_EQ(p.lat, 46.5);
    EXPECT_EQ(p.lon, 7.25);
    EXPECT_EQ(p.x, 10.5);
    EXPECT_EQ(p.y, 20.75);
    EXPECT_EQ(p.weight, 3.5);
}

TEST_F(GermanLocale, SummaryAndMessages)
{
    CVelmDoc doc;
    Recorder prompt;
    makeMap(doc, prompt);
    const std::string summary = doc.SummaryLine();
    EXPECT_TRUE(std::regex_search(summary, std::regex("^[0-9]+\\.[0-9]{2} MB \\(image\\)"))) << summary;
    EXPECT_TRUE(std::regex_search(summary, std::regex("avg err [0-9]+\\.[0-9] px \\([0-9]+\\.[0-9]% of diagonal\\), "
                                                      "[0-9]+\\.[0-9] meters/px")))
        << summary;
    EXPECT_FALSE(hasDecimalComma(summary)) << summary;

    // A point far off: its error is written with "%f".
    TiePointSet set = doc.points();
    set.edit(2).x += 3000.25;
    ComputeErrors(set, doc.calibration());
    std::string message;
    EXPECT_FALSE(ValidateCalibration(set, 400, 300, false, message));
    EXPECT_TRUE(std::regex_match(message, std::regex("There is a point with very high error \\([0-9]+\\.[0-9]{6}\\)")))
        << message;
}

TEST_F(GermanLocale, PackedPointData)
{
    CVelmDoc doc;
    Recorder prompt;
    makeMap(doc, prompt);
    const std::string file = path("slope.emap");
    std::string message;
    ASSERT_TRUE(writePackedPointData(file, "pw-Ab1", doc.points(), 5, message)) << message;

    ZipReader reader;
    ASSERT_EQ(reader.open(file, "pw-Ab1"), ZipResult::Ok);
    std::string xml;
    ASSERT_EQ(reader.extract(0, xml), ZipResult::Ok);
    reader.close();
    EXPECT_NE(xml.find("lat=\"46.101234\""), std::string::npos) << xml;
    EXPECT_FALSE(hasDecimalComma(xml)) << xml;

    TiePointSet back;
    ASSERT_TRUE(readPackedPointData(file, "pw-Ab1", back, 5, message)) << message;
    ASSERT_EQ(back.size(), doc.points().size());
    EXPECT_EQ(back[1].x, 390.75);
    EXPECT_NEAR(back[1].lat, 46.100062, 1e-6);
}
