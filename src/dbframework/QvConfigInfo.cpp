#include "dbframework/QvConfigInfo.h"

#include "platform/data/Connection.h"
#include "platform/data/MSDataSet.h"
#include "platform/runtime/Exception.h"

#include <QRegularExpression>

#include <memory>

namespace {

// A temporary connection to the base database and a read-only statement on it; both are
// freed on every path.
struct TLookup {
    std::unique_ptr<TMSConnection> Connection;
    std::unique_ptr<TCustomMSDataSet> DataSet;

    TLookup(const QString& AConnectionString, bool ALoginPrompt) {
        Connection = std::make_unique<TMSConnection>();
        Connection->Options().DefaultLockTimeout = -1;
        Connection->SetConnectString(AConnectionString);
        Connection->SetLoginPrompt(ALoginPrompt);
        DataSet = Connection->CreateDataSet();
        DataSet->SetReadOnly(true);
    }
    ~TLookup() {
        DataSet.reset();
        Connection.reset();
    }
};

} // namespace

TQvConfigInfo::TQvConfigInfo(TComponent* AOwner) : TQvCustomConfigInfo(AOwner) {}

QString TQvConfigInfo::GetProgramValue(const QString& AProgram, const QString& AValueName,
                                       const QString& ADefault) {
    if (SkipLookups()) {
        return QString();
    }
    try {
        // The value name becomes a column of the statement: only a plain name is accepted.
        static const QRegularExpression plainName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
        if (!plainName.match(AValueName).hasMatch()) {
            throw EDatabaseError(QStringLiteral("Invalid column name '%1'").arg(AValueName));
        }
        TLookup lookup(ConnectionString(), false);
        // The program identifier is bound rather than written into the text.
        lookup.DataSet->SetSQL(QStringLiteral("SELECT ") + AValueName +
                               QStringLiteral(", UseInitial FROM ConnectLib (readuncommitted) "
                                              "WHERE ProgramID = :ProgramID"));
        lookup.DataSet->ParamByName(QStringLiteral("ProgramID")).SetAsString(AProgram);
        lookup.DataSet->Open();
        if (lookup.DataSet->IsEmpty()) {
            return QString();
        }
        if (lookup.DataSet->FieldByName(QStringLiteral("UseInitial"))->AsBoolean()) {
            return ADefault;
        }
        return lookup.DataSet->FieldByName(AValueName)->AsString();
    } catch (const Exception& e) {
        if (!HandleLookupError(e)) {
            throw;
        }
        return QString();
    }
}

void TQvConfigInfo::GetProgramList(QStringList& AList) {
    if (SkipLookups()) {
        return;
    }
    try {
        TLookup lookup(ConnectionString(), true);
        lookup.DataSet->SetSQL(QStringLiteral(
            "SELECT ProgramID FROM ConnectLib (readuncommitted) ORDER BY ProgramID"));
        lookup.DataSet->Open();
        AList.clear();
        TField* id = lookup.DataSet->FieldByName(QStringLiteral("ProgramID"));
        for (lookup.DataSet->First(); !lookup.DataSet->Eof(); lookup.DataSet->Next()) {
            AList.append(id->AsString());
        }
    } catch (const Exception& e) {
        if (!HandleLookupError(e)) {
            throw;
        }
    }
}
