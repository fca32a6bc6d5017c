// What the window tells a person about the run: status bar messages, the title, and the address
// bar's completion of what was typed. The day log keeps the raw lines; these are for reading.
#pragma once

#include "journal/RunRecords.h"

#include <QString>
#include <QStringList>

// "Step 3 of 8: URL http://…" as the step starts.
QString stepStartedText(int number, int total, const Step& step);
// "Step 3 of 8: URL http://… — done"; "Step 4 of 8 failed: REASON" (timed out, lost its
// renderer, interrupted alike). Empty for a skipped step: the step that caused it said why.
QString stepEndedText(const StepRecord& record, int total);
// "A page at http://localhost:8000 asked for SaveToPNG and was refused (not trusted)", for the
// page API's Ext.SaveToPNG.
QString refusalText(const QString& origin, const QString& name);
// "SaveToPNG shot.png failed: REASON", for an action whose step has ended already.
QString actionFailedText(const QString& name, const QString& path, const QString& reason);
// "finished: 8 done", "finished: 1 failed, 7 done", "finished: interrupted, 3 done, 4 skipped".
QString runEndedText(const RunTotals& totals);
// "The browser is gone: REASON. Close the window to end." while the window stays.
QString browserGoneText(const QString& reason);
// The window's title: "Tessaro", "Tessaro — step 3 of 8", "Tessaro — finished: 8 done".
QString runTitle(const QString& state);

// What an address typed into the address bar becomes, as browsers complete it: kept when it
// has a scheme; "http://" before localhost and IP addresses (bracketed IPv6 too), "https://"
// before any other host; "file://" before an absolute path. Empty for blank text.
QString completeTypedAddress(const QString& typed);

// What Enter in the address bar does with typed, the bar having shown the page's address as
// shown, in which every secret value is written as its tag (one of masks, e.g. <#env:PW>).
struct TypedAddress {
    enum Kind {
        Nothing, // blank text
        Open,    // opens address
        Reload,  // the address as shown, with a tag in it: the page it stands for is reloaded
        Refused, // a tag in an address edited: it stands for a value the text does not hold
    };
    Kind kind = Nothing;
    QString address;
};
TypedAddress typedAddress(const QString& typed, const QString& shown, const QStringList& masks);
// "Not opened: <#env:PW> stands for a hidden value (…)": why an edited address holding the tag of
// a secret value was refused.
QString maskedAddressRefusedText(const QString& typed, const QStringList& masks);
