// Widget tests: the test headers and the widget ones.
#pragma once

#include "Test.h"
#include "Widgets.h"
