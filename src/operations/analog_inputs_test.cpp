/*
 * Tests the analog-input operations on a started box over a recording port. They check how many
 * converter reads each index makes, that scaling is exact, the port accesses of the reset and
 * re-initialisation indexes, and that names and other indexes touch no port. SetUp sets the data
 * byte, starts the box and clears the start-up accesses, so each test sees only its own.
 */
#include "operations/analog_inputs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "testing/recording_port.h"
#include "testing/started_box.h"

namespace voka {
namespace {

using testing::PortAccessRecord;

class AnalogInputsTest : public ::testing::Test {
protected:
    void SetUp() override {
        port.data = 0x5A;
        box.emplace(testing::started_box(port));
        port.accesses.clear();
    }

    std::size_t converter_reads() const {
        std::size_t status_reads = 0;
        for (const PortAccessRecord& access : port.accesses) status_reads += access.port == 0x379;
        // Each converter read is counted as twenty reads of the status port 0x379.
        return status_reads / 20;
    }

    testing::RecordingPort port;
    std::optional<Box> box;
};

TEST_F(AnalogInputsTest, EachChannelIndexMakesOneFullConverterRead) {
    // A status byte of 0 gives 0 on channel 0 and 1023 on channel 1.
    port.status = [] { return std::uint8_t{0x00}; };
    EXPECT_EQ(ea(*box, 0), 0);
    EXPECT_EQ(converter_reads(), 1u);
    EXPECT_EQ(ea(*box, 1), 1023);
    EXPECT_EQ(converter_reads(), 2u);
    // Each converter read makes 43 port accesses in all.
    EXPECT_EQ(port.accesses.size(), 2u * 43u);
}

TEST_F(AnalogInputsTest, ScaledCountIsExact) {
    port.status = [] { return std::uint8_t{0x00}; };
    // 1023 × 5 / 1024 is exactly 4.9951171875, so the comparison can be exact.
    EXPECT_EQ(ead(*box, 1), 4.9951171875);
    EXPECT_EQ(ead(*box, 0), 0.0);
}

TEST_F(AnalogInputsTest, IndexTwoResetsThePortForAPrinter) {
    EXPECT_EQ(ea(*box, 2), -777);
    // The reset writes the saved data byte back to the data port, and nothing else.
    EXPECT_THAT(port.accesses, ::testing::ElementsAre(PortAccessRecord{'W', 0x378, 0x5A}));
    port.accesses.clear();
    // ead runs the reset too, then scales -777: 777 × 5 / 1024 gives -3.7939453125.
    EXPECT_EQ(ead(*box, 2), -3.7939453125);
    EXPECT_THAT(port.accesses, ::testing::ElementsAre(PortAccessRecord{'W', 0x378, 0x5A}));
}

TEST_F(AnalogInputsTest, IndexThreeRepeatsTheStartUp) {
    EXPECT_EQ(ea(*box, 3), -777);
    EXPECT_THAT(port.accesses,
                ::testing::ElementsAre(PortAccessRecord{'R', 0x378, 0xBA}, PortAccessRecord{'W', 0x378, 0xBA}));
    // The repeated start-up saved the idle byte, which a later reset writes back.
    EXPECT_EQ(ea(*box, 2), -777);
    EXPECT_EQ(port.accesses.back(), (PortAccessRecord{'W', 0x378, 0xBA}));
}

TEST_F(AnalogInputsTest, OtherIndexesTouchNothing) {
    // The list includes both int32 extremes, to check the bounds test holds at its edges.
    for (const std::int32_t index : {4, -1, 11, 2147483647, -2147483647 - 1}) {
        EXPECT_EQ(ea(*box, index), -777);
        EXPECT_EQ(ead(*box, index), -777.0);
        EXPECT_EQ(nea(index), "");
        EXPECT_EQ(nead(index), "");
    }
    EXPECT_TRUE(port.accesses.empty());
}

TEST_F(AnalogInputsTest, NamesAreWindows1252AndTouchNoPort) {
    EXPECT_EQ(nea(0), "E. analogique 0");
    EXPECT_EQ(nea(1), "E. analogique 1");
    EXPECT_EQ(nea(2), "RAZ pour impression");
    EXPECT_EQ(nea(3), "R\xE9" "initialisation");
    EXPECT_EQ(nead(3), nea(3));
    EXPECT_TRUE(port.accesses.empty());
}

}  // namespace
}  // namespace voka
