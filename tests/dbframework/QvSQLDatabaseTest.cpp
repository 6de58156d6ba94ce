// The database component: its connection string comes from the connection library at every
// connect.
#include "dbframework/QvSQLDatabase.h"

#include "dbframework/QvMSAccess.h"
#include "dbframework/WrenfoldCfg.h"
#include "platform/data/SqliteDatabase.h"
#include "platform/runtime/Exception.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Answers every program from a table of strings the test may change.
class TTableConfigInfo : public TQvCustomConfigInfo {
public:
    explicit TTableConfigInfo(TComponent* AOwner) : TQvCustomConfigInfo(AOwner) {}
    // Counts every call. Value names other than ConnString come back as program.value, so
    // EVIDENCE's HelpFile is EVIDENCE.HelpFile. ADefault is ignored, and an unknown program's
    // string is empty.
    QString GetProgramValue(const QString& AProgram, const QString& AValueName,
                            const QString& ADefault) override {
        ++Lookups;
        if (AValueName != QLatin1String("ConnString")) {
            return QStringLiteral("%1.%2").arg(AProgram, AValueName);
        }
        return Strings.value(AProgram);
    }
    // Replaces the list with the map's keys, in the map's sorted order.
    void GetProgramList(QStringList& AList) override { AList = Strings.keys(); }
    QMap<QString, QString> Strings;
    int Lookups = 0;
};

class DatabaseComponent : public ::testing::Test {
protected:
    void SetUp() override {
        // A minimal file for the component to read. Its string names none of the databases made
        // below.
        WriteTestFile(FDir.filePath("site.ini"), "[DataProvider]\nConnStr=Provider=x\n");
        FOwner.BeginLoading();
        FInfo = new TTableConfigInfo(&FOwner);
        FInfo->SetOverrideIniFileName(true);
        FInfo->SetWrenfoldIni(FDir.filePath("site.ini"));
        FOwner.EndLoading();
        // Two SQLite files, each with a table T whose single row holds the file's own name, so a
        // query shows which file a connection reached.
        for (const char* name : {"one", "two"}) {
            TSqliteDatabase db;
            db.Open(FDir.filePath(QStringLiteral("%1.db").arg(name)), true);
            db.Execute(
                QStringLiteral("CREATE TABLE T (Name VARCHAR(10)); INSERT INTO T VALUES ('%1')")
                    .arg(name));
        }
        FInfo->Strings[QStringLiteral("EVIDENCE")] = Sqlite("one");
    }

    QString Sqlite(const char* AName) const {
        return QStringLiteral("Provider=Varrowby.SQLite;Data Source=") +
               FDir.filePath(QStringLiteral("%1.db").arg(AName));
    }

    QTemporaryDir FDir;
    TComponent FOwner;
    TTableConfigInfo* FInfo = nullptr;
};

} // namespace

TEST_F(DatabaseComponent, ProgramNameAndConfigInfoFillTheConnectionString) {
    // The defaults are checked first: no login prompt, a lock timeout of -1 and no design-time
    // connection.
    TQvSQLDatabase db(&FOwner);
    EXPECT_EQ(db.QvVersion(), QStringLiteral("2.1"));
    EXPECT_FALSE(db.LoginPrompt());
    EXPECT_EQ(db.Options().DefaultLockTimeout, -1);
    EXPECT_FALSE(db.Options().KeepDesignConnected);
    db.SetProgramName(QStringLiteral("EVIDENCE"));
    EXPECT_EQ(db.ConnectString(), QString()); // no configuration component yet
    db.SetQvConfigInfo(FInfo);
    EXPECT_EQ(db.ConnectString(), Sqlite("one"));
    EXPECT_EQ(db.HelpFilePath(), QStringLiteral("EVIDENCE.HelpFile"));
    // Detaching the configuration component clears both the string and the help path.
    db.SetQvConfigInfo(nullptr);
    EXPECT_EQ(db.ConnectString(), QString());
    EXPECT_EQ(db.HelpFilePath(), QString());
    db.SetQvConfigInfo(FInfo);
    // An empty program name also clears the string.
    db.SetProgramName(QString());
    EXPECT_EQ(db.ConnectString(), QString());
    const int lookups = FInfo->Lookups;
    db.SetProgramName(QString()); // already empty: nothing happens
    EXPECT_EQ(FInfo->Lookups, lookups);
}

TEST_F(DatabaseComponent, EveryConnectResolvesTheStringAnew) {
    TQvSQLDatabase db(&FOwner);
    db.SetQvConfigInfo(FInfo);
    db.SetProgramName(QStringLiteral("EVIDENCE"));
    // Each call opens a new dataset made by the database component, so each result shows which
    // file the component is connected to.
    const auto name = [&] {
        const std::unique_ptr<TCustomMSDataSet> q = db.CreateDataSet();
        EXPECT_NE(dynamic_cast<TQvMSQuery*>(q.get()), nullptr);
        q->SetSQL(QStringLiteral("SELECT Name FROM T"));
        q->Open();
        return q->FieldByName(QStringLiteral("Name"))->AsString();
    };
    EXPECT_EQ(name(), QStringLiteral("one"));
    FInfo->Strings[QStringLiteral("EVIDENCE")] = Sqlite("two");
    EXPECT_EQ(name(), QStringLiteral("one")); // still connected
    db.Disconnect();
    // After the disconnect, the next open looks the string up again and reaches the second file.
    EXPECT_EQ(name(), QStringLiteral("two"));
    FInfo->Strings.remove(QStringLiteral("EVIDENCE"));
    db.Disconnect();
    EXPECT_THROW(db.Connect(), EDatabaseError); // no row: empty string, the driver's own error
    EXPECT_FALSE(db.Connected());
}

TEST_F(DatabaseComponent, ConfigInfoFreedFirstIsForgotten) {
    TComponent otherOwner;
    otherOwner.BeginLoading();
    auto* info = new TTableConfigInfo(&otherOwner);
    info->SetOverrideIniFileName(true);
    info->SetWrenfoldIni(FDir.filePath("site.ini"));
    otherOwner.EndLoading();
    TQvSQLDatabase db(&FOwner);
    db.SetQvConfigInfo(info);
    // Deleting the configuration component while the database still refers to it must clear that
    // reference.
    delete info;
    EXPECT_EQ(db.QvConfigInfo(), nullptr);
}

TEST(DatabaseOptions, ProviderSurvivesInTheFormItWasStored) {
    struct TCase {
        const char* Stored;
        TOLEDBProvider Kind;
        const char* Written; // nullptr: not written
    };
    // Stored names are written back in exactly the form they were read, except prAuto, which is
    // not written at all.
    const TCase cases[] = {
        {"SQLOLEDB.1", prSQL, "SQLOLEDB.1"},   {"prSQL", prSQL, "prSQL"},
        {"prAuto", prAuto, nullptr},           {"SQLNCLI11", prNativeClient, "SQLNCLI11"},
        {"prCompact", prCompact, "prCompact"},
    };
    for (const TCase& c : cases) {
        TQvSQLDatabaseOptions options;
        options.ReadProvider(QString::fromUtf8(c.Stored));
        EXPECT_EQ(options.Provider, c.Kind) << c.Stored;
        const std::optional<QString> written = options.WriteProvider();
        EXPECT_EQ(written.has_value(), c.Written != nullptr) << c.Stored;
        if (written && c.Written) {
            EXPECT_EQ(*written, QString::fromUtf8(c.Written)) << c.Stored;
        }
    }
    TQvSQLDatabaseOptions changed;
    changed.ReadProvider(QStringLiteral("SQLOLEDB.1"));
    // Once the kind changes, the stored form no longer applies, and the plain name of the new kind
    // is written: SQLNCLI, not SQLNCLI11.
    changed.Provider = prNativeClient;
    EXPECT_EQ(changed.WriteProvider().value_or(QString()), QStringLiteral("SQLNCLI"));
    TQvSQLDatabaseOptions fresh;
    // A fresh options object writes nothing, and an unknown name throws.
    EXPECT_FALSE(fresh.WriteProvider().has_value());
    EXPECT_THROW(fresh.ReadProvider(QStringLiteral("prBogus")), EDatabaseError);
}

TEST(OlderQueryProperties, MustBeConverted) {
    TComponent owner;
    owner.BeginLoading();
    auto* q = new TQvMSQuery(&owner);
    q->SetName(QStringLiteral("qryOld"));
    // The older TableName property being set makes EndLoading throw, naming the query's class and
    // its name.
    q->TableName = QStringLiteral("EVP_PRP");
    try {
        owner.EndLoading();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("TQvMSQuery 'qryOld' must be converted to TQvMSSearchQuery"));
    }
    TComponent fine;
    fine.BeginLoading();
    // Without TableName, loading ends without error.
    new TQvMSQuery(&fine);
    EXPECT_NO_THROW(fine.EndLoading());
    TComponent designer;
    designer.SetDesigning(true);
    designer.BeginLoading();
    (new TQvMSQuery(&designer))->AutoLoadIndexDefs = false;
    EXPECT_NO_THROW(designer.EndLoading());
}

TEST(RecordLockNames, BracketsInEveryPartAreDoubled) {
    EXPECT_EQ(
        TRecordLocker::LockTableName("EVIDENCE", "EvidenceInvItems", "09ikmUDRX9mfvvJLic|22I"),
        QStringLiteral("[tempdb].[dbo].[##LOCK-EVIDENCE.EvidenceInvItems.09ikmUDRX9mfvvJLic|22I]"));
    // Each ] in the database, table and key is doubled, and the name's closing bracket is added
    // after, so k] ends in ]]].
    EXPECT_EQ(TRecordLocker::LockTableName("E]V", "T]]", "k]"),
              QStringLiteral("[tempdb].[dbo].[##LOCK-E]]V.T]]]].k]]]"));
}
