/*
 * Turns a T-SQL text into a TRewrittenBatch by tokenizing it, grouping it with ParseGroup, cutting
 * it with SplitStatements and passing each statement to TWriter, while summing placeholder counts
 * and checking where @@ROWCOUNT is read. Rewrite places finished batches in a process-wide
 * least-recently-used cache that is keyed by catalog and text and guarded by one mutex. The file
 * also holds naming helpers: SQLite quoting, the encoded names of width checks, and ResolveTable
 * and SchemaOf, which map T-SQL table and database names to SQLite schemas, where the connection's
 * own catalog is "main".
 */
#include "platform/embedded/TSqlRewriter.h"

#include "platform/embedded/EmbeddedServer.h"
#include "platform/embedded/TSqlTokenizer.h"
#include "platform/embedded/TSqlWriter.h"
#include "platform/runtime/Exception.h"

#include <QCache>

#include <mutex>

using namespace SqlRewrite;

const char* const TSqlRewriter::CollationName = "TSQL_CI";
const char* const TSqlRewriter::AddFunction = "tsql_add";
const char* const TSqlRewriter::RowCountFunction = "tsql_rowcount";
const char* const TSqlRewriter::TranCountFunction = "tsql_trancount";
const char* const TSqlRewriter::DivisorFunction = "tsql_divisor";

namespace {
// Between the parts of a width check's name: no name of the schema holds it.
const QChar WidthSeparator(0x1F);
const QString WidthPrefix = QStringLiteral("tsql_width");
} // namespace

QString WidthCheckName(const QString& ATable, const QString& AColumn, int AWidth) {
    // Example: ("Users", "Name", 50) joins four parts with the separator. A table or column whose
    // name held the separator would yield more than four parts on reading, so ReadWidthCheckName
    // would refuse it.
    return QStringList{WidthPrefix, ATable, AColumn, QString::number(AWidth)}.join(WidthSeparator);
}

bool ReadWidthCheckName(const QString& AName, QString& ATable, QString& AColumn, int& AWidth) {
    const QStringList parts = AName.split(WidthSeparator);
    if (parts.size() != 4 || parts[0] != WidthPrefix) {
        return false;
    }
    ATable = parts[1];
    AColumn = parts[2];
    // toInt gives 0 for a part that is not a number, and the name is still accepted.
    AWidth = parts[3].toInt();
    return true;
}

QString SqliteQuoted(const QString& AName) {
    QString escaped = AName;
    // Example: a"b becomes "a""b".
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

namespace {

QString CacheKey(const QString& ACatalog, const QString& ASql) {
    // The catalog is part of the key because SchemaOf maps the connection's own catalog to "main",
    // so the same text can rewrite differently under two catalogs.
    return ACatalog + QChar(0x1F) + ASql;
}

} // namespace

TSqlRewriter::TSqlRewriter(const QString& ACatalog) : FCatalog(ACatalog) {}

QString TSqlRewriter::SchemaOf(const QString& ADatabase) const {
    const QString name = TEmbeddedServer::CanonicalName(ADatabase);
    if (name.isEmpty() || name == TEmbeddedServer::TempDatabase) {
        throw EDatabaseError(QStringLiteral("Database '%1' does not exist. Make sure that the name "
                                            "is entered correctly.")
                                 .arg(ADatabase));
    }
    // The catalog comparison ignores case; every other known database keeps its canonical name as
    // its attached schema.
    return name.compare(FCatalog, Qt::CaseInsensitive) == 0 ? QStringLiteral("main") : name;
}

TRewrittenBatch TSqlRewriter::RewriteUncached(const QString& ASql) const {
    const std::vector<TSqlToken> tokens = TokenizeTSql(ASql);
    size_t index = 0;
    const TNodes root = ParseGroup(tokens, index, TNode::Leaf);
    TRewrittenBatch batch;
    for (const TNodes& nodes : SplitStatements(root)) {
        TRewrittenStatement statement;
        TWriter(*this, statement).Write(nodes);
        // @@ROWCOUNT is accepted only when the statement before it in the same batch is DML, so a
        // batch that starts by reading it is rejected.
        if (statement.ReadsRowCount &&
            (batch.Statements.empty() || !batch.Statements.back().IsDml)) {
            Unsupported(QStringLiteral(
                "@@ROWCOUNT other than right after an INSERT, UPDATE or DELETE of the same text"));
        }
        batch.ParamCount += statement.ParamCount;
        batch.Statements.push_back(std::move(statement));
    }
    // A text of only semicolons, or of nothing, splits into no statements.
    if (batch.Statements.empty()) {
        throw EDatabaseError(QStringLiteral("The statement text is empty."));
    }
    return batch;
}

std::shared_ptr<const TRewrittenBatch> TSqlRewriter::Rewrite(const QString& ASql) const {
    // Process-wide, so connections opened for one lookup profit from the texts seen before.
    // QCache lets go of the text used least recently (object() marks a text as used).
    static QCache<QString, std::shared_ptr<const TRewrittenBatch>> cache(CacheCapacity);
    static std::mutex lock;
    const QString key = CacheKey(FCatalog, ASql);
    {
        std::lock_guard<std::mutex> guard(lock);
        // object() marks the entry as most recently used. The shared_ptr is copied while the lock
        // is held, because a later insert may evict and delete the cached pointer.
        if (const auto* found = cache.object(key)) {
            return *found;
        }
    }
    // The rewrite runs outside the lock so a long text does not stall other threads. Two threads
    // may rewrite the same text at once, and the later insert then replaces the earlier entry. An
    // exception leaves nothing cached.
    auto batch = std::make_shared<const TRewrittenBatch>(RewriteUncached(ASql));
    std::lock_guard<std::mutex> guard(lock);
    // QCache takes ownership of the new pointer and deletes it on eviction. Each entry costs 1, so
    // CacheCapacity counts texts, and callers holding the batch keep it alive after eviction.
    cache.insert(key, new std::shared_ptr<const TRewrittenBatch>(batch));
    return batch;
}

void TSqlRewriter::ResolveTable(const QString& AName, QString& ASchema, QString& ATable) const {
    const std::vector<TSqlToken> tokens = TokenizeTSql(AName);
    size_t index = 0;
    const TNodes nodes = ParseGroup(tokens, index, TNode::Leaf);
    // The first node must be a quoted name or an unquoted non-reserved word.
    if (nodes.empty() || !IsIdentifier(nodes.front())) {
        throw EDatabaseError(QStringLiteral("Invalid object name '%1'.").arg(AName));
    }
    const TNameChain chain = ReadNameChain(nodes, 0, nodes.size());
    // Anything after the name chain, such as "Users x", is refused.
    if (chain.Next != nodes.size()) {
        throw EDatabaseError(QStringLiteral("Invalid object name '%1'.").arg(AName));
    }
    const QStringList& parts = chain.Parts;
    const QString database = parts.size() == 3 ? parts[0] : QString();
    // Example: "Cfg..CfgPropertyType" reads as Cfg, "", CfgPropertyType, so the empty middle part
    // passes and Cfg goes to SchemaOf. "[dbo].[Users]" has no database part and maps to "main".
    // Any schema other than dbo, more than three parts, or a name starting with '#' is refused.
    if (parts.size() > 3 || parts.back().isEmpty() ||
        (parts.size() >= 2 && !parts[parts.size() - 2].isEmpty() &&
         !SameName(parts[parts.size() - 2], "dbo")) ||
        parts.back().startsWith(QLatin1Char('#'))) {
        throw EDatabaseError(QStringLiteral("Invalid object name '%1'.").arg(AName));
    }
    ASchema = database.isEmpty() ? QStringLiteral("main") : SchemaOf(database);
    ATable = parts.back();
}
