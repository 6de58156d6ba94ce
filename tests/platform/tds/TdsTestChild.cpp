// The second process of the tests of a client killed inside a transaction: it connects through
// ODBC with the connection string it is given, begins a transaction, writes a row, takes a
// record lock, says "ready" and waits to be killed.

#include "platform/data/OdbcDriver.h"
#include "platform/runtime/Exception.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: tds_test_child CONNECTION-STRING KEY\n");
        return 2;
    }
    const QString key = QString::fromLocal8Bit(argv[2]);
    try {
        TOdbcDriver driver;
        driver.Open(TConnectionParams::Parse(QString::fromLocal8Bit(argv[1])));
        driver.StartTransaction();
        driver.Execute(QStringLiteral("INSERT INTO EvidenceInv (UniqueKey, Description, DateStart, "
                                      "IsPartial) VALUES (?, ?, ?, ?)"),
                       {TBoundValue{ftString, 22, key}, TBoundValue{ftString, 0, key},
                        TBoundValue{ftDateTime, 0, QDateTime::currentDateTime()},
                        TBoundValue{ftBoolean, 0, false}});
        driver.Execute(QStringLiteral("CREATE TABLE [tempdb].[dbo].[##LOCK-EVIDENCE.EvidenceInv.%1]"
                                      " (UserName VARCHAR(30))")
                           .arg(key),
                       {});
        std::printf("ready\n");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line); // killed while waiting here
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
