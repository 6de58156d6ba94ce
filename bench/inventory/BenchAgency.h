#pragma once

#include "agencydb/AgencyServer.h"
#include "agencydb/DemoData.h"
#include "dbframework/WrenfoldCfg.h"
#include "platform/embedded/EmbeddedServer.h"

#include <QDir>
#include <QString>

#include <cstdio>

// A demo agency server of AItems items in AFolder for a benchmark, at the cheapest password
// cost. With AForProgram it also has the Windows user "bench" and the configuration the program
// finds as its own, and the custodian's password is returned.
inline QString CreateBenchAgency(const QString& AFolder, int AItems, bool AForProgram) {
    RegisterAgencyServer();
    TServerOptions options;
    options.Settings = TServerSettings::MinimalHashCost();
    TDemoOptions demo;
    demo.Items = AItems;
    if (AForProgram) {
        demo.WindowsUserName = QStringLiteral("bench");
    }
    std::fprintf(stderr, "building a demo agency with an item master of %d...\n", demo.Items);
    QString password;
    CreateEmbeddedServer(AFolder, options, [&](const QString& ABuild) {
        for (const TDemoUser& user : PopulateDemoData(ABuild, AFolder, demo)) {
            if (user.UserName == QLatin1String("CUSTODIAN")) {
                password = user.Password.toUpper();
            }
        }
        if (AForProgram) {
            WriteDemoConfiguration(ABuild, AFolder);
        }
    });
    if (AForProgram) {
        TConfigSearchPlaces places;
        places.ProgramFile = [AFolder] {
            return QDir(AFolder).filePath(QStringLiteral("bin/bench"));
        };
        places.CurrentDir = [AFolder] { return AFolder; };
        SetConfigSearchPlaces(places);
    }
    return password;
}
