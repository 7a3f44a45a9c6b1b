// The recorder's sampling thread under real-time scheduling where the user may already have it,
// and under the policy it was started with where not, seen from outside (/proc) while a recording
// runs. Whether these credentials allow SCHED_FIFO at all is asked of chrt under the same
// wrapper, so that a machine or container that refuses it to everyone is tested for the refusal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process_runner.h"

namespace voka::testing {
namespace {

using Words = std::vector<std::string>;

struct Scheduling {
    int policy = -1;
    int priority = -1;
};

// Fields 40 (rt_priority) and 41 (policy) of /proc/PID/task/TID/stat, counted after the
// program's name in parentheses, which may hold spaces.
std::optional<Scheduling> scheduling_of(int process, int thread) {
    std::ifstream in("/proc/" + std::to_string(process) + "/task/" + std::to_string(thread) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(name_end + 2));
    std::vector<std::string> field;
    for (std::string word; fields >> word;) field.push_back(word);
    // field[0] is field 3 of the file (the state).
    if (field.size() < 39) return std::nullopt;
    return Scheduling{std::stoi(field[38]), std::stoi(field[37])};
}

std::vector<int> threads_of(int process) {
    std::vector<int> threads;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", error)) {
        threads.push_back(std::stoi(entry.path().filename().string()));
    }
    return threads;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool within(double seconds, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

Words joined(Words first, const Words& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

bool runs(const Words& argv) { return run_host_process(argv, {}).exit_status == 0; }

struct PriorityCase {
    const char* name;
    Words wrapper;  // run before the recorder, each exec'ing the next
    const char* rate;
    bool raised_where_allowed;  // else the thread keeps the policy it started with
    int policy_otherwise;
    int highest_priority;  // of the real-time policy, when raised
};

void PrintTo(const PriorityCase& c, std::ostream* out) { *out << c.name; }

const Words user_nobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
const Words without_sys_nice{"/usr/bin/prlimit", "--rtprio=0:0", "/usr/bin/setpriv", "--bounding-set=-sys_nice",
                             "--inh-caps=-sys_nice", "--"};

// A modest real-time priority: below the kernel's interrupt threads (50).
constexpr int below_interrupts = 49;

const PriorityCase priority_cases[] = {
    {"AsTheTestsRunAtOneSampleAMillisecond", {}, "1000", true, SCHED_OTHER, below_interrupts},
    {"AtOneSampleIn200Microseconds", {}, "5000", true, SCHED_OTHER, below_interrupts},
    {"NeverAtOneSampleIn100Microseconds", {}, "10000", false, SCHED_OTHER, 0},
    {"NeverBackToBack", {}, "max", false, SCHED_OTHER, 0},
    // Root without the capability: RLIMIT_RTPRIO 0 is then the only permission left, and none.
    {"NotWithNeitherCapSysNiceNorRlimitRtprio", without_sys_nice, "1000", true, SCHED_OTHER, below_interrupts},
    {"NotForAUserWithRlimitRtprio0", joined({"/usr/bin/prlimit", "--rtprio=0:0"}, user_nobody), "1000", true,
     SCHED_OTHER, below_interrupts},
    // Where the machine lets the limit be raised: the limit is the permission, and the ceiling.
    {"ForAUserWithRlimitRtprio5WithinIt", joined({"/usr/bin/prlimit", "--rtprio=5:5"}, user_nobody), "1000", true,
     SCHED_OTHER, 5},
    // The user's own choice of policy stays.
    {"NotOverAPolicyTheUserChose", {"/usr/bin/chrt", "--idle", "0"}, "1000", false, SCHED_IDLE, 0},
};

class RecorderPriorityTest : public ::testing::TestWithParam<PriorityCase> {
protected:
    void SetUp() override {
        if (windows_programs()) GTEST_SKIP() << "the Linux recorder's scheduling";
        // A user the wrapper switches to reads the box and writes beside it.
        ::chmod(directory.path().c_str(), 0777);
        write_file(state, "data=0x00\ninput0=700\ninput1=300\n");
        ::chmod(state.c_str(), 0666);
    }
    void TearDown() override {
        if (recorder > 0 && ::waitpid(recorder, nullptr, WNOHANG) == 0) {
            ::kill(recorder, SIGKILL);
            wait_process(recorder);
        }
    }

    TemporaryDirectory directory;
    std::string state = directory.file("box");
    std::string output = directory.file("out.csv");
    std::string printed = directory.file("printed");
    std::string errors = directory.file("errors");
    int recorder = -1;
};

TEST_P(RecorderPriorityTest, TheSamplingThreadIsRealTimeExactlyWhereAllowed) {
    const PriorityCase& c = GetParam();
    if (!runs(joined(c.wrapper, {"/bin/true"}))) GTEST_SKIP() << "this machine does not let the tests run that way";
    const bool allowed = runs(joined(c.wrapper, {"/usr/bin/chrt", "--fifo", "1", "/bin/true"}));
    const bool raised = c.raised_where_allowed && allowed;
    RecordProperty("sched_fifo_allowed", allowed ? "yes" : "no");

    // The shell and each wrapper exec the next, so the process started ends as the recorder.
    const Words recording{program_path("kodrun_voka_record"), "--port", "sim:" + state, "--rate", c.rate,
                          "--duration", "120", "--output", output};
    recorder = start_process(
        joined({"/bin/sh", "-c", "exec \"$@\" >" + printed + " 2>" + errors, "sh"}, joined(c.wrapper, recording)), {});
    // The first samples written out: the recording has begun, and so has its scheduling.
    ASSERT_TRUE(within(30, [&] { return file_exists(output) && lines_of(read_file(output)).size() >= 2; }))
        << read_file(errors);

    const std::optional<Scheduling> sampling = scheduling_of(recorder, recorder);
    ASSERT_TRUE(sampling.has_value());
    if (raised) {
        EXPECT_EQ(sampling->policy, SCHED_FIFO);
        EXPECT_GE(sampling->priority, 1);
        EXPECT_LE(sampling->priority, c.highest_priority);
    } else {
        EXPECT_EQ(sampling->policy, c.policy_otherwise) << "SCHED_FIFO allowed here: " << allowed;
    }
    // The syncing thread is not the one on time.
    for (const int thread : threads_of(recorder)) {
        if (thread == recorder) continue;
        const std::optional<Scheduling> other = scheduling_of(recorder, thread);
        if (other) {
            EXPECT_NE(other->policy, SCHED_FIFO) << "thread " << thread;
        }
    }

    ::kill(recorder, SIGTERM);
    int status = 0;
    ASSERT_TRUE(within(30, [&] { return ::waitpid(recorder, &status, WNOHANG) == recorder; }));
    recorder = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(errors);
    // Whether raised or refused, nothing more is said: the summary, and the late wake-ups.
    EXPECT_EQ(read_file(printed), "");
    const std::vector<std::string> said = lines_of(read_file(errors));
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said[0].find(" samples in "), std::string::npos) << said[0];
    for (std::size_t i = 1; i < said.size(); ++i) {
        EXPECT_EQ(said[i].rfind("kodrun_voka_record: the system woke the recorder late: ", 0), 0u) << said[i];
    }
}

std::string case_name(const ::testing::TestParamInfo<PriorityCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Credentials, RecorderPriorityTest, ::testing::ValuesIn(priority_cases), case_name);

}  // namespace
}  // namespace voka::testing
