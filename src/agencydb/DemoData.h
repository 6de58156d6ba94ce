#pragma once

#include <QList>
#include <QString>

// Threads: one thread, on a server being built that nothing else opens.

// The demo agency: an agency with its neighbours, employees and users with rights, buildings,
// rooms and shelves, property types, an item master of any size with items in custody,
// released and archived, and open and closed inventories, full and partial.
struct TDemoOptions {
    int Items = 3000;        // rows of the item master
    QString WindowsUserName; // account that signs in by Windows; empty: the current one
    quint32 Seed = 20240613; // the same seed gives the same data
};

struct TDemoUser {
    QString UserName;
    QString Password;
    QString Role; // what the user shows in the demo
};

// Fills a server just created in ABuildFolder whose final place is AServerFolder (the
// connection library names the final place). Returns the users it created.
QList<TDemoUser> PopulateDemoData(const QString& ABuildFolder, const QString& AServerFolder,
                                  const TDemoOptions& AOptions);

// Writes Wrenfold.Cfg/Wrenfold.ini into AFolder: the configuration the program finds when it
// runs with the server folder as its current folder; its connection string names the
// server's base database at AServerFolder.
void WriteDemoConfiguration(const QString& AFolder, const QString& AServerFolder);
