#pragma once

#include <QStringList>

// Threads: the tool's one thread.

// varrowby-db config [PROGRAM...] [--program PATH]: which configuration file a program would
// use, its settings, and the connection string each program name resolves to through the
// connection library, with every password masked; each connection is tried.
int ConfigCommand(const QStringList& AArgs);
