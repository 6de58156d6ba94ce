// The connection library on the embedded server: lookups by program, UseInitial, overlays and
// the errors that reach the caller.
#include "dbframework/QvConfigInfo.h"

#include "EmbeddedFixture.h"
#include "dbframework/QvSQLDatabase.h"
#include "platform/runtime/Exception.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace {

class ConnectionLibrary : public EmbeddedFixture {
protected:
    void SetUp() override {
        EmbeddedFixture::SetUp();
        // The configuration file points at the Agency database, whose ConnectLib table then gets
        // four program rows.
        WriteConfig(Connection(QStringLiteral("Agency")));
        // Each row's help file is the program name plus .chm, and its log file is null.
        const auto row = [&](const char* AKey, const QString& AProgram, const QVariant& AConn,
                             bool AInitial) {
            Exec(QStringLiteral("Agency"),
                 QStringLiteral(
                     "INSERT INTO ConnectLib (UniqueKey, ProgramID, ConnString, HelpFile, "
                     "LogFile, UseInitial) VALUES (:K, :P, :C, :H, :L, :U)"),
                 QVariantList{QString::fromLatin1(AKey), AProgram, AConn,
                              QString(AProgram + QStringLiteral(".chm")), QVariant(), AInitial});
        };
        row("c1", QStringLiteral("EVIDENCE"), Connection(QStringLiteral("EVIDENCE")), false);
        // UseInitial is set, so this row's own string, "ignored", must never be returned.
        row("c2", QStringLiteral("Cfg"), QStringLiteral("ignored"), true);
        // The quotes in this name check that program names reach the server as data.
        row("c3", QStringLiteral("O'Neil's"), QStringLiteral("Provider=Quoted"), false);
        // A null ConnString, which a lookup returns as an empty string.
        row("c4", QStringLiteral("EmptyConn"), QVariant(), false);
    }

    // Rewrites the file on each call. HelpPath and LogPath are what a UseInitial program gets.
    void WriteConfig(const QString& AConnStr) {
        WriteTestFile(FDir.filePath(QStringLiteral("Wrenfold.ini")),
                      QStringLiteral("[DataProvider]\nConnStr=%1\n[Paths]\nHelpPath=site.chm\n"
                                     "LogPath=site.log\n")
                          .arg(AConnStr)
                          .toUtf8());
    }

    // A configuration-info component reading the test's configuration file.
    std::unique_ptr<TQvConfigInfo> Info() {
        // The setters run between BeginLoading and EndLoading, so the file name is in place when
        // loading ends.
        FOwner = std::make_unique<TComponent>();
        FOwner->BeginLoading();
        auto* info = new TQvConfigInfo(FOwner.get());
        info->SetOverrideIniFileName(true);
        info->SetWrenfoldIni(FDir.filePath(QStringLiteral("Wrenfold.ini")));
        FOwner->EndLoading();
        return std::unique_ptr<TQvConfigInfo>(info);
    }

    // How many descriptors of this process are open on the base database's file.
    int OpenBaseFiles() const {
        // Made canonical so that it can equal the link targets, which are absolute, resolved
        // paths.
        const QString file = QFileInfo(Folder() + QStringLiteral("/Agency.db")).canonicalFilePath();
        int open = 0;
        // On Linux, each entry of /proc/self/fd is a link to the file that descriptor has open.
        for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files)) {
            open += QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + fd) == file;
        }
        return open;
    }

    std::unique_ptr<TComponent> FOwner;
};

} // namespace

TEST_F(ConnectionLibrary, LooksProgramsUp) {
    auto info = Info();
    EXPECT_EQ(info->QvVersion(), QStringLiteral("2.1"));
    EXPECT_EQ(info->GetConnectString(QStringLiteral("EVIDENCE")),
              Connection(QStringLiteral("EVIDENCE")));
    EXPECT_EQ(info->GetConnectString(QStringLiteral("evidence")),
              Connection(QStringLiteral("EVIDENCE"))); // the server compares without case
    EXPECT_EQ(info->GetHelpPath(QStringLiteral("EVIDENCE")), QStringLiteral("EVIDENCE.chm"));
    // The row's log file is null, and a null gives an empty string, not the configuration file's
    // log path.
    EXPECT_EQ(info->GetLogPath(QStringLiteral("EVIDENCE")), QString());
    EXPECT_EQ(info->GetConnectString(QStringLiteral("O'Neil's")),
              QStringLiteral("Provider=Quoted"));
    // An unknown program gives an empty string, not an error.
    EXPECT_EQ(info->GetConnectString(QStringLiteral("Nobody")), QString());
    EXPECT_EQ(info->GetConnectString(QStringLiteral("EmptyConn")), QString());
    // A program that uses the initial settings gets the configuration file's own.
    EXPECT_EQ(info->GetConnectString(QStringLiteral("Cfg")), Connection(QStringLiteral("Agency")));
    EXPECT_EQ(info->GetHelpPath(QStringLiteral("Cfg")), QStringLiteral("site.chm"));
    EXPECT_EQ(info->GetLogPath(QStringLiteral("Cfg")), QStringLiteral("site.log"));
    // Quotes, comment markers and brackets in a program name are data.
    EXPECT_EQ(info->GetConnectString(QStringLiteral("x' OR '1'='1")), QString());
    EXPECT_EQ(info->GetConnectString(QStringLiteral("];--")), QString());

    // Starts with an entry so the check shows that the list is replaced, not appended to.
    QStringList programs = {QStringLiteral("stale")};
    info->GetProgramList(programs);
    // Sorted without regard to case: EmptyConn comes before EVIDENCE because m precedes v, while a
    // case-sensitive order would put EVIDENCE first.
    EXPECT_EQ(programs, QStringList({"Cfg", "EmptyConn", "EVIDENCE", "O'Neil's"}));
}

TEST_F(ConnectionLibrary, OverlayReachesTheLookupAndItsAnswer) {
    auto info = Info();
    // The lookup itself runs over the overlaid base string, and its answer is overlaid again.
    info->SetConnectionStringOverlay(
        QStringLiteral("Initial Catalog=Agency;Application Name=Varrowby"));
    // The overlay's Initial Catalog replaces the base's, here with the same Agency, so the lookup
    // still finds the EVIDENCE row. The answer is then overlaid too: its catalog becomes Agency
    // and the application name is added.
    EXPECT_EQ(info->GetConnectString(QStringLiteral("EVIDENCE")),
              Connection(QStringLiteral("Agency")) + QStringLiteral(";Application Name=Varrowby"));
    // An overlay that breaks the base string breaks the lookup.
    info->SetConnectionStringOverlay(QStringLiteral("Data Source=") + FDir.filePath("nowhere"));
    // Data Source now names a folder with no server, so opening the library throws rather than
    // returning an empty string.
    EXPECT_THROW(info->GetConnectString(QStringLiteral("EVIDENCE")), EDatabaseError);
}

TEST_F(ConnectionLibrary, InvalidValueNamesAreRefused) {
    auto info = Info();
    // A value name that is not a plain column name throws, whether it carries extra SQL or names a
    // column that does not exist.
    EXPECT_THROW(info->GetProgramValue(QStringLiteral("EVIDENCE"),
                                       QStringLiteral("ConnString FROM ConnectLib --"), QString()),
                 EDatabaseError);
    EXPECT_THROW(
        info->GetProgramValue(QStringLiteral("EVIDENCE"), QStringLiteral("NoColumn"), QString()),
        EDatabaseError);
}

TEST_F(ConnectionLibrary, BrokenBaseOrLibraryReachesTheCaller) {
    struct TCase {
        const char* What;
        QString ConnStr;
    };
    const TCase cases[] = {
        {"unknown provider", QStringLiteral("Provider=Nope.1;Data Source=x")},
        {"missing server", QStringLiteral("Provider=Varrowby.Embedded;Data Source=") +
                               FDir.filePath("missing") +
                               QStringLiteral(";Initial Catalog=Agency")},
        {"no library table", Connection(QStringLiteral("EVIDENCE"))},
    };
    // Each case rewrites the file and makes a fresh component, so nothing from the previous case
    // is reused. In the third case, the EVIDENCE database has no ConnectLib table.
    for (const TCase& c : cases) {
        WriteConfig(c.ConnStr);
        auto info = Info();
        EXPECT_THROW(info->GetConnectString(QStringLiteral("EVIDENCE")), EDatabaseError) << c.What;
        QStringList list;
        EXPECT_THROW(info->GetProgramList(list), EDatabaseError) << c.What;
        // The database component passes the error to whoever connects.
        TQvSQLDatabase db;
        db.SetQvConfigInfo(info.get());
        // Setting the program name already looks the string up, so it throws as well.
        EXPECT_THROW(db.SetProgramName(QStringLiteral("EVIDENCE")), EDatabaseError) << c.What;
        EXPECT_THROW(db.Connect(), EDatabaseError) << c.What;
        EXPECT_FALSE(db.Connected());
        // Detached before this iteration's component is destroyed.
        db.SetQvConfigInfo(nullptr);
    }
}

TEST_F(ConnectionLibrary, ServerGoingAwayBetweenConnects) {
    auto info = Info();
    TQvSQLDatabase db;
    db.SetQvConfigInfo(info.get());
    db.SetProgramName(QStringLiteral("EVIDENCE"));
    db.Connect();
    EXPECT_EQ(db.Database(), QStringLiteral("EVIDENCE"));
    db.Disconnect();
    // Moving the folder takes the server away. The next connect looks the string up again and must
    // fail.
    ASSERT_TRUE(QDir(Folder()).rename(Folder(), Folder() + QStringLiteral(".moved")));
    EXPECT_THROW(db.Connect(), EDatabaseError);
    EXPECT_FALSE(db.Connected());
    // Once the folder is moved back, the same component connects again: the failure left nothing
    // stuck.
    ASSERT_TRUE(QDir(Folder()).rename(Folder() + QStringLiteral(".moved"), Folder()));
    db.Connect();
    EXPECT_TRUE(db.Connected());
}

// The lookups of a burst share one connection, which is closed when they pause or when the
// last connection library goes; a changed row still counts at the very next lookup.
TEST_F(ConnectionLibrary, LookupsOfABurstShareOneConnectionAndSeeChangedRows) {
    // Counted first, so that descriptors already open before the component exists are left out of
    // the comparison.
    const int before = OpenBaseFiles();
    auto info = Info();
    EXPECT_EQ(info->GetConnectString(QStringLiteral("EVIDENCE")),
              Connection(QStringLiteral("EVIDENCE")));
    const int kept = OpenBaseFiles();
    EXPECT_GT(kept, before);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(info->GetHelpPath(QStringLiteral("EVIDENCE")), QStringLiteral("EVIDENCE.chm"));
        // Later lookups reuse the open connection and add no descriptor.
        EXPECT_EQ(OpenBaseFiles(), kept);
    }
    Exec(QStringLiteral("Agency"),
         QStringLiteral("UPDATE ConnectLib SET ConnString = 'Provider=Changed' "
                        "WHERE ProgramID = 'EVIDENCE'"));
    // A row changed over another connection is seen at the very next lookup, so answers are not
    // cached between lookups.
    EXPECT_EQ(info->GetConnectString(QStringLiteral("EVIDENCE")),
              QStringLiteral("Provider=Changed"));

    // A pause closes it.
    const QDeadlineTimer pause(5000);
    // Waits at most five seconds and processes events meanwhile, since the close may be driven by
    // a timer.
    while (OpenBaseFiles() != before && !pause.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(50);
    }
    EXPECT_EQ(OpenBaseFiles(), before);

    // So does the last library going.
    EXPECT_EQ(info->GetConnectString(QStringLiteral("Cfg")), Connection(QStringLiteral("Agency")));
    // A lookup after the pause opens the connection again.
    EXPECT_EQ(OpenBaseFiles(), kept);
    info.reset();
    // Destroying the only component closes the connection at once, without waiting for a pause.
    EXPECT_EQ(OpenBaseFiles(), before);
}
