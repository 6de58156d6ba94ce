/*
 * Rewrites statement text so that ":Name" parameters become positional "?" marks, keeping each
 * name in order of appearance. String literals, quoted or bracketed names and comments are passed
 * over whole by SkipSqlQuotedOrComment, which the SQLite layer's placeholder count also uses.
 * ParseSqlParams returns text with no colon at once and parses one-off texts every time. All other
 * texts go through a process-wide cache guarded by a mutex. SqlParamNames builds on it to list
 * each name once.
 */
#include "platform/data/SqlParams.h"

#include <QCache>

#include <mutex>

namespace {

bool IsNameStart(QChar c) {
    return c.isLetter() || c == QLatin1Char('_');
}
bool IsNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Copies the text in runs: copied marks where the next run starts, so text is appended only up to
// each parameter or "::". Example: "a::b WHERE id = :Id OR x = ':y'" becomes "a:b WHERE id = ? OR
// x = ':y'" with Names ["Id"], because the quoted ":y" is skipped whole.
TParsedSql Parse(const QString& ASql) {
    TParsedSql parsed;
    parsed.Sql.reserve(ASql.size());
    const qsizetype n = ASql.size();
    qsizetype copied = 0; // text before this is in parsed.Sql already
    qsizetype i = 0;
    while (i < n) {
        const qsizetype skipped = SkipSqlQuotedOrComment(ASql, i);
        if (skipped != i) {
            i = skipped;
            continue;
        }
        // A colon as the last character stays text.
        if (ASql[i] != QLatin1Char(':') || i + 1 >= n) {
            ++i;
            continue;
        }
        if (ASql[i + 1] == QLatin1Char(':')) {
            // Appends up to and including the first colon, then steps past the second, so "::"
            // leaves one colon.
            parsed.Sql += QStringView(ASql).mid(copied, i + 1 - copied);
            i += 2;
            copied = i;
        } else if (IsNameStart(ASql[i + 1])) {
            qsizetype end = i + 1;
            while (end < n && IsNameChar(ASql[end])) {
                ++end;
            }
            parsed.Sql += QStringView(ASql).mid(copied, i - copied);
            parsed.Names.append(ASql.mid(i + 1, end - i - 1));
            parsed.Sql += QLatin1Char('?');
            i = end;
            copied = i;
        } else {
            ++i;
        }
    }
    parsed.Sql += QStringView(ASql).mid(copied);
    return parsed;
}

} // namespace

bool IsOneOffSql(const QString& ASql) {
    return ASql.contains(QLatin1String("##"));
}

TParsedSql ParseSqlParams(const QString& ASql) {
    if (!ASql.contains(QLatin1Char(':'))) {
        return TParsedSql{ASql, {}};
    }
    if (IsOneOffSql(ASql)) {
        return Parse(ASql);
    }
    // Holds up to 4096 entries at the default cost of 1 each; the cache owns the objects it stores
    // and deletes them when they leave.
    static QCache<QString, TParsedSql> cache(4096);
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (const TParsedSql* found = cache.object(ASql)) {
        // The copy is made under the lock, since a later insert from another thread may delete the
        // found object.
        return *found;
    }
    auto* parsed = new TParsedSql(Parse(ASql));
    // Copied before the insert, because once inserted the object belongs to the cache and may be
    // deleted.
    TParsedSql result = *parsed;
    cache.insert(ASql, parsed);
    return result;
}

QStringList SqlParamNames(const QString& ASql) {
    QStringList names;
    for (const QString& name : ParseSqlParams(ASql).Names) {
        bool seen = false;
        // Compared without case, so ":Id" and ":ID" are one name and the first spelling is kept;
        // for example ":A, :b, :a" gives ["A", "b"].
        for (const QString& n : names) {
            if (n.compare(name, Qt::CaseInsensitive) == 0) {
                seen = true;
                break;
            }
        }
        if (!seen) {
            names.append(name);
        }
    }
    return names;
}

qsizetype SkipSqlQuotedOrComment(const QString& ASql, qsizetype AIndex) {
    const qsizetype n = ASql.size();
    if (AIndex >= n) {
        return AIndex;
    }
    const QChar c = ASql[AIndex];
    if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('[')) {
        // A doubled closing character stays inside.
        const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
        for (qsizetype i = AIndex + 1; i < n; ++i) {
            if (ASql[i] == close) {
                if (i + 1 < n && ASql[i + 1] == close) {
                    ++i;
                    continue;
                }
                return i + 1;
            }
        }
        return n;
    }
    if (c == QLatin1Char('-') && AIndex + 1 < n && ASql[AIndex + 1] == QLatin1Char('-')) {
        const qsizetype end = ASql.indexOf(QLatin1Char('\n'), AIndex);
        return end < 0 ? n : end;
    }
    if (c == QLatin1Char('/') && AIndex + 1 < n && ASql[AIndex + 1] == QLatin1Char('*')) {
        const qsizetype end = ASql.indexOf(QLatin1String("*/"), AIndex + 2);
        return end < 0 ? n : end + 2;
    }
    return AIndex;
}
