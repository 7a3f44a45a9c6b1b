// A library box over a port taken in turns: a turn around each use unless held, the port's own
// words on a failure, and its schedules ended when it closes.
#include "library/library_box.h"

#include "library/schedule.h"
#include "testing/fake_shared_port.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace voka {
namespace {

using Events = std::vector<std::string>;

// Reads the advice left with this thread into a 700-character buffer.
std::string advice() {
    char text[700];
    voka_advice(text, sizeof text);
    return text;
}

class LibraryBoxTest : public ::testing::Test {
protected:
    // Member order matters: owned is made first, port refers to the fake before box takes
    // ownership, and the tests then drive the fake through port.
    std::unique_ptr<testing::FakeSharedPort> owned = std::make_unique<testing::FakeSharedPort>();
    testing::FakeSharedPort& port = *owned;
    LibraryBox box{std::move(owned), 0x378};
};

TEST_F(LibraryBoxTest, EachUseTakesATurnAroundItsAccessesUnlessTheBoxHoldsThePort) {
    ChannelWords words{};
    ASSERT_EQ(box.read(words), VOKA_OK);
    ASSERT_EQ(box.set_relays(0x5), VOKA_OK);
    // Each unheld use shows up as take, access, end.
    EXPECT_EQ(port.events, (Events{"take", "access", "end", "take", "access", "end"}));
    // Mask 0x5 lands in the low four bits of the fake's data.
    EXPECT_EQ(port.data() & 0x0F, 0x5);

    port.events.clear();
    ASSERT_EQ(box.hold(), VOKA_OK);
    ASSERT_EQ(box.hold(), VOKA_OK) << "holding again is no second turn";
    unsigned mask = 99;
    ASSERT_EQ(box.relays(mask), VOKA_OK);
    EXPECT_EQ(mask, 0x5u);
    ASSERT_EQ(box.release(), VOKA_OK);
    // One take at hold, one access for relays and one end at release; the second hold added
    // nothing.
    EXPECT_EQ(port.events, (Events{"take", "access", "end"}));
    EXPECT_EQ(box.release(), VOKA_E_NOT_HELD);
    EXPECT_EQ(port.turns_held, 0);
}

TEST_F(LibraryBoxTest, ChangingSomeRelaysIsOneTurnThatKeepsTheOthersAndTheControlBits) {
    ASSERT_EQ(box.set_relays(0xC), VOKA_OK);
    // The upper four bits are kept so the change can be shown to leave them alone.
    const std::uint8_t control_bits = port.data() & 0xF0;
    port.events.clear();
    ASSERT_EQ(box.change_relays(0x5, 0x1), VOKA_OK);
    EXPECT_EQ(port.events, (Events{"take", "access", "end"}));
    // which=0x5 picks relays 0 and 2 and mask 0x1 sets 0 on and 2 off; starting from 0xC this
    // gives 0x9.
    EXPECT_EQ(port.data(), control_bits | 0x9) << "A on, C off, B kept off, D kept on";
}

TEST_F(LibraryBoxTest, ATurnRefusedIsAnsweredWithThePortsWordsAndNoAccess) {
    // The fake refuses the next turns, so neither read nor hold gets as far as an access.
    port.next_turn = VOKA_E_BUSY;
    ChannelWords words{};
    EXPECT_EQ(box.read(words), VOKA_E_BUSY);
    EXPECT_EQ(advice(), "fake: refused");
    EXPECT_EQ(box.hold(), VOKA_E_BUSY);
    EXPECT_FALSE(box.held());
    EXPECT_EQ(port.events, (Events{"take", "take"}));
}

TEST_F(LibraryBoxTest, APortLostDuringAUseIsLostAndTheTurnStillEnds) {
    // The fake reports loss after the access; turns_held of 0 shows the turn was still ended.
    port.lose = true;
    unsigned mask = 0;
    EXPECT_EQ(box.relays(mask), VOKA_E_LOST);
    EXPECT_EQ(advice(), "fake: went away");
    EXPECT_EQ(port.turns_held, 0);
}

TEST_F(LibraryBoxTest, AHeldBoxLetsTheWaitingInAndHoldsAgainAndKeepsThePortOtherwise) {
    struct Sharing {
        SharedPort::Waiters others;
        bool shared;
        Events events;
    };
    // Expected flag and events for each waiters case; unknown is handled like some.
    const Sharing cases[] = {
        {SharedPort::Waiters::none, false, {}},
        {SharedPort::Waiters::some, true, {"end", "take"}},
        {SharedPort::Waiters::unknown, true, {"end", "take"}},
    };
    ASSERT_EQ(box.hold(), VOKA_OK);
    for (const Sharing& sharing : cases) {
        port.events.clear();
        port.others = sharing.others;
        // Starts opposite to the expected value, so the check proves share_turn wrote it.
        bool shared = !sharing.shared;
        EXPECT_EQ(box.share_turn(shared), VOKA_OK);
        EXPECT_EQ(shared, sharing.shared);
        EXPECT_EQ(port.events, sharing.events);
        EXPECT_TRUE(box.held());
    }
    // The release succeeds but the retake is refused, leaving the box unheld; the next share_turn
    // is then refused as not held.
    port.next_turn = VOKA_E_BUSY;
    bool shared = false;
    EXPECT_EQ(box.share_turn(shared), VOKA_E_BUSY);
    EXPECT_FALSE(box.held()) << "the new hold failed: not held, as said";
    EXPECT_EQ(box.share_turn(shared), VOKA_E_NOT_HELD);
}

TEST_F(LibraryBoxTest, ClosingEndsItsSchedulesAndLetsGoOfTheHold) {
    Schedule* schedule = nullptr;
    // Rate 0; the box was unheld, so this schedule takes the hold.
    ASSERT_EQ(box.start_schedule(0, schedule), VOKA_OK);
    ASSERT_TRUE(box.held()) << "a schedule runs on the hold";
    EXPECT_EQ(box.close(), VOKA_OK);
    EXPECT_EQ(port.turns_held, 0);
    EXPECT_EQ(schedule->box(), nullptr);
    voka_sample sample{};
    // A detached schedule refuses to take with VOKA_E_ARGUMENT.
    EXPECT_EQ(schedule->take(&sample, 1, nullptr), VOKA_E_ARGUMENT) << "no sample from a closed box";
    EXPECT_EQ(end_schedule(schedule), VOKA_OK) << "ending it only frees it";
}

TEST_F(LibraryBoxTest, EndingAScheduleLetsGoOfTheHoldItTookAndOfNoOther) {
    Schedule* first = nullptr;
    ASSERT_EQ(box.start_schedule(0, first), VOKA_OK);
    Schedule* second = nullptr;
    ASSERT_EQ(box.start_schedule(0, second), VOKA_OK);
    // The second schedule found the port held and took no hold, so ending it keeps the hold.
    EXPECT_EQ(end_schedule(second), VOKA_OK);
    EXPECT_TRUE(box.held()) << "the second found the port held";
    EXPECT_EQ(end_schedule(first), VOKA_OK);
    EXPECT_FALSE(box.held());
    EXPECT_EQ(port.turns_held, 0);
}

TEST_F(LibraryBoxTest, AScheduleWhoseHoldWasLetGoTakesNothing) {
    Schedule* schedule = nullptr;
    ASSERT_EQ(box.start_schedule(0, schedule), VOKA_OK);
    // The hold is released underneath the schedule, so take and end both answer VOKA_E_NOT_HELD.
    ASSERT_EQ(box.release(), VOKA_OK);
    port.events.clear();
    voka_sample sample{};
    EXPECT_EQ(schedule->take(&sample, 1, nullptr), VOKA_E_NOT_HELD);
    EXPECT_TRUE(port.events.empty()) << "no access without the port";
    EXPECT_EQ(end_schedule(schedule), VOKA_E_NOT_HELD);
}

TEST_F(LibraryBoxTest, ARecordingOfItsOwnTakesItsSamplesAndLetsGo) {
    voka_sample samples[4]{};
    unsigned long missed = 99;
    // A recording at rate 0 of four samples; the first is stamped 0 and the times never go back.
    ASSERT_EQ(box.record(0, samples, 4, &missed), VOKA_OK);
    EXPECT_EQ(missed, 0u);
    EXPECT_EQ(samples[0].time, 0.0);
    EXPECT_GE(samples[3].time, samples[2].time);
    EXPECT_FALSE(box.held());
    // A null buffer with count 4 is refused, and the hold taken for the recording is still
    // released.
    EXPECT_EQ(box.record(0, nullptr, 4, &missed), VOKA_E_ARGUMENT);
    EXPECT_FALSE(box.held());
}

}  // namespace
}  // namespace voka
