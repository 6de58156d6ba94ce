#pragma once

#include "platform/rapi/MtpDevice.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// An MTP device held in memory, behaving as real responders were measured to: every session
// numbers the objects afresh, one kind of responder refuses renames, objects are sent whole,
// and faults can be armed: a send that reports failure although the object was written, a send
// that hangs until the device is pulled, a device pulled in the middle of a read. The store
// outlives its sessions, as a handheld outlives its connections.
//
// Threads: any; one lock inside. A hanging call waits on a condition that Pull releases.
class TMtpMemoryStore {
public:
    TMtpMemoryStore();
    ~TMtpMemoryStore();

    // Host-side view, for setting up and checking: paths are "/"-separated from the storage's
    // top, e.g. "Quillet/My Documents/Evidence/Items.dat".
    void PutFile(const std::string& APath, const std::string& AData);
    void PutFolder(const std::string& APath);
    bool Exists(const std::string& APath) const;
    bool IsFolder(const std::string& APath) const;
    std::string Content(const std::string& APath) const;
    std::vector<std::string> Names(const std::string& AFolder) const;

    // Plugging and pulling. A pulled device fails every call of every open session; a plugged
    // device takes new sessions.
    void Pull();
    void Plug();
    bool Plugged() const;
    int Sessions() const;

    // The kind of responder: QEMU's refuses to rename objects, Android's renames them.
    bool RefusesRename = false;
    // The next this many sends write the object and then report failure.
    int SendsFailingAfterWriting = 0;
    // The next send writes (when HangWrites) and then waits until the device is pulled.
    int SendsHangingUntilPulled = 0;
    bool HangWrites = true;
    // The next read gets this far and then the device is pulled.
    int ReadsPullingDevice = 0;
    std::size_t PullAfterBytes = 0;
    // Bus and address at which the device answers.
    int Bus = 1;
    int Address = 4;
    TMtpDeviceFacts Facts{"Varrowby", "In-memory handheld", "MEM0001", "1.0"};

    std::unique_ptr<IMtpDevice> OpenSession();
    // A bus that offers this store's device while it is plugged.
    std::unique_ptr<IMtpBus> MakeBus();

    // Whether a send is waiting (for tests that pull the device in the middle of one).
    bool SendWaiting() const;

private:
    struct TNode;
    class TSession;
    class TBus;
    friend class TSession;
    friend class TBus;

    TNode* Walk(const std::string& APath, bool ACreateFolders) const;

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::unique_ptr<TNode> FTop;
    bool FPlugged = true;
    int FSessions = 0;
    int FGeneration = 0; // bumped by each pull: sessions of an earlier one are dead
    bool FSendWaiting = false;
};
