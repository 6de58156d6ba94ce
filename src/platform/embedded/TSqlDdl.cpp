/*
 * Rewrites T-SQL CREATE TABLE, CREATE INDEX and DROP TABLE node lists into SQLite text and stores
 * it in FStatement.Sql. CreateTable splits the parenthesised body at its commas and passes each
 * item to ColumnDefinition. ColumnDefinition sends items that begin with a constraint or reserved
 * word on to TableConstraint. Table names go through ReadNameChain and ResolveTable, and a
 * resolved Temp name changes FStatement.Kind. Malformed input is reported through SyntaxNear, and
 * forms outside this subset through Unsupported.
 */
#include "platform/embedded/TSqlKeywords.h"
#include "platform/embedded/TSqlWriter.h"
#include "platform/runtime/Exception.h"

// The definitions the server's schema and the record locks use: CREATE TABLE, CREATE INDEX and
// DROP TABLE.
namespace SqlRewrite {

void TWriter::CreateTable(const TNodes& ANodes) {
    // The table name is read from the third node on, after the two leading keywords.
    if (ANodes.size() < 3 || !IsIdentifier(ANodes[2])) {
        SyntaxNear(QStringLiteral("TABLE"));
    }
    const TNameChain chain = ReadNameChain(ANodes, 2, ANodes.size());
    const TTableName name = ResolveTable(chain, TTableContext::CreateTarget);
    // The name must be followed by exactly one parenthesised node and nothing else, so "CREATE
    // TABLE t (a INT) x" is reported near x.
    if (chain.Next + 1 != ANodes.size() || ANodes[chain.Next].Type != TNode::Paren) {
        SyntaxNear(chain.Next < ANodes.size() ? NodeText(ANodes[chain.Next]) : chain.Written());
    }
    const TNodes& body = ANodes[chain.Next].Children;
    QStringList items;
    size_t start = 0;
    // The loop runs one past the end so the last item, which has no comma after it, is flushed. An
    // empty item, as in "(a INT,,b INT)", "()" or a trailing comma, is reported near ",".
    for (size_t i = 0; i <= body.size(); ++i) {
        if (i == body.size() || body[i].Is(K::Comma)) {
            if (i == start) {
                SyntaxNear(QStringLiteral(","));
            }
            items.append(ColumnDefinition(
                TNodes(body.begin() + qsizetype(start), body.begin() + qsizetype(i)), name.Table));
            start = i + 1;
        }
    }
    FStatement.Sql = QStringLiteral("CREATE TABLE ") + name.Sql() + QStringLiteral(" (") +
                     items.join(QStringLiteral(", ")) + QLatin1Char(')');
    if (name.Temp) {
        FStatement.Kind = skGlobalTempCreate;
    }
}

// PRIMARY KEY or UNIQUE over columns, named or not.
QString TWriter::TableConstraint(const TNodes& AItem) {
    // i is shared with keyColumns, which skips CLUSTERED and NONCLUSTERED without copying them,
    // requires the parenthesised column list, copies it through Sequence and steps past it.
    QStringList out;
    size_t i = 0;
    const auto keyColumns = [&](const char* AKeyword) {
        out.append(QLatin1String(AKeyword));
        while (i < AItem.size() &&
               (AItem[i].IsWord("CLUSTERED") || AItem[i].IsWord("NONCLUSTERED"))) {
            ++i;
        }
        if (i >= AItem.size() || AItem[i].Type != TNode::Paren) {
            SyntaxNear(QLatin1String(AKeyword));
        }
        out.append(QLatin1Char('(') + Sequence(AItem[i].Children) + QLatin1Char(')'));
        ++i;
    };
    const TNode& first = AItem.front();
    if (first.IsWord("CONSTRAINT")) {
        if (AItem.size() < 2 || !IsIdentifier(AItem[1])) {
            SyntaxNear(QStringLiteral("CONSTRAINT"));
        }
        out.append(QStringLiteral("CONSTRAINT ") + SqliteQuoted(AItem[1].Token->Text));
        i = 2;
    }
    if (i + 1 < AItem.size() && AItem[i].IsWord("PRIMARY") && AItem[i + 1].IsWord("KEY")) {
        i += 2;
        keyColumns("PRIMARY KEY");
    } else if (i < AItem.size() && AItem[i].IsWord("UNIQUE")) {
        ++i;
        keyColumns("UNIQUE");
    } else {
        Unsupported(QStringLiteral("the table constraint %1")
                        .arg(i < AItem.size() ? NodeText(AItem[i]) : QString()));
    }
    // Nothing may follow the key columns, so "PRIMARY KEY (a) WITH x" is reported near WITH.
    if (i != AItem.size()) {
        SyntaxNear(NodeText(AItem[i]));
    }
    return out.join(QLatin1Char(' '));
}

QString TWriter::ColumnDefinition(const TNodes& AItem, const QString& ATable) {
    QStringList out;
    size_t i = 0;
    const TNode& first = AItem.front();
    // An item that begins with a reserved word is read as a table constraint, where anything other
    // than PRIMARY KEY or UNIQUE is reported as unsupported.
    if (first.IsWord("CONSTRAINT") || first.IsWord("PRIMARY") || first.IsWord("UNIQUE") ||
        IsReserved(first)) {
        return TableConstraint(AItem);
    }
    if (!IsIdentifier(first)) {
        SyntaxNear(NodeText(first));
    }
    out.append(SqliteQuoted(first.Token->Text));
    i = 1;
    // The data type must be the token right after the column name. A column without one is refused
    // by name rather than passed to SQLite.
    if (i >= AItem.size() || !AItem[i].Is(K::Name)) {
        throw EDatabaseError(
            QStringLiteral("Column '%1' has no data type.").arg(first.Token->Text));
    }
    QString type = Upper(AItem[i]);
    if (type == QLatin1String("INTEGER")) {
        type = QStringLiteral("INT"); // SQLite would make "INTEGER PRIMARY KEY" the row id
    }
    const bool text = TextTypes().contains(type);
    if (!text && !OtherTypes().contains(type)) {
        Unsupported(QStringLiteral("the data type %1").arg(AItem[i].Token->Text));
    }
    ++i;
    int width = 0;
    // For example, VARCHAR(50) gives "VARCHAR(50)" and width 50. DECIMAL(10,2) gives width 0
    // because it has two sizes, and NVARCHAR(MAX) gives "NVARCHAR(2147483647)" and width 0, so
    // neither gets a length check.
    if (i < AItem.size() && AItem[i].Type == TNode::Paren) {
        QStringList sizes;
        for (const TNode& s : AItem[i].Children) {
            if (s.Is(K::Number)) {
                sizes.append(s.Token->Text);
            } else if (s.IsWord("MAX")) {
                // SQLite takes only numbers in a type's size; MAX is the largest a value can be.
                sizes.append(QStringLiteral("2147483647"));
            } else if (!s.Is(K::Comma)) {
                SyntaxNear(NodeText(s));
            }
        }
        type += QLatin1Char('(') + sizes.join(QLatin1Char(',')) + QLatin1Char(')');
        width = sizes.size() == 1 && sizes.front() != QLatin1String("2147483647")
                    ? sizes.front().toInt()
                    : 0;
        ++i;
    }
    out.append(type);

    bool collated = false;
    // The options may come in any order. Each branch it recognises appends its SQLite form and
    // moves i past the tokens it consumed.
    while (i < AItem.size()) {
        const TNode& n = AItem[i];
        if (n.IsWord("NULL")) {
            out.append(QStringLiteral("NULL"));
            ++i;
        } else if (n.IsWord("NOT") && i + 1 < AItem.size() && AItem[i + 1].IsWord("NULL")) {
            out.append(QStringLiteral("NOT NULL"));
            i += 2;
        } else if (n.IsWord("PRIMARY") && i + 1 < AItem.size() && AItem[i + 1].IsWord("KEY")) {
            out.append(QStringLiteral("PRIMARY KEY"));
            i += 2;
            while (i < AItem.size() &&
                   (AItem[i].IsWord("CLUSTERED") || AItem[i].IsWord("NONCLUSTERED"))) {
                ++i;
            }
        } else if (n.IsWord("UNIQUE")) {
            out.append(QStringLiteral("UNIQUE"));
            ++i;
            while (i < AItem.size() &&
                   (AItem[i].IsWord("CLUSTERED") || AItem[i].IsWord("NONCLUSTERED"))) {
                ++i;
            }
        } else if (n.IsWord("CONSTRAINT") && i + 1 < AItem.size() && IsIdentifier(AItem[i + 1])) {
            out.append(QStringLiteral("CONSTRAINT ") + SqliteQuoted(AItem[i + 1].Token->Text));
            i += 2;
        } else if (n.IsWord("DEFAULT")) {
            // The default expression runs until the next option keyword. NULL ends it only after
            // its first token, so "DEFAULT NULL" keeps NULL as the value. "DEFAULT 0 NOT NULL"
            // gives "DEFAULT (0)" and then "NOT NULL", and the parentheses let SQLite take any
            // expression.
            size_t end = ++i;
            while (end < AItem.size() && !(AItem[end].IsWord("NULL") && end > i) &&
                   !AItem[end].IsWord("NOT") && !AItem[end].IsWord("PRIMARY") &&
                   !AItem[end].IsWord("UNIQUE") && !AItem[end].IsWord("CONSTRAINT") &&
                   !AItem[end].IsWord("COLLATE")) {
                ++end;
            }
            if (end == i) {
                SyntaxNear(QStringLiteral("DEFAULT"));
            }
            out.append(QStringLiteral("DEFAULT (") + Sequence(AItem, i, end) + QLatin1Char(')'));
            i = end;
        } else if (n.IsWord("COLLATE") && i + 1 < AItem.size() && AItem[i + 1].Is(K::Name)) {
            // Collation names are matched by fragment: a name containing _CI maps to the server's
            // collation, and one containing _CS or _BIN maps to BINARY. The _CI test comes first,
            // so a name holding both gets the server's collation.
            const QString collation = Upper(AItem[i + 1]);
            // DATABASE_DEFAULT is how a temporary table's text is made to compare like the
            // database's own columns.
            if (collation.contains(QLatin1String("_CI")) ||
                collation == QLatin1String("DATABASE_DEFAULT")) {
                out.append(QStringLiteral("COLLATE ") + QLatin1String(TSqlRewriter::CollationName));
            } else if (collation.contains(QLatin1String("_CS")) ||
                       collation.contains(QLatin1String("_BIN"))) {
                out.append(QStringLiteral("COLLATE BINARY"));
            } else {
                Unsupported(QStringLiteral("the collation %1").arg(AItem[i + 1].Token->Text));
            }
            // An explicit collation, even BINARY, stops the default collation from being added to
            // a text column below.
            collated = true;
            i += 2;
        } else if (n.IsWord("IDENTITY")) {
            Unsupported(QStringLiteral("IDENTITY columns"));
        } else {
            Unsupported(QStringLiteral("the column option %1").arg(NodeText(n)));
        }
    }
    if (text && !collated) {
        // Text compares as under SQL Server's default collation: letter case and trailing
        // blanks do not count.
        out.append(QStringLiteral("COLLATE ") + QLatin1String(TSqlRewriter::CollationName));
    }
    // As SQL Server, text longer than its column is refused, never stored: the check names the
    // table, the column and the width for the error that reports it.
    if (text && width > 0) {
        // length() counts characters. For a VARCHAR(50) column Name in table T, this adds a named
        // CHECK that length("Name") <= 50, where the name comes from WidthCheckName of T, Name and
        // 50.
        out.append(QStringLiteral("CONSTRAINT %1 CHECK (length(%2) <= %3)")
                       .arg(SqliteQuoted(WidthCheckName(ATable, first.Token->Text, width)),
                            SqliteQuoted(first.Token->Text))
                       .arg(width));
    }
    return out.join(QLatin1Char(' '));
}

void TWriter::CreateIndex(const TNodes& ANodes) {
    // Node 0 is CREATE. UNIQUE and then CLUSTERED or NONCLUSTERED are accepted only in that order,
    // and the clustering word is dropped.
    size_t i = 1;
    bool unique = false;
    if (i < ANodes.size() && ANodes[i].IsWord("UNIQUE")) {
        unique = true;
        ++i;
    }
    if (i < ANodes.size() && (ANodes[i].IsWord("CLUSTERED") || ANodes[i].IsWord("NONCLUSTERED"))) {
        ++i;
    }
    if (i >= ANodes.size() || !ANodes[i].IsWord("INDEX")) {
        Unsupported(
            QStringLiteral("CREATE %1").arg(i < ANodes.size() ? NodeText(ANodes[i]) : QString()));
    }
    ++i;
    // This needs the index name, ON, and at least one node after ON for the table.
    if (i + 2 >= ANodes.size() || !IsIdentifier(ANodes[i]) || !ANodes[i + 1].IsWord("ON")) {
        SyntaxNear(QStringLiteral("INDEX"));
    }
    const QString index = ANodes[i].Token->Text;
    const TNameChain chain = ReadNameChain(ANodes, i + 2, ANodes.size());
    const TTableName table = ResolveTable(chain, TTableContext::CreateTarget);
    if (table.Temp) {
        Unsupported(QStringLiteral("indexes on global temporary tables"));
    }
    if (chain.Next + 1 != ANodes.size() || ANodes[chain.Next].Type != TNode::Paren) {
        SyntaxNear(chain.Written());
    }
    // SQLite takes the schema on the index name and the bare table name after ON, so the resolved
    // schema is written before the index name and not before the table.
    FStatement.Sql =
        QStringLiteral("CREATE %1INDEX ").arg(unique ? QStringLiteral("UNIQUE ") : QString()) +
        TTableName::SchemaSql(table.Schema) + QLatin1Char('.') + SqliteQuoted(index) +
        QStringLiteral(" ON ") + SqliteQuoted(table.Table) + QStringLiteral(" (") +
        Sequence(ANodes[chain.Next].Children) + QLatin1Char(')');
}

void TWriter::DropTable(const TNodes& ANodes) {
    // This needs DROP TABLE and at least one node after it for the name.
    if (ANodes.size() < 3 || !ANodes[1].IsWord("TABLE")) {
        Unsupported(
            QStringLiteral("DROP %1").arg(ANodes.size() > 1 ? NodeText(ANodes[1]) : QString()));
    }
    size_t i = 2;
    // IfExists is kept on the statement as well as written into the SQL.
    if (i + 1 < ANodes.size() && ANodes[i].IsWord("IF") && ANodes[i + 1].IsWord("EXISTS")) {
        FStatement.IfExists = true;
        i += 2;
    }
    if (i >= ANodes.size() || !IsIdentifier(ANodes[i])) {
        SyntaxNear(QStringLiteral("TABLE"));
    }
    const TNameChain chain = ReadNameChain(ANodes, i, ANodes.size());
    const TTableName name = ResolveTable(chain, TTableContext::DropTarget);
    // A comma after the first name means a list of tables, which is reported as unsupported. Any
    // other trailing token is a syntax error.
    if (chain.Next != ANodes.size()) {
        if (ANodes[chain.Next].Is(K::Comma)) {
            Unsupported(QStringLiteral("DROP TABLE of several tables in one statement"));
        }
        SyntaxNear(NodeText(ANodes[chain.Next]));
    }
    FStatement.Sql = QStringLiteral("DROP TABLE ") +
                     (FStatement.IfExists ? QStringLiteral("IF EXISTS ") : QString()) + name.Sql();
    if (name.Temp) {
        FStatement.Kind = skGlobalTempDrop;
    }
}

} // namespace SqlRewrite
