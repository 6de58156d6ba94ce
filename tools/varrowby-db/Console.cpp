/*
 * Terminal input and output for the tool: reading a line without echo, a guard that blocks
 * termination signals for its lifetime, and writers that convert text to the local encoding and
 * flush after each write.
 */
#include "Console.h"

#include "platform/runtime/Exception.h"

#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>

QString ReadSecretLine(const QString& APrompt) {
    const bool terminal = isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        Err(APrompt);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // ECHONL still echoes the Enter key, so the next prompt or message starts on a fresh line.
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    // ended stays true only when the input ends before any character. A last line without a
    // newline is still returned, and an empty line entered with Enter gives an empty string.
    bool ended = true;
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        if (c == '\n') {
            ended = false;
            break;
        }
        line += char(c);
        ended = false;
    }
    if (terminal) {
        // The terminal is restored before any throw, so it is never left without echo.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    }
    if (ended) {
        throw Exception(QStringLiteral("No input"));
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    const QString text = QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
    // The byte copy of the secret is overwritten before it is released.
    std::fill(line.begin(), line.end(), '\0');
    return text;
}

THoldInterrupts::THoldInterrupts() {
    sigset_t held;
    sigemptyset(&held);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&held, s);
    }
    // The earlier mask is kept, so the destructor restores exactly what was held before; nested
    // guards therefore unwind correctly.
    sigprocmask(SIG_BLOCK, &held, &FPrevious);
}

THoldInterrupts::~THoldInterrupts() {
    sigprocmask(SIG_SETMASK, &FPrevious, nullptr);
}

void Out(const QString& AText) {
    const QByteArray bytes = AText.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void Err(const QString& AText) {
    const QByteArray bytes = AText.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
