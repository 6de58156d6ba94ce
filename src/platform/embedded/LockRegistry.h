#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// Threads: one object per connection, used by that connection's thread.

// The global temporary tables that hold a record lock, kept as slots of one shared file beside
// tempdb instead of as tables of tempdb's schema: taking, reading and letting go of a lock is a
// file lock and a few memory writes, where a table costs DDL and a commit each time. Every
// connection of every process maps the same file; all access is under a robust mutex in it, which
// the kernel lets go of when a holder dies. A slot names its owner (connection, process, its start
// time and the machine), so the locks of a connection that closed are gone with it and those of a
// process that died are dropped before anyone is refused by them.
class TLockRegistry {
public:
    struct TOwner {
        quint64 Connection = 0;
        qint64 Pid = 0;
        qint64 StartTime = 0;
        quint64 Host = 0;
    };

    static constexpr int NameBytes = 384; // UTF-8; longer names are kept as tables
    static constexpr int RowBytes = 1536; // the slot's rows, serialised

    explicit TLockRegistry(const QString& AFile);
    ~TLockRegistry();
    TLockRegistry(const TLockRegistry&) = delete;
    TLockRegistry& operator=(const TLockRegistry&) = delete;

    // Holds the file lock while it lives; everything below needs it held.
    class TGuard {
    public:
        explicit TGuard(TLockRegistry& ARegistry);
        ~TGuard();
        TGuard(const TGuard&) = delete;
        TGuard& operator=(const TGuard&) = delete;

    private:
        TLockRegistry& FRegistry;
    };

    // The slot of a name (ASCII letters compared without regard to case), or -1.
    int Find(const QByteArray& AName) const;
    // A new slot for a name that Find does not know; -1 when the registry is full.
    int Insert(const QByteArray& AName, const TOwner& AOwner);
    void Remove(int ASlot);
    // Every slot in use.
    std::vector<int> Used() const;
    void Clear();

    // Whether a table named like a record lock was made in tempdb's schema (one of another
    // shape) since the registry was last cleared: only then must taking a lock look there.
    bool LocksInSchema() const;
    void SetLocksInSchema();

    TOwner Owner(int ASlot) const;
    QByteArray Name(int ASlot) const;
    QByteArray Rows(int ASlot) const;
    // False when the rows do not fit.
    bool SetRows(int ASlot, const QByteArray& ARows);

    const QString& FileName() const { return FFile; }

private:
    struct THeader;
    struct TSlot;
    void Map();
    void Initialise();
    THeader* Header() const;
    quint32* States() const;
    quint32* Hashes() const;
    TSlot* Slot(int AIndex) const;
    void Rehash();
    void Recount();

    QString FFile;
    int FFd = -1;
    unsigned char* FMap = nullptr;
    size_t FSize = 0;
};
