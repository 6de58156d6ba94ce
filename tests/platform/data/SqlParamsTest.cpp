/*
 * Checks that ParseSqlParams turns each :Name parameter into ? and lists the names in order.
 * Colons inside quoted strings, bracketed or double-quoted names, line and block comments, an
 * unterminated literal and @@ variables are left as text, and a doubled colon becomes a single
 * one.
 */
#include "platform/data/SqlParams.h"

#include <gtest/gtest.h>

TEST(SqlParams, FindsParametersOutsideLiteralsNamesAndComments) {
    struct TCase {
        const char* Text;
        const char* Sql;
        QStringList Names;
    };
    const TCase cases[] = {
        {"select * from t where a = :A and b=:b_2",
         "select * from t where a = ? and b=?",
         {"A", "b_2"}},
        {"select ':X', [:Y], \":Z\" from t where c = :C",
         "select ':X', [:Y], \":Z\" from t where c = ?",
         {"C"}},
        {"select 'it''s :no' -- :Comment\n, :Yes /* :block */",
         "select 'it''s :no' -- :Comment\n, ? /* :block */",
         {"Yes"}},
        {"select [a]]:b] from t where x = :x and y = :X",
         "select [a]]:b] from t where x = ? and y = ?",
         {"x", "X"}},
        {"select 10::int, time ': ' from t", "select 10:int, time ': ' from t", {}},
        {"update t set a = :A SELECT @@ROWCOUNT AS Successful",
         "update t set a = ? SELECT @@ROWCOUNT AS Successful",
         {"A"}},
        {"select 'unterminated :P", "select 'unterminated :P", {}},
    };
    for (const TCase& c : cases) {
        const TParsedSql parsed = ParseSqlParams(QString::fromUtf8(c.Text));
        EXPECT_EQ(parsed.Sql, QString::fromUtf8(c.Sql)) << c.Text;
        EXPECT_EQ(parsed.Names, c.Names) << c.Text;
    }
    // ParseSqlParams keeps :x and :X as two entries, but SqlParamNames keeps each name once
    // regardless of case, in the spelling first seen.
    EXPECT_EQ(SqlParamNames(QStringLiteral("a = :x or b = :X or c = :y")), QStringList({"x", "y"}));
}
