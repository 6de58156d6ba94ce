// What every test source starts with: GoogleTest, the printers for Qt values and the helpers
// tests use most.
#pragma once

#include "Core.h"
#include "support/QtPrinters.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
