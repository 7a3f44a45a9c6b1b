// kodrun_voka_control on the simulated box: its rules refused before the port, the relays it
// switches and those it leaves, and the safe state whenever it stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include "process_runner.h"

namespace voka::testing {
namespace {

using ::testing::HasSubstr;
using Words = std::vector<std::string>;

constexpr int bad_command_line = 2;
constexpr int port_lost = 3;
constexpr int input_stale = 7;

const std::string heater_rules = "heat A input 0 on below 500 off above 520\nsafe A off\nstale 0.5\n";
// D is someone else's, on; the data bits after a read, as every turn of the controller leaves them.
const std::string cold_box = "data=0x78\ninput0=400\ninput1=300\n";

class ControlTest : public ::testing::Test {
protected:
    Words command(Words options) {
        Words argv{program_path("kodrun_voka_control"), rules, "--port", "sim:" + state, "--log", log, "--rate", "50"};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
    // Waits (10 s at most, a bound and no timing) for `text` in the log.
    bool log_says(const std::string& text, std::size_t times = 1) {
        for (int look = 0; look < 1000; ++look) {
            const std::string written = file_exists(log) ? read_file(log) : std::string();
            std::size_t found = 0;
            for (std::size_t at = written.find(text); at != std::string::npos; at = written.find(text, at + 1)) ++found;
            if (found >= times) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Holds the box's port as another program would, until let go: it makes itself known while
    // it waits (a read lock on the lock file's first byte), so that a holder lets it in.
    int hold_port() {
        const int lock = ::open((state + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        struct flock mark {};
        mark.l_type = F_RDLCK;
        mark.l_whence = SEEK_SET;
        mark.l_len = 1;
        EXPECT_EQ(::fcntl(lock, F_OFD_SETLK, &mark), 0);
        EXPECT_EQ(::flock(lock, LOCK_EX), 0);
        mark.l_type = F_UNLCK;
        EXPECT_EQ(::fcntl(lock, F_OFD_SETLK, &mark), 0);
        return lock;
    }

    TemporaryDirectory directory;
    std::string state = directory.file("box");
    std::string rules = directory.file("bath.rules");
    std::string log = directory.file("control.log");
};

TEST_F(ControlTest, BadRulesAreToldWithTheirLineBeforeThePortIsOpened) {
    struct Refused {
        std::string rules;
        Words options;
        std::string error;
    };
    const Refused cases[] = {
        {"heat A input 0 on below 520 off above 500\n", {}, "bath.rules line 1: the on level is not below the off level"},
        {"heat A input 0 on below 500 off above 520\n", {}, "bath.rules line 1: relay A has no safe state"},
        {"heat A input 0 on below 30degC off above 40degC\nsafe A off\n", {},
         "bath.rules line 1: input 0 is not in degC (no --calibration of it)"},
    };
    for (const Refused& refused : cases) {
        write_file(rules, refused.rules);
        const ProcessResult run = run_process(command(refused.options), {});
        EXPECT_EQ(run.exit_status, bad_command_line) << refused.rules;
        EXPECT_THAT(run.standard_error, HasSubstr(refused.error)) << refused.rules;
        EXPECT_FALSE(file_exists(state)) << "the port was never opened";
    }
}

TEST_F(ControlTest, SigtermPutsTheSafeStateAndLeavesTheOtherRelaysAsTheyAre) {
    write_file(rules, heater_rules);
    write_file(state, cold_box);
    const int controller = start_process(command({}), {});
    ASSERT_TRUE(log_says("relay A on (heat, line 1: input 0 at 400 counts)"));
    EXPECT_EQ(read_file(state), "data=0x79\ninput0=400\ninput1=300\n") << "A on, D kept";
    ::kill(controller, SIGTERM);
    EXPECT_EQ(wait_process(controller), 0);
    EXPECT_EQ(read_file(state), cold_box) << "A off, its safe state; D kept";
    EXPECT_THAT(read_file(log), HasSubstr("relay A: 1 switches, on "));
    EXPECT_THAT(read_file(log), HasSubstr("stopped: the safe state put"));
}

// The controller killed outright, or stopped as a hung one would be: its guardian puts the safe
// state (within 1 s where the machine is not loaded; the wait here is bounded at 10 s).
TEST_F(ControlTest, ItsGuardianPutsTheSafeStateWhenTheControllerIsKilledOrHangs) {
    for (const int signal : {SIGKILL, SIGSTOP}) {
        write_file(rules, heater_rules);
        write_file(state, cold_box);
        write_file(log, "");
        const int controller = start_process(command({}), {});
        ASSERT_TRUE(log_says("relay A on"));
        ::kill(controller, signal);
        bool safe = false;
        for (int look = 0; look < 1000 && !safe; ++look) {
            safe = read_file(state) == "data=0xB8\ninput0=400\ninput1=300\n";  // A off, D kept, a fresh box's lines
            if (!safe) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(safe) << signal << ": " << read_file(state);
        EXPECT_EQ(wait_process(controller), -1) << "killed, by the test or by its guardian";
    }
}

// Each sample is a short turn of its own: a one-shot run beside the controller gets the port.
TEST_F(ControlTest, AOneShotRunBesideTheControllerAnswers) {
    write_file(rules, heater_rules);
    write_file(state, cold_box);
    const int controller = start_process(command({}), {});
    ASSERT_TRUE(log_says("relay A on"));
    const ProcessResult reading =
        run_process({program_path("kodrun_voka1_sim"), "ea", "0"}, {"VOKA_SIM_STATE=" + state, "LC_ALL=C"});
    EXPECT_EQ(reading.exit_status, 0) << reading.standard_error;
    EXPECT_THAT(reading.standard_output, HasSubstr("400"));
    ::kill(controller, SIGTERM);
    EXPECT_EQ(wait_process(controller), 0);
    const std::string left = read_file(state);
    EXPECT_TRUE(left.starts_with("data=0x") && (std::stoi(left.substr(7, 2), nullptr, 16) & 0x0F) == 0x8)
        << left << "A off at the stop, D kept";
}

// A recording that shares the port by turns keeps the controller's input fresh.
TEST_F(ControlTest, ARecorderThatSharesThePortLeavesTheControllerItsTurns) {
    write_file(rules, heater_rules);
    write_file(state, cold_box);
    const int controller = start_process(command({}), {});
    ASSERT_TRUE(log_says("relay A on"));
    const ProcessResult recorded = run_process({program_path("kodrun_voka_record"), "--port", "sim:" + state, "--rate",
                                                "1000", "--duration", "1.5", "--share", "--output",
                                                directory.file("run.csv")},
                                               {});
    EXPECT_EQ(recorded.exit_status, 0) << recorded.standard_error;
    ::kill(controller, SIGTERM);
    EXPECT_EQ(wait_process(controller), 0) << read_file(log);
    EXPECT_THAT(read_file(log), ::testing::Not(HasSubstr("stale")));
}

// Without --share the recording holds the port: the input goes stale, and the controller itself
// (not its guardian, which its heartbeat keeps away meanwhile) puts the safe state and says so.
TEST_F(ControlTest, ARecorderThatHoldsThePortMakesTheInputStaleAndTheControllerSafe) {
    write_file(rules, heater_rules);
    write_file(state, cold_box);
    const int controller = start_process(command({}), {});
    ASSERT_TRUE(log_says("relay A on"));
    const ProcessResult recorded = run_process({program_path("kodrun_voka_record"), "--port", "sim:" + state, "--rate",
                                                "1000", "--duration", "1.5", "--output", directory.file("run.csv")},
                                               {});
    EXPECT_EQ(recorded.exit_status, 0) << recorded.standard_error;
    EXPECT_EQ(wait_process(controller), input_stale) << read_file(log);
    EXPECT_THAT(read_file(log), HasSubstr("input stale: no good sample for 0.5 s: " + state + ": busy"));
    EXPECT_THAT(read_file(log), ::testing::ContainsRegex("; held by kodrun_voka_record \\(process [0-9]+\\)"));
    EXPECT_EQ(read_file(state), cold_box);
}

// A fast plant (time constant 0.2 s) that would switch many times a second: the minimum times
// space the switches, and the switch count stops them within its window.
TEST_F(ControlTest, OnAFastPlantTheMinimumTimesAndTheSwitchCountAreKept) {
    write_file(rules, heater_rules + "minimum A on 0.4 off 0.3\nswitches A 4 per 60\n");
    write_file(state, "data=0x70\ninput0=plant A 300 700 0.2 480\ninput1=0\n");
    const int controller = start_process(command({}), {});
    ASSERT_TRUE(log_says("relay A ", 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // room for a fifth switch, were it allowed
    ::kill(controller, SIGTERM);
    EXPECT_EQ(wait_process(controller), 0);
    const std::string written = read_file(log);
    std::vector<double> moments;
    std::vector<bool> states;
    for (std::size_t at = written.find(" relay A o"); at != std::string::npos; at = written.find(" relay A o", at + 1)) {
        const std::size_t line = written.rfind('\n', at) == std::string::npos ? 0 : written.rfind('\n', at) + 1;
        moments.push_back(std::stod(written.substr(line + 11, 2)) * 3600 + std::stod(written.substr(line + 14, 2)) * 60 +
                          std::stod(written.substr(line + 17, 6)));
        states.push_back(written.compare(at + 9, 3, "on ") == 0);
    }
    ASSERT_EQ(moments.size(), 4u) << written;
    for (std::size_t i = 1; i < moments.size(); ++i) {
        const double least = states[i - 1] ? 0.4 : 0.3;
        // The log's times are taken as each line is written, which a loaded machine may delay;
        // without the minimum times this plant switches every 20 to 40 ms.
        EXPECT_GE(moments[i] - moments[i - 1] + 0.1, least) << written;
    }
}

// Also a plant that moves on its own: its line carries the value and moment it had, which a run
// that switches nothing leaves as they were.
TEST_F(ControlTest, ADryRunSaysEachSwitchAndLeavesTheStateFileAsItWas) {
    const std::string plant_box = "data=0x78\ninput0=plant A 300 700 0.5 400.000 1.000000\ninput1=300\n";
    for (const std::string& box : {cold_box, plant_box}) {
        write_file(rules, heater_rules);
        write_file(state, box);
        write_file(log, "");
        const int controller = start_process(command({"--dry-run"}), {});
        ASSERT_TRUE(log_says("relay A on (heat, line 1: input 0 at ")) << box;
        EXPECT_THAT(read_file(log), HasSubstr(" counts) [dry run]"));
        ::kill(controller, SIGINT);
        EXPECT_EQ(wait_process(controller), 0);
        EXPECT_EQ(read_file(state), box);
    }
}

TEST_F(ControlTest, AnInputStaleWhileAnotherHoldsThePortEndsInTheSafeStateOnceThePortIsBack) {
    write_file(rules, heater_rules);
    write_file(state, cold_box);
    const int controller = start_process(command({}), {});
    ASSERT_TRUE(log_says("relay A on"));
    const int lock = hold_port();
    ASSERT_TRUE(log_says("input stale: no good sample for 0.5 s"));
    ::close(lock);
    EXPECT_EQ(wait_process(controller), input_stale);
    EXPECT_EQ(read_file(state), cold_box);
    EXPECT_THAT(read_file(log), HasSubstr("the safe state put"));
}

// A port that goes away in the middle of the controller's hold (after 300 accesses: a few tens
// of samples): the safe state put by a fresh turn once it can be, the loss said, its status.
TEST_F(ControlTest, APortLostEndsInTheSafeStateAsSoonAsThePortCanBeReached) {
    write_file(rules, heater_rules);
    write_file(state, "data=0x78\ninput0=400\ninput1=300\nlose_after=300\n");
    const ProcessResult run = run_process(command({}), {});
    EXPECT_EQ(run.exit_status, port_lost) << run.standard_error;
    EXPECT_THAT(run.standard_error, HasSubstr("the port was lost"));
    EXPECT_EQ(read_file(state), "data=0xB8\ninput0=400\ninput1=300\nlose_after=300\n") << "A off, D kept";
    EXPECT_THAT(read_file(log), HasSubstr("relay A on (heat"));
    EXPECT_THAT(read_file(log), HasSubstr("the safe state put once the port was back"));
}

TEST_F(ControlTest, TheSafeStateAloneIsPutOnItsOwnForAServiceManager) {
    write_file(rules, heater_rules);
    write_file(state, "data=0x79\ninput0=400\ninput1=300\n");
    const ProcessResult run =
        run_process({program_path("kodrun_voka_control"), "--apply-safe-state", rules, "--port", "sim:" + state}, {});
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(read_file(state), "data=0xB8\ninput0=400\ninput1=300\n") << "A off, D kept";
}

// The example's simulated bath (a plant heated by relay A, time constant 3 s) held in its band
// of 500 to 520 counts: every switch comes at most the plant's overshoot past a level (a few
// counts a sample at 50 a second; 40 allow for a loaded machine's late samples).
TEST_F(ControlTest, TheExampleBathIsHeldWithinItsBandAndLeftWithItsHeaterOff) {
    const std::string examples = VOKA_SOURCE_DIRECTORY "/examples/control/";
    write_file(state, read_file(examples + "bath.state"));
    const int controller = start_process({program_path("kodrun_voka_control"), examples + "bath.rules", "--port",
                                          "sim:" + state, "--log", log, "--rate", "50"},
                                         {});
    ASSERT_TRUE(log_says("relay A on (heat, line 3: input 0 at 480 counts)"));
    ASSERT_TRUE(log_says("off (heat"));
    ASSERT_TRUE(log_says("off (heat", 2)) << "heated, cooled, heated and cooled again";
    ::kill(controller, SIGTERM);
    EXPECT_EQ(wait_process(controller), 0);
    const std::string written = read_file(log);
    std::size_t switches = 0;
    for (std::size_t at = written.find("input 0 at "); at != std::string::npos; at = written.find("input 0 at ", at + 1)) {
        const int value = std::stoi(written.substr(at + 11));
        const bool on = written.rfind(" on (", at) > written.rfind(" off (", at) || written.rfind(" off (", at) == std::string::npos;
        if (switches++ > 0) {
            EXPECT_TRUE(on ? value < 500 && value > 500 - 40 : value > 520 && value < 520 + 40) << written;
        }
    }
    EXPECT_GE(switches, 3u);
    const std::string left = read_file(state);
    EXPECT_TRUE(left.starts_with("data=0x70\ninput0=plant A 300 700 3 ")) << left << "A off, the plant carried on";
}

}  // namespace
}  // namespace voka::testing
