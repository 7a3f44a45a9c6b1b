/*
 * Checks the simulated box through Box, the driver a run uses, and through raw writes to its
 * ports: converter words coming back over the line protocol, a stuck status byte, the data latch,
 * clock edges, writes to other ports, the access trace and a moving input. Each call to the
 * fixture's start re-creates the simulator and a Box on it, so a test may start more than once.
 * TeePort sits between Box and the simulator when a test must compare the trace with what really
 * crossed the port. TraceFile gives the simulator a descriptor whose bytes are read back after
 * flush_trace.
 */
#include "port/simulator/simulated_interface.h"

#include <gtest/gtest.h>

#include "testing/simulator_states.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "interface/box.h"
#include "testing/recording_port.h"

namespace voka {
namespace {

using testing::box_state;
using testing::with_stuck_status;

using testing::PortAccessRecord;

constexpr std::uint16_t data_port = 0x378;
// The status register is base + 1, the only port besides the base whose read reaches status().
constexpr std::uint16_t status_port = 0x379;

// Passes every access on to the box and remembers what it saw, so that the box's own trace
// can be compared with what really went over the port.
class TeePort final : public PortAccess {
public:
    explicit TeePort(SimulatedInterface& box) : box_(box) {}
    bool request_access(std::uint16_t base, std::uint16_t count) override { return box_.request_access(base, count); }
    // The record is made after forwarding, so it holds the value the box returned.
    std::uint8_t read(std::uint16_t port) override {
        const std::uint8_t value = box_.read(port);
        seen.push_back({'R', port, value});
        return value;
    }
    void write(std::uint16_t port, std::uint8_t value) override {
        box_.write(port, value);
        seen.push_back({'W', port, value});
    }

    std::vector<PortAccessRecord> seen;

private:
    SimulatedInterface& box_;
};

// An anonymous file to receive a trace.
class TraceFile {
public:
    // An anonymous temporary file that the destructor's fclose also removes.
    TraceFile() : file_(std::tmpfile()) {}
    ~TraceFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    int fd() const { return fileno(file_); }
    std::string contents() const {
        std::string text;
        char buffer[4096];
        off_t offset = 0;
        for (;;) {
            // pread at an explicit offset reads from the start without depending on, or moving,
            // the file position that the simulator's writes advance. It stops at end of file or on
            // an error.
            const ssize_t got = ::pread(fd(), buffer, sizeof buffer, offset);
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
            offset += got;
        }
        return text;
    }

private:
    std::FILE* file_;
};

std::string trace_lines(const std::vector<PortAccessRecord>& accesses) {
    std::string text;
    for (const PortAccessRecord& access : accesses) {
        char line[16];
        // Same layout as the simulator's own trace lines: uppercase hex, four digits for the port
        // and two for the value. This lets the test compare the two as whole strings.
        std::snprintf(line, sizeof line, "%c %04X %02X\n", access.direction, access.port, access.value);
        text += line;
    }
    return text;
}

class SimulatedInterfaceTest : public ::testing::Test {
protected:
    // Starts the box as a run starts the interface: 10-bit words, port selected, start-up done.
    void start(const SimulatorState& state, std::uint16_t base = data_port, int trace_fd = -1) {
        // emplace destroys any earlier simulator first, and link is re-emplaced on the new one
        // right after.
        simulated.emplace(state, trace_fd);
        link.emplace(*simulated, base);
        ASSERT_TRUE(link->interface_init());
    }

    // The simulator's copy of the state holds the last byte written to the data port.
    std::uint8_t latch() const { return simulated->state().data; }

    std::optional<SimulatedInterface> simulated;
    std::optional<Box> link;
};

struct InputCase {
    std::uint16_t input0;
    std::uint16_t input1;
};

class ConverterReadTest : public SimulatedInterfaceTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(ConverterReadTest, TheLineProtocolReadsBackBothInputs) {
    // Relays A and C on: the relay nibble must not disturb the converters.
    start(box_state(0x55, GetParam().input0, GetParam().input1));
    // A second read must work from a finished conversion: the end-of-conversion pattern, then a
    // fresh start that samples again.
    for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE(read == 0 ? "first read" : "second read: a fresh conversion");
        const ChannelWords words = link->read_channels();
        EXPECT_EQ(words.channel0, GetParam().input0);
        EXPECT_EQ(words.channel1, GetParam().input1);
    }
}

// Besides both extremes, 682 and 341 alternate their ten bits as 1010101010 and 0101010101. 512
// has only the top bit set and 1 only the bottom bit.
INSTANTIATE_TEST_SUITE_P(Inputs, ConverterReadTest,
                         ::testing::Values(InputCase{0, 0}, InputCase{1023, 1023}, InputCase{700, 300},
                                           InputCase{512, 512}, InputCase{1, 1}, InputCase{0, 1023},
                                           InputCase{1023, 0}, InputCase{682, 341}, InputCase{341, 682},
                                           InputCase{1, 512}));

struct StuckCase {
    std::uint8_t status;
    std::uint16_t channel0;
    std::uint16_t channel1;
};

class StuckStatusTest : public SimulatedInterfaceTest, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(StuckStatusTest, EveryStatusReadGivesTheStuckByteWhateverTheInputs) {
    start(with_stuck_status(box_state(0x00, 700, 300), GetParam().status));
    const ChannelWords words = link->read_channels();
    EXPECT_EQ(words.channel0, GetParam().channel0);
    EXPECT_EQ(words.channel1, GetParam().channel1);
    EXPECT_EQ(link->port_read(status_port), GetParam().status) << "outside a conversion too";
}

// Every presented bit comes from the same stuck byte, so each word is all ones or all zeros.
// Channel 0 follows bit 6 as it stands and channel 1 follows bit 7 inverted. For example, 0x3F has
// both bits clear and gives 0 and 1023.
INSTANTIATE_TEST_SUITE_P(Bytes, StuckStatusTest,
                         ::testing::Values(StuckCase{0x00, 0, 1023}, StuckCase{0xFF, 1023, 0},
                                           StuckCase{0x40, 1023, 1023}, StuckCase{0x80, 0, 0},
                                           StuckCase{0x3F, 0, 1023}));

TEST_F(SimulatedInterfaceTest, TheLatchFollowsEveryDataWrite) {
    start(box_state(0x5A, 700, 300));
    // The low nibble A is the relay byte the box found. The high nibble B is the clock-high idle
    // pattern.
    EXPECT_EQ(latch(), 0xBA) << "start-up: relays kept, idle pattern";
    link->read_channels();
    EXPECT_EQ(latch(), 0x7A) << "after a read: relays kept, after-read pattern";
    link->reset_for_printing();
    EXPECT_EQ(latch(), 0x5A) << "the byte start-up found";
    ASSERT_TRUE(link->interface_init());
    link->set_relay_state(0, 1);
    link->set_relay_state(2, 1);
    link->write_relays();
    EXPECT_EQ(latch(), 0xB5) << "relays A and C on, control lines kept";
}

TEST_F(SimulatedInterfaceTest, ABitIsPresentedOnlyOnARisingClockEdge) {
    // Channel 0 has only its top bit set; channel 1 none, so status bit 7 reads 1 throughout.
    start(box_state(0x00, 512, 0));
    simulated->write(data_port, 0x30);  // start
    simulated->write(data_port, 0xB0);  // first edge: bit 9
    // 512 has bit 9 set. The first edge presents bit 9 (shift 9), giving 0x40, plus 0x80 for
    // channel 1's zero bit.
    EXPECT_EQ(simulated->read(status_port), 0xC0);
    simulated->write(data_port, 0xB0);  // clock still high: no edge
    EXPECT_EQ(simulated->read(status_port), 0xC0);
    simulated->write(data_port, 0x30);  // clock low; must not restart the running conversion
    simulated->write(data_port, 0xB0);  // bit 8
    EXPECT_EQ(simulated->read(status_port), 0x80);
    simulated->write(data_port, 0x70);  // end of conversion
    // 0x70 ended the conversion, so 0x30 starts a new one and the next edge presents the top bit
    // again.
    simulated->write(data_port, 0x30);  // a new conversion starts from the top bit
    simulated->write(data_port, 0xB0);
    EXPECT_EQ(simulated->read(status_port), 0xC0);
}

TEST_F(SimulatedInterfaceTest, AccessesToOtherPortsLeaveTheLatchAndTheConversionAlone) {
    start(box_state(0x5A, 512, 0));
    // These go through Box's port_write to the simulator. A write to any port but the base is only
    // counted and traced.
    link->port_write(0x37A, 0x30);  // the control port, never part of the protocol
    link->port_write(0x278, 0x30);  // another parallel port's data register
    EXPECT_EQ(latch(), 0xBA);

    simulated->write(data_port, 0x3A);
    simulated->write(data_port, 0xBA);  // bit 9 presented
    simulated->write(0x37A, 0x7A);
    simulated->write(status_port, 0x7A);  // the status register is read-only
    simulated->write(0x3BC, 0x3A);
    simulated->read(0x37A);
    EXPECT_EQ(latch(), 0xBA);
    EXPECT_EQ(simulated->read(status_port), 0xC0) << "the conversion must still be at bit 9";
    simulated->write(data_port, 0x3A);
    simulated->write(data_port, 0xBA);
    EXPECT_EQ(simulated->read(status_port), 0x80) << "and go on to bit 8";
}

TEST_F(SimulatedInterfaceTest, TraceLinesNameDirectionPortAndValueInUppercaseHex) {
    TraceFile trace;
    // With base 0x3BC the status port is 0x3BD, which here returns the stuck 0xE7. Start-up reads
    // the latch (AB) and writes BB: idle pattern, relays kept. The reset writes AB back.
    start(with_stuck_status(box_state(0xAB, 0, 0), 0xE7), 0x3BC, trace.fd());
    link->reset_for_printing();
    link->port_read(0x3BD);
    link->port_write(0x3BE, 0x0C);
    ASSERT_TRUE(simulated->flush_trace());
    EXPECT_EQ(trace.contents(),
              "R 03BC AB\n"
              "W 03BC BB\n"
              "W 03BC AB\n"
              "R 03BD E7\n"
              "W 03BE 0C\n");
}

TEST_F(SimulatedInterfaceTest, TheTraceHoldsEveryAccessInOrderAcrossManyReads) {
    TraceFile trace;
    // The test uses its own simulator, not the fixture's, so that TeePort can stand between Box
    // and the simulator.
    SimulatedInterface traced(box_state(0x5A, 700, 300), trace.fd());
    TeePort tee(traced);
    link.emplace(tee, data_port);
    ASSERT_TRUE(link->interface_init());
    // More accesses than the box buffers before it writes them out.
    for (int read = 0; read < 5; ++read) {
        const ChannelWords words = link->read_channels();
        EXPECT_EQ(words.channel0, 700);
        EXPECT_EQ(words.channel1, 300);
    }
    link->reset_for_printing();
    ASSERT_TRUE(traced.flush_trace());
    // The expected count is two start-up accesses, 43 per channel read and the reset's single
    // write. At 10 bytes a line, 218 lines are 2180 bytes, more than the 1000-byte buffer holds.
    // So record flushes during the run, and the comparison shows that nothing is lost or reordered
    // across those flushes.
    ASSERT_EQ(tee.seen.size(), 2u + 5u * 43u + 1u);
    EXPECT_EQ(trace.contents(), trace_lines(tee.seen));

    // A second flush adds nothing.
    ASSERT_TRUE(traced.flush_trace());
    EXPECT_EQ(trace.contents(), trace_lines(tee.seen));
}

TEST_F(SimulatedInterfaceTest, FlushReportsATraceThatCannotBeWritten) {
    // /dev/null opened read-only refuses every write, so write_all fails. The failure flag stays
    // set, which is why the second flush reports false even though its buffer is empty.
    const int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(read_only, 0);
    start(box_state(0x00, 1, 2), data_port, read_only);
    link->read_channels();
    EXPECT_FALSE(simulated->flush_trace());
    EXPECT_FALSE(simulated->flush_trace()) << "a lost trace stays reported";
    ::close(read_only);

    // Restarting re-creates the simulator with trace_fd -1, so record writes nothing and a flush
    // of the empty buffer reports success.
    start(box_state(0x00, 1, 2), data_port, -1);
    link->read_channels();
    EXPECT_TRUE(simulated->flush_trace()) << "no trace asked for is no failure";
}

// A fixed clock: every conversion samples its inputs at 0.25 s.
double a_quarter_second() { return 0.25; }

// The converters sample a moving input when the conversion starts, on the box's clock.
TEST(MovingInputInterfaceTest, AConverterReadGivesTheSignalsValueAtTheReadsStart) {
    SimulatorState state = box_state(0x00, 0, 0);
    state.signal0.shape = SignalShape::sine;
    state.signal0.period = 1;   // a quarter period: the top, 1023
    state.signal1.shape = SignalShape::ramp;
    state.signal1.period = 1;   // a quarter of the way: 256
    SimulatedInterface simulated(state, -1, &a_quarter_second);
    Box link(simulated, data_port);
    ASSERT_TRUE(link.interface_init());
    // Sine: 511.5 + 511.5 × sin(2π × 0.25) = 1023. Ramp: floor(1024 × 0.25) = 256.
    const ChannelWords words = link.read_channels();
    EXPECT_EQ(words.channel0, 1023);
    EXPECT_EQ(words.channel1, 256);
}

}  // namespace
}  // namespace voka
