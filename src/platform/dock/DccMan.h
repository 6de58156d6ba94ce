#pragma once

#include <QtGlobal>

// Threads: a sink is called on the thread that registered it, the GUI thread.

// The connection manager's calling interface: a desktop component registers a notification
// sink with Advise and hears about the handheld's connection until it calls Unadvise. Every
// notification reaches the sink on the thread that registered it.

// Published identities of the connection manager and its interfaces.
inline constexpr char CLSID_DccMan[] = "{499C0C20-A766-11CF-8011-00A0C90A8F78}";
inline constexpr char IID_IDccMan[] = "{A7B88841-A812-11CF-8011-00A0C90A8F78}";
inline constexpr char IID_IDccManSink[] = "{A7B88840-A812-11CF-8011-00A0C90A8F78}";

// A sink answers each notification with 0 (S_OK).
class IDccManSink {
public:
    virtual qint32 OnLogIpAddr(quint32 AIpAddr) = 0;
    virtual qint32 OnLogTerminated() = 0;
    virtual qint32 OnLogActive() = 0;
    virtual qint32 OnLogInactive() = 0;
    virtual qint32 OnLogAnswered() = 0;
    virtual qint32 OnLogListen() = 0;
    virtual qint32 OnLogDisconnection() = 0;
    virtual qint32 OnLogError() = 0;

protected:
    ~IDccManSink() = default;
};

class IDccMan {
public:
    virtual ~IDccMan() = default;
    // Registers ASink and fills AContext with the cookie that Unadvise takes; 0 on success.
    virtual qint32 Advise(IDccManSink* ASink, quint32* AContext) = 0;
    virtual qint32 Unadvise(quint32 AContext) = 0;
};

// The eight notifications, in the interface's order.
enum class TDccNotification {
    IpAddr,
    Terminated,
    Active,
    Inactive,
    Answered,
    Listen,
    Disconnection,
    Error,
};
