/*
 * Keeps the custodian's edits of loaded scans in one text file per inventory key and replays them
 * on the scan table. The file has a header line, an inventory line carrying the percent-encoded
 * key, and then one tab-separated line per edit. TScanEditor keeps FApplied, a stack of the
 * applied edits, in step with that file. Each user action writes the whole list to the file first
 * and only then changes tblItems, so a failed write leaves both as they were. Undo pops the stack
 * in the same order. ApplyKept replays the file after a load, Discard removes the file, and Forget
 * empties only the stack.
 */
#include "inventory/ScanEdits.h"

#include "inventory/dmInventory.h"
#include "platform/runtime/Exception.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUrl>

namespace {

// The first line of every edits file; ReadScanEdits rejects any file whose first line differs.
const QByteArray Header = "Varrowby scan edits 1";

// Percent-encoding leaves only unreserved ASCII as it is, so a tab or line break inside a text
// field can never split the line or the field. For example, "a<tab>b" is written as "a%09b".
QByteArray Encoded(const QString& AText) {
    return QUrl::toPercentEncoding(AText);
}

QString Decoded(const QByteArray& AText) {
    return QUrl::fromPercentEncoding(AText);
}

// Any kind other than ekDelete is written as "AcceptLocation"; ReadScanEdits maps the two names
// back.
QByteArray KindName(TScanEditKind AKind) {
    return AKind == ekDelete ? QByteArray("Delete") : QByteArray("AcceptLocation");
}

} // namespace

// The name is the first 32 hex digits (128 bits) of the key's SHA-256 digest plus ".edits". The
// same key always gives the same file in the folder.
QString ScanEditsFileName(const QString& AFolder, const QString& AInventoryKey) {
    const QByteArray digest =
        QCryptographicHash::hash(AInventoryKey.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(AFolder).filePath(QString::fromLatin1(digest.left(32)) + QStringLiteral(".edits"));
}

// An unreadable file, a wrong header, or a file kept for another key all give an empty list, never
// an exception.
QList<TScanEdit> ReadScanEdits(const QString& AFileName, const QString& AInventoryKey) {
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // The program writes a few lines per edit; anything far larger is not its file.
    const QList<QByteArray> lines = file.read(64 << 20).split('\n');
    if (lines.size() < 2 || lines[0] != Header ||
        lines[1] != "Inventory\t" + Encoded(AInventoryKey)) {
        return {};
    }
    QList<TScanEdit> edits;
    // Each line must have exactly six fields, a known kind, a parsable found location and a
    // non-empty evidence number. Any other line is dropped alone.
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].split('\t');
        if (f.size() != 6 || (f[0] != KindName(ekDelete) && f[0] != KindName(ekAcceptLocation))) {
            continue;
        }
        TScanEdit edit;
        bool ok = false;
        edit.Kind = f[0] == KindName(ekDelete) ? ekDelete : ekAcceptLocation;
        edit.Evpno = Decoded(f[1]);
        edit.FoundLocno = f[2].toLongLong(&ok);
        if (!ok || edit.Evpno.isEmpty()) {
            continue;
        }
        // An empty fourth field leaves ExpectedLocno null, as WriteScanEdits writes it. A field
        // that is present but not a number drops the line.
        if (!f[3].isEmpty()) {
            edit.ExpectedLocno = f[3].toLongLong(&ok);
            if (!ok) {
                continue;
            }
        }
        edit.UserName = Decoded(f[4]);
        // A timestamp that does not parse yields an invalid QDateTime, but the edit is still kept.
        edit.When = QDateTime::fromString(QString::fromLatin1(f[5]), Qt::ISODate);
        edits.append(edit);
    }
    return edits;
}

void WriteScanEdits(const QString& AFileName, const QString& AInventoryKey,
                    const QList<TScanEdit>& AEdits) {
    // An empty list means no file. A file that is already absent is not an error.
    if (AEdits.isEmpty()) {
        if (QFile::exists(AFileName) && !QFile::remove(AFileName)) {
            throw EWriteError(QStringLiteral("Cannot remove file %1").arg(AFileName));
        }
        return;
    }
    // Creates the folder on the first write.
    QDir().mkpath(QFileInfo(AFileName).absolutePath());
    // The whole text is built in memory first, so nothing is written until every line is ready.
    QByteArray text = Header + "\nInventory\t" + Encoded(AInventoryKey) + '\n';
    for (const TScanEdit& edit : AEdits) {
        text +=
            KindName(edit.Kind) + '\t' + Encoded(edit.Evpno) + '\t' +
            QByteArray::number(edit.FoundLocno) + '\t' +
            (edit.ExpectedLocno.isNull() ? QByteArray()
                                         : QByteArray::number(edit.ExpectedLocno.toLongLong())) +
            '\t' + Encoded(edit.UserName) + '\t' + edit.When.toString(Qt::ISODate).toLatin1() +
            '\n';
    }
    // Written beside the old file and put in its place when complete and synced to disk.
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly)) {
        throw EFCreateError(
            QStringLiteral("Cannot create file %1: %2").arg(AFileName, file.errorString()));
    }
    // A short write or a failed commit throws, and QSaveFile then leaves the previous file
    // untouched.
    if (file.write(text) != text.size() || !file.commit()) {
        throw EWriteError(
            QStringLiteral("Cannot write file %1: %2").arg(AFileName, file.errorString()));
    }
}

// ---- TScanEditor -------------------------------------------------------------------------------

TScanEditor::TScanEditor(TdtmInventory* AModule) : FModule(AModule) {}

// Follows the module's current key, so the name changes whenever other scans are loaded.
QString TScanEditor::FileName() const {
    return ScanEditsFileName(FFolder, FModule->InventoryKey());
}

QList<TScanEdit> TScanEditor::Edits() const {
    QList<TScanEdit> edits;
    edits.reserve(FApplied.size());
    for (const TApplied& applied : FApplied) {
        edits.append(applied.Edit);
    }
    return edits;
}

// Always writes the full list, never appends; the file is the whole state each time.
void TScanEditor::Save(const QList<TScanEdit>& AEdits) {
    WriteScanEdits(FileName(), FModule->InventoryKey(), AEdits);
}

// Reads the current row of tblItems. The time is cut to whole seconds because Qt::ISODate text
// holds only seconds, so an edit read back from the file compares equal to the one kept in memory.
TScanEdit TScanEditor::CurrentEdit(TScanEditKind AKind, const QString& AUserName) const {
    TVirtualTable* items = FModule->tblItems;
    TScanEdit edit;
    edit.Kind = AKind;
    edit.Evpno = items->FieldByName(QStringLiteral("Evpno"))->AsString();
    edit.FoundLocno = items->FieldByName(QStringLiteral("FoundLocno"))->AsLargeInt();
    const TField* expected = items->FieldByName(QStringLiteral("ExpectedLocno"));
    if (!expected->IsNull()) {
        edit.ExpectedLocno = expected->AsLargeInt();
    }
    edit.UserName = AUserName;
    edit.When = QDateTime::currentDateTime();
    edit.When.setTime(
        QTime(edit.When.time().hour(), edit.When.time().minute(), edit.When.time().second()));
    return edit;
}

// Keeps the row number and the value of every field before deleting. Non-data fields get a null
// placeholder so that index i still matches field i when Undo restores them.
void TScanEditor::Delete(const TScanEdit& AEdit) {
    TVirtualTable* items = FModule->tblItems;
    TApplied applied;
    applied.Edit = AEdit;
    applied.RecNo = items->RecNo();
    for (int i = 0; i < items->FieldCount(); ++i) {
        const TField* field = items->Fields(i);
        applied.Values.append(field->FieldKind() == fkData ? field->Value() : QVariant());
    }
    items->Delete();
    FApplied.append(applied);
}

void TScanEditor::Accept() {
    FModule->SetFoundLocationAccepted(true);
}

// Save comes before Delete. If writing throws, neither the table nor FApplied has changed.
void TScanEditor::DeleteCurrent(const QString& AUserName) {
    const TScanEdit edit = CurrentEdit(ekDelete, AUserName);
    Save(Edits() << edit);
    Delete(edit);
}

// An accepted location needs no row copy: Undo finds the row again by its evidence number.
void TScanEditor::AcceptCurrentLocation(const QString& AUserName) {
    const TScanEdit edit = CurrentEdit(ekAcceptLocation, AUserName);
    Save(Edits() << edit);
    Accept();
    FApplied.append(TApplied{edit, 0, {}});
}

// CanUndo must hold. The shortened list is saved before the table changes, as with every other
// edit.
void TScanEditor::Undo() {
    QList<TScanEdit> edits = Edits();
    edits.removeLast();
    Save(edits);
    const TApplied applied = FApplied.takeLast();
    TVirtualTable* items = FModule->tblItems;
    if (applied.Edit.Kind == ekDelete) {
        // Reinserts at the old position while that position still exists, otherwise appends. For
        // example, deleting row 5 of 5 leaves 4 rows, so the row comes back through Append.
        if (applied.RecNo >= 1 && applied.RecNo <= items->RecordCount()) {
            items->SetRecNo(applied.RecNo);
            items->Insert();
        } else {
            items->Append();
        }
        for (int i = 0; i < items->FieldCount() && i < applied.Values.size(); ++i) {
            TField* field = items->Fields(i);
            // Only data fields with a stored non-null value are set; the others keep whatever
            // Insert gave them.
            if (field->FieldKind() == fkData && !applied.Values[i].isNull()) {
                field->SetValue(applied.Values[i]);
            }
        }
        items->Post();
    } else if (items->Locate(QStringLiteral("Evpno"), applied.Edit.Evpno, loCaseInsensitive)) {
        FModule->SetFoundLocationAccepted(false);
    }
}

// Resets the counters and the stack, then replays the kept edits oldest first so that FApplied
// ends in the same order the file has.
void TScanEditor::ApplyKept() {
    FApplied.clear();
    FKeptApplied = 0;
    FKeptDropped = 0;
    const QList<TScanEdit> kept = ReadScanEdits(FileName(), FModule->InventoryKey());
    if (kept.isEmpty()) {
        return;
    }
    TVirtualTable* items = FModule->tblItems;
    // Checks with ApplyKept's own conditions; an accept that no longer fits is counted as dropped.
    TControlsDisabled quiet(items);
    const TField* found = items->FieldByName(QStringLiteral("FoundLocno"));
    const TField* expected = items->FieldByName(QStringLiteral("ExpectedLocno"));
    for (const TScanEdit& edit : kept) {
        // The scan must still be the one edited: scanned again elsewhere, or with the records
        // changed meanwhile, it is the custodian's to look at again.
        const bool fits =
            items->Locate(QStringLiteral("Evpno"), edit.Evpno, loCaseInsensitive) &&
            found->AsLargeInt() == edit.FoundLocno &&
            (expected->IsNull() ? edit.ExpectedLocno.isNull()
                                : !edit.ExpectedLocno.isNull() &&
                                      expected->AsLargeInt() == edit.ExpectedLocno.toLongLong()) &&
            (edit.Kind == ekDelete || FModule->GetItemStatus(items) == isWrongLocation);
        if (!fits) {
            ++FKeptDropped;
            continue;
        }
        // Uses the same Delete and Accept as the user actions, so a replayed edit can be undone
        // like a fresh one.
        if (edit.Kind == ekDelete) {
            Delete(edit);
        } else {
            Accept();
            FApplied.append(TApplied{edit, 0, {}});
        }
        ++FKeptApplied;
    }
    // Leaves the cursor on the first row after the Locate calls.
    items->First();
    // Dropped edits are removed from the file by rewriting only the applied ones; when none was
    // dropped the file already matches.
    if (FKeptDropped > 0) {
        Save(Edits());
    }
}

// Writing an empty list removes the file.
void TScanEditor::Discard() {
    const QString fileName = FileName();
    FApplied.clear();
    WriteScanEdits(fileName, FModule->InventoryKey(), {});
}

// The file stays, so the next ApplyKept for the same key applies its edits again.
void TScanEditor::Forget() {
    FApplied.clear();
}
