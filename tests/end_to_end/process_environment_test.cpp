// The programs in the environments a careless or hostile caller gives them on Linux: standard
// descriptors closed, an output that cannot be written, control bytes in the words, a program
// file replaced while it runs, and the order in which a run uses what the caller controls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process_runner.h"

namespace voka::testing {
namespace {

using Words = std::vector<std::string>;

struct Outcome {
    std::string out;
    std::string error;
    int status = -1;
};

// Runs `argv` with `environment`; `prepare` runs in the child just before the program starts,
// after its standard output and error were put on pipes (it may close or replace them).
// `executable`, when given, is a descriptor of the file to run (execveat), else argv[0] is run.
Outcome run_prepared(const Words& argv, const Words& environment, const std::function<void()>& prepare,
                     int executable = -1) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
    std::vector<char*> arguments;
    for (const std::string& a : argv) arguments.push_back(const_cast<char*>(a.c_str()));
    arguments.push_back(nullptr);
    std::vector<char*> variables;
    for (const std::string& v : environment) variables.push_back(const_cast<char*>(v.c_str()));
    variables.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        const int null_input = open("/dev/null", O_RDONLY);
        dup2(null_input, STDIN_FILENO);
        if (null_input != STDIN_FILENO) close(null_input);
        prepare();
        if (executable >= 0) {
            syscall(SYS_execveat, executable, "", arguments.data(), variables.data(), AT_EMPTY_PATH);
        } else {
            execve(arguments[0], arguments.data(), variables.data());
        }
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    Outcome outcome;
    const auto drain = [](int fd, std::string& sink) {
        char buffer[4096];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0) sink.append(buffer, static_cast<std::size_t>(got));
        close(fd);
    };
    // The outputs are small: the child never blocks on a full pipe.
    int status = 0;
    waitpid(child, &status, 0);
    drain(out_pipe[0], outcome.out);
    drain(err_pipe[0], outcome.error);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// "R 0378 5A", "R 0379 C0" or "W 0378 BA".
bool is_trace_line(const std::string& line) {
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    return line.size() == 9 && (line[0] == 'R' || line[0] == 'W') && (line.compare(1, 6, " 0378 ") == 0 || line.compare(1, 6, " 0379 ") == 0) &&
           hex(line[7]) && hex(line[8]);
}

class SimulatorEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override { write_file(state, "data=0x5A\ninput0=700\ninput1=300\n"); }

    Outcome run(const Words& words, const std::function<void()>& prepare = [] {}) {
        Words argv{program_path("kodrun_voka1_sim")};
        argv.insert(argv.end(), words.begin(), words.end());
        return run_prepared(argv, {"VOKA_SIM_STATE=" + state, "VOKA_SIM_TRACE=" + trace, "LC_ALL=C"}, prepare);
    }

    TemporaryDirectory directory;
    std::string state = directory.file("box");
    std::string trace = directory.file("trace");
};

// A daemon or cron job may start a program with descriptors 0 to 2 closed; a file the run opens
// must not take their numbers and receive what is meant for the standard streams.
TEST_F(SimulatorEnvironmentTest, WithStandardOutputClosedTheAnswerGoesNowhereElse) {
    const Outcome outcome = run({"ea", "0"}, [] { close(STDOUT_FILENO); });
    EXPECT_EQ(outcome.status, 0);
    std::istringstream lines(read_file(trace));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_TRUE(is_trace_line(line)) << "not a trace line: " << line;
    }
    EXPECT_EQ(count, 45) << "start-up and one converter read, and nothing else";
    EXPECT_EQ(read_file(state), "data=0x7A\ninput0=700\ninput1=300\n");
}

TEST_F(SimulatorEnvironmentTest, WithEveryStandardDescriptorClosedAnErrorGoesIntoNoFile) {
    write_file(state, "no such line\n");
    const Outcome outcome = run({"ea", "0"}, [] {
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
    });
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(read_file(state), "no such line\n");
    for (const std::string& file : {state + ".lock", trace}) {
        if (file_exists(file)) {
            EXPECT_EQ(read_file(file), "") << file;
        }
    }
}

// An answer that could not be written is a failure the caller must be able to see; a reader
// that went away is not (it asked for nothing more).
TEST_F(SimulatorEnvironmentTest, AnAnswerThatCouldNotBeWrittenEndsWithStatus3AndSaysSo) {
    const auto onto_full_device = [] {
        const int full = open("/dev/full", O_WRONLY);
        dup2(full, STDOUT_FILENO);
        close(full);
    };
    const Outcome switched = run({"sb", "2", "1"}, onto_full_device);
    EXPECT_EQ(switched.status, 3);
    EXPECT_EQ(switched.error, "kodrun_voka1_sim: the answer could not be written: No space left on device\n");
    EXPECT_EQ(read_file(state), "data=0xB4\ninput0=700\ninput1=300\n") << "the relay was switched all the same";

    const Outcome report = run({"ea", "abc"}, onto_full_device);
    EXPECT_EQ(report.status, 1) << "a failure report that could not be written is still a failure report";

    const Outcome nothing = run({"unknown"}, onto_full_device);
    EXPECT_EQ(nothing.status, 0) << "nothing to write, nothing lost";
}

TEST_F(SimulatorEnvironmentTest, AReaderThatWentAwayIsNoFailure) {
    const Outcome outcome = run({"sb", "2", "1"}, [] {
        int gone[2];
        if (pipe(gone) != 0) _exit(126);
        close(gone[0]);
        dup2(gone[1], STDOUT_FILENO);
        close(gone[1]);
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.error, "");
}

struct QuotedWordCase {
    std::string word;
    std::string quoted;
};

class QuotedWordTest : public SimulatorEnvironmentTest, public ::testing::WithParamInterface<QuotedWordCase> {};

// The report is two lines a caller parses, and may land on a terminal.
TEST_P(QuotedWordTest, ControlBytesOfAWordAreQuotedAsQuestionMarks) {
    const Outcome outcome = run({"ea", GetParam().word});
    EXPECT_EQ(outcome.status, 1);
    const std::size_t first_line_end = outcome.out.find('\n');
    ASSERT_NE(first_line_end, std::string::npos);
    EXPECT_EQ(outcome.out.substr(first_line_end + 1),
              "'" + GetParam().quoted + "' n'est pas une valeur en virgule flottante correcte.\r\n");
}

INSTANTIATE_TEST_SUITE_P(Words, QuotedWordTest,
                         ::testing::Values(QuotedWordCase{"1\n2", "1?2"}, QuotedWordCase{"1\r", "1?"},
                                           QuotedWordCase{"1\x1B[31m", "1?[31m"},
                                           QuotedWordCase{"\x7F\x01\xE9", "??\xE9"}));

// A package upgrade replaces the program while it runs; the kernel then names its file
// "... (deleted)", which is not the program's name.
TEST_F(SimulatorEnvironmentTest, AProgramWhoseFileWasReplacedNamesItselfAsBefore) {
    const std::string copy = directory.file("kodrun_voka1_sim");
    write_file(copy, read_file(program_path("kodrun_voka1_sim")));
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    const int executable = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(executable, 0);
    ASSERT_EQ(unlink(copy.c_str()), 0);
    const Outcome outcome = run_prepared({copy, "ea", "abc"}, {"VOKA_SIM_STATE=" + state, "LC_ALL=C"}, [] {}, executable);
    close(executable);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.out, ::testing::StartsWith("Exception EConvertError dans le module kodrun_voka1_sim \xE0 "));
}

// Everything the caller controls (the locale, the environment, the words) is used only after
// the port grant and the drop of whatever privilege the program holds.
TEST(HardwareProgramOrderTest, TheGrantAndTheDropComeBeforeTheLocale) {
    const std::string strace = "/usr/bin/strace";
    ASSERT_EQ(access(strace.c_str(), X_OK), 0) << "strace is installed by scripts/install-dependencies.sh --tests";
    TemporaryDirectory directory;
    const std::string log = directory.file("calls");
    // No capability that could reach a real port: CAP_SYS_RAWIO out of every set.
    Words argv{"/usr/bin/setpriv", "--inh-caps=-all", "--ambient-caps=-all"};
    if (geteuid() == 0) argv.push_back("--bounding-set=-sys_rawio");
    argv.insert(argv.end(), {"--", strace, "-f", "-o", log, program_path("kodrun_voka1"), "ea", "0"});
    const Outcome outcome = run_prepared(argv, {"LANG=fr_FR.UTF-8"}, [] {});
    EXPECT_EQ(outcome.status, 1) << outcome.error;
    const std::string calls = read_file(log);
    const std::size_t grant = calls.find("ioperm(");
    const std::size_t privileges = calls.find("capget(");
    const std::size_t locale = calls.find("/usr/lib/locale");
    ASSERT_NE(grant, std::string::npos) << calls;
    ASSERT_NE(privileges, std::string::npos) << "whether privileges are held is asked: " << calls;
    ASSERT_NE(locale, std::string::npos) << "the French locale is loaded: " << calls;
    EXPECT_LT(grant, locale) << calls;
    EXPECT_LT(privileges, locale) << calls;
    if (geteuid() == 0) {
        const std::size_t drop = calls.find("capset(");
        ASSERT_NE(drop, std::string::npos) << "root's capabilities are given up: " << calls;
        EXPECT_LT(drop, locale) << calls;
    }
}

}  // namespace
}  // namespace voka::testing
