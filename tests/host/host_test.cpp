#include <gtest/gtest.h>
TEST(Host, Builds) {}
