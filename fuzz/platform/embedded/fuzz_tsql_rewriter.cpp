// The T-SQL rewriter over any text: it either raises the database error or writes statements
// that SQLite can at least read. A statement SQLite cannot even split into tokens means a string
// or a name was written back broken, which is how text from outside would end up as SQL.
// Table names are resolved the same way.
#include "FuzzInput.h"
#include "agencydb/AgencyServer.h"
#include "platform/embedded/TSqlRewriter.h"
#include "platform/runtime/Exception.h"

#include <cstring>
#include <sqlite3.h>

namespace {

sqlite3* Database() {
    static sqlite3* db = [] {
        sqlite3* handle = nullptr;
        sqlite3_open(":memory:", &handle);
        return handle;
    }();
    return db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    // The agency's databases and functions give the names something to resolve to.
    static const bool registered = [] {
        TEmbeddedServer::SetModel(AgencyServerModel());
        return true;
    }();
    (void)registered;
    const QString sql = FuzzText(AData, ASize);
    const TSqlRewriter rewriter(QStringLiteral("Evidence"));
    try {
        const TRewrittenBatch batch = rewriter.RewriteUncached(sql);
        int params = 0;
        for (const TRewrittenStatement& statement : batch.Statements) {
            params += statement.ParamCount;
            if (statement.Kind != skSql && statement.Kind != skGlobalTemp &&
                statement.Kind != skGlobalTempCreate) {
                continue;
            }
            const QByteArray text = statement.Sql.toUtf8();
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(Database(), text.constData(), int(text.size()), &stmt,
                                   nullptr) != SQLITE_OK) {
                const char* message = sqlite3_errmsg(Database());
                // Only the kind of error: the message quotes the text, which may say anything.
                if (std::strncmp(message, "unrecognized token:", 19) == 0) {
                    std::fprintf(stderr, "rewritten: %s\nsqlite: %s\n", text.constData(), message);
                    FUZZ_CHECK(!"the rewrite is not SQL SQLite can read");
                }
            }
            sqlite3_finalize(stmt);
        }
        FUZZ_CHECK(params == batch.ParamCount);
    } catch (const EDatabaseError&) {
    }
    try {
        QString schema;
        QString table;
        rewriter.ResolveTable(sql, schema, table);
        FUZZ_CHECK(!schema.isEmpty() && !table.isEmpty());
    } catch (const EDatabaseError&) {
    }
    return 0;
}
