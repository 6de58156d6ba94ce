// The server folder, its connections and bad input: clear errors, no crash, no change.

#include "TestServer.h"
#include "agencydb/AgencyServer.h"
#include "platform/data/DbDriver.h"
#include "platform/runtime/Exception.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens a new TEmbeddedDriver and returns the EDatabaseError message, or an empty string if the
// open succeeds. On failure it also checks the driver was left closed, so a failed Open leaves no
// half-open connection.
QString OpenError(const QString& AConnectionString) {
    TEmbeddedDriver driver;
    try {
        driver.Open(TConnectionParams::Parse(AConnectionString));
    } catch (const EDatabaseError& e) {
        EXPECT_FALSE(driver.IsOpen());
        return e.Message();
    }
    return QString();
}

// Returns the error message from one Exec, or an empty string if the statement ran; exceptions
// other than EDatabaseError escape and fail the test.
QString ExecError(TDbDriver& ADriver, const QString& ASql, const QVariantList& AValues = {}) {
    try {
        Exec(ADriver, ASql, AValues);
    } catch (const EDatabaseError& e) {
        return e.Message();
    }
    return QString();
}

// Hashes the bytes of each database file in DatabaseNames order, so equal results before and after
// a call mean no file changed. A file that cannot be opened adds nothing, so a missing file hashes
// like an empty one.
QByteArray Fingerprint(const QString& AFolder) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& name : TEmbeddedServer::DatabaseNames()) {
        QFile file(TEmbeddedServer::DatabaseFile(AFolder, name));
        if (file.open(QIODevice::ReadOnly)) {
            hash.addData(file.readAll());
        }
    }
    return hash.result();
}

// The catalog is given in lowercase and reported as EVIDENCE, so it is matched without regard to
// case. Other databases are reached through three-part names or db..table. With no Initial Catalog
// the connection opens Agency.
TEST(ServerTest, ConnectionStringsOpenTheNamedDatabaseWithTheOthersAttached) {
    TTestServer server;
    RegisterAgencyServer();
    std::unique_ptr<TDbDriver> driver =
        TProviderRegistry::CreateDriver(QStringLiteral("varrowby.embedded"));
    driver->Open(
        TConnectionParams::Parse(QStringLiteral("Provider=Varrowby.Embedded;Data Source=%1;"
                                                "Initial Catalog=evidence")
                                     .arg(server.Folder())));
    EXPECT_EQ(driver->DatabaseName(), QStringLiteral("EVIDENCE"));
    EXPECT_EQ(Rows(Exec(*driver, QStringLiteral("SELECT COUNT(*) FROM EmpMast.dbo.Users"))),
              QStringList{"3"});
    EXPECT_EQ(Rows(Exec(*driver, QStringLiteral("SELECT COUNT(*) FROM [Agency]..[ConnectLib]"))),
              QStringList{"3"});
    // Unqualified names are the connection's own database, as on SQL Server.
    EXPECT_TRUE(ExecError(*driver, QStringLiteral("SELECT * FROM Users"))
                    .startsWith(QStringLiteral("Invalid object name 'Users'.")));
    auto base = std::make_unique<TEmbeddedDriver>();
    base->Open(TConnectionParams::Parse(
        QStringLiteral("Provider=Varrowby.Embedded;Data Source=%1").arg(server.Folder())));
    EXPECT_EQ(base->DatabaseName(), QStringLiteral("Agency"));
}

// Each case names one way the Data Source or Initial Catalog can be wrong and expects the exact
// message. Afterwards the Cfg file is removed and opening EVIDENCE must still fail, naming the
// missing Cfg file, because every other database is attached on open.
TEST(ServerTest, OpeningAFolderThatIsNoServerSaysWhatIsWrong) {
    TTestServer server(false);
    QTemporaryDir empty;
    const QString e = QStringLiteral("Provider=Varrowby.Embedded;Data Source=");
    struct TCase {
        QString ConnectionString;
        QString Message;
    };
    const QList<TCase> cases = {
        {e + empty.path() + QStringLiteral("/missing"),
         QStringLiteral("The embedded server folder does not exist: ") + empty.path() +
             QStringLiteral("/missing")},
        {e + empty.path(),
         empty.path() + QStringLiteral(" is not an embedded server: Agency.db is missing")},
        {e + server.Folder() + QStringLiteral("/Agency.db"),
         QStringLiteral("The embedded server's Data Source is not a folder: ") + server.Folder() +
             QStringLiteral("/Agency.db")},
        {e + server.Folder() + QStringLiteral(";Initial Catalog=Payroll"),
         QStringLiteral("Cannot open database \"Payroll\": the embedded server has the databases "
                        "Agency, Cfg, EmpMast, EVIDENCE, UserAccess")},
        {QStringLiteral("Provider=Varrowby.Embedded"),
         QStringLiteral(
             "The connection string names no Data Source (the embedded server's folder)")},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(OpenError(c.ConnectionString), c.Message);
    }
    ASSERT_TRUE(
        QFile::remove(TEmbeddedServer::DatabaseFile(server.Folder(), QStringLiteral("Cfg"))));
    EXPECT_EQ(OpenError(server.ConnectionString(QStringLiteral("EVIDENCE"))),
              QStringLiteral("The embedded server's database file is missing: ") +
                  TEmbeddedServer::DatabaseFile(server.Folder(), QStringLiteral("Cfg")));
}

// Overwrites the first 100 bytes of UserAccess and then opens EVIDENCE. The open must fail, naming
// that file as damaged. The fingerprint taken just before must match the one after, so the failed
// open wrote nothing to any database file.
TEST(ServerTest, ADamagedFileIsReportedAndNothingIsChanged) {
    TTestServer server;
    const QString file =
        TEmbeddedServer::DatabaseFile(server.Folder(), QStringLiteral("UserAccess"));
    QFile damaged(file);
    ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
    damaged.write(QByteArray(100, 'x')); // over the header
    damaged.close();
    const QByteArray before = Fingerprint(server.Folder());
    const QString message = OpenError(server.ConnectionString(QStringLiteral("EVIDENCE")));
    EXPECT_TRUE(message.startsWith(QStringLiteral("The database file ") + file +
                                   QStringLiteral(" is damaged or is not a database")))
        << message.toStdString();
    EXPECT_EQ(Fingerprint(server.Folder()), before);
}

// A file that cannot be opened for another reason (here its write-ahead log cannot be made, as
// on a full disk) is not called damaged: the user would look for the wrong cause.
TEST(ServerTest, AFileThatCannotBeOpenedIsNotCalledDamaged) {
    TTestServer server;
    const QString file = TEmbeddedServer::DatabaseFile(server.Folder(), QStringLiteral("Cfg"));
    // SQLite names a database's write-ahead log with the -wal suffix, so a folder by that name
    // keeps the log from being made while the database itself stays intact.
    ASSERT_TRUE(QDir().mkdir(file + QStringLiteral("-wal")));
    const QString message = OpenError(server.ConnectionString(QStringLiteral("EVIDENCE")));
    EXPECT_TRUE(message.startsWith(QStringLiteral("The database file ") + file +
                                   QStringLiteral(" cannot be opened: ")))
        << message.toStdString();
}

// The superuser's writes ignore permission bits, so the check is skipped when running as root. The
// folder is left readable and searchable by its owner only. Because the check is an EXPECT and not
// an ASSERT, the last line always runs and gives the owner write access back.
TEST(ServerTest, AReadOnlyServerFolderIsRefusedClearly) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "the superuser writes into read-only folders";
    }
    TTestServer server(false);
    QFile::setPermissions(server.Folder(), QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_EQ(OpenError(server.ConnectionString(QStringLiteral("EVIDENCE"))),
              QStringLiteral("The embedded server folder is not writable: ") + server.Folder());
    QFile::setPermissions(server.Folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Each bad statement must fail with a message that starts with the expected text and contains
// "\r\nStatement: " followed by the statement with its whitespace simplified. The EVP_PRP snapshot
// must be unchanged afterwards. The two-statement case shows a batch runs as a unit, and the last
// shows + between a varchar and an int converting the text to int, which 'Handgun' cannot.
TEST(ServerTest, BadStatementsFailClearlyAndChangeNothing) {
    TTestServer server;
    auto ev = server.Connect(QStringLiteral("EVIDENCE"));
    const QString snapshot = QStringLiteral("SELECT EVPNO, LOCNO, DESCRIPT FROM EVP_PRP");
    const QStringList before = Rows(Exec(*ev, snapshot));
    struct TCase {
        QString Sql;
        QVariantList Values;
        QString Message;
    };
    const QList<TCase> cases = {
        {QStringLiteral("update EVP_PRP set LOCNO = ? where EVPNO = ?"),
         {1001},
         QStringLiteral("The statement takes 2 parameter value(s) but 1 were given")},
        {QStringLiteral("SELECT * FROM Nope"), {}, QStringLiteral("Invalid object name 'Nope'.")},
        {QStringLiteral("SELECT Nope FROM EVP_PRP"),
         {},
         QStringLiteral("Invalid column name 'Nope'.")},
        {QStringLiteral("SELECT p.Nope FROM EVP_PRP p"),
         {},
         QStringLiteral("The multi-part identifier \"p.Nope\" could not be bound.")},
        {QStringLiteral("UPDATE EVP_PRP SET LOCNO = 1 WHERE"),
         {},
         QStringLiteral("incomplete input")},
        // The second statement fails, so the first is undone.
        {QStringLiteral("UPDATE EVP_PRP SET LOCNO = 1 DELETE FROM Nope"),
         {},
         QStringLiteral("Invalid object name 'Nope'.")},
        {QStringLiteral("UPDATE EVP_PRP SET DESCRIPT = DESCRIPT + 1"),
         {},
         QStringLiteral("Conversion failed when converting the varchar value 'Handgun' to data "
                        "type int.")},
    };
    for (const TCase& c : cases) {
        const QString message = ExecError(*ev, c.Sql, c.Values);
        EXPECT_TRUE(message.startsWith(c.Message)) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("\r\nStatement: ") + c.Sql.simplified()))
            << message.toStdString();
        EXPECT_EQ(Rows(Exec(*ev, snapshot)), before) << c.Sql.toStdString();
    }
    // Values with quotes, brackets and comment markers stay values.
    const QString hostile = QStringLiteral("x'; DROP TABLE EVP_PRP; --]/*");
    // The value is bound as a parameter, so its quote, semicolon, bracket and comment markers are
    // stored as typed and EVP_PRP is still there to read it back.
    Exec(*ev, QStringLiteral("UPDATE EVP_PRP SET DESCRIPT = ? WHERE EVPNO = ?"),
         {hostile, QStringLiteral("19-000001")});
    EXPECT_EQ(Rows(Exec(*ev, QStringLiteral("SELECT DESCRIPT FROM EVP_PRP WHERE EVPNO = ?"),
                        {QStringLiteral("19-000001")})),
              QStringList{hostile});
}

// Within a transaction a connection may read any attached database but write only one. Writing Cfg
// after EVIDENCE fails, and after the rollback Cfg still holds its two descriptions. An EmpMast
// transaction cannot write EVIDENCE. An EVIDENCE transaction that has already written cannot run a
// procedure in EmpMast, and its rollback restores the one EvidenceInvItems row that was deleted.
TEST(ServerTest, ATransactionWritesOneDatabaseOnly) {
    TTestServer server;
    auto ev = server.Connect(QStringLiteral("EVIDENCE"));
    ev->StartTransaction();
    Exec(*ev, QStringLiteral("update EVP_PRP set LOCNO = ? where EVPNO = ?"),
         {QStringLiteral("1001"), QStringLiteral("19-000001")});
    // Reading the others is fine.
    Exec(*ev, QStringLiteral("SELECT * FROM Cfg..CfgPropertyType"));
    const QString message =
        ExecError(*ev, QStringLiteral("UPDATE Cfg..CfgPropertyType SET Description = 'x'"));
    EXPECT_TRUE(message.startsWith(QStringLiteral(
        "A transaction of the embedded server writes one database only: this one writes EVIDENCE "
        "and cannot also write Cfg.")))
        << message.toStdString();
    ev->Rollback();
    EXPECT_EQ(Rows(Exec(*ev, QStringLiteral("SELECT Description FROM Cfg..CfgPropertyType "
                                            "ORDER BY Description"))),
              (QStringList{"Firearm", "Jewelry"}));

    // A transaction begun on a connection writes that connection's database.
    auto emp = server.Connect(QStringLiteral("EmpMast"));
    emp->StartTransaction();
    EXPECT_THROW(Exec(*emp, QStringLiteral("DELETE FROM EVIDENCE.dbo.EvidenceInvItems")),
                 EDatabaseError);
    emp->Rollback();
    // The procedures keep to the rule too.
    ev->StartTransaction();
    Exec(*ev, QStringLiteral("DELETE FROM EvidenceInvItems"));
    // The procedure's return value comes first, followed by its session key as an input.
    QList<TProcParam> params = {
        TProcParam{QStringLiteral("RETURN_VALUE"), ftInteger, 0, ptResult, QVariant()},
        TProcParam{QStringLiteral("LoginSessionKey"), ftString, 22, ptInput, QStringLiteral("k")}};
    EXPECT_THROW(ev->ExecuteProcedure(QStringLiteral("EmpMast.dbo.qvsp_Logout"), params),
                 EDatabaseError);
    ev->Rollback();
    EXPECT_EQ(Rows(Exec(*ev, QStringLiteral("SELECT COUNT(*) FROM EvidenceInvItems"))),
              QStringList{"1"});
}

// A callback that throws must leave no target folder behind. Creating into a folder that already
// holds a file must fail and leave that folder holding only that file. Once the folder is empty,
// creation succeeds and fills it.
TEST(ServerTest, CreatingAServerLeavesNothingBehindWhenItFails) {
    QTemporaryDir dir;
    const QString target = QDir(dir.path()).filePath(QStringLiteral("server"));
    TServerOptions options;
    options.Settings = TServerSettings::MinimalHashCost();
    EXPECT_THROW(
        CreateEmbeddedServer(target, options,
                             [](const QString&) { throw ERangeError(QStringLiteral("no")); }),
        ERangeError);
    EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

    QDir().mkpath(target);
    QFile keep(QDir(target).filePath(QStringLiteral("keep.txt")));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    EXPECT_THROW(CreateEmbeddedServer(target, options), EDatabaseError);
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"keep.txt"});
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"server"});

    // An empty folder is filled.
    QFile::remove(keep.fileName());
    CreateEmbeddedServer(target, options);
    EXPECT_TRUE(QFile::exists(TEmbeddedServer::DatabaseFile(target, QStringLiteral("EVIDENCE"))));
}

// The user database holds password hashes and personal numbers: a server's files are its
// owner's, or its owner's and one group's to read, never everyone's; tempdb made again later
// too.
TEST(ServerTest, AServersFilesAreReadOnlyByItsOwnerOrTheGroupASiteNames) {
    // Collects the folder's permission bits, then each file's bits with its group id, as octal
    // text. For example, a 0600 file gives st_mode & 0777 = 384, printed in base 8 with width 3 as
    // "600". removeDuplicates folds files with equal mode and group into one entry, so a two-entry
    // result means every file agrees.
    const auto modes = [](const QString& AFolder) {
        QStringList seen;
        struct stat st {};
        ::stat(QFile::encodeName(AFolder).constData(), &st);
        seen.append(QStringLiteral("folder %1").arg(st.st_mode & 0777, 3, 8));
        for (const QString& file : QDir(AFolder).entryList(QDir::Files)) {
            ::stat(QFile::encodeName(QDir(AFolder).filePath(file)).constData(), &st);
            seen.append(QStringLiteral("%1 %2").arg(st.st_mode & 0777, 3, 8).arg(st.st_gid));
        }
        seen.removeDuplicates();
        return seen;
    };
    QTemporaryDir dir;
    TServerOptions options;
    options.Settings = TServerSettings::MinimalHashCost();
    const QString own = QDir(dir.path()).filePath(QStringLiteral("own"));
    CreateEmbeddedServer(own, options);
    const QString gid = QString::number(::getegid());
    // With no group given, the folder is 700 and every file 600, in the test process's effective
    // group.
    EXPECT_EQ(modes(own), (QStringList{"folder 700", "600 " + gid}));

    // tempdb is made again by the first connection that needs it.
    ASSERT_TRUE(QFile::remove(TEmbeddedServer::DatabaseFile(own, TEmbeddedServer::TempDatabase)));
    {
        // tempdb was removed above, so creating a ## table here makes the connection build tempdb
        // again, and the new file must get the same 600 mode.
        RegisterAgencyServer();
        auto driver = TProviderRegistry::CreateDriver(QStringLiteral("Varrowby.Embedded"));
        driver->Open(TConnectionParams::Parse(
            TEmbeddedServer::ConnectionString(own, QStringLiteral("EVIDENCE"))));
        driver->Execute(QStringLiteral("CREATE TABLE [tempdb].[dbo].[##LOCK-X] (A INT)"), {});
        EXPECT_EQ(modes(own), (QStringList{"folder 700", "600 " + gid}));
    }

    // Naming the process's own effective group as the site group gives a 750 folder and 640 files
    // that the group can read.
    const struct group* mine = ::getgrgid(::getegid());
    ASSERT_NE(mine, nullptr);
    options.Group = QString::fromLocal8Bit(mine->gr_name);
    const QString shared = QDir(dir.path()).filePath(QStringLiteral("shared"));
    CreateEmbeddedServer(shared, options);
    EXPECT_EQ(modes(shared), (QStringList{"folder 750", "640 " + gid}));

    // A group name that resolves to nothing must make creation fail before the target folder
    // exists.
    options.Group = QStringLiteral("no-such-group-anywhere");
    const QString none = QDir(dir.path()).filePath(QStringLiteral("none"));
    EXPECT_THROW(CreateEmbeddedServer(none, options), EDatabaseError);
    EXPECT_FALSE(QFileInfo::exists(none));
}

} // namespace
