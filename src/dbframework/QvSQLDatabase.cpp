/*
 * Adds program-based connection strings and stored-provider handling to the platform connection.
 * SetProgramName and SetQvConfigInfo each reload or clear the connect string when the pair
 * changes, and DoConnect reloads it at every connect. A free notification drops the configuration
 * pointer when that component is removed. The options class remembers whether Provider was stored
 * as a kind identifier or as a provider name, so WriteProvider can write it back in the same form.
 */
#include "dbframework/QvSQLDatabase.h"

#include "dbframework/QvMSAccess.h"
#include "dbframework/WrenfoldCfg.h"
#include "platform/runtime/Exception.h"

// The extra fields are copied only when the source is the same options class; a plain source
// copies just the base fields.
void TQvSQLDatabaseOptions::Assign(const TMSConnectionOptions& ASource) {
    TMSConnectionOptions::Assign(ASource);
    if (const auto* source = dynamic_cast<const TQvSQLDatabaseOptions*>(&ASource)) {
        KeepDesignConnected = source->KeepDesignConnected;
        FProviderForm = source->FProviderForm;
        FProviderText = source->FProviderText;
    }
}

void TQvSQLDatabaseOptions::ReadProvider(const QString& AStored) {
    static const QStringList kinds = {QStringLiteral("prAuto"), QStringLiteral("prSQL"),
                                      QStringLiteral("prNativeClient"),
                                      QStringLiteral("prCompact")};
    const QString stored = AStored.trimmed();
    for (int i = 0; i < kinds.size(); ++i) {
        if (stored.compare(kinds[i], Qt::CaseInsensitive) == 0) {
            // The list's position is taken as the enum value: "prSQL" at index 1 becomes
            // TOLEDBProvider(1), so the list must follow the enum's order.
            Provider = TOLEDBProvider(i);
            FProviderForm = TProviderForm::Kind;
            FProviderText.clear();
            return;
        }
    }
    // An unknown "pr" name is rejected here instead of being treated as a provider name.
    if (stored.startsWith(QLatin1String("pr"))) {
        throw EDatabaseError(QStringLiteral("Invalid property value: Provider = %1").arg(stored));
    }
    // Any other text is a provider name. Its kind is derived from the name, and the text is kept
    // so it can be written back unchanged.
    Provider = ProviderKindOf(stored);
    FProviderForm = TProviderForm::Text;
    FProviderText = stored;
}

std::optional<QString> TQvSQLDatabaseOptions::WriteProvider() const {
    static const QStringList kinds = {QStringLiteral("prAuto"), QStringLiteral("prSQL"),
                                      QStringLiteral("prNativeClient"),
                                      QStringLiteral("prCompact")};
    // The read text is reused only while it still maps to the current Provider; if Provider was
    // changed after reading "SQLOLEDB.1", that text is stale.
    const bool textStillNamesKind =
        FProviderForm == TProviderForm::Text && ProviderKindOf(FProviderText) == Provider;
    // prAuto without a fitting text is the default, so nothing is stored.
    if (!textStillNamesKind && Provider == prAuto) {
        return std::nullopt;
    }
    if (FProviderForm == TProviderForm::Text) {
        // The name the connection layer gives for the kind, the read text when it still fits.
        return textStillNamesKind ? FProviderText : ProviderNameOf(Provider);
    }
    // The Kind and None forms both write the identifier, indexed by the enum value.
    return kinds[Provider];
}

TQvSQLDatabase::TQvSQLDatabase(TComponent* AOwner) : TMSConnection(AOwner) {
    // A new connection starts with an empty string and no login prompt until a program name and a
    // configuration are both set.
    SetConnectString(QString());
    SetLoginPrompt(false);
    // In the designer a new connection links itself to the first configuration component.
    if (AOwner && IsDesigning()) {
        for (TComponent* c : AOwner->Components()) {
            if (auto* info = dynamic_cast<TQvCustomConfigInfo*>(c)) {
                SetQvConfigInfo(info);
                break;
            }
        }
    }
}

TQvSQLDatabase::~TQvSQLDatabase() {
    BeginDestruction();
}

std::unique_ptr<TMSConnectionOptions> TQvSQLDatabase::CreateOptions() {
    return std::make_unique<TQvSQLDatabaseOptions>();
}

TQvSQLDatabaseOptions& TQvSQLDatabase::Options() {
    return static_cast<TQvSQLDatabaseOptions&>(TMSConnection::Options());
}

void TQvSQLDatabase::SetProgramName(const QString& AValue) {
    const QString old = FProgramName;
    FProgramName = AValue;
    // Clearing only happens when a name was set before, so setting an empty name twice leaves the
    // string alone.
    if (!AValue.isEmpty()) {
        LoadConnectString();
    } else if (!old.isEmpty()) {
        ClearConnectString();
    }
}

void TQvSQLDatabase::SetQvConfigInfo(TQvCustomConfigInfo* AValue) {
    // The notification is removed only from a component that is being replaced; setting the same
    // one again keeps it registered.
    if (FQvConfigInfo && FQvConfigInfo != AValue) {
        RemoveFreeNotification(FQvConfigInfo);
    }
    FQvConfigInfo = AValue;
    if (FQvConfigInfo) {
        // Told also when it shares our owner, so the reference never dangles.
        FreeNotification(FQvConfigInfo);
        if (!FProgramName.isEmpty()) {
            LoadConnectString();
        }
    } else if (!FProgramName.isEmpty()) {
        // Without a configuration, a named program can no longer have a valid string, so the
        // string is cleared.
        ClearConnectString();
    }
}

void TQvSQLDatabase::Notification(TComponent* AComponent, TOperation AOperation) {
    TMSConnection::Notification(AComponent, AOperation);
    // Forgetting the removed component keeps HelpFilePath, LogFilePath and DoConnect from using a
    // freed pointer.
    if (AOperation == TOperation::Remove && AComponent == FQvConfigInfo) {
        FQvConfigInfo = nullptr;
    }
}

QString TQvSQLDatabase::HelpFilePath() const {
    return FQvConfigInfo ? FQvConfigInfo->GetHelpPath(FProgramName) : QString();
}

QString TQvSQLDatabase::LogFilePath() const {
    return FQvConfigInfo ? FQvConfigInfo->GetLogPath(FProgramName) : QString();
}

void TQvSQLDatabase::LoadConnectString() {
    // Without a configuration, the current string stays as it is, including one set directly.
    if (!FQvConfigInfo) {
        return;
    }
    SetConnectString(FQvConfigInfo->GetConnectString(FProgramName));
    SetLoginPrompt(false);
}

void TQvSQLDatabase::ClearConnectString() {
    SetConnectString(QString());
    SetLoginPrompt(false);
}

void TQvSQLDatabase::DoConnect() {
    // The reload runs before the base connect, so each connect uses the current library row.
    LoadConnectString();
    TMSConnection::DoConnect();
}

TCustomMSDataSet* TQvSQLDatabase::CreateDataSet(TComponent* AOwner) {
    // The new query takes the connection's designing state.
    auto* query = new TQvMSQuery(AOwner);
    query->SetConnection(this);
    query->SetDesigning(IsDesigning());
    return query;
}
