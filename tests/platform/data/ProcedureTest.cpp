// Parameters by name, and stored procedure calls with every direction.
#include "DataFixture.h"
#include "platform/data/SqliteDriver.h"
#include "platform/runtime/Exception.h"

using Procedures = DataFixture;

namespace {
// Adds the callers' count to an in/out total and answers whether the name is known.
void RegisterCounter(TMSConnection& AConnection, QList<QList<TProcParam>>& ACalls) {
    // The connection's driver must be a TSqliteDriver; dynamic_cast on a reference throws
    // std::bad_cast otherwise.
    auto& driver = dynamic_cast<TSqliteDriver&>(AConnection.Driver());
    // The handler gets the parameters by reference, and the values it writes back are what the
    // caller reads after the call. ACalls is captured by reference, so the caller's list must live
    // as long as the handler can run.
    driver.RegisterProcedure(QStringLiteral("qvsp_Count"), [&ACalls](TSqliteDriver& ADriver,
                                                                     QList<TProcParam>& AParams) {
        // Copied before any change, so a test sees what was sent in.
        ACalls.append(AParams);
        QVariant name;
        for (const TProcParam& p : AParams) {
            if (p.Name == QLatin1String("UserName")) {
                name = p.Value;
            }
        }
        // Counts Items rows whose Evpno equals UserName; with no UserName the value stays null,
        // and an equality with NULL matches no row, so the count is 0.
        const TExecResult r =
            ADriver.Database().Execute(QStringLiteral("SELECT COUNT(*) FROM Items WHERE Evpno = ?"),
                                       {TBoundValue{ftString, 15, name}});
        // COUNT(*) always yields exactly one row with one column.
        const bool known = r.ResultSet.Rows.front().front().toInt() > 0;
        for (TProcParam& p : AParams) {
            if (p.Name == QLatin1String("RETURN_VALUE")) {
                p.Value = known ? 1 : 0;
            } else if (p.Name == QLatin1String("Total")) {
                // The in/out Total grows by one per call: 10 sent gives 11 back.
                p.Value = p.Value.toInt() + 1;
            } else if (p.Name == QLatin1String("ErrorMessage")) {
                // A known name gives an empty message, so a stale message is cleared.
                p.Value = known ? QString() : QStringLiteral("Unknown %1").arg(name.toString());
            }
        }
    });
}
} // namespace

TEST_F(Procedures, CallTextDefinesNameParametersAndResult) {
    QList<QList<TProcParam>> calls;
    RegisterCounter(*FConnection, calls);
    TMSStoredProc sp;
    sp.SetName(QStringLiteral("qvsp_Count"));
    sp.SetConnection(FConnection.get());
    // The braced call text sets the procedure name and the parameters: the one before '=' becomes
    // the ptResult parameter, and the three in parentheses follow in order, four in all.
    sp.SetSQL(
        QStringLiteral("{:RETURN_VALUE = CALL qvsp_Count (:UserName, :Total, :ErrorMessage)}"));
    EXPECT_EQ(sp.StoredProcName(), QStringLiteral("qvsp_Count"));
    ASSERT_EQ(sp.Params().Count(), 4);
    EXPECT_EQ(sp.ParamByName("RETURN_VALUE").ParamType(), ptResult);
    sp.ParamByName("UserName").SetDataType(ftString);
    sp.ParamByName("UserName").SetSize(15);
    sp.ParamByName("Total").SetDataType(ftInteger);
    // Total and ErrorMessage are made in/out so the handler's new values are read back after
    // ExecProc.
    sp.ParamByName("Total").SetParamType(ptInputOutput);
    sp.ParamByName("ErrorMessage").SetDataType(ftString);
    sp.ParamByName("ErrorMessage").SetParamType(ptInputOutput);

    sp.ParamByName("UserName").SetAsString("E1");
    sp.ParamByName("Total").SetAsInteger(10);
    // E1 is known, so RETURN_VALUE is 1 and Total becomes 10 + 1 = 11.
    sp.ExecProc();
    EXPECT_EQ(sp.ParamByName("RETURN_VALUE").AsInteger(), 1);
    EXPECT_TRUE(sp.ParamByName("RETURN_VALUE").AsBoolean());
    EXPECT_EQ(sp.ParamByName("Total").AsInteger(), 11);

    // An in/out value that is not set again sends what the last call returned.
    sp.ParamByName("UserName").SetAsString("nobody");
    // Total is not set again, so 11 goes in and 12 comes out; "nobody" matches no Evpno, giving 0
    // and the message.
    sp.ExecProc();
    EXPECT_EQ(sp.ParamByName("RETURN_VALUE").AsInteger(), 0);
    EXPECT_EQ(sp.ParamByName("Total").AsInteger(), 12);
    EXPECT_EQ(sp.ParamByName("ErrorMessage").AsString(), QStringLiteral("Unknown nobody"));
    ASSERT_EQ(calls.size(), 2);
    // Index 2 of the second call is Total, after RETURN_VALUE and UserName.
    EXPECT_EQ(calls[1][2].Value.toInt(), 11);
    EXPECT_EQ(calls[1][2].Direction, ptInputOutput);
}

TEST_F(Procedures, UnknownProcedureAndParameterErrors) {
    TMSStoredProc sp;
    sp.SetName(QStringLiteral("spMissing"));
    sp.SetConnection(FConnection.get());
    sp.SetSQL(QStringLiteral("{:RETURN_VALUE = CALL nothing_here (:A)}"));
    // Nothing is registered under nothing_here, so the call throws.
    EXPECT_THROW(sp.ExecProc(), EDatabaseError);
    try {
        // The error message starts with the component's own name.
        sp.ParamByName("B");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("spMissing: Parameter 'B' not found"));
    }
    // Text that is not a call is rejected already at SetSQL.
    EXPECT_THROW(sp.SetSQL(QStringLiteral("select 1 from Items")), EDatabaseError);
}

TEST_F(Procedures, QueryParametersKeepTheirSettingsWhenTheTextChanges) {
    auto q = Query("select * from Items where Evpno = :Evpno and Locno = :Locno");
    q->ParamByName("Evpno").SetDataType(ftString);
    q->ParamByName("Evpno").SetSize(15);
    q->ParamByName("Evpno").SetAsString("E2");
    q->ParamByName("Locno").SetAsInteger(2);
    q->Open();
    // Only one row matches both Evpno E2 and Locno 2.
    EXPECT_EQ(q->RecordCount(), 1);
    // The new text has only :EVPNO: Locno is dropped, and Evpno, matched in any case, keeps its
    // type, size and value.
    q->SetSQL(QStringLiteral("select * from Items where Evpno = :EVPNO"));
    EXPECT_EQ(q->Params().Count(), 1);
    EXPECT_EQ(q->ParamByName("evpno").Size(), 15);
    EXPECT_EQ(q->ParamByName("evpno").AsString(), QStringLiteral("E2"));
    q->Open();
    EXPECT_EQ(q->RecordCount(), 1);
    // A parameter with no value is NULL, which matches nothing.
    q->ParamByName("Evpno").Clear();
    // Closing and reopening runs the query again with the cleared value.
    q->Close();
    q->Open();
    EXPECT_TRUE(q->IsEmpty());
}

TEST_F(Procedures, ExecSqlReportsRowsAffected) {
    auto q = Query("update Items set Note = :Note where Locno < :Max");
    q->ParamByName("Note").SetAsString("n");
    q->ParamByName("Max").SetAsInteger(5);
    q->ExecSQL();
    // Two Items rows have a Locno below 5.
    EXPECT_EQ(q->RowsAffected(), 2);
    // The connection's ExecSQL binds the listed values to the named parameters in order and
    // returns the affected row count.
    EXPECT_EQ(FConnection->ExecSQL(QStringLiteral("delete from Plain where Id = :Id"), {1}), 1);
}
