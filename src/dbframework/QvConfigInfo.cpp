#include "dbframework/QvConfigInfo.h"

#include "platform/data/Connection.h"
#include "platform/data/MSDataSet.h"
#include "platform/runtime/Exception.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

// A read-only statement on a connection to the base database.
struct TLookup {
    std::unique_ptr<TMSConnection> Connection;
    std::unique_ptr<TCustomMSDataSet> DataSet;

    TLookup(const QString& AConnectionString, bool ALoginPrompt) {
        Connection = std::make_unique<TMSConnection>();
        Connection->Options().DefaultLockTimeout = -1;
        Connection->SetConnectString(AConnectionString);
        Connection->SetLoginPrompt(ALoginPrompt);
    }
    explicit TLookup(std::unique_ptr<TMSConnection> AConnection)
        : Connection(std::move(AConnection)) {}
    ~TLookup() {
        DataSet.reset();
        Connection.reset();
    }
    TCustomMSDataSet& Statement() {
        DataSet = Connection->CreateDataSet();
        DataSet->SetReadOnly(true);
        return *DataSet;
    }
};

// Lookups come in bursts: each data module looks up every connection it makes, and every
// connect looks its string up again. One connection serves a burst and is closed once no lookup
// has come for a moment, or when the last connection library goes; only the connection is kept,
// never a value, so a changed row still counts at the next lookup. Outside an application's
// thread every lookup has a connection of its own.
constexpr int KeptLookupIdleMs = 2000;

struct TKeptLookup {
    QString ConnectionString;
    std::unique_ptr<TMSConnection> Connection;
    quint64 LastUse = 0;
};

// Never destroyed: a connection still kept when the process ends is not closed after the
// drivers it needs are gone.
TKeptLookup& Kept() {
    static auto* kept = new TKeptLookup;
    return *kept;
}

int GConfigInfos = 0;

bool MayKeepLookups() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

void CloseKeptLookup() {
    Kept().Connection.reset();
    Kept().ConnectionString.clear();
}

std::unique_ptr<TMSConnection> TakeKeptLookup(const QString& AConnectionString) {
    TKeptLookup& kept = Kept();
    if (!kept.Connection || kept.ConnectionString != AConnectionString) {
        CloseKeptLookup();
        return nullptr;
    }
    kept.ConnectionString.clear();
    return std::move(kept.Connection);
}

void KeepLookup(const QString& AConnectionString, std::unique_ptr<TMSConnection> AConnection) {
    TKeptLookup& kept = Kept();
    kept.ConnectionString = AConnectionString;
    kept.Connection = std::move(AConnection);
    const quint64 use = ++kept.LastUse;
    QTimer::singleShot(KeptLookupIdleMs, QCoreApplication::instance(), [use] {
        if (Kept().LastUse == use) {
            CloseKeptLookup();
        }
    });
}

} // namespace

TQvConfigInfo::TQvConfigInfo(TComponent* AOwner) : TQvCustomConfigInfo(AOwner) {
    ++GConfigInfos;
}

TQvConfigInfo::~TQvConfigInfo() {
    if (--GConfigInfos == 0) {
        CloseKeptLookup();
    }
}

QString TQvConfigInfo::LookUp(const QString& AProgram, const QString& AValueName,
                              const QString& ADefault) {
    const QString connectionString = ConnectionString();
    const bool keep = MayKeepLookups();
    std::unique_ptr<TMSConnection> kept =
        keep ? TakeKeptLookup(connectionString) : std::unique_ptr<TMSConnection>();
    const bool reused = kept != nullptr;
    std::optional<TLookup> lookup;
    if (reused) {
        lookup.emplace(std::move(kept));
    } else {
        lookup.emplace(connectionString, false);
    }
    QString value;
    try {
        TCustomMSDataSet& statement = lookup->Statement();
        // The program identifier is bound rather than written into the text.
        statement.SetSQL(QStringLiteral("SELECT ") + AValueName +
                         QStringLiteral(", UseInitial FROM ConnectLib (readuncommitted) "
                                        "WHERE ProgramID = :ProgramID"));
        statement.ParamByName(QStringLiteral("ProgramID")).SetAsString(AProgram);
        statement.Open();
        if (statement.IsEmpty()) {
            value = QString();
        } else if (statement.FieldByName(QStringLiteral("UseInitial"))->AsBoolean()) {
            value = ADefault;
        } else {
            value = statement.FieldByName(AValueName)->AsString();
        }
    } catch (const EDatabaseError&) {
        if (!reused) {
            throw;
        }
        // A kept connection the server has since dropped: once more on a new one.
        lookup.reset();
        return LookUp(AProgram, AValueName, ADefault);
    }
    if (keep) {
        lookup->DataSet.reset();
        KeepLookup(connectionString, std::move(lookup->Connection));
    }
    return value;
}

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
        return LookUp(AProgram, AValueName, ADefault);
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
        TCustomMSDataSet& statement = lookup.Statement();
        statement.SetSQL(QStringLiteral(
            "SELECT ProgramID FROM ConnectLib (readuncommitted) ORDER BY ProgramID"));
        statement.Open();
        AList.clear();
        TField* id = statement.FieldByName(QStringLiteral("ProgramID"));
        for (statement.First(); !statement.Eof(); statement.Next()) {
            AList.append(id->AsString());
        }
    } catch (const Exception& e) {
        if (!HandleLookupError(e)) {
            throw;
        }
    }
}
