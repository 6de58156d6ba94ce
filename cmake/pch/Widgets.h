// The widget headers the window libraries share, on top of the Core ones.
#pragma once

#include "Core.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
