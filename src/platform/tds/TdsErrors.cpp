/*
 * Turns engine exceptions into SQL Server errors. TdsErrorFor cuts the engine's statement context
 * from the message, then uses the exception's native number when it has one, else the number of
 * the first wording pattern that matches, else 0. TdsError then looks the number up in a table of
 * class and state pairs and keeps the defaults 16 and 1 when it is not listed.
 */
#include "platform/tds/TdsErrors.h"

#include "platform/runtime/Exception.h"

#include <QRegularExpression>

namespace {

struct TClassState {
    qint32 Number;
    quint8 Class;
    quint8 State;
};

// SQL Server's class and state for the numbers the program meets.
constexpr TClassState Known[] = {
    {207, 16, 1},  {208, 16, 1},   {515, 16, 2},   {547, 16, 0},   {1205, 13, 51}, {1222, 16, 56},
    {2601, 14, 1}, {2627, 14, 1},  {2628, 16, 1},  {2714, 16, 6},  {2812, 16, 62}, {3701, 11, 5},
    {3902, 16, 1}, {3903, 16, 1},  {4002, 16, 1},  {4060, 11, 1},  {8134, 16, 1},  {8152, 16, 14},
    {8179, 16, 4}, {16916, 16, 1}, {18452, 14, 1}, {18456, 14, 1}, {50000, 16, 1}, {102, 15, 1},
    {201, 16, 4},  {245, 16, 1},   {8115, 16, 2},  {241, 16, 1},
};

struct TPattern {
    const char* Expression;
    qint32 Number;
};

// The engine's wording of errors SQL Server numbers. The first match counts.
constexpr TPattern Patterns[] = {
    {"^Invalid object name '", 208},
    {"^Invalid column name '", 207},
    {"^The multi-part identifier \".*\" could not be bound\\.", 4104},
    {"^There is already an object named '", 2714},
    {"^Cannot drop the table '", 3701},
    {"^Could not find stored procedure '", 2812},
    {"^Incorrect syntax", 102},
    {"^Procedure or function '", 201},
    {"^(UNIQUE|PRIMARY KEY) constraint failed", 2627},
    {"^NOT NULL constraint failed", 515},
    {"^FOREIGN KEY constraint failed", 547},
    {"database is locked|database table is locked", 1222},
    {"^Divide by zero error encountered", 8134},
    {"^String or binary data would be truncated in table", 2628},
    {"^String or binary data would be truncated", 8152},
};

// Keeps the text before the first CR LF followed by "Statement: ", e.g. "Invalid object name
// 'x'.\r\nStatement: SELECT ..." becomes "Invalid object name 'x'.".
QString WithoutStatement(const QString& AText) {
    const qsizetype at = AText.indexOf(QStringLiteral("\r\nStatement: "));
    return at >= 0 ? AText.left(at) : AText;
}

} // namespace

TTdsError TdsError(qint32 ANumber, const QString& AText) {
    TTdsError error;
    error.Number = ANumber;
    error.Text = AText;
    // Linear scan; the first entry with the number wins. A number with no entry, such as 4104,
    // keeps class 16 and state 1.
    for (const TClassState& k : Known) {
        if (k.Number == ANumber) {
            error.Class = k.Class;
            error.State = k.State;
            break;
        }
    }
    return error;
}

TTdsError TdsErrorFor(const Exception& AError) {
    const QString text = WithoutStatement(AError.Message());
    // A native number of 0 counts as none and falls through to the wording.
    if (const auto* db = dynamic_cast<const EDatabaseError*>(&AError); db && db->NativeError()) {
        return TdsError(db->NativeError(), text);
    }
    for (const TPattern& p : Patterns) {
        // Each expression is compiled on every call. Order matters: the truncation wording that
        // names a table is tried before the general one, which would match it as well.
        const QRegularExpression expression(QLatin1String(p.Expression));
        if (expression.match(text).hasMatch()) {
            // A lock wait is reported with SQL Server's lock-timeout wording instead of the
            // engine's text.
            if (p.Number == 1222) {
                return TdsError(1222, QStringLiteral("Lock request time out period exceeded."));
            }
            return TdsError(p.Number, text);
        }
    }
    return TdsError(0, text);
}
