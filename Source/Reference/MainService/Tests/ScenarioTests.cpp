#include "Scenario.h"

#include <gtest/gtest.h>
