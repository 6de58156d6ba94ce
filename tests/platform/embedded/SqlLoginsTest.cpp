// The server's SQL logins: set, checked, replaced; a server made before they existed gets them.

#include "platform/embedded/SqlLogins.h"

#include "TestServer.h"
#include "platform/runtime/Exception.h"

#include <gtest/gtest.h>

// Names match without regard to letter case or surrounding blanks, so "RELAY" and " relay " both
// reach the login "relay". Passwords must match exactly: a changed letter case, a dropped ";" or
// an empty password is refused, and so is a name that was never set.
TEST(SqlLogins, CheckedByNameWithoutCaseAndByPasswordExactly) {
    TTestServer server(false);
    // A fresh test server lists no login names, so the two SetSqlLogin calls below are the only
    // logins the checks can find.
    EXPECT_TRUE(SqlLoginNames(server.Folder()).isEmpty());
    SetSqlLogin(server.Folder(), QStringLiteral("relay"), "Pa55 word;");
    SetSqlLogin(server.Folder(), QStringLiteral("Reports"), "other");
    // Each case pairs a name and a password with whether CheckSqlLogin should accept them;
    // Password is a byte array because it is compared byte for byte.
    struct TCase {
        const char* Name;
        QByteArray Password;
        bool Accepted;
    };
    const TCase cases[] = {
        {"relay", "Pa55 word;", true},   {"RELAY", "Pa55 word;", true},
        {" relay ", "Pa55 word;", true}, {"relay", "pa55 word;", false},
        {"relay", "Pa55 word", false},   {"relay", "", false},
        {"reports", "other", true},      {"nobody", "Pa55 word;", false},
    };
    for (const TCase& c : cases) {
        // The streamed name and password label the failing case, since all cases share this one
        // expectation.
        EXPECT_EQ(CheckSqlLogin(server.Folder(), QLatin1String(c.Name), c.Password), c.Accepted)
            << c.Name << " / " << c.Password.constData();
    }
    // A new password replaces the old one; the names stay as first written.
    SetSqlLogin(server.Folder(), QStringLiteral("RELAY"), "fresh");
    // The old password no longer works after the reset through "RELAY", which shows that the reset
    // replaced the password of "relay" rather than adding a second login.
    EXPECT_FALSE(CheckSqlLogin(server.Folder(), QStringLiteral("relay"), "Pa55 word;"));
    EXPECT_TRUE(CheckSqlLogin(server.Folder(), QStringLiteral("relay"), "fresh"));
    // Two names remain after the reset, so it added no row; the first login is listed with the
    // spelling "RELAY".
    EXPECT_EQ(SqlLoginNames(server.Folder()),
              (QStringList{QStringLiteral("RELAY"), QStringLiteral("Reports")}));
    // Stored as slow hashes, never as the password.
    auto base = server.Connect(TEmbeddedServer::BaseDatabase());
    // Reads the stored row straight from the base database with native SQL, so the check sees the
    // stored bytes and not anything CheckSqlLogin returns.
    const QString stored =
        base->ExecuteNative(QStringLiteral("SELECT PasswordHash FROM "
                                           "SqlLogins WHERE LoginName = 'RELAY'"))
            .ResultSet.Rows.at(0)
            .at(0)
            .toString();
    // "$argon2id$" is the prefix of the encoded Argon2id form, so the value is the encoded hash.
    // The plain password "fresh" must not appear anywhere in it.
    EXPECT_TRUE(stored.startsWith(QStringLiteral("$argon2id$")));
    EXPECT_FALSE(stored.contains(QStringLiteral("fresh")));
}

// Dropping SqlLogins sets up a server made before logins existed. A check against it returns false
// instead of throwing. The first SetSqlLogin makes the table, so the check that follows succeeds.
// An empty name or an empty password is refused with EDatabaseError.
TEST(SqlLogins, AServerWithoutTheTableGetsItAndRefusesUntilALoginIsSet) {
    TTestServer server(false);
    server.Connect(TEmbeddedServer::BaseDatabase())
        ->ExecuteNative(QStringLiteral("DROP TABLE SqlLogins"));
    EXPECT_FALSE(CheckSqlLogin(server.Folder(), QStringLiteral("relay"), "x"));
    SetSqlLogin(server.Folder(), QStringLiteral("relay"), "x");
    EXPECT_TRUE(CheckSqlLogin(server.Folder(), QStringLiteral("relay"), "x"));
    EXPECT_THROW(SetSqlLogin(server.Folder(), QString(), "x"), EDatabaseError);
    EXPECT_THROW(SetSqlLogin(server.Folder(), QStringLiteral("relay"), QByteArray()),
                 EDatabaseError);
}
