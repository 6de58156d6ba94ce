#pragma once

#include "platform/data/Connection.h"

#include <optional>

// Threads: GUI thread only, like every component; nothing here takes a lock.

class TQvCustomConfigInfo;

// How the provider was written in a stored description: as a kind identifier ("prSQL") or as
// a provider name ("SQLOLEDB.1").
enum class TProviderForm { None, Kind, Text };

class TQvSQLDatabaseOptions : public TMSConnectionOptions {
public:
    void Assign(const TMSConnectionOptions& ASource) override;

    bool KeepDesignConnected = false;

    // Reads the stored Provider in either form; raises EDatabaseError for an unknown kind.
    void ReadProvider(const QString& AStored);
    // The Provider to store, in the form it was read; nothing when it need not be stored.
    std::optional<QString> WriteProvider() const;
    TProviderForm ProviderForm() const { return FProviderForm; }
    const QString& ProviderText() const { return FProviderText; }

private:
    TProviderForm FProviderForm = TProviderForm::None;
    QString FProviderText;
};

// A connection whose string is looked up by program name through its configuration-info
// component at every connect, so a changed connection library row or overlay takes effect at
// the next connect.
class TQvSQLDatabase : public TMSConnection {
public:
    explicit TQvSQLDatabase(TComponent* AOwner = nullptr);
    ~TQvSQLDatabase() override;

    const QString& ProgramName() const { return FProgramName; }
    void SetProgramName(const QString& AValue);

    TQvCustomConfigInfo* QvConfigInfo() const { return FQvConfigInfo; }
    void SetQvConfigInfo(TQvCustomConfigInfo* AValue);

    TQvSQLDatabaseOptions& Options();

    QString QvVersion() const { return QStringLiteral("2.1"); }
    QString HelpFilePath() const;
    QString LogFilePath() const;

    using TMSConnection::CreateDataSet;
    TCustomMSDataSet* CreateDataSet(TComponent* AOwner) override;

protected:
    void DoConnect() override;
    std::unique_ptr<TMSConnectionOptions> CreateOptions() override;
    void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
    void LoadConnectString();
    void ClearConnectString();

    QString FProgramName;
    TQvCustomConfigInfo* FQvConfigInfo = nullptr;
};
