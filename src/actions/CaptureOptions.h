// The options of SaveToPNG and SaveToPDF read from a page's JSON: area, paper, margins.
#pragma once

#include "engine/Browser.h"

#include <QJsonObject>
#include <QString>
#include <optional>

// The picture that tessaro.saveToPNG's options ask for: {fullPage: true} or {clip: {x, y,
// width, height}} in CSS pixels of the page (an element's selector arrives as its clip); none:
// the view. nullopt, with why in error, for options that make no sense.
std::optional<CaptureArea> captureAreaFrom(const QJsonObject& options, QString* error);

// The print that tessaro.saveToPDF's options ask for: format ("A4", "Letter", …), landscape,
// margins ({top, right, bottom, left}, each a number of CSS pixels or a text with px, in, cm or
// mm), printBackground, scale (0.1 to 2), pageRanges ("1-5, 8"), headerTemplate and
// footerTemplate. nullopt, with why in error, for an unknown option or an unusable value.
std::optional<PdfOptions> pdfOptionsFrom(const QJsonObject& options, QString* error);
