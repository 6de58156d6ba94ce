#pragma once

#include "DbCommands.h"

#include <QHash>
#include <QStringList>

// Options of a command: "--name value" or "--name=value"; the rest are positional.
struct TCommandLine {
    QStringList Positional;
    QHash<QString, QString> Options;
};

// The options a command takes with a value and as flags, and how many positional arguments it
// needs; raises EUsageError for anything else.
TCommandLine ParseArgs(const QStringList& AArgs, const QStringList& AValueOptions,
                       const QStringList& AFlags, int APositional);
