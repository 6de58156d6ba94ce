#pragma once

#include <QString>

#include <csignal>

// Threads: the tool's one thread; interrupts are held for the whole process.

// Reads one line from standard input without showing it when that is a terminal; APrompt goes
// to standard error. Raises Exception at the end of the input.
QString ReadSecretLine(const QString& APrompt);

// Holds interrupts (Ctrl-C, hang-up, termination) while alive, so a server is either complete
// or cleaned away before the process ends; a held signal is delivered on destruction.
class THoldInterrupts {
public:
    THoldInterrupts();
    ~THoldInterrupts();
    THoldInterrupts(const THoldInterrupts&) = delete;
    THoldInterrupts& operator=(const THoldInterrupts&) = delete;

private:
    sigset_t FPrevious;
};

// Writes text to standard output or standard error, in the terminal's encoding.
void Out(const QString& AText);
void Err(const QString& AText);
