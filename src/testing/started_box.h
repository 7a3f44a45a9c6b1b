#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "interface/box.h"

namespace voka::testing {

// A box on `port` at `base`, started up as every run starts it.
inline Box started_box(PortAccess& port, std::uint16_t base = 0x378) {
    Box box(port, base);
    EXPECT_TRUE(box.interface_init()) << "the port refused access";
    return box;
}

}  // namespace voka::testing
