#pragma once

#include "platform/data/DbDriver.h"

#include <QString>

#include <functional>
#include <memory>

// Threads: a back end is shared by every session of a server, each on its own thread, and is
// asked from all of them at once; the connections it makes are used by one session each.

// What a front end serves: SQL logins to check and connections to open, one per session.
class TTdsBackend {
public:
    virtual ~TTdsBackend();

    // Whether AUserName and APassword are a SQL login of the server. A refusal does not say
    // which of the two was wrong.
    virtual bool CheckLogin(const QString& AUserName, const QString& APassword) = 0;

    // A new connection to ADatabase (the server's default database when empty) for a session
    // of AUserName. Raises EDatabaseError when the database cannot be opened.
    virtual std::unique_ptr<TDbDriver> Connect(const QString& ADatabase,
                                               const QString& AUserName) = 0;
};

// A back end whose connections come from the provider registry: each session opens
// AConnectionString with the LOGIN7's database as its Initial Catalog; logins are checked by
// ACheckLogin.
class TTdsDriverBackend : public TTdsBackend {
public:
    using TCheckLogin = std::function<bool(const QString& AUserName, const QString& APassword)>;

    TTdsDriverBackend(QString AConnectionString, TCheckLogin ACheckLogin);

    bool CheckLogin(const QString& AUserName, const QString& APassword) override;
    std::unique_ptr<TDbDriver> Connect(const QString& ADatabase, const QString& AUserName) override;

private:
    QString FConnectionString;
    TCheckLogin FCheckLogin;
};
