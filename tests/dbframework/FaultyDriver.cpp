/*
 * Registers a "Test.Faulty" provider whose driver wraps the embedded one with one shared fault
 * plan. The driver counts opens, records each statement and lock timeout, and throws for
 * statements that match a FailOn pattern. It can also report a substituted database name.
 * Registering resets the plan.
 */
#include "FaultyDriver.h"

#include "agencydb/AgencyServer.h"
#include "platform/runtime/Exception.h"

namespace {

class TFaultyDriver : public TEmbeddedDriver {
public:
    void Open(const TConnectionParams& AParams) override {
        ++FaultPlan().Opens;
        TEmbeddedDriver::Open(AParams);
    }
    QString DatabaseName() const override {
        return FaultPlan().DatabaseName.isEmpty() ? TEmbeddedDriver::DatabaseName()
                                                  : FaultPlan().DatabaseName;
    }
    TExecResult Execute(const QString& ASql, const QList<TBoundValue>& AValues) override {
        // Recorded before the check, so a statement that fails is still the last entry in
        // Executed.
        FaultPlan().Executed.append(ASql);
        for (const QRegularExpression& fail : FaultPlan().FailOn) {
            if (fail.match(ASql).hasMatch()) {
                throw EDatabaseError(QStringLiteral("injected failure"), FaultPlan().FailNative);
            }
        }
        return TEmbeddedDriver::Execute(ASql, AValues);
    }
    // Locks go through their statements, as on a server that keeps none itself, so that the
    // plan reaches them.
    bool TakeRecordLock(const QString&, const QList<TBoundValue>&) override { return false; }
    void SetLockTimeout(int AMilliseconds) override {
        // Logged in statement form so that tests can search Executed for it like any other
        // statement.
        FaultPlan().Executed.append(QStringLiteral("SET LOCK_TIMEOUT %1").arg(AMilliseconds));
        TEmbeddedDriver::SetLockTimeout(AMilliseconds);
    }
};

} // namespace

TFaultPlan& FaultPlan() {
    // One plan, created on first use and shared by every faulty driver and by the tests.
    static TFaultPlan plan;
    return plan;
}

void RegisterFaultyProvider() {
    RegisterAgencyServer();
    FaultPlan() = TFaultPlan();
    TProviderRegistry::Register(
        QStringLiteral("Test.Faulty"),
        [](const QString& AProvider) { return AProvider == QLatin1String("Test.Faulty"); },
        [] { return std::unique_ptr<TDbDriver>(new TFaultyDriver()); });
}
