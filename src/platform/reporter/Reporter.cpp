#include "platform/reporter/Reporter.h"

#include "platform/reporter/ReportText.h"
#include "platform/runtime/Dialogs.h"

#include <QDir>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

namespace {

template <class THandler>
struct TChain {
    std::vector<std::pair<THandlerId, THandler>> Handlers;

    THandlerId Add(THandler AHandler, TChainPlace APlace, THandlerId AId) {
        auto entry = std::make_pair(AId, std::move(AHandler));
        if (APlace == TChainPlace::First) {
            Handlers.insert(Handlers.begin(), std::move(entry));
        } else {
            Handlers.push_back(std::move(entry));
        }
        return AId;
    }
    void Remove(THandlerId AId) {
        std::erase_if(Handlers, [AId](const auto& AEntry) { return AEntry.first == AId; });
    }
};

struct TReporterState {
    std::recursive_mutex Lock;
    THandlerId NextId = 1;
    TChain<TNotifyHandler> Notify;
    TChain<TCustomDataHandler> CustomData;
    QString Folder;
    int MaxKept = 50;
    TDialogUse Use = TDialogUse::Auto;
    TOrdinaryErrorHandler Ordinary;
    TTerminateProgram Terminate;
    std::set<std::tuple<QString, QString, quintptr>> Seen;
    int Errors = 0;
    TReportPresenter* Presenter = nullptr;
};

TReporterState& State() {
    static TReporterState state;
    return state;
}

void ShowOrdinaryError(const TErrorInfo& AInfo) {
    Dialogs().MessageDlg(AInfo.Message, TMsgDlgType::Error, mbOK);
}

class THeadlessPresenter : public TReportPresenter {
public:
    bool HasScreen() const override { return false; }
    TDialogAnswer ShowErrorDialog(const TDialogRequest&) override { return {}; }
    QByteArray ActiveWindowScreenshot() override { return {}; }
    TActiveWindowFacts ActiveWindowFacts() override { return {}; }
    QString DisplayMode() override { return QString(); }
    void RunWhileSending(const std::function<void()>& AWork) override { AWork(); }
};

QString HandlerFailure(const char* AChain) {
    try {
        throw;
    } catch (const std::exception& e) {
        return QStringLiteral("%1 handler failed: %2")
            .arg(QLatin1String(AChain), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return QStringLiteral("%1 handler failed").arg(QLatin1String(AChain));
    }
}

} // namespace

TReportPresenter::~TReportPresenter() = default;

THandlerId AddNotifyHandler(TNotifyHandler AHandler, TChainPlace APlace) {
    TReporterState& s = State();
    std::lock_guard guard(s.Lock);
    return s.Notify.Add(std::move(AHandler), APlace, s.NextId++);
}

void RemoveNotifyHandler(THandlerId AId) {
    TReporterState& s = State();
    std::lock_guard guard(s.Lock);
    s.Notify.Remove(AId);
}

THandlerId AddCustomDataHandler(TCustomDataHandler AHandler, TChainPlace APlace) {
    TReporterState& s = State();
    std::lock_guard guard(s.Lock);
    return s.CustomData.Add(std::move(AHandler), APlace, s.NextId++);
}

void RemoveCustomDataHandler(THandlerId AId) {
    TReporterState& s = State();
    std::lock_guard guard(s.Lock);
    s.CustomData.Remove(AId);
}

QString ReportFolder() {
    TReporterState& s = State();
    QString folder = s.Folder;
    if (folder.isEmpty()) {
        folder = qEnvironmentVariable("VARROWBY_ERROR_REPORTS");
    }
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                 QStringLiteral("/varrowby/error-reports");
    }
    return QDir::cleanPath(folder);
}

void SetReportFolder(const QString& AFolder) {
    State().Folder = AFolder;
}

int MaxKeptReports() {
    return State().MaxKept;
}

void SetMaxKeptReports(int ACount) {
    State().MaxKept = qMax(1, ACount);
}

void SetDialogUse(TDialogUse AUse) {
    State().Use = AUse;
}

TDialogUse DialogUse() {
    return State().Use;
}

TOrdinaryErrorHandler SetOrdinaryErrorHandler(TOrdinaryErrorHandler AHandler) {
    return std::exchange(State().Ordinary, std::move(AHandler));
}

TTerminateProgram SetTerminateProgram(TTerminateProgram AHandler) {
    return std::exchange(State().Terminate, std::move(AHandler));
}

void ResetReporterRun() {
    TReporterState& s = State();
    std::lock_guard guard(s.Lock);
    s.Seen.clear();
    s.Errors = 0;
}

int ErrorsThisRun() {
    return State().Errors;
}

TReportPresenter* SetReportPresenter(TReportPresenter* APresenter) {
    return std::exchange(State().Presenter, APresenter);
}

TReportPresenter& ReportPresenter() {
    static THeadlessPresenter headless;
    TReportPresenter* p = State().Presenter;
    return p ? *p : headless;
}

TReportOutcome ReportError(TErrorInfo AInfo) {
    TReportOutcome outcome;
    TReporterState& s = State();
    std::unique_lock guard(s.Lock);
    AInfo.Options = ReporterDefaults();
    bool handle = true;
    const auto notify = s.Notify.Handlers;
    for (const auto& [id, handler] : notify) {
        try {
            handler(AInfo, handle);
        } catch (...) {
            AInfo.HandlerFailures.append(HandlerFailure("Notification"));
        }
    }
    if (!handle) {
        guard.unlock();
        try {
            if (s.Ordinary) {
                s.Ordinary(AInfo);
            } else {
                ShowOrdinaryError(AInfo);
            }
        } catch (...) {
        }
        return outcome;
    }
    outcome.Handled = true;
    QStringList lines;
    const auto customData = s.CustomData.Handlers;
    for (const auto& [id, handler] : customData) {
        try {
            handler(AInfo, lines);
        } catch (...) {
            AInfo.HandlerFailures.append(HandlerFailure("Custom data"));
        }
    }
    ++s.Errors;
    TReportContent content;
    content.Info = &AInfo;
    content.CustomLines = lines;
    content.System = GatherSystemFacts(AInfo.Options.Items);
    if (AInfo.Options.ModulesAndProcesses) {
        content.Modules = LoadedModules();
        content.Processes = RunningProcesses();
    }
    outcome.ReportText = ReportText(content);
    std::fprintf(stderr, "%s\n",
                 qPrintable(MaskSecrets(AInfo.ClassName + QStringLiteral(": ") + AInfo.Message,
                                        AInfo.Options.Secrets())));
    return outcome;
}

void StandardErrorNotify(std::exception_ptr AError) {
    try {
        ReportError(MakeErrorInfo(AError, TErrorOrigin::StandardNotify));
    } catch (...) {
        // The reporter never takes the program down with it.
    }
}
