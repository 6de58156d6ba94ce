#include "platform/embedded/TSqlExpressions.h"

#include "platform/embedded/TSqlRewriter.h"

#include <QStringList>

namespace SqlRewrite {

namespace {

QString Join(const std::vector<TElem>& AElems, size_t ABegin, size_t AEnd) {
    QString text;
    for (size_t i = ABegin; i < AEnd; ++i) {
        if (!text.isEmpty()) {
            text += QLatin1Char(' ');
        }
        text += AElems[i].Text;
    }
    return text;
}

bool IsComparison(const QString& AOperator) {
    return AOperator == QLatin1String("=") || AOperator == QLatin1String("<>") ||
           AOperator == QLatin1String("<") || AOperator == QLatin1String(">") ||
           AOperator == QLatin1String("<=") || AOperator == QLatin1String(">=");
}

// A level of an expression after the additions are folded: operands and what lies between.
struct TPiece {
    QString Text;
    bool Operand = false;
    bool Primary = false;     // one operand without operators, which COLLATE can follow
    bool PlainColumn = false; // compares under its column's collation
};

// The operands of a comparison, IN and BETWEEN that would compare as BINARY get the server's
// collation; an operand that is a plain column keeps its own.
void CollateComparisons(std::vector<TPiece>& APieces) {
    const auto collate = [&](size_t AIndex) {
        TPiece& p = APieces[AIndex];
        p.Text = Collated(p.Text, p.Primary);
        p.Primary = true;
    };
    for (size_t k = 1; k < APieces.size(); ++k) {
        const TPiece& op = APieces[k];
        if (op.Operand) {
            continue;
        }
        const TPiece& left = APieces[k - 1];
        if (IsComparison(op.Text)) {
            if (k + 1 < APieces.size() && left.Operand && APieces[k + 1].Operand &&
                !left.PlainColumn && !APieces[k + 1].PlainColumn) {
                collate(k - 1);
            }
        } else if (op.Text == QLatin1String("IN") || op.Text == QLatin1String("BETWEEN")) {
            size_t l = k - 1;
            if (!left.Operand && left.Text == QLatin1String("NOT") && l > 0) {
                --l;
            }
            if (APieces[l].Operand && !APieces[l].PlainColumn) {
                collate(l);
            }
        }
    }
}

} // namespace

const QString& GetDateExpression() {
    static const QString text = QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')");
    return text;
}

// SQL Server compares text under its case-insensitive default collation wherever it comes
// from; SQLite compares as BINARY unless a column's collation applies.
QString Collated(const QString& AOperand, bool APrimary) {
    return (APrimary ? AOperand : QLatin1Char('(') + AOperand + QLatin1Char(')')) +
           QStringLiteral(" COLLATE ") + QLatin1String(TSqlRewriter::CollationName);
}

// T-SQL's "+" adds numbers and concatenates text, which SQLite's "+" does not: every additive
// chain holding a "+" becomes nested calls of the runtime function, left to right, so the
// precedence of "*", "/" and "%" and the order of "-" stay as written. The chains are the
// operands of the comparisons, which then get their collation.
QString FoldAdditions(const std::vector<TElem>& AElems) {
    std::vector<TPiece> pieces;
    size_t k = 0;
    const auto term = [&](size_t& APos) {
        size_t q = APos;
        while (q < AElems.size() && AElems[q].Role == TRole::Unary) {
            ++q;
        }
        if (q < AElems.size() && AElems[q].Role == TRole::Operand) {
            APos = q + 1;
            return true;
        }
        return false;
    };
    while (k < AElems.size()) {
        size_t p = k;
        if (!term(p)) {
            pieces.push_back({AElems[k].Text});
            ++k;
            continue;
        }
        std::vector<std::pair<QString, QString>> terms; // operator before the term, term
        QString op;
        QString current = Join(AElems, k, p);
        bool hasPlus = false;
        while (p < AElems.size() && AElems[p].Role == TRole::Binary) {
            size_t q = p + 1;
            if (!term(q)) {
                break;
            }
            const QString& binary = AElems[p].Text;
            const QString operand = Join(AElems, p + 1, q);
            if (binary == QLatin1String("+") || binary == QLatin1String("-")) {
                terms.emplace_back(op, current);
                op = binary;
                current = operand;
                hasPlus = hasPlus || binary == QLatin1String("+");
            } else {
                current += QLatin1Char(' ') + binary + QLatin1Char(' ') + operand;
            }
            p = q;
        }
        terms.emplace_back(op, current);
        TPiece piece;
        piece.Operand = true;
        if (!hasPlus) {
            piece.Text = Join(AElems, k, p);
            piece.Primary = p == k + 1;
            piece.PlainColumn = piece.Primary && !AElems[k].Label.isEmpty();
        } else {
            QString acc = terms.front().second;
            for (size_t t = 1; t < terms.size(); ++t) {
                if (terms[t].first == QLatin1String("+")) {
                    acc = QLatin1String(TSqlRewriter::AddFunction) + QLatin1Char('(') + acc +
                          QStringLiteral(", ") + terms[t].second + QLatin1Char(')');
                } else {
                    acc += QStringLiteral(" - ") + terms[t].second;
                }
            }
            piece.Text = acc;
            piece.Primary = terms.back().first == QLatin1String("+"); // one call
        }
        pieces.push_back(std::move(piece));
        k = p;
    }
    CollateComparisons(pieces);
    QStringList result;
    for (const TPiece& piece : pieces) {
        result.append(piece.Text);
    }
    return result.join(QLatin1Char(' '));
}

} // namespace SqlRewrite
