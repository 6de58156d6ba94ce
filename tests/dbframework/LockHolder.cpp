// A second program for the record-lock tests: it edits one row and holds the lock until it
// is told to post, or until it is killed.
#include "agencydb/AgencyServer.h"
#include "dbframework/QvMSAccess.h"
#include "platform/data/Connection.h"
#include "platform/embedded/EmbeddedDriver.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The exit code is 2 for wrong usage and 1 when anything derived from std::exception is
    // thrown. Otherwise it is 0 once standard input closes.
    if (argc != 3) {
        std::fprintf(stderr, "usage: lock_holder CONNECTION-STRING KEY\n");
        return 2;
    }
    RegisterAgencyServer();
    try {
        TMSConnection connection;
        connection.SetConnectString(QString::fromLocal8Bit(argv[1]));
        TQvMSQuery query;
        query.SetConnection(&connection);
        query.SetSQL(QStringLiteral("select * from EvidenceInvItems where UniqueKey = :Key"));
        query.ParamByName(QStringLiteral("Key")).SetAsString(QString::fromLocal8Bit(argv[2]));
        query.Open();
        query.Edit();
        // The flushed line tells the waiting test that the lock is held. Output to a pipe is not
        // line-buffered, so the flush is needed.
        std::printf("locked\n");
        std::fflush(stdout);
        std::string line;
        // Lines other than post are ignored. The process lives until its input ends or it is
        // killed.
        while (std::getline(std::cin, line)) {
            if (line == "post") {
                // The changed UserID is the value the test can read back once the row is posted.
                query.FieldByName(QStringLiteral("UserID"))->SetAsString(QStringLiteral("HOLDER"));
                query.Post();
                std::printf("posted\n");
                std::fflush(stdout);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
