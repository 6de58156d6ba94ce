/*
 * Converts values between QVariant forms and field types, and builds the field object on top of
 * that. ConvertValue is the one conversion path. The typed getters pass the dataset's stored value
 * through it and report a failure through the dataset's DatabaseError. Converted does the same for
 * a value on its way in and then cuts text to the field's size. ValueToString gives the text form
 * used for display and messages. The setters hand their value straight to the dataset's
 * SetFieldValue, so reading and storing values belong to the dataset.
 */
#include "platform/data/Fields.h"

#include "platform/data/DataSet.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Text.h"

#include <cmath>

namespace {

bool ParseBoolean(const QString& AText, bool& AValue) {
    // Accepts true and false in any letter case, 1, 0 and -1 (which is true). Any other whole
    // number counts as true when non-zero, so '5' is true while '2.0' fails.
    const QString t = AText.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1") ||
        t == QLatin1String("-1")) {
        AValue = true;
        return true;
    }
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || t == QLatin1String("0")) {
        AValue = false;
        return true;
    }
    bool ok = false;
    const qlonglong n = t.toLongLong(&ok);
    if (ok) {
        AValue = n != 0;
    }
    return ok;
}

QDateTime ParseDateTime(const QString& AText) {
    // ISO text is tried first, so a date in ISO form reads the same on every desktop.
    QDateTime dt = DateTimeFromIsoText(AText);
    if (!dt.isValid()) {
        // The desktop's own short date and time forms, as a user or a lock row writes them.
        const QLocale locale = QLocale::system();
        // The formats are tried in this order and the first that parses wins; text that matches
        // none gives an invalid result.
        for (const QString& format : {locale.dateTimeFormat(QLocale::ShortFormat),
                                      locale.dateTimeFormat(QLocale::LongFormat),
                                      locale.dateFormat(QLocale::ShortFormat)}) {
            dt = locale.toDateTime(AText.trimmed(), format);
            if (dt.isValid()) {
                break;
            }
        }
    }
    // As in DateTimeFromIsoText, a value with another time spec keeps its wall-clock date and time
    // but becomes local time.
    if (dt.isValid() && dt.timeSpec() != Qt::LocalTime) {
        dt = QDateTime(dt.date(), dt.time());
    }
    return dt;
}

} // namespace

bool ConvertValue(const QVariant& AValue, TFieldType AType, QVariant& AResult) {
    // Null or invalid input always converts, to null, whatever the target type.
    if (AValue.isNull() || !AValue.isValid()) {
        AResult = QVariant();
        return true;
    }
    const bool isText = AValue.typeId() == QMetaType::QString;
    switch (AType) {
    case ftString:
        AResult = ValueToString(AValue);
        return true;
    case ftInteger:
    case ftLargeint: {
        bool ok = false;
        qlonglong n = 0;
        if (isText) {
            const QString t = AValue.toString().trimmed();
            // Blank text becomes null rather than a failure, for numbers, booleans and dates
            // alike.
            if (t.isEmpty()) {
                AResult = QVariant();
                return true;
            }
            n = t.toLongLong(&ok);
        } else if (AValue.typeId() == QMetaType::Double || AValue.typeId() == QMetaType::Float) {
            const double d = AValue.toDouble();
            ok = std::isfinite(d);
            // Floating values round to the nearest whole number, with halves away from zero, so
            // 2.5 gives 3 and -2.5 gives -3. Infinities and NaN fail.
            n = qlonglong(std::llround(d));
        } else if (AValue.typeId() == QMetaType::Bool) {
            ok = true;
            n = AValue.toBool() ? 1 : 0;
        } else {
            n = AValue.toLongLong(&ok);
        }
        if (!ok) {
            return false;
        }
        if (AType == ftInteger) {
            // ftInteger must fit in 32 bits, so 3000000000 converts as ftLargeint but fails here.
            if (n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max()) {
                return false;
            }
            AResult = int(n);
        } else {
            AResult = n;
        }
        return true;
    }
    case ftBoolean: {
        bool b = false;
        if (isText) {
            if (AValue.toString().trimmed().isEmpty()) {
                AResult = QVariant();
                return true;
            }
            if (!ParseBoolean(AValue.toString(), b)) {
                return false;
            }
        } else {
            // A value that is not text is true when its number is non-zero, so 0.0 is false and
            // 0.5 is true.
            b = AValue.typeId() == QMetaType::Bool ? AValue.toBool() : AValue.toDouble() != 0;
        }
        AResult = b;
        return true;
    }
    case ftFloat: {
        bool ok = false;
        if (isText && AValue.toString().trimmed().isEmpty()) {
            AResult = QVariant();
            return true;
        }
        const double d = isText ? AValue.toString().trimmed().toDouble(&ok) : AValue.toDouble(&ok);
        if (!ok) {
            return false;
        }
        AResult = d;
        return true;
    }
    case ftDateTime: {
        // A date-time value passes as it is; only parsed text goes through the local-time step in
        // ParseDateTime.
        if (AValue.typeId() == QMetaType::QDateTime) {
            AResult = AValue;
            return true;
        }
        if (AValue.typeId() == QMetaType::QDate) {
            AResult = AValue.toDate().startOfDay();
            return true;
        }
        if (isText) {
            if (AValue.toString().trimmed().isEmpty()) {
                AResult = QVariant();
                return true;
            }
            const QDateTime dt = ParseDateTime(AValue.toString());
            if (!dt.isValid()) {
                return false;
            }
            AResult = dt;
            return true;
        }
        // Numbers and other values that are not text do not convert to a date.
        return false;
    }
    case ftBlob:
        // Values that are not binary are stored as the UTF-8 bytes of their text.
        AResult = AValue.typeId() == QMetaType::QByteArray ? AValue
                                                           : QVariant(AValue.toString().toUtf8());
        return true;
    default:
        // ftUnknown, and any type not listed above, keeps the value as given.
        AResult = AValue;
        return true;
    }
}

QString ValueToString(const QVariant& AValue) {
    if (AValue.isNull() || !AValue.isValid()) {
        return QString();
    }
    switch (AValue.typeId()) {
    case QMetaType::Bool:
        // Booleans print as True or False, which ParseBoolean reads back.
        return AValue.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QDateTime:
        return DateTimeToStr(AValue.toDateTime());
    case QMetaType::QDate:
        return DateTimeToStr(AValue.toDate().startOfDay());
    case QMetaType::Double:
        // Fifteen significant digits, so 0.1 prints as 0.1 without the binary rounding tail.
        return QString::number(AValue.toDouble(), 'g', 15);
    default:
        return AValue.toString();
    }
}

TField::TField(TDataSet* ADataSet, const QString& AFieldName, TFieldType ADataType, int ASize,
               TFieldKind AFieldKind)
    : FDataSet(ADataSet), FFieldName(AFieldName), FDataType(ADataType), FSize(ASize),
      FFieldKind(AFieldKind) {
    // Lookup and calculated fields are made writable.
    if (AFieldKind == fkLookup || AFieldKind == fkCalculated) {
        FReadOnly = false;
    }
}

int TField::Index() const {
    // Found by searching the dataset's fields in order; the result is -1 when this field is not
    // among them.
    for (int i = 0; i < FDataSet->FieldCount(); ++i) {
        if (FDataSet->Fields(i) == this) {
            return i;
        }
    }
    return -1;
}

int TField::DisplayWidth() const {
    // Width is in characters. An explicit width wins; otherwise a text field uses its size, or 20
    // when its size is unlimited.
    if (FDisplayWidth > 0) {
        return FDisplayWidth;
    }
    switch (FDataType) {
    case ftString:
        return FSize > 0 ? FSize : 20;
    case ftBoolean:
        return 5;
    case ftDateTime:
        return 18;
    default:
        return 10;
    }
}

void TField::SetLookup(const QString& AKeyFields, TDataSet* ALookupDataSet,
                       const QString& ALookupKeyFields, const QString& ALookupResultField) {
    FKeyFields = AKeyFields;
    FLookupDataSet = ALookupDataSet;
    FLookupKeyFields = ALookupKeyFields;
    FLookupResultField = ALookupResultField;
}

QVariant TField::Converted(const QVariant& AValue) const {
    QVariant result;
    // A value that does not convert is reported through the dataset's DatabaseError, naming both
    // the value and the field.
    if (!ConvertValue(AValue, FDataType, result)) {
        FDataSet->DatabaseError(QStringLiteral("'%1' is not a valid value for field '%2'")
                                    .arg(ValueToString(AValue), FFieldName));
    }
    // Text longer than a positive FSize is cut to FSize characters with LeftWhole. Size 0 means
    // unlimited, so such text is left alone.
    if (FDataType == ftString && FSize > 0 && result.typeId() == QMetaType::QString) {
        const QString text = result.toString();
        if (text.size() > FSize) {
            result = LeftWhole(text, FSize);
        }
    }
    return result;
}

bool TField::IsNull() const {
    // Null is tested on the stored value, not on a converted one.
    return FDataSet->GetFieldValue(this).isNull();
}

QVariant TField::AsVariant() const {
    return FDataSet->GetFieldValue(this);
}

QString TField::AsString() const {
    return ValueToString(AsVariant());
}

QString TField::DisplayText() const {
    return AsString();
}

qint32 TField::AsInteger() const {
    QVariant v;
    // A null value converts to null, so AsInteger gives 0 without an error; in the same way
    // AsBoolean gives false and AsFloat gives 0.
    if (!ConvertValue(AsVariant(), ftInteger, v)) {
        FDataSet->DatabaseError(
            QStringLiteral("'%1' is not a valid integer value").arg(AsString()));
    }
    return v.toInt();
}

qint64 TField::AsLargeInt() const {
    QVariant v;
    if (!ConvertValue(AsVariant(), ftLargeint, v)) {
        FDataSet->DatabaseError(
            QStringLiteral("'%1' is not a valid integer value").arg(AsString()));
    }
    return v.toLongLong();
}

bool TField::AsBoolean() const {
    QVariant v;
    if (!ConvertValue(AsVariant(), ftBoolean, v)) {
        FDataSet->DatabaseError(
            QStringLiteral("'%1' is not a valid boolean value").arg(AsString()));
    }
    return v.toBool();
}

double TField::AsFloat() const {
    QVariant v;
    if (!ConvertValue(AsVariant(), ftFloat, v)) {
        FDataSet->DatabaseError(
            QStringLiteral("'%1' is not a valid floating point value").arg(AsString()));
    }
    return v.toDouble();
}

QDateTime TField::AsDateTime() const {
    QVariant v;
    if (!ConvertValue(AsVariant(), ftDateTime, v)) {
        FDataSet->DatabaseError(
            QStringLiteral("'%1' is not a valid date and time").arg(AsString()));
    }
    return v.toDateTime();
}

void TField::SetAsVariant(const QVariant& AValue) {
    FDataSet->SetFieldValue(this, AValue);
}

void TField::SetAsString(const QString& AValue) {
    SetAsVariant(AValue);
}

void TField::SetAsInteger(qint32 AValue) {
    SetAsVariant(AValue);
}

void TField::SetAsLargeInt(qint64 AValue) {
    // The cast gives the variant the qlonglong type.
    SetAsVariant(qlonglong(AValue));
}

void TField::SetAsBoolean(bool AValue) {
    SetAsVariant(AValue);
}

void TField::SetAsFloat(double AValue) {
    SetAsVariant(AValue);
}

void TField::SetAsDateTime(const QDateTime& AValue) {
    SetAsVariant(AValue);
}

void TField::Clear() {
    // An invalid QVariant is the same null form that ConvertValue produces for NULL.
    SetAsVariant(QVariant());
}
