/*
 * Checks Box's exact sequence of register reads and writes against a RecordingPort, which records
 * each access as a kind, a port and a byte. start() makes a new Box over a chosen data byte and
 * starts it up. Most tests then clear the record so that only the accesses of the step under test
 * are compared. The status replies come from a function the test sets, and that lets the tests
 * drive each converter bit one at a time.
 */
#include "interface/box.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "testing/recording_port.h"

namespace voka {
namespace {

using testing::PortAccessRecord;
using testing::RecordingPort;

// The status register is the data register plus one, as Box derives it.
constexpr std::uint16_t data_port = 0x378;
constexpr std::uint16_t status_port = 0x379;

// The helpers build records as 'R' or 'W', the port, and the byte read or written.
PortAccessRecord read_data(std::uint8_t value) { return {'R', data_port, value}; }
PortAccessRecord write_data(std::uint8_t value) { return {'W', data_port, value}; }
PortAccessRecord read_status(std::uint8_t value) { return {'R', status_port, value}; }

class BoxTest : public ::testing::Test {
protected:
    // A new box on the data port reading `data_before`, started up.
    void start(std::uint8_t data_before, std::uint8_t bit_count = converter_bits) {
        // The first data read of the new box answers this byte, as the expected read_data values
        // show.
        port.data = data_before;
        // emplace replaces any earlier box, so a second start() gets fresh state: its relay flags
        // are all off and it has not been granted access.
        box.emplace(port, data_port, bit_count);
        ASSERT_TRUE(box->interface_init());
    }

    RecordingPort port;
    std::optional<Box> box;
};

TEST_F(BoxTest, StartUpSavesTheDataByteAndWritesTheIdlePatternOverTheRelays) {
    start(0x5A);
    // 0x5A keeps its relay nibble 0xA under the idle pattern 0xB0, which gives the write 0xBA.
    EXPECT_THAT(port.accesses, ::testing::ElementsAre(read_data(0x5A), write_data(0xBA)));
    EXPECT_EQ(port.granted_base, data_port);
    EXPECT_EQ(port.granted_count, 2) << "exactly the data and status registers";

    box->reset_for_printing();
    // Restoring writes back the byte read at start-up, not the idle byte.
    EXPECT_EQ(port.accesses.back(), write_data(0x5A));
}

TEST_F(BoxTest, RefusedAccessTouchesNoRegister) {
    port.refuse_access = true;
    Box refused(port, data_port);
    EXPECT_FALSE(refused.interface_init());
    EXPECT_TRUE(port.accesses.empty());
}

TEST_F(BoxTest, AccessIsAskedForOncePerBox) {
    start(0x00);
    // The second start-up reads the 0xB0 written by the first, saves it and writes it again. The
    // restore below therefore gives 0xB0 and not the original 0x00.
    ASSERT_TRUE(box->interface_init());
    EXPECT_EQ(port.access_requests, 1);
    // The second start-up saves the idle byte the first one wrote.
    EXPECT_EQ(port.accesses.back(), write_data(0xB0));
    box->reset_for_printing();
    EXPECT_EQ(port.accesses.back(), write_data(0xB0));
}

TEST_F(BoxTest, ConverterReadClocksTenBitsWithTheRelayNibbleKept) {
    // Start-up turns 0x73 into 0xB3. The read then keeps nibble 3 throughout: 0x33 for clock low,
    // 0xB3 for clock high and 0x73 at the end.
    start(0x73);  // relays A, B and C on: nibble 3
    port.accesses.clear();
    port.status = [] { return std::uint8_t{0x00}; };
    box->read_channels();

    std::vector<PortAccessRecord> expected = {read_data(0xB3), write_data(0x33)};
    for (int bit = 0; bit < 10; ++bit) {
        expected.push_back(write_data(0xB3));
        expected.push_back(read_status(0x00));
        expected.push_back(read_status(0x00));
        expected.push_back(write_data(0x33));
    }
    expected.push_back(write_data(0x73));
    EXPECT_EQ(port.accesses, expected);
}

struct StatusCase {
    std::uint8_t status;
    std::uint16_t channel0;
    std::uint16_t channel1;
};

class ConstantStatusTest : public BoxTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ConstantStatusTest, ChannelZeroIsActiveHighOnBit6AndChannelOneActiveLowOnBit7) {
    start(0x00);
    port.status = [status = GetParam().status] { return status; };
    const ChannelWords words = box->read_channels();
    EXPECT_EQ(words.channel0, GetParam().channel0);
    EXPECT_EQ(words.channel1, GetParam().channel1);
}

INSTANTIATE_TEST_SUITE_P(Status, ConstantStatusTest,
                         ::testing::Values(StatusCase{0x00, 0, 1023}, StatusCase{0xFF, 1023, 0},
                                           StatusCase{0x40, 1023, 1023}, StatusCase{0x80, 0, 0},
                                           StatusCase{0x3F, 0, 1023}));

TEST_F(BoxTest, ChannelOneBitComesFromTheFirstStatusReadAndChannelZeroFromTheSecond) {
    start(0x00);
    // Words 0b1010000001 (641) on channel 0 and 0b0110000010 (386) on channel 1, most
    // significant bit first; each read of the pair carries a decoy in the other channel's bit.
    const std::uint16_t channel0 = 641;
    const std::uint16_t channel1 = 386;
    int read = 0;
    port.status = [&] {
        // Each bit uses two reads, so read / 2 walks bits 9 down to 0, most significant first.
        const int bit = 9 - read / 2;
        const bool first_of_pair = read % 2 == 0;
        ++read;
        // In the first read, bit 7 clear (0x40) means channel 1 gets a 1. Bit 6 is set either way,
        // so reading channel 0 from this byte would go wrong.
        if (first_of_pair) return static_cast<std::uint8_t>(((channel1 >> bit) & 1) ? 0x40 : 0xC0);
        // In the second read, bit 6 carries channel 0. Bit 7 is always set, which would turn every
        // channel 1 bit into 0 if channel 1 were read from this byte.
        return static_cast<std::uint8_t>((((channel0 >> bit) & 1) ? 0x40 : 0x00) | 0x80);
    };
    const ChannelWords words = box->read_channels();
    EXPECT_EQ(words.channel0, channel0);
    EXPECT_EQ(words.channel1, channel1);
}

TEST_F(BoxTest, ZeroBitCountMakesNoClockPulse) {
    start(0x01, 0);
    port.accesses.clear();
    const ChannelWords words = box->read_channels();
    // Start-up wrote 0xB1, so the read keeps nibble 1 and writes only clock-low 0x31 and
    // after-read 0x71.
    EXPECT_THAT(port.accesses, ::testing::ElementsAre(read_data(0xB1), write_data(0x31), write_data(0x71)));
    EXPECT_EQ(words.channel0, 0);
    EXPECT_EQ(words.channel1, 0);
}

TEST_F(BoxTest, RelayWriteRewritesAllFourBitsAndKeepsTheControlLines) {
    start(0x73);
    box->set_relay_state(0, 1);
    box->set_relay_state(2, 0xFF);  // any non-zero flag is on
    port.accesses.clear();
    box->write_relays();
    // Control nibble 0xB from the latch plus relays 0 and 2 gives 0xB5. Relays 1 and 0 of the
    // latched 3 are rewritten from the flags.
    EXPECT_THAT(port.accesses, ::testing::ElementsAre(read_data(0xB3), write_data(0xB5)));
}

TEST_F(BoxTest, RelaysStartOffInEveryNewBox) {
    start(0x00);
    box->set_relay_state(3, 1);
    // The new box starts with every flag off, so its write clears the relay bits that start-up
    // kept (0xBF) and gives 0xB0.
    start(0x0F);
    box->write_relays();
    EXPECT_EQ(port.accesses.back(), write_data(0xB0));
}

TEST_F(BoxTest, PortWriteKeepsTheLowEightBits) {
    start(0x00);
    // 0x1234A5 keeps only its low byte, 0xA5.
    box->port_write(data_port, 0x1234A5);
    EXPECT_EQ(port.accesses.back(), write_data(0xA5));
}

// A process may hold several boxes (a library's caller does): each keeps its own state.
TEST(TwoBoxesTest, EachKeepsItsOwnSavedByteAndRelays) {
    RecordingPort first_port;
    RecordingPort second_port;
    first_port.data = 0x5A;
    second_port.data_port = 0x278;
    second_port.data = 0x03;
    Box first(first_port, 0x378);
    Box second(second_port, 0x278);
    ASSERT_TRUE(first.interface_init());
    ASSERT_TRUE(second.interface_init());
    first.set_relay_state(1, 1);
    first.write_relays();
    second.write_relays();
    first.reset_for_printing();
    second.reset_for_printing();
    // Start-up gives read 0x5A and write 0xBA. write_relays then reads 0xBA and writes 0xB2 with
    // only relay 1 on, and the restore writes back 0x5A.
    EXPECT_THAT(first_port.accesses, ::testing::ElementsAre(read_data(0x5A), write_data(0xBA), read_data(0xBA),
                                                             write_data(0xB2), write_data(0x5A)));
    EXPECT_EQ(second_port.accesses.back(), (PortAccessRecord{'W', 0x278, 0x03}));
    // Record 3 of the second port is its write_relays write, which follows its read 0x03, write
    // 0xB3 and read 0xB3.
    EXPECT_EQ(second_port.accesses[3], (PortAccessRecord{'W', 0x278, 0xB0})) << "relays of its own, all off";
}

}  // namespace
}  // namespace voka
