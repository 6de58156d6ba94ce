/*
 * Keeps a fixed-size open-addressing hash table of named lock slots in one file that every process
 * maps shared. The constructor creates or checks the file under flock, zeroing and rebuilding it
 * when its size, header or boot differs, and then maps it. After that, every call runs inside a
 * TGuard, which takes the robust process-shared mutex stored in the header. The file holds a
 * 128-byte header, then 4096 slot states, 4096 cached name hashes and 4096 slots, probed linearly
 * from the low twelve bits of the hash. Insert, Remove and Rehash keep the header's Used and
 * Removed counts in step with the states, and Recount rebuilds them after a holder dies.
 */
#include "platform/embedded/LockRegistry.h"

#include "platform/embedded/EmbeddedServer.h"
#include "platform/runtime/Exception.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char Magic[8] = {'V', 'R', 'B', 'L', 'O', 'C', 'K', 'S'};
constexpr quint32 Version = 2;
// SlotCount - 1 masks an index into range, so SlotCount must stay a power of two; the file's size
// and both arrays follow from it.
constexpr quint32 SlotCount = 4096; // a power of two
// States count from zero, so a file zeroed by ftruncate reads as all slots Empty, and Clear and
// Rehash reset with memset. Removed marks a slot inside a probe run whose entry was taken out, so
// Find keeps probing past it.
constexpr quint32 Empty = 0;
constexpr quint32 InUse = 1;
constexpr quint32 Removed = 2;

// Folds only ASCII A-Z; bytes of UTF-8 sequences pass unchanged, so non-ASCII letters stay
// case-sensitive in names.
char Folded(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// FNV-1a over the name with ASCII letters folded, as SQLite's NOCASE compares names.
quint32 HashOf(const QByteArray& AName) {
    quint32 hash = 2166136261u;
    for (const char c : AName) {
        hash = (hash ^ quint8(Folded(c))) * 16777619u;
    }
    return hash;
}

// Lengths must match exactly before the byte loop; folding is the same as in HashOf, so names
// equal under this test always hash alike.
bool SameName(const char* A, int ALength, const QByteArray& B) {
    if (ALength != B.size()) {
        return false;
    }
    for (int i = 0; i < ALength; ++i) {
        if (Folded(A[i]) != Folded(B[i])) {
            return false;
        }
    }
    return true;
}

// Formats errno, so callers that got an error code back instead (pthread, posix_fallocate) copy it
// into errno first.
[[noreturn]] void RaiseSystem(const QString& AWhat, const QString& AFile) {
    throw EDatabaseError(QStringLiteral("Cannot %1 the record locks of tempdb (%2): %3")
                             .arg(AWhat, AFile, QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace

// Written at offset 0 and read back by Initialise to decide whether the file can be reused; must
// fit in HeaderSize, as the constructor's static_assert checks.
struct TLockRegistry::THeader {
    char Magic[8];
    quint32 Version;
    quint32 SlotCount;
    quint32 SlotSize;
    // Set by SetLocksInSchema and zeroed only by Clear or by rebuilding the file.
    quint32 Used;
    quint32 Removed;
    quint32 LocksInSchema;
    // ThisBoot() at creation; a mismatch makes Initialise rebuild the file, so a mutex left locked
    // before a reboot is never waited on.
    quint64 Boot;
    // Lives in the shared mapping; initialised process-shared and robust so that TGuard works
    // across processes.
    pthread_mutex_t Mutex;
};

// One lock entry, 1960 bytes with these sizes; it is stored in the file, so changing a field
// changes SlotSize and makes every existing file be rebuilt.
struct TLockRegistry::TSlot {
    quint64 Connection;
    qint64 Pid;
    qint64 StartTime;
    quint64 Host;
    quint16 NameLength;
    quint16 RowLength;
    quint32 Reserved;
    char Name[NameBytes];
    char Rows[RowBytes];
};

namespace {
// With 4096 slots, states start at 128, hashes at 16512 and slots at 32896, and the file is 32896
// + 4096 * 1960 = 8061056 bytes.
constexpr size_t HeaderSize = 128;
constexpr size_t StatesOffset = HeaderSize;
constexpr size_t HashesOffset = StatesOffset + SlotCount * sizeof(quint32);
constexpr size_t SlotsOffset = HashesOffset + SlotCount * sizeof(quint32);
} // namespace

// This boot of the machine: a mutex of an earlier boot may have been left held.
quint64 ThisBoot() {
    // Computed once per process as 64-bit FNV-1a of the kernel's boot id; the final | 1 keeps it
    // non-zero, so the zero Boot of a freshly truncated header never matches.
    static const quint64 boot = [] {
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        const QByteArray id =
            file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
        quint64 hash = 14695981039346656037ull;
        for (const char c : id) {
            hash = (hash ^ quint8(c)) * 1099511628211ull;
        }
        return hash | 1;
    }();
    return boot;
}

TLockRegistry::TLockRegistry(const QString& AFile) : FFile(AFile) {
    static_assert(sizeof(THeader) <= HeaderSize);
    FSize = SlotsOffset + size_t(SlotCount) * sizeof(TSlot);
    const QByteArray path = QFile::encodeName(AFile);
    // Checked before open so that only a file this call creates is passed to ProtectServerFile.
    const bool existed = ::access(path.constData(), F_OK) == 0;
    FFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (FFd < 0) {
        RaiseSystem(QStringLiteral("open"), AFile);
    }
    try {
        if (!existed) {
            ProtectServerFile(AFile);
        }
        // Made and mapped under the file's own lock; used under the mutex in it, which costs no
        // system call and is let go by the kernel when its holder dies.
        while (::flock(FFd, LOCK_EX) != 0) {
            // flock serialises checking and rebuilding between processes; without it two openers
            // could both truncate the file and one would wipe a mutex the other already uses.
            // EINTR only retries.
            if (errno != EINTR) {
                RaiseSystem(QStringLiteral("lock"), AFile);
            }
        }
        try {
            Initialise();
            Map();
        } catch (...) {
            ::flock(FFd, LOCK_UN);
            throw;
        }
        ::flock(FFd, LOCK_UN);
    } catch (...) {
        ::close(FFd);
        FFd = -1;
        throw;
    }
}

TLockRegistry::~TLockRegistry() {
    if (FMap) {
        ::munmap(FMap, FSize);
    }
    if (FFd >= 0) {
        ::close(FFd);
    }
}

TLockRegistry::TGuard::TGuard(TLockRegistry& ARegistry) : FRegistry(ARegistry) {
    const int rc = pthread_mutex_lock(&FRegistry.Header()->Mutex);
    // EOWNERDEAD means the lock is now held but its previous holder died: the counts are rebuilt
    // and the mutex marked consistent before use, since unlocking it otherwise leaves the robust
    // mutex unrecoverable.
    if (rc == EOWNERDEAD) {
        // Its holder died in the middle of a change: a slot is either whole or free, only the
        // counts may be off.
        FRegistry.Recount();
        pthread_mutex_consistent(&FRegistry.Header()->Mutex);
    } else if (rc != 0) {
        errno = rc;
        RaiseSystem(QStringLiteral("lock"), FRegistry.FFile);
    }
}

TLockRegistry::TGuard::~TGuard() {
    pthread_mutex_unlock(&FRegistry.Header()->Mutex);
}

void TLockRegistry::Recount() {
    // Rebuilds Used and Removed from the states alone; slot contents are not checked, because
    // Insert publishes a state only after writing its slot.
    quint32 used = 0;
    quint32 removed = 0;
    const quint32* states = States();
    for (quint32 i = 0; i < SlotCount; ++i) {
        used += states[i] == InUse ? 1 : 0;
        removed += states[i] == Removed ? 1 : 0;
    }
    Header()->Used = used;
    Header()->Removed = removed;
}

// A file of another size or without the header (new, cut short, damaged) is made anew: nothing
// in it outlives the processes that use it.
void TLockRegistry::Initialise() {
    // The file is reused only if it has exactly FSize bytes and its header carries the magic,
    // version, slot count, slot size and boot of this process.
    struct stat info {};
    if (::fstat(FFd, &info) != 0) {
        RaiseSystem(QStringLiteral("read"), FFile);
    }
    THeader header{};
    const bool whole = size_t(info.st_size) == FSize &&
                       ::pread(FFd, &header, sizeof header, 0) == sizeof header &&
                       std::memcmp(header.Magic, Magic, sizeof Magic) == 0 &&
                       header.Version == Version && header.SlotCount == SlotCount &&
                       header.SlotSize == sizeof(TSlot) && header.Boot == ThisBoot();
    if (whole) {
        return;
    }
    // Truncating to zero and then extending zero-fills the whole file: every state becomes Empty,
    // and both counts and LocksInSchema become zero.
    if (::ftruncate(FFd, 0) != 0 || ::ftruncate(FFd, off_t(FSize)) != 0) {
        RaiseSystem(QStringLiteral("make"), FFile);
    }
    header = THeader{};
    std::memcpy(header.Magic, Magic, sizeof Magic);
    header.Version = Version;
    header.SlotCount = SlotCount;
    header.SlotSize = sizeof(TSlot);
    header.Boot = ThisBoot();
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Process-shared so that every process mapping the file can lock it; robust so that a dead
    // holder yields EOWNERDEAD in TGuard instead of a hang.
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    const int rc = pthread_mutex_init(&header.Mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (rc != 0) {
        errno = rc;
        RaiseSystem(QStringLiteral("make"), FFile);
    }
    if (::pwrite(FFd, &header, sizeof header, 0) != sizeof header) {
        RaiseSystem(QStringLiteral("make"), FFile);
    }
}

void TLockRegistry::Map() {
    // Every page given its blocks now: a page of a sparse file that cannot be had later, on a
    // full disk, would end the process at the first write instead of failing here.
    if (const int rc = ::posix_fallocate(FFd, 0, off_t(FSize)); rc != 0 && rc != EOPNOTSUPP) {
        errno = rc;
        RaiseSystem(QStringLiteral("make"), FFile);
    }
    // MAP_SHARED so that writes by one process are seen by every other mapping of the file.
    void* map = ::mmap(nullptr, FSize, PROT_READ | PROT_WRITE, MAP_SHARED, FFd, 0);
    if (map == MAP_FAILED) {
        RaiseSystem(QStringLiteral("map"), FFile);
    }
    FMap = static_cast<unsigned char*>(map);
}

TLockRegistry::THeader* TLockRegistry::Header() const {
    return reinterpret_cast<THeader*>(FMap);
}

quint32* TLockRegistry::States() const {
    return reinterpret_cast<quint32*>(FMap + StatesOffset);
}

quint32* TLockRegistry::Hashes() const {
    return reinterpret_cast<quint32*>(FMap + HashesOffset);
}

TLockRegistry::TSlot* TLockRegistry::Slot(int AIndex) const {
    return reinterpret_cast<TSlot*>(FMap + SlotsOffset + size_t(AIndex) * sizeof(TSlot));
}

int TLockRegistry::Find(const QByteArray& AName) const {
    // Probes linearly from the hash's slot: an Empty slot ends the run, Removed slots are stepped
    // over, and names are compared only where the cached hash matches. At most SlotCount probes,
    // so a table with no Empty slot still ends.
    const quint32 hash = HashOf(AName);
    const quint32* states = States();
    const quint32* hashes = Hashes();
    for (quint32 n = 0, i = hash & (SlotCount - 1); n < SlotCount;
         ++n, i = (i + 1) & (SlotCount - 1)) {
        if (states[i] == Empty) {
            return -1;
        }
        if (states[i] == InUse && hashes[i] == hash) {
            const TSlot* slot = Slot(int(i));
            // NameLength is clamped to the buffer so a damaged length cannot read past the slot.
            if (SameName(slot->Name, qMin<int>(slot->NameLength, NameBytes), AName)) {
                return int(i);
            }
        }
    }
    return -1;
}

int TLockRegistry::Insert(const QByteArray& AName, const TOwner& AOwner) {
    // Does not look for the name itself, so callers must have had -1 from Find. It refuses names
    // over 384 bytes and stops at 3072 live entries, three quarters of 4096.
    if (AName.size() > NameBytes) {
        return -1;
    }
    THeader* header = Header();
    if (header->Used + 1 > SlotCount * 3 / 4) {
        return -1;
    }
    // When live plus removed would pass 3072, Rehash first drops every Removed marker. Slot
    // numbers obtained before this call can therefore refer to another entry afterwards.
    if (header->Used + header->Removed + 1 > SlotCount * 3 / 4) {
        Rehash();
    }
    const quint32 hash = HashOf(AName);
    quint32* states = States();
    quint32 i = hash & (SlotCount - 1);
    // The first slot not in use takes the entry, reusing a Removed one; a hash whose low bits give
    // 5, with slots 5 and 6 in use, lands in 7.
    while (states[i] == InUse) {
        i = (i + 1) & (SlotCount - 1);
    }
    TSlot* slot = Slot(int(i));
    slot->Connection = AOwner.Connection;
    slot->Pid = AOwner.Pid;
    slot->StartTime = AOwner.StartTime;
    slot->Host = AOwner.Host;
    slot->NameLength = quint16(AName.size());
    // Rows start empty, and SetRows fills them later.
    slot->RowLength = 0;
    std::memcpy(slot->Name, AName.constData(), size_t(AName.size()));
    Hashes()[i] = hash;
    // In use only once whole: a holder killed half way leaves a free slot.
    if (states[i] == Removed) {
        --header->Removed;
    }
    states[i] = InUse;
    ++header->Used;
    return int(i);
}

void TLockRegistry::Remove(int ASlot) {
    quint32* states = States();
    THeader* header = Header();
    // A slot not in use is ignored, so a second Remove of the same slot changes nothing.
    if (states[ASlot] != InUse) {
        return;
    }
    --header->Used;
    // A slot that ends a run of probes is simply free again, and so are the removed ones
    // before it; only a slot in the middle of a run must be kept as removed.
    if (states[(ASlot + 1) & (SlotCount - 1)] != Empty) {
        states[ASlot] = Removed;
        ++header->Removed;
        return;
    }
    states[ASlot] = Empty;
    // Example: Removed, Removed, InUse (ASlot), Empty become four Empty slots, and Removed drops
    // by 2.
    for (quint32 i = (ASlot + SlotCount - 1) & (SlotCount - 1); states[i] == Removed;
         i = (i + SlotCount - 1) & (SlotCount - 1)) {
        states[i] = Empty;
        --header->Removed;
    }
}

void TLockRegistry::Rehash() {
    // Copies every live slot and its hash to the heap (up to 3071 slots of 1960 bytes), clears all
    // states, and reinserts them in index order at the first free slot from each hash. No Removed
    // marker survives.
    std::vector<TSlot> kept;
    std::vector<quint32> hashes;
    quint32* states = States();
    for (quint32 i = 0; i < SlotCount; ++i) {
        if (states[i] == InUse) {
            kept.push_back(*Slot(int(i)));
            hashes.push_back(Hashes()[i]);
        }
    }
    std::memset(states, 0, SlotCount * sizeof(quint32));
    Header()->Used = 0;
    Header()->Removed = 0;
    for (size_t k = 0; k < kept.size(); ++k) {
        quint32 i = hashes[k] & (SlotCount - 1);
        while (states[i] == InUse) {
            i = (i + 1) & (SlotCount - 1);
        }
        *Slot(int(i)) = kept[k];
        Hashes()[i] = hashes[k];
        states[i] = InUse;
        ++Header()->Used;
    }
}

std::vector<int> TLockRegistry::Used() const {
    // Indices in ascending order; they hold only until the next Insert that rehashes or the next
    // Remove.
    std::vector<int> used;
    const quint32* states = States();
    for (quint32 i = 0; i < SlotCount; ++i) {
        if (states[i] == InUse) {
            used.push_back(int(i));
        }
    }
    return used;
}

void TLockRegistry::Clear() {
    // Only states and counts are reset; slot bytes stay but cannot be reached once their state is
    // Empty.
    std::memset(States(), 0, SlotCount * sizeof(quint32));
    Header()->Used = 0;
    Header()->Removed = 0;
    Header()->LocksInSchema = 0;
}

bool TLockRegistry::LocksInSchema() const {
    return Header()->LocksInSchema != 0;
}

void TLockRegistry::SetLocksInSchema() {
    Header()->LocksInSchema = 1;
}

TLockRegistry::TOwner TLockRegistry::Owner(int ASlot) const {
    // Reads the slot whatever its state; callers pass a slot from Find, Insert or Used.
    const TSlot* slot = Slot(ASlot);
    return TOwner{slot->Connection, slot->Pid, slot->StartTime, slot->Host};
}

QByteArray TLockRegistry::Name(int ASlot) const {
    const TSlot* slot = Slot(ASlot);
    return QByteArray(slot->Name, qMin<int>(slot->NameLength, NameBytes));
}

QByteArray TLockRegistry::Rows(int ASlot) const {
    const TSlot* slot = Slot(ASlot);
    // RowLength is clamped to the buffer like NameLength.
    return QByteArray(slot->Rows, qMin<int>(slot->RowLength, RowBytes));
}

bool TLockRegistry::SetRows(int ASlot, const QByteArray& ARows) {
    // Rows that are too long leave the stored rows untouched; otherwise the bytes are copied
    // before the length is set.
    if (ARows.size() > RowBytes) {
        return false;
    }
    TSlot* slot = Slot(ASlot);
    std::memcpy(slot->Rows, ARows.constData(), size_t(ARows.size()));
    slot->RowLength = quint16(ARows.size());
    return true;
}
