/*
 * Carries a packed report out of the program by e-mail or by upload. Each way of sending builds a
 * TCurl for one transfer, then either returns or raises an Exception whose text has the options'
 * secrets masked. SendReport runs at most one mail way and one upload way, as the options choose,
 * and gathers their failures instead of raising. The MX lookup and the mail program are
 * process-wide settings behind one mutex: they are read under the lock and then used outside it.
 */
#include "platform/reporter/Senders.h"

#include "platform/reporter/ReportText.h"
#include "platform/runtime/Exception.h"

#include <QDateTime>
#include <QDnsLookup>
#include <QEventLoop>
#include <QLocale>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Seconds for curl to reach a server, and for a whole transfer, connect included.
constexpr long ConnectTimeoutSecs = 20;
constexpr long TransferTimeoutSecs = 300;

// Asks DNS for ADomain's MX records synchronously, spinning a local event loop until the lookup
// finishes. It returns the exchangers on port 25, lowest preference first; stable_sort keeps the
// DNS order among equal preferences. Raises when no host is left.
QList<TMailHost> DnsMailExchangers(const QString& ADomain) {
    QDnsLookup lookup(QDnsLookup::MX, ADomain);
    QEventLoop loop;
    QObject::connect(&lookup, &QDnsLookup::finished, &loop, &QEventLoop::quit);
    lookup.lookup();
    // If finished has already fired, its quit came before exec and would not end the loop.
    if (!lookup.isFinished()) {
        loop.exec();
    }
    QList<QDnsMailExchangeRecord> records = lookup.mailExchangeRecords();
    std::stable_sort(records.begin(), records.end(),
                     [](const QDnsMailExchangeRecord& A, const QDnsMailExchangeRecord& B) {
                         return A.preference() < B.preference();
                     });
    QList<TMailHost> hosts;
    for (const QDnsMailExchangeRecord& r : records) {
        hosts << TMailHost{r.exchange(), 25};
    }
    if (hosts.isEmpty() && lookup.error() == QDnsLookup::NotFoundError) {
        // A domain without MX records takes mail on its own address.
        hosts << TMailHost{ADomain, 25};
    }
    if (hosts.isEmpty()) {
        throw Exception(QStringLiteral("No mail exchanger found for %1: %2")
                            .arg(ADomain, lookup.errorString()));
    }
    return hosts;
}

// Process-wide send settings; every read and write holds Lock.
struct TSenderSettings {
    std::mutex Lock;
    TMxLookup MxLookup = &DnsMailExchangers;
    QString MailProgram = QStringLiteral("xdg-email");
};

TSenderSettings& Settings() {
    static TSenderSettings settings;
    return settings;
}

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Header values come from a settings file: a line break must not start a header of its own.
QByteArray HeaderValue(const QString& AText) {
    QString text = AText;
    text.replace(QRegularExpression(QStringLiteral("[\\r\\n]+")), QStringLiteral(" "));
    const QByteArray utf8 = text.toUtf8();
    // Pure ASCII passes as it is; any other value becomes one RFC 2047 encoded word, =?UTF-8?B?
    // followed by the base64 of the whole value and ?=.
    const bool ascii =
        std::all_of(utf8.begin(), utf8.end(), [](char c) { return uchar(c) < 0x80; });
    return ascii ? utf8 : "=?UTF-8?B?" + utf8.toBase64() + "?=";
}

QStringList Recipients(const QString& AList) {
    QStringList out;
    for (const QString& part : AList.split(QRegularExpression(QStringLiteral("[;,]")))) {
        const QString address = part.trimmed();
        if (!address.isEmpty()) {
            out << address;
        }
    }
    return out;
}

// Lowercased text after the last '@'; with no '@', lastIndexOf gives -1 and the whole address,
// lowercased, is taken.
QString DomainOf(const QString& AAddress) {
    return AAddress.mid(AAddress.lastIndexOf(QLatin1Char('@')) + 1).trimmed().toLower();
}

// A URL as it may be shown: no login or password in it.
QString ShownUrl(const QString& AUrl) {
    return QUrl(AUrl).toString(QUrl::RemoveUserInfo);
}

size_t DiscardAnswer(char*, size_t ASize, size_t ACount, void*) {
    return ASize * ACount;
}

// One curl easy handle for one transfer. It owns the slists, the MIME body and UTF-8 copies of
// every text option, which are all freed with the handle, and the text copies are wiped last.
// FOptions is a reference, so the options must outlive the object.
class TCurl {
public:
    explicit TCurl(const TReportOptions& AOptions) : FOptions(AOptions) {
        GlobalInit();
        FHandle = curl_easy_init();
        if (!FHandle) {
            throw Exception(QStringLiteral("Cannot start a network transfer"));
        }
        // Empty until curl writes a reason, so that Perform can tell when to fall back to
        // curl_easy_strerror.
        FError[0] = 0;
        Set(CURLOPT_ERRORBUFFER, FError);
        // Keeps libcurl from using signals for its timeouts, which do not mix with threads.
        Set(CURLOPT_NOSIGNAL, 1L);
        Set(CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSecs);
        Set(CURLOPT_TIMEOUT, TransferTimeoutSecs);
        // A receiver's answer is not ours to print.
        Set(CURLOPT_WRITEFUNCTION, &DiscardAnswer);
        if (!AOptions.CaFile.isEmpty()) {
            SetText(CURLOPT_CAINFO, AOptions.CaFile);
        }
    }
    ~TCurl() {
        if (FMime) {
            curl_mime_free(FMime);
        }
        for (curl_slist* list : FLists) {
            curl_slist_free_all(list);
        }
        curl_easy_cleanup(FHandle);
        // The login's password was among the texts handed to curl.
        for (const std::unique_ptr<QByteArray>& text : FTexts) {
            WipeBytes(*text);
        }
    }
    TCurl(const TCurl&) = delete;
    TCurl& operator=(const TCurl&) = delete;

    template <class T>
    void Set(CURLoption AOption, T AValue) {
        curl_easy_setopt(FHandle, AOption, AValue);
    }
    void SetText(CURLoption AOption, const QString& AValue) {
        // Each copy has its own unique_ptr, so its address stays fixed while FTexts grows, and the
        // destructor can wipe it.
        FTexts.push_back(std::make_unique<QByteArray>(AValue.toUtf8()));
        curl_easy_setopt(FHandle, AOption, FTexts.back()->constData());
    }
    curl_slist* List(const QList<QByteArray>& AItems) {
        curl_slist* list = nullptr;
        for (const QByteArray& item : AItems) {
            list = curl_slist_append(list, item.constData());
        }
        FLists.push_back(list);
        return list;
    }
    curl_mime* Mime() {
        if (!FMime) {
            FMime = curl_mime_init(FHandle);
        }
        return FMime;
    }
    void Login(const QString& AUser, const QString& APassword) {
        if (!AUser.isEmpty()) {
            SetText(CURLOPT_USERNAME, AUser);
            SetText(CURLOPT_PASSWORD, APassword);
        }
    }
    // The link is encrypted (STARTTLS, AUTH TLS) before the login, or nothing is sent.
    void RequireTls() {
        Set(CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        FTlsRequired = true;
    }

    // Runs the transfer; raises with curl's reason, secrets masked.
    void Perform(const QString& AWhat) {
        const CURLcode code = curl_easy_perform(FHandle);
        if (code == CURLE_OK) {
            return;
        }
        QString reason = QString::fromLocal8Bit(FError);
        if (reason.isEmpty()) {
            reason = QString::fromLatin1(curl_easy_strerror(code));
        }
        // A refused STARTTLS or AUTH TLS gets this plain reason in place of curl's.
        if (FTlsRequired && code == CURLE_USE_SSL_FAILED) {
            reason = QStringLiteral("the server offers no encryption, and a password is never "
                                    "sent over an unencrypted link");
        }
        throw Exception(
            MaskSecrets(QStringLiteral("%1: %2").arg(AWhat, reason.trimmed()), FOptions.Secrets()));
    }

private:
    const TReportOptions& FOptions;
    CURL* FHandle = nullptr;
    curl_mime* FMime = nullptr;
    std::vector<curl_slist*> FLists;
    std::vector<std::unique_ptr<QByteArray>> FTexts;
    bool FTlsRequired = false;
    char FError[CURL_ERROR_SIZE];
};

// Whether a transfer would send a password: the options' login, or one written into the URL.
bool HasPassword(const QString& AUser, const QString& APassword, const QUrl& AUrl) {
    // A user with an empty password counts as no password here.
    return (!AUser.isEmpty() && !APassword.isEmpty()) || !AUrl.password().isEmpty();
}

// Adds one part to AMime; a null name, type or encoder and an empty file name are left unset.
void AddMimeData(curl_mime* AMime, const char* AName, const QByteArray& AData,
                 const char* AType = nullptr, const QString& AFileName = QString(),
                 const char* AEncoder = nullptr) {
    curl_mimepart* part = curl_mime_addpart(AMime);
    if (AName) {
        curl_mime_name(part, AName);
    }
    // curl copies the data, so the part does not depend on the caller's buffer.
    curl_mime_data(part, AData.constData(), size_t(AData.size()));
    if (AType) {
        curl_mime_type(part, AType);
    }
    if (!AFileName.isEmpty()) {
        curl_mime_filename(part, AFileName.toUtf8().constData());
    }
    if (AEncoder) {
        curl_mime_encoder(part, AEncoder);
    }
}

// Mail date in UTC; the C locale keeps the day and month names English whatever the user's locale.
QByteArray MailDate() {
    return QLocale::c()
               .toString(QDateTime::currentDateTimeUtc(),
                         QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"))
               .toLatin1() +
           " +0000";
}

// One SMTP delivery of the report to ARecipients through the server at AUrl.
void SmtpDeliver(const TReportOptions& AOptions, const TReportPackage& APackage,
                 const QString& AUrl, const QStringList& ARecipients, bool ALogin) {
    TCurl curl(AOptions);
    curl.SetText(CURLOPT_URL, AUrl);
    curl.SetText(CURLOPT_PROTOCOLS_STR, QStringLiteral("smtp"));
    curl.SetText(CURLOPT_MAIL_FROM, QStringLiteral("<%1>").arg(AOptions.MailFrom.trimmed()));
    QList<QByteArray> rcpt;
    for (const QString& r : ARecipients) {
        rcpt << QStringLiteral("<%1>").arg(r).toUtf8();
    }
    curl.Set(CURLOPT_MAIL_RCPT, curl.List(rcpt));
    // Only the configured server gets the login; deliveries to exchangers pass ALogin false and
    // never authenticate.
    if (ALogin && !AOptions.SmtpUser.isEmpty()) {
        curl.Login(AOptions.SmtpUser, AOptions.SmtpPassword);
        // A login never crosses the network in the clear.
        curl.RequireTls();
    } else {
        // Without a login, TLS is used when the server offers it, else the mail goes unencrypted.
        curl.Set(CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
    }
    // The Message-ID falls back to localhost only when MailFrom is blank, since DomainOf of an
    // address without '@' is the whole address.
    const QByteArray domain = DomainOf(AOptions.MailFrom).toUtf8();
    // With a MIME body, curl sends these as the message's own headers.
    curl.Set(CURLOPT_HTTPHEADER,
             curl.List({"Date: " + MailDate(), "From: " + HeaderValue(AOptions.MailFrom),
                        "To: " + HeaderValue(ARecipients.join(QStringLiteral(", "))),
                        "Subject: " + HeaderValue(AOptions.MailSubject),
                        "Message-ID: <" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) +
                            "@" + (domain.isEmpty() ? QByteArray("localhost") : domain) + ">"}));
    curl_mime* mime = curl.Mime();
    AddMimeData(mime, nullptr, AOptions.MailBody.toUtf8(), "text/plain; charset=utf-8", QString(),
                "quoted-printable");
    AddMimeData(mime, nullptr, APackage.Archive, "application/zip", APackage.FileName, "base64");
    curl.Set(CURLOPT_MIMEPOST, mime);
    curl.Perform(QStringLiteral("E-mail to %1 through %2")
                     .arg(ARecipients.join(QStringLiteral(", ")), ShownUrl(AUrl)));
}

// A port of 0 or less becomes 25, so (host, 0) and (host, 25) give the same URL.
QString SmtpUrl(const QString& AHost, int APort) {
    QUrl url;
    url.setScheme(QStringLiteral("smtp"));
    url.setHost(AHost);
    url.setPort(APort > 0 ? APort : 25);
    return url.toString();
}

void RequireRecipients(const QStringList& ARecipients) {
    if (ARecipients.isEmpty()) {
        throw Exception(QStringLiteral("No recipient address is set for e-mailed reports"));
    }
}

} // namespace

// An empty function puts the DNS lookup back; the one replaced is returned so that a caller can
// restore it.
TMxLookup SetMxLookup(TMxLookup ALookup) {
    std::lock_guard guard(Settings().Lock);
    return std::exchange(Settings().MxLookup, ALookup ? std::move(ALookup) : &DnsMailExchangers);
}

// An empty name goes back to xdg-email; returns the program it replaces.
QString SetMailProgram(const QString& AProgram) {
    std::lock_guard guard(Settings().Lock);
    return std::exchange(Settings().MailProgram,
                         AProgram.isEmpty() ? QStringLiteral("xdg-email") : AProgram);
}

// Hands the report to a desktop mail program, which is given the kept archive's path to attach.
// Success means only that the program started: it runs on detached, and this call never learns
// whether the mail left.
void SendByMailProgram(const TReportOptions& AOptions, const TReportPackage& APackage) {
    const QStringList recipients = Recipients(AOptions.MailTo);
    RequireRecipients(recipients);
    if (APackage.KeptPath.isEmpty()) {
        throw Exception(
            QStringLiteral("The report must be kept in the report folder to be attached"));
    }
    QString program;
    {
        std::lock_guard guard(Settings().Lock);
        program = Settings().MailProgram;
    }
    QStringList arguments{QStringLiteral("--utf8"), QStringLiteral("--subject"),
                          AOptions.MailSubject,     QStringLiteral("--body"),
                          AOptions.MailBody,        QStringLiteral("--attach"),
                          APackage.KeptPath};
    for (const QString& r : recipients) {
        // An address is never read as an option of the mail program.
        if (!r.startsWith(QLatin1Char('-'))) {
            arguments << r;
        }
    }
    if (!QProcess::startDetached(program, arguments)) {
        throw Exception(
            QStringLiteral("The mail program \"%1\" could not be started").arg(program));
    }
}

// Delivers straight to each recipient domain's exchangers, without a login, trying hosts in the
// lookup's order. Domains go in QMap order, which is alphabetical. The first domain whose
// exchangers all fail raises with their reasons joined; later domains are not tried, and earlier
// ones stay delivered.
void SendDirectToMx(const TReportOptions& AOptions, const TReportPackage& APackage) {
    const QStringList recipients = Recipients(AOptions.MailTo);
    RequireRecipients(recipients);
    TMxLookup lookup;
    {
        std::lock_guard guard(Settings().Lock);
        lookup = Settings().MxLookup;
    }
    // One delivery per recipient domain, to the first of its exchangers that takes it.
    QMap<QString, QStringList> byDomain;
    for (const QString& r : recipients) {
        byDomain[DomainOf(r)] << r;
    }
    for (auto it = byDomain.cbegin(); it != byDomain.cend(); ++it) {
        QStringList errors;
        bool delivered = false;
        // The lookup itself may raise, as DnsMailExchangers does when it finds no host; that ends
        // the whole send.
        for (const TMailHost& host : lookup(it.key())) {
            try {
                SmtpDeliver(AOptions, APackage, SmtpUrl(host.Host, host.Port), it.value(), false);
                delivered = true;
                break;
            } catch (const Exception& e) {
                errors << e.Message();
            }
        }
        if (!delivered) {
            throw Exception(errors.isEmpty()
                                ? QStringLiteral("No mail exchanger for %1").arg(it.key())
                                : errors.join(QStringLiteral("; ")));
        }
    }
}

// Sends one mail to all recipients through the configured server, with its login when SmtpUser is
// set; the host is trimmed, and a port of 0 becomes 25.
void SendBySmtpServer(const TReportOptions& AOptions, const TReportPackage& APackage) {
    const QStringList recipients = Recipients(AOptions.MailTo);
    RequireRecipients(recipients);
    if (AOptions.SmtpHost.trimmed().isEmpty()) {
        throw Exception(QStringLiteral("No SMTP server is set for e-mailed reports"));
    }
    SmtpDeliver(AOptions, APackage, SmtpUrl(AOptions.SmtpHost.trimmed(), AOptions.SmtpPort),
                recipients, true);
}

// Posts the archive and three text fields as a multipart form. The scheme is forced: UploadTls
// makes it https; otherwise anything but https becomes http.
void SendByHttp(const TReportOptions& AOptions, const TReportPackage& APackage) {
    QUrl url(AOptions.UploadUrl.trimmed());
    if (!url.isValid() || url.host().isEmpty()) {
        throw Exception(QStringLiteral("The upload address \"%1\" is not valid")
                            .arg(ShownUrl(AOptions.UploadUrl)));
    }
    if (AOptions.UploadTls) {
        url.setScheme(QStringLiteral("https"));
    } else if (url.scheme() != QLatin1String("https")) {
        url.setScheme(QStringLiteral("http"));
    }
    // Checked once the scheme is settled: a password from the options or from the URL goes only
    // over https.
    if (url.scheme() != QLatin1String("https") &&
        HasPassword(AOptions.UploadUser, AOptions.UploadPassword, url)) {
        throw Exception(QStringLiteral("Upload to %1 refused: it would send a password over an "
                                       "unencrypted link; an upload with a password needs an "
                                       "https address")
                            .arg(ShownUrl(url.toString())));
    }
    TCurl curl(AOptions);
    curl.SetText(CURLOPT_URL, url.toString());
    // Only the scheme asked for: an HTTPS upload never falls back to plain HTTP.
    curl.SetText(CURLOPT_PROTOCOLS_STR, url.scheme());
    if (AOptions.UploadPort > 0) {
        curl.Set(CURLOPT_PORT, long(AOptions.UploadPort));
    }
    // An HTTP status of 400 or more counts as a failed transfer, not a finished one.
    curl.Set(CURLOPT_FAILONERROR, 1L);
    if (!AOptions.UploadUser.isEmpty()) {
        curl.Login(AOptions.UploadUser, AOptions.UploadPassword);
        curl.Set(CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    }
    curl_mime* mime = curl.Mime();
    AddMimeData(mime, "report", APackage.Archive, "application/zip", APackage.FileName);
    AddMimeData(mime, "application", APackage.AppName.toUtf8());
    AddMimeData(mime, "version", APackage.AppVersion.toUtf8());
    AddMimeData(mime, "summary", APackage.Summary.toUtf8());
    curl.Set(CURLOPT_MIMEPOST, mime);
    curl.Perform(QStringLiteral("Upload to %1").arg(ShownUrl(url.toString())));
}

namespace {

// Read position over an archive that must outlive the transfer.
struct TReadBuffer {
    const QByteArray* Data;
    qsizetype Offset = 0;
};

// curl's read callback copies up to ASize*ACount bytes and advances Offset; it returns 0 once
// everything is read, which ends the upload. A 10-byte archive read in 4-byte chunks gives 4, 4,
// 2, then 0.
size_t ReadFromBuffer(char* ABuffer, size_t ASize, size_t ACount, void* AStream) {
    auto* source = static_cast<TReadBuffer*>(AStream);
    const size_t left = size_t(source->Data->size() - source->Offset);
    const size_t n = std::min(left, ASize * ACount);
    std::memcpy(ABuffer, source->Data->constData() + source->Offset, n);
    source->Offset += qsizetype(n);
    return n;
}

} // namespace

// Uploads the archive, named APackage.FileName, into the folder the URL names; any scheme in the
// URL is replaced by ftp.
void SendByFtp(const TReportOptions& AOptions, const TReportPackage& APackage) {
    QUrl url(AOptions.UploadUrl.trimmed());
    if (!url.isValid() || url.host().isEmpty()) {
        throw Exception(QStringLiteral("The upload address \"%1\" is not valid")
                            .arg(ShownUrl(AOptions.UploadUrl)));
    }
    url.setScheme(QStringLiteral("ftp"));
    // The address names the folder the report goes into.
    QString path = url.path();
    // "/incoming" and "/incoming/" both give "/incoming/" plus the file name; an empty path puts
    // the file in the root.
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    url.setPath(path + APackage.FileName);
    TCurl curl(AOptions);
    curl.SetText(CURLOPT_URL, url.toString());
    curl.SetText(CURLOPT_PROTOCOLS_STR, QStringLiteral("ftp"));
    if (AOptions.UploadPort > 0) {
        curl.Set(CURLOPT_PORT, long(AOptions.UploadPort));
    }
    curl.Login(AOptions.UploadUser, AOptions.UploadPassword);
    if (HasPassword(AOptions.UploadUser, AOptions.UploadPassword, url)) {
        // Explicit FTPS: without the server's AUTH TLS the password is not sent at all.
        curl.RequireTls();
    } else {
        curl.Set(CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
    }
    // Creates missing folders on the server, and retries changing into a folder when creating it
    // failed.
    curl.Set(CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_RETRY));
    // source stays on this frame until Perform returns, which covers every read curl makes through
    // it.
    TReadBuffer source{&APackage.Archive};
    curl.Set(CURLOPT_UPLOAD, 1L);
    curl.Set(CURLOPT_READFUNCTION, &ReadFromBuffer);
    curl.Set(CURLOPT_READDATA, &source);
    curl.Set(CURLOPT_INFILESIZE_LARGE, curl_off_t(APackage.Archive.size()));
    curl.Perform(QStringLiteral("Upload to %1").arg(ShownUrl(url.toString())));
}

// Runs the mail way the options choose, then the upload way; both may run, and a failed first does
// not stop the second. Each failure adds one masked text to Errors and clears Ok; otherwise Ok
// keeps the value TSendResult starts with. With no way chosen nothing is attempted, and Ok is
// false.
TSendResult SendReport(const TReportOptions& AOptions, const TReportPackage& APackage) {
    TSendResult result;
    const auto attempt = [&](void (*ASender)(const TReportOptions&, const TReportPackage&)) {
        result.Attempted = true;
        try {
            ASender(AOptions, APackage);
        } catch (const std::exception& e) {
            result.Ok = false;
            // An Exception gives its own Message; any other std::exception gives what(), read in
            // the local 8-bit encoding.
            const QString reason = dynamic_cast<const Exception*>(&e)
                                       ? static_cast<const Exception&>(e).Message()
                                       : QString::fromLocal8Bit(e.what());
            result.Errors << MaskSecrets(reason, AOptions.Secrets());
        }
    };
    switch (AOptions.MailMode) {
    case TMailSendMode::None:
        break;
    case TMailSendMode::MailProgram:
        attempt(&SendByMailProgram);
        break;
    case TMailSendMode::DirectToMx:
        attempt(&SendDirectToMx);
        break;
    case TMailSendMode::SmtpServer:
        attempt(&SendBySmtpServer);
        break;
    }
    switch (AOptions.UploadMode) {
    case TUploadSendMode::None:
        break;
    case TUploadSendMode::Http:
        attempt(&SendByHttp);
        break;
    case TUploadSendMode::Ftp:
        attempt(&SendByFtp);
        break;
    }
    if (!result.Attempted) {
        result.Ok = false;
    }
    return result;
}
