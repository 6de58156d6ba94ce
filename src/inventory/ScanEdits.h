#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

// Threads: GUI thread only, like the inventory module it edits.

class TdtmInventory;

// What the custodian did to a loaded scan: dropped it from the import, or accepted where it was
// found as the item's location.
enum TScanEditKind { ekDelete, ekAcceptLocation };

// One edit, with what identifies its scan (evidence number, letter case ignored, and the
// location it was scanned in) and, for an accepted location, the location the records gave.
struct TScanEdit {
    TScanEditKind Kind = ekDelete;
    QString Evpno;
    qint64 FoundLocno = 0;
    QVariant ExpectedLocno; // null when the item master does not know the number
    QString UserName;
    QDateTime When;

    bool operator==(const TScanEdit&) const = default;
};

// The edits file of the scans loaded for AInventoryKey, in AFolder. The key comes from the
// handheld, so the file is named by a digest of it, never by the key itself.
QString ScanEditsFileName(const QString& AFolder, const QString& AInventoryKey);

// The edits kept in AFileName for AInventoryKey, oldest first; none when there is no file, it
// was kept for another key, or it is not an edits file. Lines that do not read are skipped.
QList<TScanEdit> ReadScanEdits(const QString& AFileName, const QString& AInventoryKey);

// Replaces AFileName with the edits, or removes it when there are none. The file is complete
// and on disk before it takes the old one's place: a crash leaves the old edits or the new,
// never a mix. Raises EFCreateError or EWriteError; the old file then stays.
void WriteScanEdits(const QString& AFileName, const QString& AInventoryKey,
                    const QList<TScanEdit>& AEdits);

// The custodian's edits of the scans loaded in an inventory module (Delete Item, Update
// Location), kept in a file of their own until the scans are imported or cleared, so that a
// restart or another read of the handheld finds them applied again, and undone last first.
//
// Each edit is written to the file before the table changes: a failed write changes nothing,
// and a crash between the two leaves the file as the truth, which the next load applies.
class TScanEditor {
public:
    explicit TScanEditor(TdtmInventory* AModule);

    // Where the edits files are kept; made when first written.
    const QString& Folder() const { return FFolder; }
    void SetFolder(const QString& AFolder) { FFolder = AFolder; }
    // The edits file of the scans loaded now.
    QString FileName() const;

    // After the module loaded scans: applies the edits kept for their inventory key whose scan
    // is still there as it was, and forgets the others (the file follows). One pass over the
    // edits, each scan found through the table's index.
    void ApplyKept();
    // Edits applied by the last ApplyKept, and those that no longer fit a scan.
    int KeptApplied() const { return FKeptApplied; }
    int KeptDropped() const { return FKeptDropped; }

    // Deletes the current scanned item.
    void DeleteCurrent(const QString& AUserName);
    // Accepts the current scanned item's found location as its location.
    void AcceptCurrentLocation(const QString& AUserName);

    // The edits in force, oldest first.
    QList<TScanEdit> Edits() const;
    bool CanUndo() const { return !FApplied.isEmpty(); }
    // The edit Undo takes back; CanUndo must hold.
    const TScanEdit& LastEdit() const { return FApplied.last().Edit; }
    // Takes back the last edit: a deleted scan comes back where it was, an accepted location is
    // wrong again. The current row is the scan it concerns.
    void Undo();

    // The scans were imported or cleared: their edits are done with, file included.
    void Discard();
    // The table was emptied or is being read again: the edits stay in the file only.
    void Forget();

private:
    struct TApplied {
        TScanEdit Edit;
        int RecNo = 0;          // of the deleted row
        QList<QVariant> Values; // the deleted row's data fields
    };

    void Save(const QList<TScanEdit>& AEdits);
    TScanEdit CurrentEdit(TScanEditKind AKind, const QString& AUserName) const;
    void Delete(const TScanEdit& AEdit);
    void Accept();

    TdtmInventory* FModule;
    QString FFolder;
    QList<TApplied> FApplied;
    int FKeptApplied = 0;
    int FKeptDropped = 0;
};
