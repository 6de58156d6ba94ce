// The fault campaigns: the program itself (fault_window, the real entry and main window played
// by WindowScript.cpp) against a demo agency server and a simulated handheld, with faults put
// in from outside. Each campaign prints one line a trial and a tally, and ends with 1 when any
// trial found a fault.
//   fault_campaigns kill   TRIALS [SEED]   SIGKILL at a random moment of an import
//   fault_campaigns race   TRIALS [SEED]   two programs import overlapping scans at once
//   fault_campaigns undock TRIALS [SEED]   the handheld pulled in Prepare, reading, Clear
//   fault_campaigns full   TRIALS [SEED]   the server's file system full during an import
#include "agencydb/AgencyServer.h"
#include "agencydb/DemoData.h"
#include "inventory/DeviceExchangeFiles.h"
#include "platform/data/Connection.h"
#include "platform/data/MSDataSet.h"
#include "platform/data/SqliteDatabase.h"
#include "platform/embedded/EmbeddedDriver.h"
#include "platform/embedded/EmbeddedServer.h"
#include "platform/embedded/SqlFunctions.h"
#include "platform/runtime/Exception.h"
#include "support/ImportScans.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>

namespace {

// Drives the fault_window program as a child process against an embedded agency server that is
// built once from demo data. The server is restored from a pristine copy before each trial, and
// its rows are compared as text against reference states. TWorld builds and restores the server,
// makes handheld folders and starts runs. TRun wraps one child process, collecting its standard
// output as timed lines and its standard error as raw bytes. A campaign judges each trial against
// states recorded by runs without a fault (calibration imports or serial imports), and
// TCampaign::Count adds it to the tally and to Faults. main picks the campaign from the first
// argument and returns 1 when Faults is nonzero.
const QString InventoryKey = QStringLiteral("0FaultCampaignInvent01");
// Rows in the demo item master.
constexpr int Items = 6000;
// Scans stored in the inventory before any import, giving the "0Stored" rows that State keeps as
// they are.
constexpr int Stored = 4000;
// Size of AllScans, and the scan count a ready window must show when the whole Items.dat was read.
constexpr int Scans = 5000;
constexpr int Unknown = 50;
constexpr int Accepted = 20; // wrong-location rows accepted before an import

// Flushes after each line so the output keeps its order when piped, including just before
// std::exit in Fail.
void Print(const QString& ALine) {
    std::printf("%s\n", ALine.toUtf8().constData());
    std::fflush(stdout);
}

// Exit code 2 ends the whole campaign and is kept apart from the 1 that main returns when trials
// found faults.
[[noreturn]] void Fail(const QString& AWhat) {
    Print(QStringLiteral("campaign stopped: ") + AWhat);
    std::exit(2);
}

// Parent folders are made first; a failed open or a short write stops the campaign.
void WriteFile(const QString& APath, const QByteArray& AContent) {
    QDir().mkpath(QFileInfo(APath).path());
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(AContent) != AContent.size()) {
        Fail(QStringLiteral("cannot write ") + APath);
    }
}

// A missing or unreadable file gives an empty array, so callers that must tell "missing" from
// "empty" also use QFile::exists.
QByteArray ReadFile(const QString& APath) {
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Copies the files of a folder tree into another (which may hold a mount point).
void CopyTree(const QString& AFrom, const QString& ATo) {
    // The target path is ATo plus the source path after AFrom: from "/t/pristine" the file
    // "/t/pristine/db/a" goes to ATo + "/db/a". Empty folders are not copied.
    QDirIterator it(AFrom, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString to = ATo + from.mid(AFrom.size());
        QDir().mkpath(QFileInfo(to).path());
        // QFile::copy does not overwrite an existing file, so the old one is removed first.
        QFile::remove(to);
        if (!QFile::copy(from, to)) {
            Fail(QStringLiteral("cannot copy %1 to %2").arg(from, to));
        }
    }
}

// Removes what the folder holds but keeps the folder itself, which in RunFull is the tmpfs mount
// point.
void EmptyFolder(const QString& AFolder) {
    QDir dir(AFolder);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (entry.isDir()) {
            QDir(entry.filePath()).removeRecursively();
        } else {
            QFile::remove(entry.filePath());
        }
    }
}

// Adds up the sizes of all files below the folder, hidden ones included.
qint64 TreeSize(const QString& AFolder) {
    qint64 size = 0;
    QDirIterator it(AFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        size += it.fileInfo().size();
    }
    return size;
}

// One run of the program at its window, with what it said line by line.
class TRun {
public:
    TRun(const QString& AProgram, const QString& AServer, const QMap<QString, QString>& AEnv) {
        // The offscreen platform lets the window run without a display; entries in AEnv override
        // the inherited environment.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (auto it = AEnv.begin(); it != AEnv.end(); ++it) {
            env.insert(it.key(), it.value());
        }
        FProcess.setProcessEnvironment(env);
        // The program runs in the server folder.
        FProcess.setWorkingDirectory(AServer);
        FProcess.start(AProgram, {});
        if (!FProcess.waitForStarted(10000)) {
            Fail(QStringLiteral("the program did not start"));
        }
        // The clock starts once the process has started, so TimeOf and Elapsed are measured from
        // there.
        FClock.start();
    }
    ~TRun() {
        // A run that is still going when its TRun goes out of scope is killed, so it cannot carry
        // over into the next trial.
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(10000);
        }
    }

    // Waits for a line that begins with APrefix; its index, or -1 when the program ended or the
    // time ran out first.
    int WaitFor(const QString& APrefix, int ATimeoutMs = 120000) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // FSearched carries over between calls, so each line is matched at most once and waits
            // see lines in order: after WaitFor("importing") matches, WaitFor("imported") searches
            // only the lines after it.
            for (int i = FSearched; i < FLines.size(); ++i) {
                if (FLines[i].startsWith(APrefix)) {
                    FSearched = i + 1;
                    return i;
                }
            }
            FSearched = int(FLines.size());
            // Once the process has ended or the time is up, one last Read picks up output that
            // arrived with the exit before the wait gives up.
            if (FProcess.state() == QProcess::NotRunning || timer.elapsed() > ATimeoutMs) {
                Read();
                for (int i = FSearched; i < FLines.size(); ++i) {
                    if (FLines[i].startsWith(APrefix)) {
                        FSearched = i + 1;
                        return i;
                    }
                }
                return -1;
            }
            // Waits at most 20 ms for more output, so the timeout and the end of the process are
            // checked often.
            FProcess.waitForReadyRead(20);
            Read();
        }
    }
    bool Finish(int ATimeoutMs = 120000) {
        // On timeout it returns false and leaves the process running; RunKill uses this as a timed
        // wait before its kill.
        const bool ended = FProcess.waitForFinished(ATimeoutMs);
        Read();
        return ended;
    }
    void Kill() {
        ::kill(pid_t(FProcess.processId()), SIGKILL);
        FProcess.waitForFinished(30000);
        Read();
    }
    qint64 Elapsed() const { return FClock.elapsed(); }
    // The time is when the harness read the line, not when the program wrote it; an index out of
    // range gives 0.
    qint64 TimeOf(int ALine) const { return FTimes.value(ALine); }
    const QStringList& Lines() const { return FLines; }
    QStringList LinesStarting(const QString& APrefix) const {
        QStringList found;
        for (const QString& line : FLines) {
            if (line.startsWith(APrefix)) {
                found.append(line);
            }
        }
        return found;
    }
    bool EndedNormally() const {
        // Unlike EndedWithoutCrash, this also needs exit code 0.
        return FProcess.state() == QProcess::NotRunning &&
               FProcess.exitStatus() == QProcess::NormalExit && FProcess.exitCode() == 0;
    }
    // Ended by itself, not by a signal: a start that failed ends with 1 after its message.
    bool EndedWithoutCrash() const {
        return FProcess.state() == QProcess::NotRunning &&
               FProcess.exitStatus() == QProcess::NormalExit;
    }
    QString ErrorOutput() {
        Read();
        return QString::fromLocal8Bit(FErrors);
    }
    // What the user was shown of errors: the message boxes, and the errors the program's error
    // handling reported (it names them on its standard error when no dialog can be shown).
    QStringList Errors() {
        // Message-box lines lose their six-character "error " prefix. In the standard error, each
        // report is taken as the text after its ten-character name prefix, cut at " (report kept";
        // when that marker is missing, indexOf gives -1 and left(-1) keeps the rest.
        QStringList errors;
        for (const QString& line : LinesStarting(QStringLiteral("error "))) {
            errors.append(line.mid(6));
        }
        QString reported = ErrorOutput();
        for (qsizetype at = reported.indexOf(QLatin1String("Varrowby: ")); at >= 0;
             at = reported.indexOf(QLatin1String("Varrowby: "), at + 1)) {
            QString text = reported.mid(at + 10);
            text = text.left(text.indexOf(QLatin1String(" (report kept")));
            errors.append(text.simplified());
        }
        return errors;
    }

private:
    // Only complete lines are taken, each stamped with the clock; a partial line stays in FPending
    // until its newline arrives.
    void Read() {
        FErrors += FProcess.readAllStandardError();
        FPending += FProcess.readAllStandardOutput();
        qsizetype end;
        while ((end = FPending.indexOf('\n')) >= 0) {
            FTimes.append(FClock.elapsed());
            FLines.append(QString::fromUtf8(FPending.left(end)));
            FPending.remove(0, end + 1);
        }
    }

    QProcess FProcess;
    QElapsedTimer FClock;
    QByteArray FPending;
    QByteArray FErrors;
    QStringList FLines;
    // Read times, one for each entry of FLines at the same index.
    QList<qint64> FTimes;
    // Index of the first line that WaitFor has not searched yet.
    int FSearched = 0;
};

using TScan = TImportScan;

// The items file holds a location line each time the scan's Found changes, then the scan numbers,
// all in Latin-1 with CRLF endings.
QByteArray ItemsFileBytes(const QList<TScan>& AScans) {
    // Grouped by location, as a walk through the room records them.
    QByteArray text;
    // Starting at -1 makes the first scan open with a location line.
    qint64 current = -1;
    for (const TScan& scan : ScansByPlace(AScans)) {
        if (scan.Found != current) {
            current = scan.Found;
            text += LocationLine(qint32(current)).toLatin1() + "\r\n";
        }
        text += scan.Evpno.toLatin1() + "\r\n";
    }
    return text;
}

// The world of a campaign: a demo agency server with an item master of 6,000, an inventory
// with 4,000 stored items, 5,000 scans of it (50 unknown, one in twenty found away from the
// recorded location), a copy of the server as it was, and handhelds made from templates.
class TWorld {
public:
    // The seed fixes the demo data and scans; the server and pristine copies live in the temporary
    // folder and go with the TWorld.
    TWorld(const QString& AProgram, const QString& AProvider, quint32 ASeed)
        : FProgram(AProgram), FProvider(AProvider), FSeed(ASeed) {
        if (!FTemp.isValid()) {
            Fail(QStringLiteral("no temporary folder"));
        }
        FRoot = FTemp.path();
        Server = FRoot + QStringLiteral("/server");
        Pristine = FRoot + QStringLiteral("/pristine");
    }

    // Builds the server once per campaign. The demo data and configuration are written inside
    // CreateEmbeddedServer's callback, and the CUSTODIAN user's password is kept for the runs'
    // login. Then an inventory row is added, the scans are made, and Stored of them are stored,
    // which gives the state every trial starts from.
    void Build() {
        RegisterAgencyServer();
        TServerOptions options;
        options.Settings = TServerSettings::MinimalHashCost();
        TDemoOptions demo;
        demo.Items = Items;
        demo.Seed = FSeed;
        demo.WindowsUserName = QStringLiteral("fault-campaigns");
        QList<TDemoUser> users;
        CreateEmbeddedServer(Server, options, [&](const QString& ABuild) {
            users = PopulateDemoData(ABuild, Server, demo);
            WriteDemoConfiguration(ABuild, Server);
        });
        for (const TDemoUser& user : users) {
            if (user.UserName == QLatin1String("CUSTODIAN")) {
                Password = user.Password;
            }
        }
        TMSConnection c;
        c.SetConnectString(Connection());
        c.ExecSQL(QStringLiteral("INSERT INTO EvidenceInv (UniqueKey, Description, DateStart, "
                                 "IsPartial) VALUES (:K, 'Fault campaigns', '2025-01-01', 0)"),
                  {InventoryKey});
        AllScans = MakeImportScans(c, FSeed, Scans, Unknown, Locations);
        StoreOldScans(c, InventoryKey, AllScans, Stored);
        // The connection is closed before the server folder is copied into Pristine and FBefore is
        // read.
        c.SetConnected(false);
        CopyTree(Server, Pristine);
        FBefore = State();
    }

    void Restore() {
        // Emptying first also removes files a trial added, not only the ones it changed.
        EmptyFolder(Server);
        CopyTree(Pristine, Server);
    }

    QString Connection() const {
        return TEmbeddedServer::ConnectionString(Server, QStringLiteral("EVIDENCE"));
    }

    // A docked handheld with the application, prepared for the inventory when APrepared, with
    // the scans when given. Made afresh at APath.
    void MakeHandheld(const QString& APath, bool APrepared, const QList<TScan>& AScans) {
        // The ".away" twin that an undock leaves from an earlier trial is removed as well.
        QDir(APath).removeRecursively();
        QDir(APath + QStringLiteral(".away")).removeRecursively();
        WriteFile(APath + QStringLiteral("/Program Files/Quillet/Quillet.exe"), "MZ");
        QDir().mkpath(APath + QStringLiteral("/My Documents"));
        if (APrepared) {
            WriteFile(APath + QStringLiteral("/My Documents/Evidence/Inventory.dat"),
                      InventoryKey.toLatin1() + "\r\nFault campaigns\r\n");
        }
        if (!AScans.isEmpty()) {
            WriteFile(APath + QStringLiteral("/My Documents/Evidence/Items.dat"),
                      ItemsFileBytes(AScans));
        }
    }

    std::unique_ptr<TRun> Start(const QString& ASession, const QString& AHandheld,
                                const QString& ACommand, QMap<QString, QString> AEnv = {}) {
        // The session folder becomes XDG_RUNTIME_DIR, which is expected to be owner-only. Reusing
        // the same session path lets a later start meet what an earlier one left there.
        QDir().mkpath(ASession);
        QFile::setPermissions(ASession, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner);
        AEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), ASession);
        AEnv.insert(QStringLiteral("HOME"), FRoot + QStringLiteral("/home"));
        AEnv.insert(QStringLiteral("VARROWBY_HANDHELD_ROOT"), AHandheld);
        // The provider library is set only when the caller has not chosen one, as RunUndock does
        // with its fault provider.
        if (!AEnv.contains(QStringLiteral("VARROWBY_RAPI_LIBRARY"))) {
            AEnv.insert(QStringLiteral("VARROWBY_RAPI_LIBRARY"), FProvider);
        }
        AEnv.insert(QStringLiteral("VARROWBY_FAULT_USER"), QStringLiteral("custodian"));
        AEnv.insert(QStringLiteral("VARROWBY_FAULT_PASSWORD"), Password);
        AEnv.insert(QStringLiteral("VARROWBY_FAULT_COMMAND"), ACommand);
        return std::make_unique<TRun>(FProgram, Server, AEnv);
    }

    // The inventory's stored items and the item master, as rows of text; the rows of the items
    // are made comparable between runs: keys the import made and scan dates it wrote read as
    // "new".
    QStringList State() const {
        // Rows are ordered by upper-cased scan number and by master key, so two states compare
        // line by line. In the items, v[1] is UniqueKey and v[6] is ScanDate. A key not starting
        // "0Stored" or a date not starting "2024-01-01" becomes "new", so two imports compare
        // equal even though the keys they generate differ. Item nulls read as "<null>"; master
        // fields use AsString as they are.
        QStringList rows;
        TMSConnection c;
        c.SetConnectString(Connection());
        std::unique_ptr<TCustomMSDataSet> q(c.CreateDataSet());
        q->SetSQL(QStringLiteral(
            "SELECT UPPER(Evpno), UniqueKey, FoundLocno, ExpectedLocno, Archive, Custody, "
            "ScanDate, UserID FROM EvidenceInvItems WHERE EvidenceInvKey = :K ORDER BY 1"));
        q->ParamByName(QStringLiteral("K")).SetAsString(InventoryKey);
        q->Open();
        for (q->First(); !q->Eof(); q->Next()) {
            QStringList v;
            for (int i = 0; i < q->FieldCount(); ++i) {
                v.append(q->Fields(i)->IsNull() ? QStringLiteral("<null>")
                                                : q->Fields(i)->AsString());
            }
            if (!v[1].startsWith(QLatin1String("0Stored"))) {
                v[1] = QStringLiteral("new");
            }
            if (!v[6].startsWith(QLatin1String("2024-01-01"))) {
                v[6] = QStringLiteral("new");
            }
            rows.append(QStringLiteral("item ") + v.join(QLatin1Char('|')));
        }
        q->SetSQL(QStringLiteral("SELECT * FROM EVP_PRP ORDER BY UNIQUEKEY"));
        q->Open();
        for (q->First(); !q->Eof(); q->Next()) {
            QStringList v;
            for (int i = 0; i < q->FieldCount(); ++i) {
                v.append(q->Fields(i)->AsString());
            }
            rows.append(QStringLiteral("master ") + v.join(QLatin1Char('|')));
        }
        return rows;
    }

    // What SQLite's integrity check finds wrong in the server's files; empty when nothing.
    QString Integrity() const {
        // Each database file is opened on its own and checked with the collation registered. An
        // exception, for example a file that cannot be opened, becomes a problem line instead of
        // ending the campaign.
        QStringList problems;
        for (const QString& name : TEmbeddedServer::DatabaseNames()) {
            try {
                TSqliteDatabase db;
                db.Open(TEmbeddedServer::DatabaseFile(Server, name), false);
                RegisterTSqlCollation(db.Handle());
                const QString answer = db.Execute(QStringLiteral("PRAGMA integrity_check"))
                                           .ResultSet.Rows.front()[0]
                                           .toString();
                if (answer != QLatin1String("ok")) {
                    problems.append(name + QStringLiteral(": ") + answer);
                }
            } catch (const Exception& e) {
                problems.append(name + QStringLiteral(": ") + e.Message());
            }
        }
        return problems.join(QLatin1String("; "));
    }

    // The state recorded at the end of Build, which is what Restore returns to.
    const QStringList& Before() const { return FBefore; }
    QString Root() const { return FRoot; }

    QString Server;
    QString Pristine;
    QString Password;
    QList<qint64> Locations;
    QList<TScan> AllScans;

private:
    QTemporaryDir FTemp;
    QString FRoot;
    QString FProgram;
    QString FProvider;
    quint32 FSeed;
    QStringList FBefore;
};

// What a finished run said of its import: "imported", "error: ...", or what it stopped at.
QString ImportResult(TRun& ARun) {
    const QStringList errors = ARun.Errors();
    // An "imported" line wins even when errors were reported; otherwise the errors, then how far
    // the run got.
    if (!ARun.LinesStarting(QStringLiteral("imported")).isEmpty()) {
        return QStringLiteral("imported");
    }
    if (!errors.isEmpty()) {
        return QStringLiteral("error: ") + errors.join(QLatin1String(" / "));
    }
    if (ARun.LinesStarting(QStringLiteral("login")).isEmpty()) {
        return QStringLiteral("ended before the login");
    }
    if (ARun.LinesStarting(QStringLiteral("importing")).isEmpty()) {
        return QStringLiteral("never imported");
    }
    return QStringLiteral("no answer");
}

// QMap iterates in key order, giving "count key" parts joined by "; ".
QString Tally(const QMap<QString, int>& ACounts) {
    QStringList parts;
    for (auto it = ACounts.begin(); it != ACounts.end(); ++it) {
        parts.append(QStringLiteral("%1 %2").arg(it.value()).arg(it.key()));
    }
    return parts.join(QLatin1String("; "));
}

// Shared by every trial of a campaign: World and Random are owned by main, Counts holds trials per
// outcome text, and Faults counts the trials judged faulty.
struct TCampaign {
    TWorld& World;
    std::mt19937& Random;
    int Trials;
    QMap<QString, int> Counts;
    int Faults = 0;

    double Uniform(double ALow, double AHigh) {
        // A fresh distribution each call, drawing from [ALow, AHigh) with the shared engine.
        return std::uniform_real_distribution<double>(ALow, AHigh)(Random);
    }
    void Count(const QString& AKey, bool AFault) {
        ++Counts[AKey];
        Faults += AFault ? 1 : 0;
    }
};

// Whole imports from the untouched server, one after the other: what each leaves, and how long
// the first took from the Yes.
QList<QStringList> CalibrateImports(TWorld& AWorld, int AImports, qint64* ADuration) {
    AWorld.Restore();
    const QString handheld = AWorld.Root() + QStringLiteral("/handheld");
    QList<QStringList> states;
    // The handheld is made afresh before each import.
    for (int i = 0; i < AImports; ++i) {
        AWorld.MakeHandheld(handheld, true, AWorld.AllScans);
        auto run = AWorld.Start(
            AWorld.Root() + QStringLiteral("/session"), handheld, QStringLiteral("import"),
            {{QStringLiteral("VARROWBY_FAULT_ACCEPT"), QString::number(Accepted)}});
        // The duration runs from the read time of "importing" to that of "imported", so it
        // includes up to the 20 ms polling delay.
        const int start = run->WaitFor(QStringLiteral("importing"));
        const int end = run->WaitFor(QStringLiteral("imported"));
        run->Finish();
        if (start < 0 || end < 0) {
            Fail(QStringLiteral("the whole import did not run: ") + run->Lines().join(" / ") +
                 run->ErrorOutput());
        }
        if (i == 0) {
            *ADuration = run->TimeOf(end) - run->TimeOf(start);
        }
        states.append(AWorld.State());
        // Each import must change what the previous state held; otherwise "before" and "after"
        // could not be told apart in the campaigns.
        if (states.last() == (i == 0 ? AWorld.Before() : states[i - 1])) {
            Fail(QStringLiteral("a whole import changed nothing"));
        }
    }
    return states;
}

// Anything that is neither reference state, for example only part of the rows updated, counts as
// torn.
QString Outcome(const QStringList& AState, const QStringList& ABefore, const QStringList& AAfter) {
    return AState == ABefore  ? QStringLiteral("before")
           : AState == AAfter ? QStringLiteral("after")
                              : QStringLiteral("TORN");
}

// Kills an import at a random moment, then checks that the database holds either the state before
// the import or the state after it, and that a next start in the same session imports and ends
// normally.
int RunKill(TCampaign& C) {
    TWorld& W = C.World;
    qint64 duration = 0;
    // A second import accepts the next rows found away from their places: it leaves more.
    const QList<QStringList> states = CalibrateImports(W, 2, &duration);
    const QStringList& after = states[0];
    const QStringList& afterTwice = states[1];
    Print(QStringLiteral("a whole import of %1 scans takes %2 ms from the Yes to the message")
              .arg(Scans)
              .arg(duration));
    const QString session = W.Root() + QStringLiteral("/session");
    const QString handheld = W.Root() + QStringLiteral("/handheld");
    const QMap<QString, QString> accept = {
        {QStringLiteral("VARROWBY_FAULT_ACCEPT"), QString::number(Accepted)}};
    for (int trial = 1; trial <= C.Trials; ++trial) {
        W.Restore();
        W.MakeHandheld(handheld, true, W.AllScans);
        // The delay is drawn up to 1.15 times the calibrated duration, so about 0.15/1.15, some 13
        // %, of the range lies past it and some imports can finish before the kill.
        const int delay = int(C.Uniform(0, 1.15 * double(duration)));
        QString killed;
        {
            auto run = W.Start(session, handheld, QStringLiteral("import"), accept);
            if (run->WaitFor(QStringLiteral("importing")) < 0) {
                Fail(QStringLiteral("the import did not begin: ") + run->Lines().join(" / "));
            }
            // Finish with the delay as its timeout serves as the timed wait; when it returns
            // false, the program is still running and is killed.
            const bool ended = run->Finish(delay);
            killed = ended ? QStringLiteral("ended before the kill") : QString();
            if (!ended) {
                run->Kill();
                killed = QStringLiteral("killed %1 ms into the import").arg(delay);
            }
        }
        const QString first = Outcome(W.State(), W.Before(), after);
        // The next start in the same session: the single-instance lock and the record locks of
        // the killed copy must not keep it out. The handheld scanned again when its scans went.
        if (!QFile::exists(handheld + QStringLiteral("/My Documents/Evidence/Items.dat"))) {
            W.MakeHandheld(handheld, true, W.AllScans);
        }
        auto next = W.Start(session, handheld, QStringLiteral("import"), accept);
        next->WaitFor(QStringLiteral("quit"));
        next->Finish();
        const QString second = ImportResult(*next);
        const QStringList now = W.State();
        // "after twice" is allowed only when the killed run had already committed, since only then
        // may the next start import again on top of it.
        const QString secondState = now == after ? QStringLiteral("after")
                                    : now == afterTwice && first == QLatin1String("after")
                                        ? QStringLiteral("after twice")
                                        : QStringLiteral("TORN");
        // A trial passes when neither database state is torn, the next start reports an import,
        // and it ends with code 0.
        const bool ok = first != QLatin1String("TORN") && second == QLatin1String("imported") &&
                        secondState != QLatin1String("TORN") && next->EndedNormally();
        Print(QStringLiteral("trial %1: %2, database %3; next start: %4, database %5%6")
                  .arg(trial, 3)
                  .arg(killed, first, second, secondState,
                       ok ? QString() : QStringLiteral("  FAULT")));
        C.Count(QStringLiteral("%1 then the next start %2").arg(first, second), !ok);
    }
    return 0;
}

// Runs two programs that import overlapping scans at the same time, then checks that the result
// equals one of the serial outcomes and matches what each program reported.
int RunRace(TCampaign& C) {
    TWorld& W = C.World;
    // A scans the first 3,500, B the last 3,500: 2,000 in common, which B found one location
    // further on, so that whose row stands shows who wrote last.
    QList<TScan> a = W.AllScans.mid(0, 3500);
    QList<TScan> b = W.AllScans.mid(1500);
    // b[0..1999] are the shared scans (indices 1500 to 3499 of AllScans). Each is moved to the
    // next location in Locations, wrapping from the last back to index 0.
    for (int i = 0; i < 2000; ++i) {
        const int at = int(W.Locations.indexOf(b[i].Found));
        b[i].Found = W.Locations[(at + 1) % W.Locations.size()];
    }
    const QString ha = W.Root() + QStringLiteral("/handheld-a");
    const QString hb = W.Root() + QStringLiteral("/handheld-b");
    const QString sa = W.Root() + QStringLiteral("/session-a");
    const QString sb = W.Root() + QStringLiteral("/session-b");
    // Runs the given imports one after another, each through its own session and handheld, and
    // stops the campaign if any is not imported.
    const auto alone = [&](const QList<std::pair<QString, QList<TScan>*>>& AOrder) {
        for (const auto& [name, scans] : AOrder) {
            const QString h = name == QLatin1String("A") ? ha : hb;
            W.MakeHandheld(h, true, *scans);
            auto run = W.Start(name == QLatin1String("A") ? sa : sb, h, QStringLiteral("import"));
            run->WaitFor(QStringLiteral("quit"));
            run->Finish();
            if (ImportResult(*run) != QLatin1String("imported")) {
                Fail(QStringLiteral("a lone import failed: ") + run->Lines().join(" / "));
            }
        }
        return W.State();
    };
    // Reference states for every serial order, keyed by the name that the trial result reports.
    QMap<QString, QStringList> serial;
    W.Restore();
    serial[QStringLiteral("A alone")] = alone({{QStringLiteral("A"), &a}});
    W.Restore();
    serial[QStringLiteral("B alone")] = alone({{QStringLiteral("B"), &b}});
    W.Restore();
    serial[QStringLiteral("A then B")] =
        alone({{QStringLiteral("A"), &a}, {QStringLiteral("B"), &b}});
    W.Restore();
    serial[QStringLiteral("B then A")] =
        alone({{QStringLiteral("B"), &b}, {QStringLiteral("A"), &a}});
    serial[QStringLiteral("neither")] = W.Before();

    for (int trial = 1; trial <= C.Trials; ++trial) {
        W.Restore();
        W.MakeHandheld(ha, true, a);
        W.MakeHandheld(hb, true, b);
        // Each program waits for its own go file before importing, so both can be made ready first
        // and then released with a chosen offset.
        const QString goA = W.Root() + QStringLiteral("/go-a");
        const QString goB = W.Root() + QStringLiteral("/go-b");
        QFile::remove(goA);
        QFile::remove(goB);
        auto runA =
            W.Start(sa, ha, QStringLiteral("import"), {{QStringLiteral("VARROWBY_FAULT_GO"), goA}});
        auto runB =
            W.Start(sb, hb, QStringLiteral("import"), {{QStringLiteral("VARROWBY_FAULT_GO"), goB}});
        // Both must report ready before either is released, so the offset measures only the gap
        // between the two go files.
        if (runA->WaitFor(QStringLiteral("ready")) < 0 ||
            runB->WaitFor(QStringLiteral("ready")) < 0) {
            Fail(QStringLiteral("a program never became ready"));
        }
        // Both at once, one of them up to half a second later.
        const bool aFirst = C.Random() % 2 == 0;
        const int offset = int(C.Uniform(0, 500));
        WriteFile(aFirst ? goA : goB, "go");
        QThread::msleep(offset);
        WriteFile(aFirst ? goB : goA, "go");
        runA->WaitFor(QStringLiteral("quit"));
        runB->WaitFor(QStringLiteral("quit"));
        runA->Finish();
        runB->Finish();
        const QString resultA = ImportResult(*runA);
        const QString resultB = ImportResult(*runB);
        const QStringList state = W.State();
        // If several serial states are equal, the last matching key in map order wins.
        QString final = QStringLiteral("MIXED");
        for (auto it = serial.begin(); it != serial.end(); ++it) {
            if (state == it.value()) {
                final = it.key();
            }
        }
        // Whoever said it imported must be in the result, whoever failed must not.
        const bool aIn = final.contains(QLatin1Char('A'));
        const bool bIn = final.contains(QLatin1Char('B'));
        const bool consistent = final != QLatin1String("MIXED") &&
                                aIn == (resultA == QLatin1String("imported")) &&
                                bIn == (resultB == QLatin1String("imported"));
        const bool ok = consistent && runA->EndedNormally() && runB->EndedNormally();
        Print(QStringLiteral(
                  "trial %1: %2 first, the other %3 ms later; A: %4; B: %5; database: %6%7")
                  .arg(trial, 3)
                  .arg(aFirst ? QStringLiteral("A") : QStringLiteral("B"))
                  .arg(offset)
                  .arg(resultA, resultB, final, ok ? QString() : QStringLiteral("  FAULT")));
        // Lock errors are grouped under one name so the tally does not split by message text.
        const auto kind = [](const QString& AResult) {
            return AResult.startsWith(QLatin1String("error: The requested lock"))
                       ? QStringLiteral("lock error")
                       : AResult;
        };
        C.Count(QStringLiteral("%1 (A %2, B %3)").arg(final, kind(resultA), kind(resultB)), !ok);
    }
    return 0;
}

// Pulls the handheld during Prepare, during reading, or during Clear, through the fault provider.
// Each time it checks what the pulled device holds, what the window shows when the device is
// docked again, and that the program still ends normally.
int RunUndock(TCampaign& C, const QString& AFaultProvider) {
    TWorld& W = C.World;
    const QString handheld = W.Root() + QStringLiteral("/handheld");
    const QString session = W.Root() + QStringLiteral("/session");
    const QString quit = W.Root() + QStringLiteral("/quit");
    const QString inventoryFile = QStringLiteral("/My Documents/Evidence/Inventory.dat");
    const QString itemsFile = QStringLiteral("/My Documents/Evidence/Items.dat");

    // What a whole Prepare writes.
    W.Restore();
    // A whole Prepare into an unprepared handheld records the exact Inventory.dat bytes to compare
    // against later.
    W.MakeHandheld(handheld, false, {});
    {
        auto run = W.Start(session, handheld, QStringLiteral("prepare"));
        run->WaitFor(QStringLiteral("quit"));
        run->Finish();
    }
    const QByteArray prepared = ReadFile(handheld + inventoryFile);
    if (prepared.isEmpty()) {
        Fail(QStringLiteral("a whole Prepare wrote nothing"));
    }
    const QByteArray scans = ItemsFileBytes(W.AllScans);
    // The scan count a window must show when it has read the whole Items.dat.
    const int distinct = Scans;

    for (const QString& phase :
         {QStringLiteral("prepare"), QStringLiteral("read"), QStringLiteral("clear")}) {
        for (int trial = 1; trial <= C.Trials; ++trial) {
            QFile::remove(quit);
            QString fault;
            // The fraction places a write or read fault part way through the file.
            const double fraction = C.Uniform(0, 1);
            if (phase == QLatin1String("prepare")) {
                W.MakeHandheld(handheld, false, {});
                // Prepare writes Inventory.new and renames it: pulled before the file is made,
                // part way through its bytes, or just before the rename.
                const int moment = int(C.Random() % 10);
                fault = moment == 0   ? QStringLiteral("create:Inventory.new:0")
                        : moment <= 2 ? QStringLiteral("move:Inventory.dat:0")
                                      : QStringLiteral("write:Inventory.new:%1").arg(fraction);
            } else if (phase == QLatin1String("read")) {
                W.MakeHandheld(handheld, true, W.AllScans);
                fault = QStringLiteral("read:Items.dat:%1").arg(fraction);
            } else {
                W.MakeHandheld(handheld, true, W.AllScans);
                fault = C.Random() % 2 == 0 ? QStringLiteral("delete:Inventory.dat:0")
                                            : QStringLiteral("delete:Items.dat:0");
            }
            // The read phase starts with the command "none", so the window only reads the device
            // without running a command.
            auto run = W.Start(session, handheld,
                               phase == QLatin1String("read") ? QStringLiteral("none") : phase,
                               {{QStringLiteral("VARROWBY_RAPI_LIBRARY"), AFaultProvider},
                                {QStringLiteral("VARROWBY_FAULT_UNDOCK"), fault},
                                {QStringLiteral("VARROWBY_FAULT_QUIT"), quit}});
            QStringList problems;
            // The undock must show both as a "state nodevice" line and as the handheld folder
            // moved to its ".away" name.
            if (run->WaitFor(QStringLiteral("state nodevice"), 30000) < 0 ||
                !QFileInfo::exists(handheld + QStringLiteral(".away"))) {
                problems.append(QStringLiteral("the window did not see the undock"));
            }
            // What the pulled handheld holds now.
            const QString away = handheld + QStringLiteral(".away");
            const bool hasInventory = QFile::exists(away + inventoryFile);
            const QByteArray inventory = ReadFile(away + inventoryFile);
            const bool hasItems = QFile::exists(away + itemsFile);
            // "as it was" applies only outside Prepare, because in that phase the handheld starts
            // with no Inventory.dat.
            QString device = QStringLiteral("%1, %2").arg(
                !hasInventory           ? QStringLiteral("no Inventory.dat")
                : inventory == prepared ? QStringLiteral("whole Inventory.dat")
                : inventory.startsWith(
                      QByteArray(InventoryKey.toLatin1() + "\r\nFault campaigns\r\n")) &&
                        phase != QLatin1String("prepare")
                    ? QStringLiteral("Inventory.dat as it was")
                    : QStringLiteral("HALF-WRITTEN Inventory.dat (%1 of %2 bytes)")
                          .arg(inventory.size())
                          .arg(prepared.size()),
                hasItems
                    ? (ReadFile(away + itemsFile) == scans ? QStringLiteral("Items.dat whole")
                                                           : QStringLiteral("Items.dat CHANGED"))
                    : QStringLiteral("no Items.dat"));
            if (device.contains(QLatin1String("HALF")) ||
                device.contains(QLatin1String("CHANGED"))) {
                problems.append(QStringLiteral("the device holds a damaged file"));
            }
            // Items.dat left without Inventory.dat is reported as a problem.
            if (phase == QLatin1String("clear") && hasItems && !hasInventory) {
                problems.append(QStringLiteral("scans left that no command can clear"));
            }
            // Docked again: the window reads what is there and offers what fits it.
            QFile::rename(away, handheld);
            const int back = run->WaitFor(QStringLiteral("state ready"), 30000);
            QThread::msleep(100); // an idle moment brings the commands up to date
            QString shown;
            if (back < 0) {
                problems.append(QStringLiteral("the window did not come back to ready"));
            } else {
                // A short wait collects any later state lines, so the last state line is the one
                // judged.
                run->WaitFor(QStringLiteral("state nodevice"), 200); // pick up later state lines
                shown = run->LinesStarting(QStringLiteral("state ")).last();
                // The first four characters after "commands=" are taken, and the third of them is
                // Clear's flag.
                const QString commands = shown.section(QStringLiteral("commands="), 1).left(4);
                const int count = shown.section(QStringLiteral("scans="), 1).toInt();
                // A key is expected only when an Inventory.dat with content is on the device.
                const bool expectKey = hasInventory && !inventory.isEmpty();
                if (shown.contains(QStringLiteral("key=") + InventoryKey) != expectKey) {
                    problems.append(QStringLiteral("the key shown does not match the device"));
                }
                if (count != (hasItems ? distinct : 0)) {
                    problems.append(QStringLiteral("%1 scans shown").arg(count));
                }
                if ((commands[2] == QLatin1Char('1')) != hasInventory) {
                    problems.append(QStringLiteral("Clear offered wrongly"));
                }
            }
            // Every "ready" before the undock showed the whole scans or none.
            for (const QString& line : run->LinesStarting(QStringLiteral("state ready"))) {
                const int count = line.section(QStringLiteral("scans="), 1).toInt();
                if (count != 0 && count != distinct) {
                    problems.append(QStringLiteral("part of the scans shown as ready"));
                    break;
                }
            }
            // Writing the quit file asks the program to end by itself.
            WriteFile(quit, "quit");
            if (!run->Finish(30000) || !run->EndedNormally()) {
                problems.append(QStringLiteral("the program did not end normally"));
            }
            const QStringList errors = run->Errors();
            if (qEnvironmentVariableIsSet("VARROWBY_FAULT_VERBOSE")) {
                Print(run->Lines().join(QLatin1Char('\n')) + QLatin1Char('\n') +
                      run->ErrorOutput());
            }
            const bool ok = problems.isEmpty();
            Print(QStringLiteral("%1 trial %2 (%3): device %4; shown %5%6%7")
                      .arg(phase)
                      .arg(trial, 3)
                      .arg(fault, device,
                           shown.isEmpty() ? QStringLiteral("nothing") : shown.mid(6),
                           errors.isEmpty()
                               ? QString()
                               : QStringLiteral("; ") + errors.join(QLatin1String(" / ")),
                           ok ? QString()
                              : QStringLiteral("  FAULT: ") + problems.join(QLatin1String(", "))));
            // The byte counts are dropped so half-written outcomes fall under one tally key.
            QString key = device;
            key.replace(QRegularExpression(QStringLiteral(" \\(\\d+ of \\d+ bytes\\)")), QString());
            C.Count(QStringLiteral("%1: %2%3")
                        .arg(phase, key, ok ? QString() : QStringLiteral(" FAULT")),
                    !ok);
        }
    }
    return 0;
}

// Runs an import on a tmpfs with too little room, then checks the database where it failed and
// again after copying it to a folder with room to spare.
int RunFull(TCampaign& C) {
    TWorld& W = C.World;
    qint64 duration = 0;
    // The reference state after one whole import.
    const QStringList after = CalibrateImports(W, 1, &duration).first();
    W.Restore();
    const qint64 size = TreeSize(W.Pristine);
    // How far the folder grows during a whole import: the journal and the new pages.
    qint64 peak = 0;
    {
        const QString handheld = W.Root() + QStringLiteral("/handheld");
        W.MakeHandheld(handheld, true, W.AllScans);
        auto run =
            W.Start(W.Root() + QStringLiteral("/session"), handheld, QStringLiteral("import"),
                    {{QStringLiteral("VARROWBY_FAULT_ACCEPT"), QString::number(Accepted)}});
        // The 5 ms timeout makes the loop sample the folder size about every 5 ms while the import
        // runs, for at most two minutes.
        while (run->WaitFor(QStringLiteral("quit"), 5) < 0 && run->Elapsed() < 120000) {
            peak = std::max(peak, TreeSize(W.Server));
        }
        run->Finish();
    }
    // The growth is at least 1 MiB, so the room drawn per trial is never vanishingly small.
    const qint64 growth = std::max<qint64>(peak - size, 1 << 20);
    Print(QStringLiteral("the server's files: %1 KiB; an import grows them by up to %2 KiB")
              .arg(size / 1024)
              .arg(growth / 1024));
    const QString handheld = W.Root() + QStringLiteral("/handheld");
    const QString session = W.Root() + QStringLiteral("/session");
    const QMap<QString, QString> accept = {
        {QStringLiteral("VARROWBY_FAULT_ACCEPT"), QString::number(Accepted)}};
    for (int trial = 1; trial <= C.Trials; ++trial) {
        EmptyFolder(W.Server);
        // Room for the files and a random part of what the import needs (now and then all of
        // it); tmpfs counts in pages.
        const qint64 room = qint64(C.Uniform(0, 1.2) * double(growth));
        // Rounded down to whole 4096-byte pages plus 8 pages: a size of 10,000,000 with no room
        // gives (2441 + 8) × 4096 = 10,031,104 bytes.
        const qint64 bytes = ((size + room) / 4096 + 8) * 4096;
        const QByteArray mount = QStringLiteral("mount -t tmpfs -o size=%1 fault-full %2")
                                     .arg(bytes)
                                     .arg(W.Server)
                                     .toLocal8Bit();
        // Mounting needs root or a place where mounting is allowed; without it the campaign stops.
        if (std::system(mount.constData()) != 0) {
            Fail(
                QStringLiteral("cannot mount a tmpfs (run as root, or where mounting is allowed)"));
        }
        CopyTree(W.Pristine, W.Server);
        W.MakeHandheld(handheld, true, W.AllScans);
        QString result;
        bool normal = false;
        QString said;
        {
            auto run = W.Start(session, handheld, QStringLiteral("import"), accept);
            run->WaitFor(QStringLiteral("quit"), 120000);
            run->Finish(120000);
            result = ImportResult(*run);
            normal = run->EndedWithoutCrash();
            said = run->Lines().join(QLatin1String(" / ")) + run->ErrorOutput();
        }
        // Looked at where it failed, then again with room to spare: nothing half-stored either way.
        const QString integrity = W.Integrity();
        QStringList state;
        QString stateError;
        try {
            state = W.State();
        } catch (const Exception& e) {
            stateError = e.Message();
        }
        // The files are copied out, the tmpfs is unmounted, and they are copied back into the
        // plain folder, so the second look has room.
        const QString tempCopy = W.Root() + QStringLiteral("/full-copy");
        QDir(tempCopy).removeRecursively();
        CopyTree(W.Server, tempCopy);
        std::system(QStringLiteral("umount %1").arg(W.Server).toLocal8Bit().constData());
        EmptyFolder(W.Server);
        CopyTree(tempCopy, W.Server);
        const QStringList roomy = W.State();
        const QString outcome = stateError.isEmpty() ? Outcome(state, W.Before(), after)
                                                     : QStringLiteral("unreadable: ") + stateError;
        const QString roomyOutcome = Outcome(roomy, W.Before(), after);
        // The trial passes when the program did not crash, the files are intact, the roomy state
        // is not torn and agrees with the full-disk view (unless that view was unreadable), and
        // "imported" was reported exactly when the roomy state is "after".
        const bool ok =
            normal && integrity.isEmpty() && roomyOutcome != QLatin1String("TORN") &&
            (outcome == roomyOutcome || !stateError.isEmpty()) &&
            (result == QLatin1String("imported")) == (roomyOutcome == QLatin1String("after"));
        // The free space printed is the tmpfs size minus the server files.
        Print(QStringLiteral("trial %1: %2 KiB free; %3; database %4%5%6")
                  .arg(trial, 3)
                  .arg((bytes - size) / 1024)
                  .arg(result, roomyOutcome,
                       integrity.isEmpty() ? QString() : QStringLiteral(", damaged: ") + integrity,
                       ok ? QString() : QStringLiteral("  FAULT")));
        if (!ok) {
            Print(QStringLiteral("    the program said: ") + said);
        }
        C.Count(QStringLiteral("%1, database %2").arg(result, roomyOutcome), !ok);
    }
    return 0;
}

} // namespace

// Builds the world once and runs the chosen campaign with TRIALS (default 100). The trial seed is
// random unless given and is printed so a run can be repeated, while the world's own seed is fixed
// so the server is the same every time.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: fault_campaigns kill|race|undock|full [TRIALS] [SEED]\n");
        return 2;
    }
    const QString campaign = args[0];
    const int trials = args.size() > 1 ? args[1].toInt() : 100;
    const quint32 seed = args.size() > 2 ? args[2].toUInt() : std::random_device()();
    std::mt19937 random(seed);
    TWorld world(QStringLiteral(FAULT_WINDOW), QStringLiteral(FAULT_PROVIDER), 20261213);
    Print(QStringLiteral("%1: %2 trials, seed %3; building the agency server...")
              .arg(campaign)
              .arg(trials)
              .arg(seed));
    world.Build();
    TCampaign c{world, random, trials, {}, 0};
    QElapsedTimer clock;
    clock.start();
    if (campaign == QLatin1String("kill")) {
        RunKill(c);
    } else if (campaign == QLatin1String("race")) {
        RunRace(c);
    } else if (campaign == QLatin1String("undock")) {
        RunUndock(c, QStringLiteral(FAULT_UNDOCK_PROVIDER));
    } else if (campaign == QLatin1String("full")) {
        RunFull(c);
    } else {
        std::fprintf(stderr, "unknown campaign %s\n", qPrintable(campaign));
        return 2;
    }
    // The undock campaign runs every phase TRIALS times, so its count is three times TRIALS.
    Print(QStringLiteral("tally of %1 %2 trials (seed %3, %4 s): %5; faults %6")
              .arg(campaign == QLatin1String("undock") ? 3 * trials : trials)
              .arg(campaign)
              .arg(seed)
              .arg(clock.elapsed() / 1000)
              .arg(Tally(c.Counts))
              .arg(c.Faults));
    // Any faulty trial gives 1; a stopped campaign has already exited with 2 through Fail.
    return c.Faults == 0 ? 0 : 1;
}
