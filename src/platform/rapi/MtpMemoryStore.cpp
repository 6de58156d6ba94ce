/*
 * Simulates an MTP device in memory for tests and benchmarks. It keeps a tree of TNodes under
 * FTop, guarded by one mutex and one condition variable that the store, its bus and every session
 * share. Tests fill and inspect the tree by slash-separated paths, while the code under test
 * reaches it only through TBus and TSession, which number objects per session as a real device
 * does. Pull bumps a generation counter, so every session opened before it is dead even after
 * Plug. Counters such as ReadsPullingDevice, SendsHangingUntilPulled and SendsFailingAfterWriting
 * stage one fault per use, each counting down as it is spent.
 */
#include "platform/rapi/MtpMemoryStore.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace {

// The store offers this one storage; List, Send and CreateFolder refuse any other storage id.
constexpr std::uint32_t StorageId = 0x00010001;

// Empty parts are dropped, so "/a//b/" splits into {"a", "b"} and "" into nothing.
std::vector<std::string> SplitPath(const std::string& APath) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : APath) {
        if (c == '/') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

} // namespace

struct TMtpMemoryStore::TNode {
    std::string Name;
    // Nodes start as folders, so the ones Walk creates are folders; PutFile and Send set this to
    // false.
    bool Folder = true;
    std::string Data;
    std::int64_t Modified = 0;
    // Only the top node has no parent; every other node is owned by its parent's Children.
    TNode* Parent = nullptr;
    std::vector<std::unique_ptr<TNode>> Children;

    // Returns the first child with a matching name; Send can add several children with one name,
    // and any after the first cannot be found by name.
    TNode* Child(const std::string& AName) const {
        for (const auto& child : Children) {
            if (child->Name == AName) {
                return child.get();
            }
        }
        return nullptr;
    }
};

// One connection: its own numbering of the objects, dead once the device is pulled.
class TMtpMemoryStore::TSession : public IMtpDevice {
public:
    TSession(TMtpMemoryStore& AStore, int ANumber)
        : FStore(AStore), FGeneration(AStore.FGeneration),
          FNextId(0x1000u * static_cast<std::uint32_t>(ANumber) + 7) {}

    TMtpDeviceFacts Facts() override {
        std::lock_guard lock(FStore.FLock);
        // Facts answers even on a dead session; every other operation checks Alive first.
        return FStore.Facts;
    }

    bool Storages(std::vector<TMtpStorage>& AOut) override {
        std::lock_guard lock(FStore.FLock);
        if (!Alive()) {
            return false;
        }
        // The storage always reports a capacity of 8 GiB with 4 GiB free.
        AOut = {TMtpStorage{StorageId, "Internal shared storage", 8ull << 30, 4ull << 30}};
        return true;
    }

    bool List(std::uint32_t AStorage, std::uint32_t AParent,
              std::vector<TMtpObject>& AOut) override {
        std::lock_guard lock(FStore.FLock);
        AOut.clear();
        TNode* parent = Node(AParent);
        if (!Alive() || AStorage != StorageId || !parent || !parent->Folder) {
            return false;
        }
        for (const auto& child : parent->Children) {
            // An object gets its id the first time it is listed and keeps it for the rest of the
            // session.
            AOut.push_back(Object(child.get(), AParent));
        }
        return true;
    }

    bool Read(std::uint32_t AId, std::string& AOut) override {
        std::unique_lock lock(FStore.FLock);
        TNode* node = Node(AId);
        if (!Alive() || !node || node->Folder) {
            return false;
        }
        // This simulates the device being pulled mid-read. With PullAfterBytes at 100 and a
        // 1000-byte file, AOut gets the first 100 bytes, the device is pulled, and the read
        // answers false.
        if (FStore.ReadsPullingDevice > 0) {
            --FStore.ReadsPullingDevice;
            AOut = node->Data.substr(0, FStore.PullAfterBytes);
            PullLocked();
            return false;
        }
        AOut = node->Data;
        return true;
    }

    bool Send(std::uint32_t AStorage, std::uint32_t AParent, const std::string& AName,
              const std::string& AData, std::uint32_t& ANewId) override {
        std::unique_lock lock(FStore.FLock);
        TNode* parent = Node(AParent);
        if (!Alive() || AStorage != StorageId || !parent || !parent->Folder) {
            return false;
        }
        const bool hang = FStore.SendsHangingUntilPulled > 0;
        if (hang) {
            --FStore.SendsHangingUntilPulled;
        }
        // HangWrites decides whether a hanging send has already stored the object before it
        // stalls.
        if (!hang || FStore.HangWrites) {
            // MTP keeps two objects of one name apart; so does this store.
            auto node = std::make_unique<TNode>();
            node->Name = AName;
            node->Folder = false;
            node->Data = AData;
            node->Modified = std::time(nullptr);
            node->Parent = parent;
            ANewId = Id(node.get());
            parent->Children.push_back(std::move(node));
        }
        if (hang) {
            // SendWaiting reads this flag, which tells a test that a send is stalled.
            FStore.FSendWaiting = true;
            FStore.FChanged.notify_all();
            // The wait releases the lock while it sleeps. It wakes only when Pull, a pulling read
            // or Abandon notifies under the lock, and the send then answers false in every case.
            FStore.FChanged.wait(lock, [&] { return !Alive() || FAbandoned; });
            FStore.FSendWaiting = false;
            return false;
        }
        // This models a device that stored the object but reported failure; the object stays in
        // the tree.
        if (FStore.SendsFailingAfterWriting > 0) {
            --FStore.SendsFailingAfterWriting;
            return false;
        }
        return true;
    }

    bool Delete(std::uint32_t AId) override {
        std::lock_guard lock(FStore.FLock);
        TNode* node = Node(AId);
        // The top node has no parent and so can never be deleted; a folder can be deleted only
        // once it is empty.
        if (!Alive() || !node || !node->Parent || (node->Folder && !node->Children.empty())) {
            return false;
        }
        auto& siblings = node->Parent->Children;
        // The node is among its parent's children, so find_if always finds it here.
        siblings.erase(std::find_if(siblings.begin(), siblings.end(),
                                    [&](const auto& AChild) { return AChild.get() == node; }));
        // After the id is dropped, a later call with it finds no node; erasing the child from its
        // parent has already freed the node.
        ForgetId(node);
        return true;
    }

    bool Rename(std::uint32_t AId, const std::string& ANewName) override {
        std::lock_guard lock(FStore.FLock);
        TNode* node = Node(AId);
        // Rename makes no check for a duplicate name; while RefusesRename is set, every rename
        // fails.
        if (!Alive() || !node || FStore.RefusesRename) {
            return false;
        }
        node->Name = ANewName;
        return true;
    }

    bool CreateFolder(std::uint32_t AStorage, std::uint32_t AParent, const std::string& AName,
                      std::uint32_t& ANewId) override {
        std::lock_guard lock(FStore.FLock);
        TNode* parent = Node(AParent);
        // Unlike Send, CreateFolder refuses a name already taken by a file or a folder.
        if (!Alive() || AStorage != StorageId || !parent || !parent->Folder ||
            parent->Child(AName)) {
            return false;
        }
        auto node = std::make_unique<TNode>();
        node->Name = AName;
        node->Parent = parent;
        node->Modified = std::time(nullptr);
        ANewId = Id(node.get());
        parent->Children.push_back(std::move(node));
        return true;
    }

    // Abandon may be called from another thread; setting the flag under the lock lets a stalled
    // Send see it when it is woken.
    void Abandon() override {
        std::lock_guard lock(FStore.FLock);
        FAbandoned = true;
        FStore.FChanged.notify_all();
    }

private:
    // Both conditions are needed: after a Pull and then a Plug, the device is plugged again but
    // the generation has moved on, so old sessions stay dead.
    bool Alive() const { return FStore.FPlugged && FStore.FGeneration == FGeneration; }

    // This does what Pull does, for callers that already hold the lock.
    void PullLocked() {
        FStore.FPlugged = false;
        ++FStore.FGeneration;
        FStore.FChanged.notify_all();
    }

    std::uint32_t Id(TNode* ANode) {
        const auto it = FIds.find(ANode);
        if (it != FIds.end()) {
            return it->second;
        }
        // The id is recorded in both maps: Object uses one to keep an object's id stable, and Node
        // uses the other to look ids up.
        const std::uint32_t id = FNextId++;
        FIds[ANode] = id;
        FNodes[id] = ANode;
        return id;
    }

    void ForgetId(TNode* ANode) {
        const auto it = FIds.find(ANode);
        if (it != FIds.end()) {
            FNodes.erase(it->second);
            FIds.erase(it);
        }
    }

    // The node of an id this session handed out; ids of another session mean nothing here.
    TNode* Node(std::uint32_t AId) const {
        if (AId == MtpRootParent) {
            // The root id maps to the top node in every session, and needs no listing first.
            return FStore.FTop.get();
        }
        const auto it = FNodes.find(AId);
        return it == FNodes.end() ? nullptr : it->second;
    }

    TMtpObject Object(TNode* ANode, std::uint32_t AParent) {
        TMtpObject object;
        object.Id = Id(ANode);
        object.Parent = AParent;
        object.Storage = StorageId;
        object.Name = ANode->Name;
        object.Folder = ANode->Folder;
        object.Size = ANode->Data.size();
        object.Modified = ANode->Modified;
        return object;
    }

    TMtpMemoryStore& FStore;
    int FGeneration;
    std::uint32_t FNextId;
    bool FAbandoned = false;
    std::map<TNode*, std::uint32_t> FIds;
    std::map<std::uint32_t, TNode*> FNodes;
};

class TMtpMemoryStore::TBus : public IMtpBus {
public:
    explicit TBus(TMtpMemoryStore& AStore) : FStore(AStore) {}

    std::unique_ptr<IMtpDevice> Open(int ABus, int AAddress) override {
        if (!Matches(ABus, AAddress)) {
            return nullptr;
        }
        return FStore.OpenSession();
    }
    bool IsMtpDevice(int ABus, int AAddress) override {
        // Bus 0 never counts as an MTP device here, even though Open treats address 0 as the first
        // device found.
        return ABus != 0 && Matches(ABus, AAddress);
    }
    // FirstDevice fills in the bus and address even when the device is unplugged, and then answers
    // false.
    bool FirstDevice(int& ABus, int& AAddress) override {
        std::lock_guard lock(FStore.FLock);
        ABus = FStore.Bus;
        AAddress = FStore.Address;
        return FStore.FPlugged;
    }

private:
    bool Matches(int ABus, int AAddress) {
        std::lock_guard lock(FStore.FLock);
        return FStore.FPlugged &&
               (AAddress == 0 || (ABus == FStore.Bus && AAddress == FStore.Address));
    }

    TMtpMemoryStore& FStore;
};

TMtpMemoryStore::TMtpMemoryStore() : FTop(std::make_unique<TNode>()) {}

TMtpMemoryStore::~TMtpMemoryStore() = default;

// Callers must hold FLock. An empty path gives the top node. Without ACreateFolders, a missing
// part gives null; with it, folders are created only under folders, so a path that passes through
// a file gives null.
TMtpMemoryStore::TNode* TMtpMemoryStore::Walk(const std::string& APath, bool ACreateFolders) const {
    TNode* node = FTop.get();
    for (const std::string& part : SplitPath(APath)) {
        TNode* child = node->Child(part);
        if (!child) {
            if (!ACreateFolders || !node->Folder) {
                return nullptr;
            }
            auto made = std::make_unique<TNode>();
            made->Name = part;
            made->Parent = node;
            child = made.get();
            node->Children.push_back(std::move(made));
        }
        node = child;
    }
    return node;
}

// APath must name at least one part. For "a/b/c.txt", Walk creates a and b as needed, and then
// c.txt is created or overwritten with a fresh modification time.
void TMtpMemoryStore::PutFile(const std::string& APath, const std::string& AData) {
    std::lock_guard lock(FLock);
    std::vector<std::string> parts = SplitPath(APath);
    const std::string name = parts.back();
    parts.pop_back();
    std::string folder;
    for (const std::string& part : parts) {
        folder += part + '/';
    }
    TNode* parent = Walk(folder, true);
    TNode* node = parent->Child(name);
    if (!node) {
        auto made = std::make_unique<TNode>();
        made->Name = name;
        made->Parent = parent;
        node = made.get();
        parent->Children.push_back(std::move(made));
    }
    node->Folder = false;
    node->Data = AData;
    node->Modified = std::time(nullptr);
}

void TMtpMemoryStore::PutFolder(const std::string& APath) {
    std::lock_guard lock(FLock);
    // Every missing folder along the path is created, and existing ones are left as they are.
    Walk(APath, true);
}

bool TMtpMemoryStore::Exists(const std::string& APath) const {
    std::lock_guard lock(FLock);
    return Walk(APath, false) != nullptr;
}

bool TMtpMemoryStore::IsFolder(const std::string& APath) const {
    std::lock_guard lock(FLock);
    const TNode* node = Walk(APath, false);
    return node && node->Folder;
}

std::string TMtpMemoryStore::Content(const std::string& APath) const {
    std::lock_guard lock(FLock);
    const TNode* node = Walk(APath, false);
    // A missing path gives an empty string, and so does a folder, whose Data is always empty.
    return node ? node->Data : std::string();
}

std::vector<std::string> TMtpMemoryStore::Names(const std::string& AFolder) const {
    std::lock_guard lock(FLock);
    std::vector<std::string> names;
    if (const TNode* node = Walk(AFolder, false)) {
        for (const auto& child : node->Children) {
            names.push_back(child->Name);
        }
    }
    return names;
}

// Every session open at this point is dead, and a Send stalled in its wait is woken to return
// false.
void TMtpMemoryStore::Pull() {
    std::lock_guard lock(FLock);
    FPlugged = false;
    ++FGeneration;
    FChanged.notify_all();
}

// Plug does not revive old sessions; the caller has to open a new one.
void TMtpMemoryStore::Plug() {
    std::lock_guard lock(FLock);
    FPlugged = true;
}

bool TMtpMemoryStore::Plugged() const {
    std::lock_guard lock(FLock);
    return FPlugged;
}

int TMtpMemoryStore::Sessions() const {
    std::lock_guard lock(FLock);
    // Counts every session ever opened, not only the ones still alive.
    return FSessions;
}

bool TMtpMemoryStore::SendWaiting() const {
    std::lock_guard lock(FLock);
    return FSendWaiting;
}

std::unique_ptr<IMtpDevice> TMtpMemoryStore::OpenSession() {
    std::lock_guard lock(FLock);
    if (!FPlugged) {
        return nullptr;
    }
    // Sessions are numbered from 1, and the number sets where the session's ids start.
    return std::make_unique<TSession>(*this, ++FSessions);
}

std::unique_ptr<IMtpBus> TMtpMemoryStore::MakeBus() {
    // The bus holds a reference, so the store must outlive it and every session the bus opens.
    return std::make_unique<TBus>(*this);
}
