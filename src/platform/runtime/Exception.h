#pragma once

#include <QString>

#include <exception>
#include <string>

// Threads: error objects may be raised on any thread and passed between threads.

// Every error the system raises derives from Exception. Callers may extend the message
// (the dataset helpers add the failing dataset's name) and re-raise the same object.
class Exception : public std::exception {
public:
    explicit Exception(const QString& AMessage);
    ~Exception() override;

    const QString& Message() const { return FMessage; }
    void SetMessage(const QString& AMessage);

    const char* what() const noexcept override;

private:
    QString FMessage;
    mutable std::string FWhat;
};

// An operating-system or device call failed; ErrorCode is the system's error number.
class EOSError : public Exception {
public:
    EOSError(const QString& AMessage, quint32 AErrorCode);
    quint32 ErrorCode() const { return FErrorCode; }

private:
    quint32 FErrorCode;
};

// Base of the stream errors.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};

class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// The agency configuration file is missing, unreadable or incomplete.
class EConfigFileError : public Exception {
public:
    using Exception::Exception;
};

// Any failure of the data-access layer (connection, statement, dataset state). NativeError is
// the server's number for the error (SQL Server's message number: 2714, 1205, 50000, ...), 0 when
// the failure has none or the driver does not know it.
class EDatabaseError : public Exception {
public:
    explicit EDatabaseError(const QString& AMessage, qint32 ANativeError = 0);
    qint32 NativeError() const { return FNativeError; }
    void SetNativeError(qint32 AValue) { FNativeError = AValue; }

private:
    qint32 FNativeError;
};

// A connection that could not be made (server down or unreachable, login refused, data source
// missing): a matter for the site, not a fault of the program. Its message says what to check.
class EConnectError : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// A value outside the range an operation accepts.
class ERangeError : public Exception {
public:
    using Exception::Exception;
};

// Something the user can put right (a refused import, a file the handheld cannot give): its
// message says what happened and what to do. The program shows it as a plain message, never as
// a fault report.
class EUserError : public Exception {
public:
    using Exception::Exception;
};
