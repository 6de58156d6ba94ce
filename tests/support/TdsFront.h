#pragma once

#include "platform/tds/TdsServer.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>

// The two ways the program reaches an agency server in the tests: the embedded driver in the
// process, or SQL Server's client path (Qt's ODBC driver, unixODBC, FreeTDS) to the same
// server served over TDS.
enum class TTestProvider { Embedded, Odbc };

// "Embedded" and "Odbc", the names of the instances of a test over both.
std::string ProviderTestName(const ::testing::TestParamInfo<TTestProvider>& AInfo);
void PrintTo(TTestProvider AProvider, std::ostream* AOut);

// INSTANTIATE_TEST_SUITE_P(Providers, Fixture, BothProviders());
#define BothProviders()                                                                            \
    ::testing::Values(TTestProvider::Embedded, TTestProvider::Odbc), ProviderTestName

// A fixture over the tests' provider: Provider() is the test's parameter. TFixture declares
// "virtual TTestProvider Provider() const" (Embedded) and uses it in SetUp.
template <class TFixture>
class OverBothProviders : public TFixture, public ::testing::WithParamInterface<TTestProvider> {
protected:
    TTestProvider Provider() const override { return this->GetParam(); }
};

// An embedded server's folder served over TDS on a free loopback port, with a SQL login of its
// own, while it lives; FreeTDS is registered for the test process and the programs it starts.
class TTdsFront {
public:
    static const QString Login;
    static const QString Password;

    explicit TTdsFront(const QString& AFolder);
    ~TTdsFront();
    TTdsFront(const TTdsFront&) = delete;
    TTdsFront& operator=(const TTdsFront&) = delete;

    TTdsServer& Tds() { return *FServer; }
    quint16 Port() const { return FServer->Port(); }

    // The agency's connection string for a database of the server, the password last as sites
    // write it.
    QString ConnectionString(const QString& ADatabase, const QString& AUser = Login,
                             const QString& APassword = Password) const;

private:
    std::unique_ptr<TTdsBackend> FBackend;
    std::unique_ptr<TTdsServer> FServer;
};

// The connection string of ADatabase of the server in AFolder as AProvider reaches it: the
// embedded server's own, or AFront's (which must then be given).
QString ProviderConnectionString(TTestProvider AProvider, const QString& AFolder,
                                 const QString& ADatabase, const TTdsFront* AFront);
