/*
 * Checks how JSON options for pictures and PDFs are turned into settings. Good input yields a
 * value, bad input yields none and leaves a sentence in the error text. Both tests go from the
 * defaults through accepted options to a table of refused ones, whose messages are compared word
 * for word.
 */
#include "actions/CaptureOptions.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

QJsonObject json(const char* text) {
    // Text that does not parse gives an empty object, the same as "{}". A slip in a test's JSON
    // would therefore look like the defaults, not like a parse error.
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

TEST(CaptureOptionsTest, PictureAreas) {
    QString error;
    EXPECT_EQ(captureAreaFrom(json("{}"), &error), CaptureArea{});
    EXPECT_EQ(captureAreaFrom(json(R"({"fullPage": false})"), &error), CaptureArea{});
    EXPECT_EQ(captureAreaFrom(json(R"({"fullPage": true})"), &error)->kind, CaptureArea::FullPage);
    // A clip is a rectangle of the whole page, full page or not.
    for (const char* clip : {R"({"clip": {"x": 10, "y": 2000.5, "width": 30, "height": 4}})",
                             R"({"fullPage": true, "clip": {"x": 10, "y": 2000.5, "width": 30,
                                                            "height": 4}})"})
        EXPECT_EQ(captureAreaFrom(json(clip), &error),
                  (CaptureArea{CaptureArea::Rect, QRectF(10, 2000.5, 30, 4)}))
            << clip;

    // A misspelt key is refused instead of ignored, so "fullpage" does not quietly give the
    // default area. A clip with one side of 0 is refused as well.
    const struct {
        const char* options;
        const char* error;
    } refused[] = {
        {R"({"fullpage": true})", "unknown option fullpage"},
        {R"({"fullPage": "yes"})", "fullPage must be true or false, not a text"},
        {R"({"clip": {"x": 1, "y": 2, "width": 3}})", "clip needs numbers x, y, width and height"},
        {R"({"clip": {"x": 1, "y": 2, "width": 0, "height": 5}})", "clip has no area (0x5)"},
    };
    for (const auto& c : refused) {
        // A fresh text for each row, so a message left by the row before cannot satisfy the
        // comparison.
        QString why;
        EXPECT_FALSE(captureAreaFrom(json(c.options), &why)) << c.options;
        EXPECT_EQ(why.toStdString(), c.error);
    }
}

TEST(CaptureOptionsTest, PrintSettings) {
    QString error;
    EXPECT_EQ(pdfOptionsFrom(json("{}"), &error), PdfOptions{});

    const auto pdf = pdfOptionsFrom(
        json(R"({"format": "letter", "landscape": true, "printBackground": false, "scale": 0.5,
                 "margins": {"top": "1in", "right": 96, "bottom": "1cm", "left": "2.5mm"},
                 "pageRanges": " 1-3, 5 ", "headerTemplate": "<span class=title></span>",
                 "footerTemplate": ""})"),
        &error);
    // Has to be an ASSERT: the lines below dereference the result.
    ASSERT_TRUE(pdf) << error.toStdString();
    // Letter is 8.5 by 11 inches, which at 25.4 mm an inch is 215.9 by 279.4. The size stays
    // upright although landscape is true; the turn is carried by its own flag.
    EXPECT_EQ(pdf->paperMm, QSizeF(215.9, 279.4));
    EXPECT_TRUE(pdf->landscape);
    EXPECT_FALSE(pdf->printBackground);
    EXPECT_EQ(pdf->scale, 0.5);
    // A bare number counts as pixels at 96 to the inch, so right 96 and top "1in" both give 25.4
    // mm, while "1cm" gives 10.
    EXPECT_EQ(pdf->marginsMm, QMarginsF(2.5, 25.4, 25.4, 10)); // left, top, right, bottom
    // Blanks around the text are trimmed, the one after the comma stays.
    EXPECT_EQ(pdf->pageRanges, QStringLiteral("1-3, 5"));
    EXPECT_EQ(pdf->headerTemplate, QStringLiteral("<span class=title></span>"));

    // Types are not converted: landscape 1 is refused, not read as true. The left and right
    // margins of 110 and 100 mm are valid lengths one by one, but their sum of 210 mm is the full
    // width of an A4 sheet.
    const struct {
        const char* options;
        const char* error;
    } refused[] = {
        {R"({"landscpe": true})", "unknown option landscpe"},
        {R"({"format": "B5"})", "format B5 is not one of A0 to A6, Letter, Legal, Tabloid, Ledger"},
        {R"({"landscape": 1})", "landscape must be true or false, not a number"},
        {R"({"scale": 3})", "scale must be a number from 0.1 to 2"},
        {R"({"margins": {"top": "1pt"}})",
         "margin top is not a length such as 10, \"10px\", \"1cm\" or \"0.5in\""},
        {R"({"margins": {"middle": 1}})", "unknown margin middle"},
        {R"({"margins": {"left": "110mm", "right": "100mm"}})",
         "the margins leave no room on the page"},
        {R"({"pageRanges": "one"})", "pageRanges must be a text such as \"1-5, 8, 11-\""},
        {R"({"headerTemplate": 5})", "headerTemplate must be a text, not a number"},
    };
    for (const auto& c : refused) {
        QString why;
        EXPECT_FALSE(pdfOptionsFrom(json(c.options), &why)) << c.options;
        EXPECT_EQ(why.toStdString(), c.error);
    }
}

} // namespace
