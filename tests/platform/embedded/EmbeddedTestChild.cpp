// A second process for the embedded server's tests: it holds a record lock, or writes in a
// transaction, and tells its parent on standard output where it stands, so the parent can
// watch it or kill it at that point.
//
//   embedded_test_child hold-lock DIR NAME   lock ##NAME, say "locked", release on a line of
//                                            input, say "released"
//   embedded_test_child mid-transaction DIR  write half an import, take a lock, say "inside"
//                                            and wait
//   embedded_test_child writer DIR           commit batches of 50 items forever, saying
//                                            "committed N" after each

#include "agencydb/AgencyServer.h"
#include "platform/embedded/EmbeddedDriver.h"
#include "platform/runtime/Exception.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// Opens a driver on the EVIDENCE database in the server folder AFolder; the caller owns the
// returned driver, and the connection lives as long as the driver.
std::unique_ptr<TEmbeddedDriver> Connect(const QString& AFolder) {
    auto driver = std::make_unique<TEmbeddedDriver>();
    driver->Open(TConnectionParams::Parse(
        TEmbeddedServer::ConnectionString(AFolder, QStringLiteral("EVIDENCE"))));
    return driver;
}

// Flushes after every line because standard output to a pipe is buffered; without the flush the
// parent's WaitFor would not see the line while the child waits, and a killed child never flushes.
void Say(const char* AText) {
    std::printf("%s\n", AText);
    std::fflush(stdout);
}

// Takes a record lock by creating the global temporary table ##AName in tempdb, then writing one
// row that names the holder.
void Lock(TEmbeddedDriver& ADriver, const QString& AName) {
    const QString table = QStringLiteral("[tempdb].[dbo].[##%1]").arg(AName);
    ADriver.Execute(QStringLiteral("CREATE TABLE ") + table +
                        QStringLiteral("(  DatabaseName VARCHAR(30),  TableName    VARCHAR(100),  "
                                       "UniqueKey    VARCHAR(22),  ComputerName VARCHAR(30),  "
                                       "UserName     VARCHAR(30),  ProgramName  VARCHAR(30),  "
                                       "TimeLocked   DateTime)"),
                    {});
    // UniqueKey gets the last 22 characters of AName to fit the VARCHAR(22) column; a shorter name
    // is taken whole.
    ADriver.Execute(QStringLiteral("INSERT INTO ") + table +
                        QStringLiteral("  (DatabaseName, TableName, UniqueKey, ComputerName, "
                                       "UserName, ProgramName, TimeLocked) VALUES  (?, ?, ?, ?, "
                                       "?, ?, ?)"),
                    {TBoundValue{ftString, 0, QStringLiteral("EVIDENCE")},
                     TBoundValue{ftString, 0, QStringLiteral("EvidenceInvItems")},
                     TBoundValue{ftString, 0, AName.right(22)},
                     TBoundValue{ftString, 0, QStringLiteral("CHILDPC")},
                     TBoundValue{ftString, 0, QStringLiteral("child")},
                     TBoundValue{ftString, 0, QStringLiteral("embedded_test_child")},
                     TBoundValue{ftDateTime, 0, QDateTime::currentDateTime()}});
}

// Keys are B<batch>-<i>, so batch 3 with ACount 50 writes B3-0 to B3-49, all under EvidenceInvKey
// BATCHES with FoundLocno 3; a reader can then count the rows of each batch.
void InsertItems(TEmbeddedDriver& ADriver, int ABatch, int ACount) {
    for (int i = 0; i < ACount; ++i) {
        ADriver.Execute(
            QStringLiteral("INSERT INTO [EvidenceInvItems] ([UniqueKey], "
                           "[EvidenceInvKey], [Evpno], [FoundLocno]) VALUES (?, ?, ?, ?)"),
            {TBoundValue{ftString, 0, QStringLiteral("B%1-%2").arg(ABatch).arg(i)},
             TBoundValue{ftString, 0, QStringLiteral("BATCHES")},
             TBoundValue{ftString, 0, QStringLiteral("X%1").arg(i)},
             TBoundValue{ftInteger, 0, ABatch}});
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    RegisterAgencyServer();
    // mid(1) drops the program name, so args[0] is the mode and args[1] the server folder.
    const QStringList args = app.arguments().mid(1);
    try {
        if (args.size() == 3 && args[0] == QLatin1String("hold-lock")) {
            auto driver = Connect(args[1]);
            Lock(*driver, args[2]);
            Say("locked");
            std::string line;
            // Blocks until the parent sends a line or closes the input; only then is the lock
            // table dropped.
            std::getline(std::cin, line);
            driver->Execute(QStringLiteral("DROP TABLE [tempdb].[dbo].[##%1]").arg(args[2]), {});
            Say("released");
            return 0;
        }
        if (args.size() == 2 && args[0] == QLatin1String("mid-transaction")) {
            auto driver = Connect(args[1]);
            // The 200 items and the update stay uncommitted while the child takes the lock and
            // says inside.
            driver->StartTransaction();
            InsertItems(*driver, 1, 200);
            driver->Execute(QStringLiteral("update EVP_PRP set LOCNO = ? where EVPNO = ?"),
                            {TBoundValue{ftString, 0, QStringLiteral("1003")},
                             TBoundValue{ftString, 0, QStringLiteral("19-000001")}});
            Lock(*driver, QStringLiteral("LOCK-EVIDENCE.EvidenceInvItems.ITM1"));
            Say("inside");
            std::string line;
            // The parent kills the process while it waits here, so the transaction is never
            // committed; the return is reached only if input arrives or the input closes.
            std::getline(std::cin, line); // killed here
            return 3;
        }
        if (args.size() == 2 && args[0] == QLatin1String("sniffed-import")) {
            auto driver = Connect(args[1]);
            driver->Execute(QStringLiteral("SELECT COUNT(*) FROM EVP_PRP"), {});
            // What a file browser of the same process does to the server's folder: each file
            // opened, its first bytes read for its type, and closed again.
            const QString evidence =
                TEmbeddedServer::DatabaseFile(args[1], QStringLiteral("EVIDENCE"));
            // The database file and its -wal and -shm files are each opened read-only, read and
            // closed while the driver's connection stays open; a file that cannot be opened is
            // skipped.
            for (const QString& suffix :
                 {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
                const int fd = ::open(QFile::encodeName(evidence + suffix).constData(), O_RDONLY);
                char head[64];
                if (fd >= 0) {
                    (void)::read(fd, head, sizeof head);
                    ::close(fd);
                }
            }
            Say("sniffed");
            std::string line;
            std::getline(std::cin, line);
            // The write begins only after the parent's line, so the parent can open and close a
            // connection of its own between the sniffing and the commit.
            driver->StartTransaction();
            InsertItems(*driver, 7, 100);
            driver->Commit();
            Say("committed");
            // After saying committed the child only waits to be killed, so the parent can check
            // that the 100 committed rows outlive the process.
            std::getline(std::cin, line); // killed here
            return 3;
        }
        if (args.size() == 2 && args[0] == QLatin1String("writer")) {
            auto driver = Connect(args[1]);
            // The loop never ends; the process runs until the parent kills it. Each batch writes
            // 50 items and sets LOCNO of 19-000003 to the batch number in the same transaction, so
            // that value counts the batches committed.
            for (int batch = 1;; ++batch) {
                driver->StartTransaction();
                InsertItems(*driver, batch, 50);
                driver->Execute(QStringLiteral("update EVP_PRP set LOCNO = ? where EVPNO = ?"),
                                {TBoundValue{ftInteger, 0, batch},
                                 TBoundValue{ftString, 0, QStringLiteral("19-000003")}});
                driver->Commit();
                // Printed only after Commit returns, so committed N means batches 1 to N are
                // stored.
                std::printf("committed %d\n", batch);
                std::fflush(stdout);
            }
        }
    } catch (const Exception& e) {
        // An Exception is printed to standard error, where the parent's Errors reads it, and the
        // process exits with 1.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // Reached when the mode or the number of arguments matches no branch; the exit code is 2.
    std::fprintf(
        stderr,
        "usage: embedded_test_child hold-lock|mid-transaction|sniffed-import|writer DIR ...\n");
    return 2;
}
