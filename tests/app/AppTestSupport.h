#pragma once

#include "access/AccessTestSupport.h"
#include "app/Startup.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class TApplication;
class TfrmVarrowby;

// The program as it starts: the demo agency server of the access tests with a few items of our
// own, a temporary handheld folder that starts out of its cradle, the units brought up as the
// entry brings them up, and the program's objects made by the start-up sequence.
//
// Items: A-1 and B-2 in custody at 1001 (MAIN STATION/EVID-1/SHELF A/BAY 1), C-3 archived at
// 1002, D-4 not in custody at 1003, E-5 in custody at 1002. The demo's open inventories are
// "2025 annual full inventory" (full) and "Freezer recount after power outage" (partial).
class VarrowbyTest : public AccessServerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the program's objects behind the splash; records the splash's steps.
    void CreateObjects();
    // Shows the main window with the real login dialog, typing the name and password into it
    // (an empty name cancels it). Returns once the window has started its work or the
    // program was told to end.
    void ShowAndLogIn(const QString& AUserName, const QString& APassword);
    // CreateObjects, then ShowAndLogIn as the custodian; the window must start.
    void StartAsCustodian();

    // handheld-sim with the arguments, on the test's handheld; fails the test when it fails.
    QString Sim(const QStringList& AArguments);
    // Docks the handheld and waits until the window has read it.
    void Dock();
    // Undocks the handheld and waits until the window has heard of it.
    void Undock();
    // Makes the main window the active one again (a closed pop-up leaves none on the offscreen
    // platform), as the window manager would.
    void Activate();
    // Lets the event loop reach an idle moment.
    void Idle();

    // "Import Prepare Clear Refresh items" with each command as 1 or 0 and the items grid's
    // visibility as "items" or "-".
    QString Commands() const;
    // The items grid, row by row: "Evpno|Status|FoundLocation|ExpectedLocation".
    QStringList ItemRows() const;
    // Every row of a statement on EVIDENCE, values joined by "|".
    QStringList Rows(const QString& ASql);
    // The key of a demo inventory by its description.
    QString InventoryKey(const QString& ADescription);

    QString HandheldRoot() const { return FHandheldDir.filePath(QStringLiteral("handheld")); }
    QString DeviceFile(const QString& ARelative) const {
        return HandheldRoot() + QLatin1Char('/') + ARelative;
    }

    QTemporaryDir FHandheldDir;
    std::unique_ptr<TUnits> FUnits;
    std::unique_ptr<TApplication> FApplication;
    TfrmVarrowby* FWindow = nullptr;
    // What the splash showed at each step: "caption|progress|visible".
    QStringList FSplashSteps;
    // Errors that reached the program's error handling from the event loop.
    QStringList FUnhandled;
    bool FTyped = false;
};
