#include "src/debugger/expr.h"

#include <gtest/gtest.h>

TEST(expr, placeholder) { EXPECT_EQ(expr_evaluate(nullptr, "1+2*3"), 7u); }
