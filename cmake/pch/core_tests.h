// The core's test programs: the core's own set and GoogleTest.
#pragma once
#include "core.h"

#include <gtest/gtest.h>
