/*
 * Drives the window's work with the handheld and the evidence inventory. It reacts to docking,
 * reads the handheld's inventory and scan files, and runs the prepare, import, clear, edit, undo,
 * reconciliation and report commands. TWork marks long work: nesting is counted, the outermost
 * TWork sets the caption and stop state, and when it ends it resets them and queues the docking
 * events that arrived meanwhile for RunDeferred. Progress callbacks pass through CheckStop, which
 * throws a user error carrying StoppedMessage, so a stop unwinds the work and the calling command
 * decides what to tell the user. Until Start runs, connect and disconnect events wait in the
 * deferred queue.
 */
#include "inventory/InventorySession.h"

#include "access/dmAccess.h"
#include "dbframework/QvDBLib.h"
#include "dbframework/WrenfoldCfg.h"
#include "device/UPocketPC.h"
#include "device/URAPI.h"
#include "inventory/DeviceExchangeFiles.h"
#include "inventory/UEvidenceAccess.h"
#include "platform/runtime/Dialogs.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/UnhandledErrors.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QStandardPaths>

#include <exception>

namespace {

const QString ProgramName = QStringLiteral("Varrowby");
// What stopped work raises; the command that ran it says what that means for it.
const QString StoppedMessage = QStringLiteral("Stopped by the user.");
const QString CRLF = QStringLiteral("\r\n");

// Only Yes counts as confirmed; AExtra adds flags to the buttons, as Clear does with mbDefaultNo.
bool Confirmed(const QString& AQuestion, TMsgDlgButtons AExtra = 0) {
    return Dialogs().MessageDlg(AQuestion, TMsgDlgType::Confirmation, mbYes | mbNo | AExtra) ==
           TModalResult::Yes;
}

// "1 scanned item", "812 scanned items".
QString Counted(int ACount, const QString& AOne, const QString& AMany) {
    return QStringLiteral("%1 %2").arg(ACount).arg(ACount == 1 ? AOne : AMany);
}

// The folder where scan edits are kept between readings; the constructor sets it on FEditor once.
QString DefaultEditsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Varrowby/edits");
}

} // namespace

// SetState logs this text, and ReadyText uses it for ppNotRead; a value outside the enumeration
// gives an empty string.
QString PocketPCStateText(TPocketPCState AState) {
    switch (AState) {
    case ppNoDevice:
        return QStringLiteral("No connection to Pocket PC");
    case ppSynchronizing:
        return QStringLiteral("Synchronizing Pocket PC");
    case ppReady:
        return QStringLiteral("Pocket PC device ready!");
    case ppNotInstalled:
        return QStringLiteral("Evidence Application is not installed on device");
    case ppNotRead:
        return QStringLiteral("The handheld could not be read");
    }
    return {};
}

// Long work: the hourglass, the window's progress, and docking events held back until it ends.
class TInventorySession::TWork {
public:
    // Only the outermost TWork sets whether work may stop, clears an earlier stop request and
    // announces its caption; an inner one leaves these as the outer one set them. FExceptions
    // counts the exceptions already in flight, so the destructor can tell a new exception from a
    // normal end.
    TWork(TInventorySession* ASession, const QString& ACaption, bool AStoppable = false)
        : FSession(ASession), FExceptions(std::uncaught_exceptions()) {
        if (FSession->FWorkDepth++ == 0) {
            FSession->FStoppable = AStoppable;
            FSession->FStopRequested = false;
            FSession->FWorkCaption = ACaption;
            if (FSession->OnWorkBegin) {
                FSession->OnWorkBegin(ACaption);
            }
        }
    }
    ~TWork() {
        // The outermost end resets the work state before OnWorkEnd, so the window sees it already
        // cleared.
        if (--FSession->FWorkDepth == 0) {
            FSession->FStoppable = false;
            FSession->FStopRequested = false;
            FSession->FWorkCaption.clear();
            // A close requested during work is dropped when the work ends through a new exception.
            // After a normal end FCloseRequested stays set for the window to act on.
            if (FSession->FCloseRequested && std::uncaught_exceptions() > FExceptions) {
                // The user reads what went wrong before closing again.
                FSession->FCloseRequested = false;
                FSession->Log(QStringLiteral("The work did not end well; Varrowby stays open."));
            }
            if (FSession->OnWorkEnd) {
                FSession->OnWorkEnd();
            }
            if (!FSession->FDeferred.empty()) {
                // Deferred events run on a later pass of the event loop through FQueue, not inside
                // this destructor, which may be running while the stack unwinds.
                QMetaObject::invokeMethod(
                    &FSession->FQueue, [session = FSession] { session->RunDeferred(); },
                    Qt::QueuedConnection);
            }
        }
    }
    TWork(const TWork&) = delete;
    TWork& operator=(const TWork&) = delete;

    // Forwards to OnProgress and then checks for a stop, so a stop request takes effect at the
    // next progress report. The callback holds the session, not the TWork.
    TProgressEvent Progress() const {
        return [session = FSession](int ADone, int ATotal) {
            if (session->OnProgress) {
                session->OnProgress(ADone, ATotal);
            }
            session->CheckStop();
        };
    }

private:
    TInventorySession* FSession;
    int FExceptions;
    TBusyCursor FBusy;
};

// FMaxScanFileBytes is the site setting Handheld/MaxScanFileMB, or 64 when unset, raised to at
// least 1 and shifted left by 20 into bytes. 64 gives 67108864, and a value that is not a number
// gives 0 from toInt, so 1 MB.
TInventorySession::TInventorySession(TComponent* AOwner, TdtmInventory* AInventory,
                                     TdtmAccess* AAccess)
    : TComponent(AOwner), FInventory(AInventory), FAccess(AAccess), FTitle(ProgramName),
      FMaxScanFileBytes(
          qint64(qMax(1, SiteSetting(QStringLiteral("Handheld"), QStringLiteral("MaxScanFileMB"),
                                     QStringLiteral("64"))
                             .toInt()))
          << 20) {
    SetName(QStringLiteral("InventorySession"));
    FEditor.SetFolder(DefaultEditsFolder());
    // The device component has no owner and is held in a unique_ptr, so the destructor decides
    // when it goes.
    FPocketPC = std::make_unique<TPocketPC>(nullptr);
    FPocketPC->SetOnConnect([this](TComponent*) { PocketPCConnect(); });
    FPocketPC->SetOnDisconnect([this](TComponent*) { PocketPCDisconnect(); });
    FReconciliation = std::make_unique<TReconciliation>(nullptr, FInventory->dbEvidence,
                                                        FInventory->qryEvpLocLookup);
    // Inventory work reports progress the same way TWork::Progress does, so a stop request also
    // ends inventory work that was started without a TWork progress callback.
    FInventory->OnProgress = [this](int ADone, int ATotal) {
        if (OnProgress) {
            OnProgress(ADone, ATotal);
        }
        CheckStop();
    };
    // The reconciliation shares the callback set just above.
    FReconciliation->OnProgress = FInventory->OnProgress;
    FImportHistory = std::make_unique<TImportHistory>(nullptr, FInventory->dbEvidence,
                                                      FInventory->qryEvpLocLookup);
}

TInventorySession::~TInventorySession() {
    // The callback captures this, so it is cleared before the session goes.
    FInventory->OnProgress = nullptr;
    // Queued docking events capture this, so they are dropped without running.
    FDeferred.clear();
    // The device component lets go of the handheld before the rest goes.
    FPocketPC.reset();
}

void TInventorySession::RequestStop() {
    // A stop is recorded only while the current work allows one, and CheckStop then throws at the
    // next progress report.
    if (CanStop()) {
        FStopRequested = true;
    }
}

// Returns true when the window may close now. During work it records the request once, logs that
// work's caption and returns false.
bool TInventorySession::RequestClose() {
    if (!Busy()) {
        return true;
    }
    if (!FCloseRequested) {
        FCloseRequested = true;
        Log(QStringLiteral("Varrowby will close when this ends: %1.").arg(FWorkCaption));
    }
    return false;
}

void TInventorySession::CheckStop() const {
    if (FStopRequested) {
        throw EUserError(StoppedMessage);
    }
}

void TInventorySession::Log(const QString& AText) const {
    if (OnLog) {
        OnLog(AText);
    }
}

void TInventorySession::Changed() const {
    if (OnChange) {
        OnChange();
    }
}

// ---- State ---------------------------------------------------------------------------------

QString TInventorySession::InventoryKey() const {
    return FInventory->InventoryKey();
}

void TInventorySession::SetState(TPocketPCState AState) {
    FState = AState;
    // Any state other than ppReady drops the missing-item results.
    if (FState != ppReady) {
        ForgetMissingItems();
    }
    Log(PocketPCStateText(AState));
    if (OnStateChange) {
        OnStateChange();
    }
}

// For ppNotRead the text is the state plus the reason NotRead stored. Otherwise it names the
// application, the inventory and its scan counts when the inventory file gave a description, and
// the unread line count: 1 gives "1 line", 3 gives "3 lines".
QString TInventorySession::ReadyText() const {
    if (FState == ppNotRead) {
        return PocketPCStateText(ppNotRead) + CRLF + FNotReadReason;
    }
    QString text = QStringLiteral("Quillet is installed on device");
    if (!FInventoryDescription.isEmpty()) {
        text = text + CRLF + QStringLiteral("Scanning Inventory: ") + FInventoryDescription;
        text = text + CRLF +
               QStringLiteral("Scanned Items: %1 total, %2 distinct")
                   .arg(FInventory->TotalScannedItems())
                   .arg(FInventory->DistinctScannedItems());
    }
    if (!FUnreadLines.isEmpty()) {
        text += CRLF + QStringLiteral("%1 %2 of Items.dat could not be read (see the log)")
                           .arg(FUnreadLines.size())
                           .arg(FUnreadLines.size() == 1 ? QStringLiteral("line")
                                                         : QStringLiteral("lines"));
    }
    return text;
}

void TInventorySession::Start() {
    // FStarted is set first so deferred events may run. Whether opening or connecting throws or
    // not, the events queued before or during start run, and any exception is passed on.
    FStarted = true;
    try {
        FInventory->qryEvidenceInv->Open();
        Changed();
        FPocketPC->SetConnected(true);
    } catch (...) {
        RunDeferred();
        throw;
    }
    RunDeferred();
}

// ---- The handheld ---------------------------------------------------------------------------

void TInventorySession::PocketPCConnect() {
    // Before Start, or during work, the event waits in the queue until Start finishes or the work
    // ends.
    if (!FStarted || Busy()) {
        FDeferred.push_back([this] { PocketPCConnect(); });
        return;
    }
    if (OnConnect) {
        OnConnect();
    }
    Log(QStringLiteral("Connected"));
    SetState(ppSynchronizing);
    RefreshDeviceInfo();
    // After reading, the window is told the distinct scan count when ScansShown allows it.
    if (ScansShown() && OnScansLoaded) {
        OnScansLoaded(FInventory->DistinctScannedItems());
    }
}

void TInventorySession::PocketPCDisconnect() {
    if (!FStarted || Busy()) {
        FDeferred.push_back([this] { PocketPCDisconnect(); });
        return;
    }
    Log(QStringLiteral("Disconnected"));
    FTitle = ProgramName + QStringLiteral(" - no device");
    SetState(ppNoDevice);
}

void TInventorySession::RunDeferred() {
    // The condition is checked before each event, so events that find work running stay queued for
    // the next time a TWork ends. A handler's exception goes to HandleUnhandledError, and the
    // remaining events still run.
    while (!FDeferred.empty() && FStarted && !Busy()) {
        // Taken off the queue before it runs, so a handler that queues itself again adds a new
        // entry instead of running this one twice.
        std::function<void()> work = std::move(FDeferred.front());
        FDeferred.pop_front();
        try {
            work();
        } catch (...) {
            HandleUnhandledError(std::current_exception());
        }
    }
}

// Forgets what was read from the handheld; the loaded scans are dropped by ClearScannedItems.
void TInventorySession::ClearDeviceInfo() {
    ForgetMissingItems();
    FInventoryDescription.clear();
    FInstalled = false;
    FUnreadLines.clear();
    FNotReadReason.clear();
}

void TInventorySession::ClearScannedItems() {
    // Edits are forgotten together with the scans they apply to.
    FEditor.Forget();
    FInventory->ClearScannedItems();
}

QString TInventorySession::UserName() const {
    // Falls back to EvidenceLoginName when there is no access module or its name is empty.
    const QString name = FAccess ? FAccess->UserName() : QString();
    return name.isEmpty() ? EvidenceLoginName() : name;
}

QString TInventorySession::InventoryName() const {
    return FInventoryDescription.isEmpty() ? InventoryKey() : FInventoryDescription;
}

void TInventorySession::NotRead(const QString& AReason) {
    // Nothing half-read stays: scans loaded part way would import as if they were all.
    ClearScannedItems();
    FNotReadReason = AReason;
    Log(QStringLiteral("Reading the handheld failed: ") + AReason);
    FTitle = QStringLiteral("%1 - handheld not read").arg(ProgramName);
    SetState(ppNotRead);
}

void TInventorySession::RefreshDeviceInfo() {
    // A handheld pulled while a question was open: the device would answer nothing at all, which
    // must not read as "not installed", nor cost the scans already loaded.
    if (!FPocketPC->Connected()) {
        FTitle = ProgramName + QStringLiteral(" - no device");
        SetState(ppNoDevice);
        return;
    }
    // Earlier device facts and scans are dropped only once the device is known to be connected, so
    // every outcome below starts with nothing loaded.
    ClearDeviceInfo();
    ClearScannedItems();
    try {
        FInstalled = HandheldAppInstalled();
        if (FInstalled) {
            QString key;
            // key stays empty when the inventory file has no lines, and the scans are then loaded
            // with that empty key.
            ReadInventoryFile(key);
            ReadScannedItems(key);
        }
    } catch (const Exception& e) {
        // The handheld pulled meanwhile is only undocked; anything else leaves a state the user
        // can act on, with the reason on screen.
        if (!FPocketPC->Connected()) {
            ClearScannedItems();
            FTitle = ProgramName + QStringLiteral(" - no device");
            SetState(ppNoDevice);
            return;
        }
        // A stop shows as its own reason, with the way to read again; any other message is shown
        // as it is.
        NotRead(e.Message() == StoppedMessage
                    ? QStringLiteral("Reading the scanned items was stopped; Refresh reads them "
                                     "again.")
                    : e.Message());
        return;
    }
    if (FInstalled) {
        FTitle = QStringLiteral("%1 - installed").arg(ProgramName);
        SetState(ppReady);
    } else {
        FTitle = QStringLiteral("%1 - not installed").arg(ProgramName);
        SetState(ppNotInstalled);
    }
}

void TInventorySession::ReadInventoryFile(QString& AKey) {
    const QStringList lines = ReadDeviceFileLines(InventoryFilePath);
    // The first line of the inventory file is the inventory key; an empty file leaves AKey and the
    // description untouched.
    if (!lines.isEmpty()) {
        AKey = lines.first();
        FInventory->GetInventoryInfo(AKey, FInventoryDescription);
    }
}

void TInventorySession::ReadScannedItems(const QString& AKey) {
    // Stoppable, so a stop while reading throws into RefreshDeviceInfo's handler, which reports
    // the handheld as not read.
    TWork work(this, QStringLiteral("Loading scanned items"), true);
    // Reading is bounded by FMaxScanFileBytes; lines that cannot be read come back in Unread and
    // do not fail the read.
    const TScanFile file = ReadScannedItemsFile(FMaxScanFileBytes, work.Progress());
    FUnreadLines = file.Unread;
    if (!FUnreadLines.isEmpty()) {
        Log(UnreadLinesText(FUnreadLines));
    }
    FInventory->LoadScannedItems(AKey, file.Scans);
    // Kept edits are applied after the scans are loaded; edits that no longer fit them are counted
    // as dropped.
    FEditor.ApplyKept();
    // With no scans, only the unread lines are logged.
    if (file.Scans.isEmpty()) {
        return;
    }
    QString line =
        QStringLiteral("Loaded %1 from the handheld (%2 read)")
            .arg(Counted(FInventory->DistinctScannedItems(), QStringLiteral("scanned item"),
                         QStringLiteral("scanned items")))
            .arg(Counted(FInventory->TotalScannedItems(), QStringLiteral("scan"),
                         QStringLiteral("scans")));
    // Example: "; 2 earlier edits applied again".
    if (FEditor.KeptApplied() > 0) {
        line += QStringLiteral("; %1 applied again")
                    .arg(Counted(FEditor.KeptApplied(), QStringLiteral("earlier edit"),
                                 QStringLiteral("earlier edits")));
    }
    if (FEditor.KeptDropped() > 0) {
        line +=
            QStringLiteral("; %1 no longer fit the scans and %2 dropped")
                .arg(Counted(FEditor.KeptDropped(), QStringLiteral("earlier edit"),
                             QStringLiteral("earlier edits")))
                .arg(FEditor.KeptDropped() == 1 ? QStringLiteral("was") : QStringLiteral("were"));
    }
    Log(line);
}

bool TInventorySession::PreparedOnDevice() const {
    return DeviceFileExists(InventoryFilePath);
}

// ---- Commands ------------------------------------------------------------------------------

bool TInventorySession::CanImport() const {
    return FState == ppReady && FInventory->DistinctScannedItems() > 0 && !InventoryKey().isEmpty();
}

bool TInventorySession::CanPrepare() const {
    // Preparing needs a ready handheld with no scans and no inventory file yet, and at least one
    // inventory in the open list.
    const bool haveInventories =
        FInventory->qryEvidenceInv->Active() && !FInventory->qryEvidenceInv->IsEmpty();
    return FState == ppReady && FInventory->DistinctScannedItems() == 0 && haveInventories &&
           !PreparedOnDevice();
}

bool TInventorySession::CanClear() const {
    // A handheld that could not be read may still be cleared, which is the way out of a file
    // the program cannot read.
    return (FState == ppReady && PreparedOnDevice()) ||
           (FState == ppNotRead && FPocketPC->Connected() &&
            (PreparedOnDevice() || DeviceFileExists(ItemsFilePath)));
}

bool TInventorySession::CanRefresh() const {
    return FState != ppSynchronizing;
}

bool TInventorySession::CanDeleteItem() const {
    const TVirtualTable* items = FInventory->tblItems;
    return items->Active() && !items->IsEmpty();
}

bool TInventorySession::CanUpdateLocation() const {
    // Only the current row, and only when it is in the wrong location, can be accepted.
    return CanDeleteItem() && FInventory->GetItemStatus(FInventory->tblItems) == isWrongLocation;
}

void TInventorySession::Prepare() {
    TBusyCursor busy;
    // Synchronizing shows during the write; RefreshDeviceInfo sets the final state on both paths.
    SetState(ppSynchronizing);
    try {
        WriteInventoryFile(FInventory->PreparedInventoryLines());
    } catch (const Exception& e) {
        // The device is read again, so the window shows what it holds now.
        Log(QStringLiteral("Prepare failed: ") + e.Message());
        // The device is read again before throwing, so the window shows its real state; the log
        // keeps the plain message.
        RefreshDeviceInfo();
        throw EUserError(QStringLiteral("The handheld could not be prepared: %1").arg(e.Message()));
    }
    RefreshDeviceInfo();
}

void TInventorySession::Import() {
    const QString inventory = InventoryName();
    const int count = FInventory->DistinctScannedItems();
    if (!Confirmed(QStringLiteral("Import %1 into %2?")
                       .arg(Counted(count, QStringLiteral("scanned item"),
                                    QStringLiteral("scanned items")),
                            inventory))) {
        return;
    }
    {
        // The busy cursor spans the import and the re-read of the handheld; TWork covers only the
        // import.
        TBusyCursor busy;
        try {
            TWork work(this, QStringLiteral("Importing scanned items"), true);
            FLastImport = FInventory->ImportScannedItems();
        } catch (const EUserError& e) {
            // Other user errors pass on unchanged; a stop is reworded to say the scans stay
            // loaded.
            if (e.Message() != StoppedMessage) {
                throw;
            }
            throw EUserError(QStringLiteral("The import was stopped. Nothing was imported; the "
                                            "scans stay loaded and on the handheld."));
        }
        // Example: Rows 10, Inserted 7 and Moved 1 give "Imported 10 rows into … : 7 new, 3
        // updated; 1 item moved to where it was found".
        Log(QStringLiteral("Imported %1 into %2 (key %3): %4 new, %5 updated; %6 moved to where "
                           "%7 found")
                .arg(Counted(FLastImport.Rows, QStringLiteral("row"), QStringLiteral("rows")),
                     inventory, FLastImport.InventoryKey)
                .arg(FLastImport.Inserted)
                .arg(FLastImport.Rows - FLastImport.Inserted)
                .arg(Counted(FLastImport.Moved, QStringLiteral("item"), QStringLiteral("items")))
                .arg(FLastImport.Moved == 1 ? QStringLiteral("it was")
                                            : QStringLiteral("they were")));
        // The edits went in with the scans; the handheld's next scans start afresh.
        try {
            // A failure to discard the edits is only logged, because the import has already gone
            // in.
            FEditor.Discard();
        } catch (const Exception& e) {
            Log(e.Message());
        }
        DeleteItemsFile();
        RefreshDeviceInfo();
    }
    // Shown after the busy cursor has gone.
    Dialogs().MessageDlg(
        QStringLiteral("Import successful! %1 written to %2.")
            .arg(Counted(FLastImport.Rows, QStringLiteral("row was"), QStringLiteral("rows were")),
                 inventory),
        TMsgDlgType::Information, mbOK);
}

void TInventorySession::Clear() {
    QString question;
    // The question depends on what would be lost: unreadable scans, a count of loaded scans, or
    // only the preparation. With none of these, nothing is done.
    if (FState == ppNotRead) {
        question = QStringLiteral("This will un-prepare the device and will delete the scanned "
                                  "items on it, which could not be read and have not been "
                                  "imported. Do you wish to continue?");
    } else if (FInventory->DistinctScannedItems() >= 1) {
        question =
            QStringLiteral("This will un-prepare the device and will delete %1 that %2 "
                           "not yet been imported. Do you wish to continue?")
                .arg(Counted(FInventory->DistinctScannedItems(), QStringLiteral("scanned item"),
                             QStringLiteral("scanned items")))
                .arg(FInventory->DistinctScannedItems() == 1 ? QStringLiteral("has")
                                                             : QStringLiteral("have"));
    } else if (PreparedOnDevice()) {
        question = QStringLiteral("This will un-prepare the device. Do you wish to continue?");
    } else {
        return;
    }
    // Losing scans is never the answer to a stray Enter.
    if (!Confirmed(question, FState == ppNotRead || FInventory->DistinctScannedItems() >= 1
                                 ? TMsgDlgButtons(mbDefaultNo)
                                 : TMsgDlgButtons(0))) {
        return;
    }
    TBusyCursor busy;
    SetState(ppSynchronizing);
    // The edits of these scans go with them, also when they could not be read.
    QString key = InventoryKey();
    // With no key loaded, as after a failed read, the key comes from the inventory file's first
    // line; value(0) gives an empty key for a file with no lines.
    if (key.isEmpty()) {
        try {
            key = ReadDeviceFileLines(InventoryFilePath).value(0);
        } catch (const Exception&) {
            // A handheld that cannot tell its inventory is still cleared.
        }
    }
    FEditor.Forget();
    // An empty edit list is written for this key, so no kept edits are applied to later scans of
    // it.
    WriteScanEdits(ScanEditsFileName(FEditor.Folder(), key), key, {});
    DeleteExchangeFiles();
    // Reading the device again sets the state that replaces ppSynchronizing.
    RefreshDeviceInfo();
}

void TInventorySession::Refresh() {
    TBusyCursor busy;
    RefreshKeepingPosition(FInventory->qryEvidenceInv, true, QString());
    Changed();
    // The handheld is read again; the custodian's edits are kept and applied again.
    if (FState != ppNoDevice && FPocketPC->Connected()) {
        SetState(ppSynchronizing);
        RefreshDeviceInfo();
    }
}

void TInventorySession::DeleteItem() {
    // Missing-item results are dropped even when the command then does nothing.
    ForgetMissingItems();
    if (!CanDeleteItem()) {
        return;
    }
    const QString evpno = FInventory->tblItems->FieldByName(QStringLiteral("Evpno"))->AsString();
    if (Confirmed(
            QStringLiteral("Are you sure you want to delete the scanned item %1?").arg(evpno))) {
        // The delete is recorded as an edit under the user's name, and Undo can reverse it.
        FEditor.DeleteCurrent(UserName());
        Log(QStringLiteral("Deleted the scanned item %1 (Undo brings it back)").arg(evpno));
    }
    // Runs whether or not the user confirmed.
    Changed();
}

void TInventorySession::UpdateLocation() {
    ForgetMissingItems();
    if (!CanUpdateLocation()) {
        return;
    }
    TVirtualTable* items = FInventory->tblItems;
    const QString evpno = items->FieldByName(QStringLiteral("Evpno"))->AsString();
    const QString from = items->FieldByName(QStringLiteral("ExpectedLocation"))->AsString();
    const QString to = items->FieldByName(QStringLiteral("FoundLocation"))->AsString();
    const QString question = QStringLiteral("Move the item %1 ").arg(evpno) + CRLF +
                             QStringLiteral("from location %1").arg(from) + CRLF +
                             QStringLiteral("to location %1?").arg(to);
    if (Confirmed(question)) {
        FEditor.AcceptCurrentLocation(UserName());
        const TScanEdit& edit = FEditor.LastEdit();
        // Example: "123: location B2 (40) accepted instead of A1 (12) by the user; the import
        // moves it".
        Log(QStringLiteral("%1: location %2 (%3) accepted instead of %4 (%5) by %6; the import "
                           "moves it")
                .arg(evpno, to)
                .arg(edit.FoundLocno)
                .arg(from, edit.ExpectedLocno.toString(), edit.UserName));
    }
    Changed();
}

bool TInventorySession::CanUndo() const {
    return !Busy() && FEditor.CanUndo() && FInventory->tblItems->Active();
}

QString TInventorySession::UndoCaption() const {
    if (!FEditor.CanUndo()) {
        return QStringLiteral("Undo");
    }
    const TScanEdit& edit = FEditor.LastEdit();
    return QStringLiteral("Undo %1 %2")
        .arg(edit.Kind == ekDelete ? QStringLiteral("Delete Item")
                                   : QStringLiteral("Update Location"),
             edit.Evpno);
}

void TInventorySession::Undo() {
    if (!CanUndo()) {
        return;
    }
    ForgetMissingItems();
    // Taken before Undo, while LastEdit still names the edit being undone.
    const QString caption = UndoCaption();
    FEditor.Undo();
    // mid(5) drops "Undo " from the caption: "Undo Delete Item 123" logs "Delete Item 123 undone".
    Log(caption.mid(5) + QStringLiteral(" undone"));
    Changed();
}

// ---- Reconciliation ------------------------------------------------------------------------

void TInventorySession::ForgetMissingItems() {
    // Changed fires only when results were showing, so repeated calls from SetState and the edit
    // commands stay quiet.
    const bool was = FMissingFound;
    FReconciliation->qryMissingItems->Close();
    FMissingFound = false;
    if (was) {
        Changed();
    }
}

void TInventorySession::FindMissingItems() {
    TBusyCursor busy;
    {
        TWork work(this, QStringLiteral("Finding missing items"));
        try {
            FReconciliation->FindMissingScannedItems(FInventory);
        } catch (...) {
            // A failed search leaves no partial results marked as found.
            ForgetMissingItems();
            throw;
        }
    }
    FMissingFound = true;
    Changed();
}

QString TInventorySession::SummaryText() const {
    if (!FMissingFound) {
        return QStringLiteral("Load the scanned items, then find the missing items.");
    }
    return SummaryLine(FReconciliation->SummarizeScannedItems(FInventory));
}

TReconciliationReport TInventorySession::BuildReport() {
    // The missing items are searched again for every report, so the report reflects the database
    // as it is now.
    FindMissingItems();
    TReconciliationReport report;
    report.Agency = FReconciliation->AgencyName();
    report.Inventory = FReconciliation->InventoryFacts(InventoryKey());
    // Dated now, while the import report takes its import's ScanDate.
    report.ScanDate = QDateTime::currentDateTime();
    // Only the access module's name, without the login-name fallback that UserName uses.
    report.UserName = FAccess ? FAccess->UserName() : QString();
    report.Summary = FReconciliation->SummarizeScannedItems(FInventory);
    report.MissingScope = FReconciliation->MissingScope();
    report.Tables = {ScannedItemsTable(FInventory), FReconciliation->MissingTable()};
    return report;
}

void TInventorySession::ExportReport(
    const QString& ACaption, const QString& ASuffix, const QString& AFilter,
    const TInventoryFacts& AFacts, const std::function<TReconciliationReport()>& ABuild,
    const std::function<void(const TReconciliationReport&, const QString&, const TProgressEvent&)>&
        AWrite) {
    // The file name is asked for first, so a cancelled dialog builds nothing. The report is built
    // outside TWork and written inside it with progress.
    const QString fileName = Dialogs().SaveFileName(
        ACaption, DefaultReportFileName(AFacts, QDate::currentDate(), ASuffix), AFilter);
    if (fileName.isEmpty()) {
        return;
    }
    const TReconciliationReport report = ABuild();
    {
        TWork work(this, QStringLiteral("Writing ") + fileName);
        AWrite(report, fileName, work.Progress());
    }
    Log(QStringLiteral("Reconciliation report saved to ") + fileName);
}

TInventoryFacts TInventorySession::LoadedInventoryFacts() const {
    TInventoryFacts facts;
    facts.Key = InventoryKey();
    facts.Description = FInventoryDescription;
    return facts;
}

void TInventorySession::ExportCsv() {
    ExportReport(
        QStringLiteral("Export CSV"), QStringLiteral("csv"), QStringLiteral("CSV files (*.csv)"),
        LoadedInventoryFacts(), [this] { return BuildReport(); }, WriteReconciliationCsv);
}

void TInventorySession::ExportPdf() {
    ExportReport(
        QStringLiteral("Export PDF"), QStringLiteral("pdf"), QStringLiteral("PDF files (*.pdf)"),
        LoadedInventoryFacts(), [this] { return BuildReport(); }, WriteReconciliationPdf);
}

void TInventorySession::OpenImportHistory(const QString& AInventoryKey) {
    TBusyCursor busy;
    FImportHistory->Open(AInventoryKey);
}

void TInventorySession::ExportImportReport() {
    // The facts come from the inventory open in the import history, not the one loaded from the
    // handheld, so the default file name names the reported inventory.
    TInventoryFacts facts = FReconciliation->InventoryFacts(FImportHistory->InventoryKey());
    ExportReport(
        QStringLiteral("Report of an Import"), QStringLiteral("pdf"),
        QStringLiteral("PDF files (*.pdf)"), facts,
        [this] {
            TBusyCursor busy;
            return FImportHistory->BuildReport(FReconciliation.get());
        },
        WriteReconciliationPdf);
}

void TInventorySession::PrintReport(QPagedPaintDevice& APrinter) {
    // Built before the TWork starts; only the painting reports progress and can be followed by the
    // window.
    const TReconciliationReport report = BuildReport();
    {
        TWork work(this, QStringLiteral("Printing the reconciliation report"));
        PaintReconciliationReport(report, APrinter, work.Progress());
    }
    Log(QStringLiteral("Reconciliation report sent to the printer"));
}
