/*
 * Collects the facts a report shows about the program and the machine. Most come from parsing text
 * under /proc and /etc, the rest from Qt's system and storage queries, getifaddrs and a netlink
 * address dump. GatherSystemFacts tests each report item and runs only the helpers that item
 * needs, so a fact nobody asked for costs nothing and stays empty. The network facts join the
 * default route, the name servers, one interface's first IPv4 address, and whether the kernel
 * gives that address a limited lifetime. The module list, process list, start time and masked
 * command line are separate entry points.
 */
#include "platform/reporter/SystemFacts.h"

#include "platform/data/ConnectionString.h"
#include "platform/runtime/OsInfo.h"
#include "platform/runtime/VersionBlock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QStorageInfo>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// An unreadable file gives an empty array, which every parser here treats as no data.
QByteArray ReadProcFile(const QString& APath) {
    QFile file(APath);
    // /proc files report size 0: read until the end instead of trusting it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "MemTotal:  16318792 kB" -> bytes.
quint64 MemInfoValue(const QByteArray& AMemInfo, const char* AKey) {
    // The key includes its colon, so "MemTotal:" cannot match a longer key. "MemTotal:  16318792
    // kB" splits into three words, and 16318792 * 1024 = 16710443008 bytes. A missing key gives 0,
    // shown later as "0 B".
    for (const QByteArray& line : AMemInfo.split('\n')) {
        if (line.startsWith(AKey)) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2) {
                return parts[1].toULongLong() * 1024;
            }
        }
    }
    return 0;
}

// Seconds are dropped: 90061 s gives 1 d, 25 % 24 = 1 h and 1501 % 60 = 1 min.
QString Duration(qint64 ASeconds) {
    const qint64 days = ASeconds / 86400;
    const qint64 hours = ASeconds / 3600 % 24;
    const qint64 minutes = ASeconds / 60 % 60;
    return QStringLiteral("%1 d %2 h %3 min").arg(days).arg(hours).arg(minutes);
}

QString ProcessorText() {
    QString model;
    for (const QByteArray& line : ReadProcFile(QStringLiteral("/proc/cpuinfo")).split('\n')) {
        // The first line starting with either key wins, and its value is the text after the first
        // colon, trimmed. Without one, the CPU architecture name stands in. The count is Qt's
        // ideal thread count, not a physical core count.
        if (line.startsWith("model name") || line.startsWith("Model")) {
            model = QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
            break;
        }
    }
    if (model.isEmpty()) {
        model = QSysInfo::currentCpuArchitecture();
    }
    return QStringLiteral("%1 (%2 cores)").arg(model).arg(QThread::idealThreadCount());
}

// A failed conversion gives an empty string, so the field reads as unknown.
QString Ipv4Text(const in_addr& AAddress) {
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &AAddress, text, sizeof(text)) ? QString::fromLatin1(text)
                                                             : QString();
}

} // namespace

TDefaultRoute ParseDefaultRoute(const QByteArray& ARouteTable) {
    const QList<QByteArray> lines = ARouteTable.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].simplified().split(' ');
        if (f.size() >= 3 && f[1] == "00000000") {
            bool ok = false;
            // The kernel prints the address's network-order bytes as one number of this
            // machine's order; the bytes, not the number, make the address.
            in_addr address{};
            address.s_addr = f[2].toUInt(&ok, 16);
            return {QString::fromLatin1(f[0]), ok ? Ipv4Text(address) : QString()};
        }
    }
    return {};
}

namespace {

// Servers keep the file's order; GatherNetwork uses only the first two.
QStringList NameServers() {
    QStringList servers;
    for (const QByteArray& line : ReadProcFile(QStringLiteral("/etc/resolv.conf")).split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 2 && f[0] == "nameserver") {
            servers << QString::fromLatin1(f[1]);
        }
    }
    return servers;
}

// The IPv4 addresses that lapse, as interface index and address: the kernel knows each one's
// lifetime (a leased address has a finite one, a configured one lasts for ever), and only its
// routing socket tells.
std::set<std::pair<unsigned, in_addr_t>> LeasedAddresses() {
    // A socket failure, a send that is not accepted, or an empty reply gives an empty set, so
    // every address later reads "no". The one-second receive timeout bounds the wait if the kernel
    // never ends the dump.
    std::set<std::pair<unsigned, in_addr_t>> leased;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return leased;
    }
    struct {
        nlmsghdr Header;
        ifaddrmsg Message;
    } request{};
    // The length covers the header plus the ifaddrmsg that restricts the dump to IPv4.
    request.Header.nlmsg_len = sizeof(request);
    request.Header.nlmsg_type = RTM_GETADDR;
    request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.Header.nlmsg_seq = 1;
    request.Message.ifa_family = AF_INET;
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    if (::send(fd, &request, sizeof(request), 0) == ssize_t(sizeof(request))) {
        // Aligned like nlmsghdr so the NLMSG macros can read headers in place.
        alignas(nlmsghdr) char buffer[16384];
        bool done = false;
        // A dump can span several recv calls. The loop ends on NLMSG_DONE or NLMSG_ERROR, or when
        // recv fails or times out.
        while (!done) {
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                break;
            }
            int left = int(got);
            // NLMSG_NEXT lowers left by each message it passes, and NLMSG_OK stops at a truncated
            // one.
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
                 h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                if (h->nlmsg_type != RTM_NEWADDR) {
                    continue;
                }
                const auto* message = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
                int attributesLeft = int(IFA_PAYLOAD(h));
                const in_addr* local = nullptr;
                const in_addr* address = nullptr;
                bool lapses = false;
                for (auto* a = IFA_RTA(message); RTA_OK(a, attributesLeft);
                     a = RTA_NEXT(a, attributesLeft)) {
                    if (a->rta_type == IFA_LOCAL && RTA_PAYLOAD(a) >= sizeof(in_addr)) {
                        local = static_cast<const in_addr*>(RTA_DATA(a));
                    } else if (a->rta_type == IFA_ADDRESS && RTA_PAYLOAD(a) >= sizeof(in_addr)) {
                        address = static_cast<const in_addr*>(RTA_DATA(a));
                    } else if (a->rta_type == IFA_CACHEINFO &&
                               RTA_PAYLOAD(a) >= sizeof(ifa_cacheinfo)) {
                        // A valid lifetime of 0xFFFFFFFF means the address never expires; any
                        // other value marks it as lapsing.
                        lapses = static_cast<const ifa_cacheinfo*>(RTA_DATA(a))->ifa_valid !=
                                 0xFFFFFFFFu;
                    }
                }
                // IFA_LOCAL is the interface's own address. IFA_ADDRESS can be the peer's on
                // point-to-point links, so it is used only when IFA_LOCAL is absent.
                const in_addr* own = local ? local : address;
                if (own && lapses) {
                    // The key uses the interface index and the address in network byte order,
                    // matching what GatherNetwork builds from getifaddrs.
                    leased.insert({message->ifa_index, own->s_addr});
                }
            }
        }
    }
    ::close(fd);
    return leased;
}

// Gateway and name servers are filled first, so they appear even when getifaddrs fails. Fields
// with no data stay empty.
void GatherNetwork(TSystemFacts& AFacts) {
    const TDefaultRoute route = ParseDefaultRoute(ReadProcFile(QStringLiteral("/proc/net/route")));
    AFacts.NetGateway = route.Gateway;
    const QStringList dns = NameServers();
    AFacts.NetDns1 = dns.value(0);
    AFacts.NetDns2 = dns.value(1);

    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return;
    }
    // The interface is the default route's when it is up, else the first one up that is not
    // the loopback; the address is its first IPv4 address.
    QString chosen;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        const QString name = QString::fromLocal8Bit(i->ifa_name);
        const bool up = (i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK);
        // With lo, eth0 and wlan0 up and the default route on wlan0, eth0 is taken first, then
        // wlan0 replaces it and the loop stops. Down and loopback interfaces are never chosen.
        // With no default route, no name matches and the first up interface stays.
        if (up && (name == route.Interface || chosen.isEmpty())) {
            chosen = name;
            if (name == route.Interface) {
                break;
            }
        }
    }
    // The first IPv4 entry of the chosen interface supplies address, mask and DHCP state. An
    // interface with no IPv4 address leaves all three empty.
    for (const ifaddrs* i = list; i && !chosen.isEmpty(); i = i->ifa_next) {
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
            QString::fromLocal8Bit(i->ifa_name) == chosen) {
            const in_addr ip = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
            AFacts.NetIp = Ipv4Text(ip);
            if (i->ifa_netmask) {
                AFacts.NetMask =
                    Ipv4Text(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr);
            }
            // The netlink dump runs at most once, since the loop breaks here. if_nametoindex
            // yields the same index netlink reports.
            const bool leased = LeasedAddresses().count({::if_nametoindex(i->ifa_name), ip.s_addr});
            AFacts.NetDhcp = leased ? QStringLiteral("yes") : QStringLiteral("no");
            break;
        }
    }
    ::freeifaddrs(list);
}

// The trimmed /etc/debian_version when that file has content, otherwise Qt's product version.
QString OsUpdateLevel() {
    const QByteArray debian = ReadProcFile(QStringLiteral("/etc/debian_version")).trimmed();
    return debian.isEmpty() ? QSysInfo::productVersion() : QString::fromLatin1(debian);
}

} // namespace

// Values under 1024 print exactly ("512 B"). Larger ones are divided down with one decimal: 1536
// gives "1.5 KiB", 8589934592 gives "8.0 GiB". TiB is the last unit, so a value beyond it can read
// above 1024.
QString ByteSize(quint64 ABytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = double(ABytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return unit == 0
               ? QStringLiteral("%1 B").arg(ABytes)
               : QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QDateTime ProcessStartTime() {
    // Field 22 of /proc/self/stat counts clock ticks since boot; "btime" of /proc/stat is the
    // boot time. The command name (field 2) may hold blanks, so count after its ")".
    const QByteArray stat = ReadProcFile(QStringLiteral("/proc/self/stat"));
    // lastIndexOf finds the command's closing parenthesis even when the name holds one, and +2
    // skips ") ". fields[0] is then overall field 3, so field 22 sits at index 19.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    qint64 boot = 0;
    for (const QByteArray& line : ReadProcFile(QStringLiteral("/proc/stat")).split('\n')) {
        if (line.startsWith("btime ")) {
            boot = line.mid(6).trimmed().toLongLong();
        }
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    // A missing stat line, a missing btime or an unknown tick rate gives an invalid QDateTime.
    if (fields.size() < 20 || boot == 0 || ticks <= 0) {
        return QDateTime();
    }
    const qint64 started = fields[19].toLongLong(); // field 22 overall
    // Multiplying before dividing keeps millisecond precision: 12345 ticks at 100 per second add
    // 123450 ms to the boot time.
    return QDateTime::fromMSecsSinceEpoch(boot * 1000 + started * 1000 / ticks);
}

// "--password x" becomes "--password ********", because the name contains "pass" and has no '=',
// so the next argument is masked. "--db-key=abc" becomes "--db-key=********". Matching is a
// case-insensitive substring test, so "--keyboard" also masks its following argument. An option
// with '=' whose name holds no secret word is kept whole, value included. Every argument that does
// not start with '-', the program path among them, goes through MaskConnectionString.
QString MaskedCommandLine(const QStringList& AArguments) {
    static const QStringList secretWords = {QStringLiteral("pass"), QStringLiteral("pwd"),
                                            QStringLiteral("secret"), QStringLiteral("key"),
                                            QStringLiteral("token")};
    const auto namesSecret = [](const QString& AName) {
        const QString n = AName.toLower();
        return std::any_of(secretWords.begin(), secretWords.end(),
                           [&](const QString& AWord) { return n.contains(AWord); });
    };
    QStringList out;
    bool maskNext = false;
    for (const QString& argument : AArguments) {
        if (maskNext) {
            out << QStringLiteral("********");
            maskNext = false;
            continue;
        }
        const qsizetype eq = argument.indexOf(QLatin1Char('='));
        if (argument.startsWith(QLatin1Char('-'))) {
            if (eq > 0 && namesSecret(argument.left(eq))) {
                out << argument.left(eq + 1) + QStringLiteral("********");
            } else {
                maskNext = eq < 0 && namesSecret(argument);
                out << argument;
            }
            continue;
        }
        out << MaskConnectionString(argument);
    }
    return out.join(QLatin1Char(' '));
}

QStringList LoadedModules() {
    QMap<QString, QString> modules; // path -> first address
    QStringList order;
    for (const QByteArray& line : ReadProcFile(QStringLiteral("/proc/self/maps")).split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0) {
            continue;
        }
        const QString path = QString::fromLocal8Bit(line.mid(slash));
        if (!modules.contains(path)) {
            modules.insert(path, QString::fromLatin1(line.left(line.indexOf('-'))));
            order << path;
        }
    }
    QStringList out;
    for (const QString& path : order) {
        out << QStringLiteral("%1 (0x%2)").arg(path, modules.value(path));
    }
    return out;
}

QStringList RunningProcesses() {
    QStringList out;
    const QString uid = QString::number(getuid());
    const QDir proc(QStringLiteral("/proc"));
    QList<qint64> pids;
    // entryList sorts by name, which puts "10" before "9". Parsing the names and sorting the
    // numbers gives numeric order and drops non-numeric entries.
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok) {
            pids << pid;
        }
    }
    std::sort(pids.begin(), pids.end());
    for (qint64 pid : pids) {
        const QString base = QStringLiteral("/proc/%1/").arg(pid);
        bool mine = false;
        for (const QByteArray& line : ReadProcFile(base + QStringLiteral("status")).split('\n')) {
            if (line.startsWith("Uid:")) {
                // The first number after "Uid:" is the real user id. A process that has exited
                // since the listing leaves status unreadable, so it is skipped.
                mine = line.simplified().split(' ').value(1) == uid.toLatin1();
                break;
            }
        }
        if (mine) {
            // Only the name: other programs' command lines may carry secrets.
            const QString name =
                QString::fromLocal8Bit(ReadProcFile(base + QStringLiteral("comm"))).trimmed();
            out << QStringLiteral("%1 %2").arg(pid).arg(name);
        }
    }
    return out;
}

// Each item gates only its own helper, but the memory and disk pairs fill both fields when either
// is asked, from one read. AppName falls back to the program file's name, and AppVersion reads
// "file version (product name)" when a product name exists. The command line needs a
// QCoreApplication instance, since arguments() reads it from there. Uptime is the first number of
// /proc/uptime, truncated to whole seconds. Free memory is MemAvailable, and disk sizes are those
// of the root filesystem.
TSystemFacts GatherSystemFacts(const TReportItems& AItems) {
    TSystemFacts f;
    const auto on = [&](TReportItem AItem) { return AItems.test(AItem); };
    const QString program = ProgramFilePath();
    if (on(riAppName)) {
        f.AppName = QCoreApplication::applicationName();
        if (f.AppName.isEmpty()) {
            f.AppName = QFileInfo(program).fileName();
        }
    }
    if (on(riAppVersion)) {
        const TVersionInfo version = ProgramVersionBlock();
        f.AppVersion = version.FileVersion;
        if (!version.ProductName.isEmpty()) {
            f.AppVersion += QStringLiteral(" (%1)").arg(version.ProductName);
        }
    }
    if (on(riAppStartTime)) {
        f.AppStartTime = ProcessStartTime();
    }
    if (on(riAppCommandLine) && QCoreApplication::instance()) {
        f.AppCommandLine = MaskedCommandLine(QCoreApplication::arguments());
    }
    if (on(riAppBuildDate)) {
        f.AppBuildDate = QFileInfo(program).lastModified();
    }
    if (on(riComputerName)) {
        f.ComputerName = ComputerName();
    }
    if (on(riUserName)) {
        f.UserName = CurrentUserName();
    }
    if (on(riTotalMemory) || on(riFreeMemory)) {
        const QByteArray memInfo = ReadProcFile(QStringLiteral("/proc/meminfo"));
        f.TotalMemory = ByteSize(MemInfoValue(memInfo, "MemTotal:"));
        f.FreeMemory = ByteSize(MemInfoValue(memInfo, "MemAvailable:"));
    }
    if (on(riTotalDisk) || on(riFreeDisk)) {
        const QStorageInfo root = QStorageInfo::root();
        f.TotalDisk = ByteSize(quint64(root.bytesTotal()));
        f.FreeDisk = ByteSize(quint64(root.bytesAvailable()));
    }
    if (on(riUptime)) {
        const QByteArray uptime = ReadProcFile(QStringLiteral("/proc/uptime"));
        f.Uptime = Duration(qint64(uptime.split(' ').value(0).toDouble()));
    }
    if (on(riProcessor)) {
        f.Processor = ProcessorText();
    }
    if (on(riOsType)) {
        f.OsType = QSysInfo::prettyProductName();
    }
    if (on(riOsBuild)) {
        f.OsBuild = QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion();
    }
    if (on(riOsUpdate)) {
        f.OsUpdate = OsUpdateLevel();
    }
    if (on(riOsLanguage)) {
        f.OsLanguage = QLocale::system().name();
    }
    // The six network items share one gathering, so asking for any of them fills all that can be
    // found.
    if (on(riNetIp) || on(riNetMask) || on(riNetGateway) || on(riNetDns1) || on(riNetDns2) ||
        on(riNetDhcp)) {
        GatherNetwork(f);
    }
    return f;
}
