/*
 * Tests the relay operations against a recording port. Each test starts a box with a chosen data
 * byte and forgets the accesses made while starting. It then checks what sb, rsb and nsb read,
 * write and answer at the data register 0x378.
 */
#include "operations/relay_outputs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "testing/recording_port.h"
#include "testing/started_box.h"

namespace voka {
namespace {

using testing::PortAccessRecord;

class RelayOutputsTest : public ::testing::Test {
protected:
    void start(std::uint8_t data_before) {
        port.data = data_before;
        box.emplace(testing::started_box(port));
        // Only the accesses of the operation under test are left to check.
        port.accesses.clear();
    }

    testing::RecordingPort port;
    std::optional<Box> box;
};

TEST_F(RelayOutputsTest, SwitchingOneRelayDrivesTheOtherThreeOff) {
    start(0xBF);  // all four relays on
    EXPECT_EQ(sb(*box, 2, 1), 1);
    // The data byte is read, then rewritten: the upper bits 0xB0 are kept and the low four come
    // from the commanded states, here only bit 2 for relay C, giving 0xB4.
    EXPECT_THAT(port.accesses,
                ::testing::ElementsAre(PortAccessRecord{'R', 0x378, 0xBF}, PortAccessRecord{'W', 0x378, 0xB4}));
}

struct ValueCase {
    std::int32_t value;
    std::uint8_t written;
    std::int32_t read_back;
};

class RelayValueTest : public RelayOutputsTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(RelayValueTest, OnlyOneSwitchesOnAndTheValueIsAnsweredUnchanged) {
    start(0xB0);
    EXPECT_EQ(sb(*box, 1, GetParam().value), GetParam().value);
    EXPECT_EQ(port.accesses.back(), (PortAccessRecord{'W', 0x378, GetParam().written}));
    EXPECT_EQ(rsb(*box, 1), GetParam().read_back);
}

// 5, 2, -1 and 22 switch relay B off like 0, yet sb answers each of them as given.
INSTANTIATE_TEST_SUITE_P(Values, RelayValueTest,
                         ::testing::Values(ValueCase{1, 0xB2, 1}, ValueCase{0, 0xB0, 0}, ValueCase{5, 0xB0, 0},
                                           ValueCase{2, 0xB0, 0}, ValueCase{-1, 0xB0, 0},
                                           ValueCase{22, 0xB0, 0}));

TEST_F(RelayOutputsTest, InvalidIndexesTouchNeitherThePortNorTheFlags) {
    start(0xB0);
    // The last is INT32_MIN, written this way because 2147483648 alone does not fit an int.
    for (const std::int32_t index : {4, -1, 11, -2147483647 - 1}) {
        EXPECT_EQ(sb(*box, index, 1), -777);
        EXPECT_EQ(rsb(*box, index), -777);
        EXPECT_EQ(nsb(index), "");
    }
    EXPECT_TRUE(port.accesses.empty());
    for (std::int32_t relay = 0; relay < 4; ++relay) EXPECT_EQ(rsb(*box, relay), 0);
}

TEST_F(RelayOutputsTest, ReadBackIsWhatThisBoxCommandedNotWhatThePortHolds) {
    start(0xBF);  // relays on from an earlier run or another program
    for (std::int32_t relay = 0; relay < 4; ++relay) EXPECT_EQ(rsb(*box, relay), 0);
    sb(*box, 0, 1);
    sb(*box, 3, 1);
    EXPECT_EQ(rsb(*box, 0), 1);
    EXPECT_EQ(rsb(*box, 3), 1);
    EXPECT_EQ(rsb(*box, 1), 0);
    // Bits 0 and 3 on the kept 0xB0 give 0xB9.
    EXPECT_EQ(port.accesses.back(), (PortAccessRecord{'W', 0x378, 0xB9}));
    EXPECT_TRUE(std::none_of(port.accesses.begin(), port.accesses.end(),
                             [](const PortAccessRecord& a) { return a.direction == 'R' && a.port != 0x378; }));
}

TEST_F(RelayOutputsTest, NamesTouchNoPort) {
    start(0xB0);
    EXPECT_EQ(nsb(0), "relais A");
    EXPECT_EQ(nsb(3), "relais D");
    EXPECT_TRUE(port.accesses.empty());
}

}  // namespace
}  // namespace voka
