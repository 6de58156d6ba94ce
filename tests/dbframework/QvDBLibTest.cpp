// The shared query helpers and the timed message.
#include "dbframework/QvDBLib.h"

#include "dbframework/QvDBCommon.h"
#include "platform/data/Connection.h"
#include "platform/data/MSDataSet.h"
#include "platform/data/SqliteDatabase.h"
#include "platform/runtime/Exception.h"
#include "support/ScriptedDialogs.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class QueryHelpers : public ::testing::Test {
protected:
    // Keys 'B' and 'b' differ only in case, and NoKey has no UniqueKey column. The file is closed
    // before the connection string is set.
    void SetUp() override {
        const QString file = FDir.filePath("helpers.db");
        TSqliteDatabase db;
        db.Open(file, true);
        db.Execute(QStringLiteral(
            "CREATE TABLE Emp (UniqueKey VARCHAR(22) PRIMARY KEY, PerNo VARCHAR(10), "
            "Name VARCHAR(40), Agency VARCHAR(4));"
            "INSERT INTO Emp VALUES ('a', 'P1', 'Ann', 'ABC'), ('B', 'P2', 'Bob', 'ABC'), "
            "('b', 'P3', 'Bea', 'XYZ');"
            "CREATE TABLE NoKey (Name VARCHAR(10));"
            "INSERT INTO NoKey VALUES ('x'), ('y');"));
        db.Close();
        FConnection.SetConnectString(QStringLiteral("Provider=Varrowby.SQLite;Data Source=") +
                                     file);
    }

    std::unique_ptr<TMSQuery> Query(const QString& AName, const QString& ASql) {
        auto q = std::make_unique<TMSQuery>();
        // This name is what failure messages quote after "DataSet:".
        q->SetName(AName);
        q->SetConnection(&FConnection);
        q->SetSQL(ASql);
        return q;
    }

    QTemporaryDir FDir;
    TMSConnection FConnection;
    // Records cursor changes and timed messages instead of showing them. Each test checks that the
    // cursor is back to Default.
    TScriptedDialogs FDialogs;
};

} // namespace

TEST_F(QueryHelpers, OpenWithOneOrSeveralParameterNames) {
    auto q = Query("qryEmp", "select * from Emp where PerNo = :PerNo");
    OpenWithParam(q.get(), QStringLiteral("PerNo"), QStringLiteral("P2"));
    EXPECT_EQ(q->FieldByName("Name")->AsString(), QStringLiteral("Bob"));

    auto both = Query("qryBoth", "select * from Emp where Agency = :A and PerNo = :B");
    // Names may be split by ";" or by "," with spaces, and each name takes the value at its
    // position.
    OpenWithParam(both.get(), QStringLiteral("A;B"),
                  QVariantList({QStringLiteral("XYZ"), QStringLiteral("P3")}));
    EXPECT_EQ(both->FieldByName("Name")->AsString(), QStringLiteral("Bea"));
    OpenWithParam(both.get(), QStringLiteral("A, B"),
                  QVariantList({QStringLiteral("ABC"), QStringLiteral("P1")}));
    EXPECT_EQ(both->FieldByName("Name")->AsString(), QStringLiteral("Ann"));
    EXPECT_EQ(FDialogs.ScreenCursor(), TCursor::Default);
    EXPECT_TRUE(FDialogs.CursorChanges.contains(TCursor::HourGlass));
}

TEST_F(QueryHelpers, FailuresNameTheDataSetAndLeaveTheRestAlone) {
    auto first = Query("qryFirst", "select * from Emp where PerNo = :PerNo");
    auto bad = Query("qryX", "select * from Missing where PerNo = :PerNo");
    auto last = Query("qryLast", "select * from Emp where PerNo = :PerNo");
    // The datasets open in order: first opens, qryX fails, and last is never tried.
    try {
        OpenWithParams({first.get(), bad.get(), last.get()}, QStringLiteral("PerNo"),
                       QStringLiteral("P1"));
        FAIL();
    } catch (const EDatabaseError& e) {
        // The driver's message comes first, and the failing dataset's name follows after a CR LF.
        EXPECT_TRUE(e.Message().endsWith(QLatin1String("\r\nDataSet: qryX")))
            << qPrintable(e.Message());
        EXPECT_TRUE(e.Message().startsWith(QLatin1String("no such table: Missing")));
    }
    EXPECT_TRUE(first->Active());
    EXPECT_FALSE(last->Active());
    EXPECT_EQ(FDialogs.ScreenCursor(), TCursor::Default);

    try {
        // An unknown parameter name is reported with the dataset's name both before and after the
        // message.
        OpenWithParam(first.get(), QStringLiteral("Nope"), 1);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("qryFirst: Parameter 'Nope' not found\r\nDataSet: qryFirst"));
    }
    auto pair = Query("qryPair", "select * from Emp where Agency = :A and PerNo = :B");
    // Two names with a single value throws.
    EXPECT_THROW(OpenWithParam(pair.get(), QStringLiteral("A;B"), QStringLiteral("ABC")),
                 EDatabaseError);
}

TEST_F(QueryHelpers, RefreshKeepsTheRowByItsExactKey) {
    auto q = Query("qryEmp", "select * from Emp order by PerNo");
    q->Open();
    // With options 0 the match is exact, so the cursor lands on P3 and not on key B's P2.
    q->Locate("UniqueKey", QStringLiteral("b"), 0); // "b" and "B" are different keys
    ASSERT_EQ(q->FieldByName("PerNo")->AsString(), QStringLiteral("P3"));
    FConnection.ExecSQL(QStringLiteral("INSERT INTO Emp VALUES ('0', 'P0', 'Zed', 'ABC')"));
    // The new key '0' sorts first as P0, which moves Bea from the third record to the fourth, yet
    // her key brings the cursor back to her.
    RefreshKeepingPosition(q.get(), false, QString());
    EXPECT_EQ(q->RecordCount(), 4);
    EXPECT_EQ(q->FieldByName("PerNo")->AsString(), QStringLiteral("P3"));

    // Gone rows leave the dataset on its first row.
    FConnection.ExecSQL(QStringLiteral("DELETE FROM Emp WHERE UniqueKey = 'b'"));
    RefreshKeepingPosition(q.get(), true, QString());
    EXPECT_EQ(q->RecNo(), 1);
    EXPECT_EQ(FDialogs.ScreenCursor(), TCursor::Default);
}

TEST_F(QueryHelpers, RefreshOfAClosedDatasetAppliesTheNewText) {
    auto q = Query("qryEmp", "select * from Emp");
    // With false, the closed dataset only takes the new text. With true and no text, it is opened
    // on the text it already has.
    RefreshKeepingPosition(q.get(), false, QStringLiteral("select * from NoKey"));
    EXPECT_FALSE(q->Active());
    EXPECT_EQ(q->SQL(), QStringLiteral("select * from NoKey"));
    RefreshKeepingPosition(q.get(), true, QString());
    EXPECT_TRUE(q->Active());
    q->Last();
    RefreshKeepingPosition(q.get(), true, QString()); // no UniqueKey: back on the first row
    EXPECT_EQ(q->RecNo(), 1);

    auto failing = Query("qryFail", "select * from Emp");
    failing->Open();
    // A refresh to text that fails throws, and the cursor is still restored afterwards.
    EXPECT_THROW(RefreshKeepingPosition(failing.get(), true, QStringLiteral("select * from Gone")),
                 EDatabaseError);
    EXPECT_EQ(FDialogs.ScreenCursor(), TCursor::Default);
}

TEST_F(QueryHelpers, QueryValueGivesTheFirstColumnOfTheFirstRow) {
    // The rows for ABC in name order are Ann then Bob, so the first column of the first row gives
    // Ann.
    EXPECT_EQ(
        QueryValue(&FConnection,
                   QStringLiteral("SELECT Name, PerNo FROM Emp WHERE Agency = :A ORDER BY Name"),
                   {QStringLiteral("ABC")})
            .toString(),
        QStringLiteral("Ann"));
    // No matching row gives a null variant.
    EXPECT_TRUE(QueryValue(&FConnection, QStringLiteral("SELECT Name FROM Emp WHERE PerNo = :P"),
                           {QStringLiteral("none")})
                    .isNull());
    // A statement without a result set also gives null.
    EXPECT_TRUE(QueryValue(&FConnection, QStringLiteral("UPDATE Emp SET Name = Name WHERE 1 = 0"))
                    .isNull());
    // Values go to the parameters in the order they stand in the text; extra values are ignored.
    EXPECT_EQ(QueryValue(&FConnection,
                         QStringLiteral("SELECT Name FROM Emp WHERE PerNo = :B AND Agency = :A"),
                         {QStringLiteral("P3"), QStringLiteral("XYZ"), 99})
                  .toString(),
              QStringLiteral("Bea"));
    EXPECT_THROW(QueryValue(&FConnection, QStringLiteral("SELECT * FROM Missing")), EDatabaseError);
    EXPECT_EQ(FDialogs.ScreenCursor(), TCursor::Default);
}

TEST(TimedMessageHelper, GoesThroughTheSeamAndRefusesNegativeSeconds) {
    // While it exists, it captures timed messages instead of showing them.
    TScriptedDialogs dialogs;
    ShowTimedMessage(QStringLiteral("Invalid Login Attempt"), QStringLiteral("No."), 5);
    ASSERT_EQ(dialogs.Timed.size(), 1);
    EXPECT_EQ(dialogs.Timed[0].Caption, QStringLiteral("Invalid Login Attempt"));
    EXPECT_EQ(dialogs.Timed[0].Seconds, 5);
    // Negative seconds throw before anything is shown, so the count stays at one.
    EXPECT_THROW(ShowTimedMessage(QStringLiteral("c"), QStringLiteral("m"), -1), ERangeError);
    EXPECT_EQ(dialogs.Timed.size(), 1);
}
