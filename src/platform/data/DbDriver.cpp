/*
 * Holds the defaults of the driver base class, the conversions between field types, Qt meta types
 * and ISO date text, and the provider registry. The registry is a process-wide list built on first
 * use with two built-in providers. Register puts a provider at the front of the list. CreateDriver
 * asks each matcher in list order and builds a driver with the first that accepts the provider
 * name, so registered providers are asked before the built-in ones.
 */
#include "platform/data/DbDriver.h"

#include "platform/data/OdbcDriver.h"
#include "platform/data/SqliteDriver.h"
#include "platform/runtime/Exception.h"

#include <QList>

#include <mutex>

TDbDriver::~TDbDriver() = default;

TExecResult TDbDriver::ExecuteRows(const QString& ASql, const QList<TBoundValue>& AValues,
                                   TRowSink& ASink) {
    // The default still reads every row through Execute; the sink is fed afterwards from that
    // whole result.
    TExecResult result = Execute(ASql, AValues);
    if (result.HasResultSet) {
        ASink.Columns(result.ResultSet.Columns);
        for (const QList<QVariant>& row : result.ResultSet.Rows) {
            ASink.Row(row);
        }
        // Rows handed to the sink are dropped so the result holds none, as the ExecuteRows
        // contract requires; the column list stays.
        result.ResultSet.Rows.clear();
    }
    return result;
}

bool TDbDriver::TakeRecordLock(const QString&, const QList<TBoundValue>&) {
    // Returning false tells the caller to run the lock's own statements instead.
    return false;
}

void TDbDriver::ReleaseRecordLock(const QString&) {}

void TDbDriver::SetLockTimeout(int AMilliseconds) {
    Execute(QStringLiteral("SET LOCK_TIMEOUT %1").arg(AMilliseconds), {});
}

const char* FieldTypeName(TFieldType AType) {
    switch (AType) {
    case ftString:
        return "String";
    case ftInteger:
        return "Integer";
    case ftLargeint:
        return "Largeint";
    case ftBoolean:
        return "Boolean";
    case ftFloat:
        return "Float";
    case ftDateTime:
        return "DateTime";
    case ftBlob:
        return "Blob";
    default:
        return "Unknown";
    }
}

TFieldType FieldTypeOfMetaType(int AMetaTypeId) {
    switch (AMetaTypeId) {
    case QMetaType::Bool:
        return ftBoolean;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
        return ftInteger;
    case QMetaType::LongLong:
    // UInt values above the signed 32-bit range would not fit ftInteger, so UInt is grouped with
    // the 64-bit types.
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return ftLargeint;
    case QMetaType::Double:
    case QMetaType::Float:
        return ftFloat;
    case QMetaType::QDateTime:
    case QMetaType::QDate:
    case QMetaType::QTime:
        return ftDateTime;
    case QMetaType::QByteArray:
        return ftBlob;
    // Any other type, QString included, is treated as text.
    default:
        return ftString;
    }
}

QDateTime DateTimeFromIsoText(const QString& AText) {
    QString text = AText.trimmed();
    // A space after the ten-character date becomes 'T', so the text parses as ISO date and time.
    // Text of ten characters or fewer is left for the date-only parse.
    if (text.size() > 10 && text[10] == QLatin1Char(' ')) {
        text[10] = QLatin1Char('T');
    }
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(text, Qt::ISODate);
        if (d.isValid()) {
            // Date-only text starts at midnight.
            dt = d.startOfDay();
        }
    }
    // A text carrying an offset or Z keeps the same wall-clock date and time but becomes local
    // time, so the offset is dropped rather than converted.
    if (dt.isValid() && dt.timeSpec() != Qt::LocalTime) {
        dt = QDateTime(dt.date(), dt.time());
    }
    return dt;
}

namespace {

struct TProvider {
    QString Description;
    TProviderRegistry::TMatcher Matcher;
    TProviderRegistry::TFactory Factory;
};

QList<TProvider>& Providers() {
    // Built once, on the first call, from the built-in providers.
    static QList<TProvider> providers = [] {
        QList<TProvider> builtIn;
        builtIn.append(TProvider{QStringLiteral("SQL Server through ODBC"), &IsSqlServerProvider,
                                 [] { return std::unique_ptr<TDbDriver>(new TOdbcDriver()); }});
        builtIn.append(TProvider{TSqliteDriver::ProviderName,
                                 [](const QString& AProvider) {
                                     return AProvider.compare(TSqliteDriver::ProviderName,
                                                              Qt::CaseInsensitive) == 0;
                                 },
                                 [] { return std::unique_ptr<TDbDriver>(new TSqliteDriver()); }});
        return builtIn;
    }();
    return providers;
}

} // namespace

void TProviderRegistry::Register(const QString& ADescription, TMatcher AMatcher,
                                 TFactory AFactory) {
    // Removing first means that registering a description again replaces its entry instead of
    // adding a second one.
    Unregister(ADescription);
    Providers().prepend(TProvider{ADescription, std::move(AMatcher), std::move(AFactory)});
}

void TProviderRegistry::Unregister(const QString& ADescription) {
    Providers().removeIf(
        [&](const TProvider& AProvider) { return AProvider.Description == ADescription; });
}

std::unique_ptr<TDbDriver> TProviderRegistry::CreateDriver(const QString& AProvider) {
    for (const TProvider& provider : Providers()) {
        // The first matcher that accepts wins; because Register prepends, the latest registration
        // is asked before the built-in providers.
        if (provider.Matcher(AProvider)) {
            return provider.Factory();
        }
    }
    // When no matcher accepts, an empty provider name gets its own message.
    if (AProvider.isEmpty()) {
        throw EDatabaseError(QStringLiteral("The connection string names no Provider"));
    }
    throw EDatabaseError(QStringLiteral("Provider not supported: %1").arg(AProvider));
}
