/*
 * Tests StateFile, which loads a simulator's state from a text file and saves it back. Each test
 * gets a fresh temporary folder, writes or plants files in it, runs load and then save through a
 * StateFile, and checks the resulting bytes, inode, mode, owner and folder listing. Load takes a
 * lock on "<state>.lock" and keeps it until the object is destroyed. So any test that needs a
 * second holder, a process-wide limit or a possibly blocking call runs it in a forked child, and
 * learns the outcome only from the child's exit code or from a byte sent through a pipe. Tests
 * that need another user skip unless they run as root and a "nobody" account exists.
 */
#include "port/simulator/state_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace voka {
namespace {

using ::testing::StartsWith;

// A file that cannot be opened gives an empty string, which then fails the comparisons against the
// expected contents.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates first, so rewriting a path leaves only the new bytes; binary, so bytes such as the \r
// of the parse-error test reach the file as written.
void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Nonzero values, so a test can tell a load that reset the caller's state from one that left it
// alone; saved, they read "data=0x7A\ninput0=700\ninput1=300".
SimulatorState sample_state() {
    SimulatorState state;
    state.data = 0x7A;
    state.input0 = 700;
    state.input1 = 300;
    return state;
}

// lstat, not stat, so a symbolic link reports itself; the link tests rely on this to check that
// the link is still a link. EXPECT rather than ASSERT because the function returns a value; on
// failure the struct stays zeroed.
struct stat status_of(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// Runs `work` in a child process, which ends with its answer (0 when it holds); -1 when the
// child was killed, e.g. after `seconds` by the alarm that keeps a blocking call from hanging
// the tests.
int in_child(const std::function<int()>& work, unsigned seconds = 30) {
    // -2 for a failed fork keeps it apart from -1 (a killed child) and from the child's own
    // answers.
    const pid_t child = ::fork();
    if (child < 0) return -2;
    if (child == 0) {
        ::alarm(seconds);
        ::_exit(work());
    }
    int status = 0;
    // Retried whenever waitpid fails, as when a signal interrupts the wait.
    while (::waitpid(child, &status, 0) < 0) {
    }
    // Only the low eight bits of the answer survive, which is enough for the small codes used
    // here.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Another user for the tests of shared files: needs root, which the tests have in CI.
struct OtherUser {
    uid_t uid;
    gid_t gid;
};
std::optional<OtherUser> nobody() {
    // Only root can chown files to another user and switch to that user; without root the optional
    // is empty and callers skip.
    if (::geteuid() != 0) return std::nullopt;
    const passwd* const entry = ::getpwnam("nobody");
    if (entry == nullptr) return std::nullopt;
    return OtherUser{entry->pw_uid, entry->pw_gid};
}

// In a child: becomes `user` for good.
bool become(const OtherUser& user) {
    // Groups are dropped and the group ids set while the process is still root, because after
    // setresuid to nobody they could no longer be changed; without setgroups, root's supplementary
    // groups would still grant access.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(user.gid, user.gid, user.gid) == 0 &&
           ::setresuid(user.uid, user.uid, user.uid) == 0;
}

// One load and save, as a run does; 0 when both worked.
int load_and_save(const std::string& path, std::uint8_t data) {
    // Distinct codes, 10 for a failed load and 11 for a failed save, tell through in_child's exit
    // code which step went wrong; every field except data is saved as loaded.
    StateFile file;
    SimulatorState state;
    SimulatorError error;
    if (!file.load(path, state, error)) return 10;
    state.data = data;
    return file.save(state, error) ? 0 : 11;
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Sorted, so a listing compares equal to an expected list whatever order the directory
    // returns.
    std::sort(names.begin(), names.end());
    return names;
}

class StateFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, hence the mutable string; every test then has its
        // own folder, with "state" in it and "state.lock" beside it.
        std::string pattern = (std::filesystem::temp_directory_path() / "voka-state-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory = pattern;
        path = directory + "/state";
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload, so a removal that fails does not throw out of TearDown.
        std::filesystem::remove_all(directory, ignored);
    }

    std::string directory;
    std::string path;
};

TEST_F(StateFileTest, AMissingFileIsTheDefaultState) {
    StateFile file;
    // Starting from the sample values shows that a missing file really resets every field to zero.
    SimulatorState state = sample_state();
    SimulatorError error;
    ASSERT_TRUE(file.load(path, state, error)) << error.view();
    EXPECT_EQ(state.data, 0x00);
    EXPECT_EQ(state.input0, 0);
    EXPECT_EQ(state.input1, 0);
    EXPECT_FALSE(state.status_stuck);
    EXPECT_FALSE(std::filesystem::exists(path)) << "loading creates no state file";
}

TEST_F(StateFileTest, WhatIsSavedIsLoadedBack) {
    SimulatorState saved = sample_state();
    saved.status_stuck = true;
    saved.stuck_status = 0x40;
    {
        StateFile file;
        SimulatorState ignored;
        SimulatorError error;
        ASSERT_TRUE(file.load(path, ignored, error)) << error.view();
        ASSERT_TRUE(file.save(saved, error)) << error.view();
    }
    EXPECT_EQ(read_bytes(path), "data=0x7A\ninput0=700\ninput1=300\nstatus=0x40\n");

    StateFile file;
    SimulatorState loaded;
    SimulatorError error;
    ASSERT_TRUE(file.load(path, loaded, error)) << error.view();
    EXPECT_EQ(loaded.data, 0x7A);
    EXPECT_EQ(loaded.input0, 700);
    EXPECT_EQ(loaded.input1, 300);
    EXPECT_TRUE(loaded.status_stuck);
    EXPECT_EQ(loaded.stuck_status, 0x40);
}

TEST_F(StateFileTest, SaveReplacesTheFileByRenameAndLeavesNoTemporary) {
    // The blank line is not kept: loading and saving yields "data=0xB5\ninput0=5\ninput1=6\n",
    // with only data changed.
    write_bytes(path, "data=0x00\ninput0=5\n\ninput1=6\n");
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    StateFile file;
    SimulatorState state;
    SimulatorError error;
    ASSERT_TRUE(file.load(path, state, error)) << error.view();
    state.data = 0xB5;
    ASSERT_TRUE(file.save(state, error)) << error.view();

    EXPECT_EQ(read_bytes(path), "data=0xB5\ninput0=5\ninput1=6\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // A new inode: a reader never sees a half-written file in place of the old one.
    EXPECT_NE(after.st_ino, before.st_ino);
}

TEST_F(StateFileTest, AFailedSaveLeavesTheStateFileAsItWasAndNoTemporary) {
    const std::string original = "data=0x12\ninput0=1\ninput1=2\n";
    write_bytes(path, original);
    // A file size limit below a state's size: the temporary file cannot be written.
    const int answer = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Four bytes is less than any state line, so the temporary cannot be written; the original
        // file is left untouched.
        const rlimit small{4, 4};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 20;
        StateFile file;
        SimulatorState state;
        SimulatorError error;
        if (!file.load(path, state, error)) return 21;
        state.data = 0xFF;
        if (file.save(state, error)) return 22;
        // rfind at position 0 is a starts-with test: the message must begin with the state file's
        // path.
        return std::string(error.view()).rfind(path, 0) == 0 ? 0 : 23;
    });
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(read_bytes(path), original);
    // Only the state file and its lock remain: the half-written temporary was removed.
    EXPECT_EQ(names_in(directory), (std::vector<std::string>{"state", "state.lock"}));
}

TEST_F(StateFileTest, AParseErrorNamesFileAndLineAndLeavesTheFileIdentical) {
    const std::string original = "data=0x5A\r\n\ninput0=5000\ninput1=\n";
    write_bytes(path, original);
    {
        StateFile file;
        SimulatorState state = sample_state();
        SimulatorError error;
        EXPECT_FALSE(file.load(path, state, error));
        EXPECT_THAT(std::string(error.view()), StartsWith(path + ":3: "));
        EXPECT_EQ(std::string(error.view()).find('\n'), std::string::npos) << "one line, its end added by the caller";
        // Load fills the caller's state only on success; a failed load leaves it as the sample
        // state.
        EXPECT_EQ(state.data, 0x7A) << "the caller's state is not half-filled";
    }
    EXPECT_EQ(read_bytes(path), original);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(StateFileTest, SomethingOtherThanARegularFileIsRefusedWithoutBlocking) {
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "folder");
        // Clears the folder or FIFO left by the previous pass.
        std::filesystem::remove_all(path);
        if (fifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        } else {
            std::filesystem::create_directory(path);
        }
        // A FIFO without a writer would block a plain open for ever.
        EXPECT_EQ(in_child([&] {
                      StateFile file;
                      SimulatorState state;
                      SimulatorError error;
                      if (file.load(path, state, error)) return 1;
                      return std::string(error.view()) == path + ": not a regular file" ? 0 : 2;
                  }, 10),
                  0);
        // The entry is left as it was: no replacement was made for either kind.
        EXPECT_EQ(std::filesystem::is_fifo(path), fifo);
        EXPECT_EQ(std::filesystem::is_directory(path), !fifo);
    }
}

TEST_F(StateFileTest, ALongFileIsNeverReadOnlyInPart) {
    // A bad line past the first few kilobytes: cutting the file short would hide it.
    const std::string original = std::string(5000, '\n') + "input0=7\ninput1=5000\n";
    write_bytes(path, original);
    StateFile file;
    SimulatorState state;
    SimulatorError error;
    EXPECT_FALSE(file.load(path, state, error));
    EXPECT_THAT(std::string(error.view()), StartsWith(path));
    EXPECT_EQ(read_bytes(path), original);
}

TEST_F(StateFileTest, TheLockOnTheCompanionFileIsHeldFromLoadUntilTheObjectGoes) {
    auto lock_is_free = [&] {
        // A separate open gets its own open file description, so flock conflicts with the object's
        // lock even within this process; LOCK_NB keeps the check from waiting.
        const int fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    };
    {
        StateFile file;
        SimulatorState state;
        SimulatorError error;
        ASSERT_TRUE(file.load(path, state, error)) << error.view();
        EXPECT_FALSE(lock_is_free()) << "after load";
        ASSERT_TRUE(file.save(sample_state(), error)) << error.view();
        // The lock is on the companion file, so replacing the state file by rename does not change
        // what is locked.
        EXPECT_FALSE(lock_is_free()) << "the rename must not drop the lock";
    }
    EXPECT_TRUE(lock_is_free()) << "after the object is gone";
}

TEST_F(StateFileTest, ASecondLoaderWaitsForTheFirstAndSeesWhatItSaved) {
    // An optional, so the first object can be destroyed mid-test with reset, which releases its
    // lock.
    std::optional<StateFile> first;
    first.emplace();
    SimulatorState state;
    SimulatorError error;
    ASSERT_TRUE(first->load(path, state, error)) << error.view();

    int report[2];
    // O_CLOEXEC is kept from the test's own descriptors; the child has no exec, so it keeps its
    // copy until it closes it.
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's copy of the first object's lock descriptor would keep the lock alive
        // after the parent lets go: keep only the report pipe.
        const int out = 3;
        if (::dup2(report[1], out) != out) ::_exit(10);
        // close_range can fail where the kernel lacks it; the loop then closes descriptors up to
        // 1024 one at a time.
        if (::close_range(out + 1, UINT_MAX, 0) != 0) {
            for (int fd = out + 1; fd < 1024; ++fd) ::close(fd);
        }
        StateFile second;
        SimulatorState seen;
        SimulatorError second_error;
        if (!second.load(path, seen, second_error)) ::_exit(11);
        const char byte = static_cast<char>(seen.input0 == 700 ? 'y' : 'n');
        ::_exit(::write(out, &byte, 1) == 1 ? 0 : 12);
    }
    ::close(report[1]);

    auto wait_for_report = [&](int milliseconds) {
        pollfd waiting{report[0], POLLIN, 0};
        return ::poll(&waiting, 1, milliseconds) == 1;
    };
    // Nothing may arrive within 300 ms: the child's load is still waiting for the lock.
    EXPECT_FALSE(wait_for_report(300)) << "the second load ran while the first held the file";

    // The save writes input0=700, taken from sample_state, so 'y' proves the child read the file
    // only after this save.
    ASSERT_TRUE(first->save(sample_state(), error)) << error.view();
    first.reset();

    char byte = 0;
    const bool reported = wait_for_report(5000) && ::read(report[0], &byte, 1) == 1;
    // Without a report the child may still be waiting, so it is killed, which lets the waitpid
    // below return.
    if (!reported) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(report[0]);
    ASSERT_TRUE(reported) << "the second load never got the lock";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(byte, 'y') << "the second load must see what the first saved";
}

// --- shared folders ---

TEST_F(StateFileTest, TheTemporaryFileIsCreatedAfreshAndNeverThroughAPlantedLink) {
    write_bytes(path, "data=0x12\ninput0=1\ninput1=2\n");
    // Links where an older run, or this process, would put its temporary file.
    const std::string first_choice = "state.tmp-" + std::to_string(::getpid()) + "-0";
    ASSERT_EQ(::symlink((directory + "/victim").c_str(), (path + ".tmp").c_str()), 0);
    ASSERT_EQ(::symlink((directory + "/other-victim").c_str(), (directory + "/" + first_choice).c_str()), 0);

    StateFile file;
    SimulatorState state;
    SimulatorError error;
    ASSERT_TRUE(file.load(path, state, error)) << error.view();
    state.data = 0x34;
    ASSERT_TRUE(file.save(state, error)) << error.view();

    // Neither victim exists, so nothing was written or created through either link.
    EXPECT_FALSE(std::filesystem::exists(directory + "/victim"));
    EXPECT_FALSE(std::filesystem::exists(directory + "/other-victim"));
    EXPECT_TRUE(S_ISREG(status_of(path).st_mode));
    EXPECT_EQ(read_bytes(path), "data=0x34\ninput0=1\ninput1=2\n");
    // Both links are kept; the one named after this process survives the cleanup because this
    // process still runs, and it is not a regular file.
    EXPECT_EQ(names_in(directory), (std::vector<std::string>{"state", "state.lock", "state.tmp", first_choice}))
        << "the planted links are left alone, and no temporary file stays";
}

TEST_F(StateFileTest, ALinkInPlaceOfTheLockFileIsRefusedAndItsTargetNotCreated) {
    // An open with O_CREAT that followed this link would create victim; the load must fail before
    // that.
    ASSERT_EQ(::symlink((directory + "/victim").c_str(), (path + ".lock").c_str()), 0);
    StateFile file;
    SimulatorState state;
    SimulatorError error;
    EXPECT_FALSE(file.load(path, state, error));
    EXPECT_EQ(std::string(error.view()), path + ".lock: the lock file is a symbolic link, which is never followed");
    EXPECT_FALSE(std::filesystem::exists(directory + "/victim"));
}

struct LinkCase {
    // The name of the case, which also names the test.
    std::string name;
    bool shared_folder;   // sticky and writable by anyone
    bool link_of_nobody;  // the link belongs to another user
    bool folder_of_nobody;
    bool target_exists;
    // "absolute" stands for the full path of the real file; any other text is written into the
    // link as it is.
    std::string target;   // as the link holds it
    bool followed;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class StateFileLinkTest : public StateFileTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(StateFileLinkTest, ALinkIsFollowedOnlyAsTheKernelWouldInASharedFolderAndStaysALink) {
    const LinkCase& c = GetParam();
    std::optional<OtherUser> other = nobody();
    if ((c.link_of_nobody || c.folder_of_nobody) && !other) GTEST_SKIP() << "needs root and a user nobody";
    // The shared folder is made inside the test folder, so "../real" from it reaches the same real
    // file as the absolute path.
    const std::string folder = c.shared_folder ? directory + "/shared" : directory;
    if (c.shared_folder) {
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
        if (c.folder_of_nobody) { ASSERT_EQ(::chown(folder.c_str(), other->uid, other->gid), 0); }
    }
    const std::string real = directory + "/real";
    const std::string original = "data=0x12\ninput0=1\ninput1=2\n";
    if (c.target_exists) write_bytes(real, original);
    const std::string link = folder + "/box";
    const std::string target = c.target == "absolute" ? real : c.target;
    // The table's cases show the rule: a link in a sticky, world-writable folder is followed when
    // the caller owns it or when the folder's owner owns it, but not when a third user owns it. A
    // link to a missing file is never followed.
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    if (c.link_of_nobody) { ASSERT_EQ(::lchown(link.c_str(), other->uid, other->gid), 0); }

    StateFile file;
    SimulatorState state;
    SimulatorError error;
    const bool loaded = file.load(link, state, error);
    // Save is tried only after a successful load; the lambda is called at once.
    const bool saved = loaded && [&] {
        state.data = 0x34;
        return file.save(state, error);
    }();
    EXPECT_EQ(saved, c.followed) << error.view();
    EXPECT_TRUE(S_ISLNK(status_of(link).st_mode)) << "the link stays a link";
    // The link keeps its text: save replaced what the link points to, not the link itself.
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), target);
    if (c.followed) {
        EXPECT_EQ(read_bytes(real), "data=0x34\ninput0=1\ninput1=2\n") << "what the link points to is replaced";
    } else {
        EXPECT_THAT(std::string(error.view()), StartsWith(link + ": "));
        EXPECT_EQ(error.view().find('\n'), std::string_view::npos);
        EXPECT_EQ(std::filesystem::exists(real), c.target_exists) << "no file is created through a link";
        if (c.target_exists) { EXPECT_EQ(read_bytes(real), original); }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, StateFileLinkTest,
    ::testing::Values(LinkCase{"RelativeInAPrivateFolder", false, false, false, true, "real", true},
                      LinkCase{"ToAMissingFile", false, false, false, false, "real", false},
                      LinkCase{"OwnInASharedFolder", true, false, false, true, "../real", true},
                      LinkCase{"AnotherUsersInASharedFolder", true, true, false, true, "absolute", false},
                      LinkCase{"TheFolderOwnersInASharedFolder", true, true, true, true, "absolute", true}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

// --- waiting ---

TEST_F(StateFileTest, TheWaitForTheLockIsBoundedAndThenTheFileIsBusy) {
    // The parent holds the lock (flock works on a read-only descriptor) for the whole of the
    // child's wait.
    const int holder = ::open((path + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const auto start = std::chrono::steady_clock::now();
    // In a child, which the alarm ends should the wait have no bound.
    EXPECT_EQ(in_child([&] {
                  // A wait of 300 ms, after which load must fail with "<path>: busy: ".
                  StateFile file(300);
                  SimulatorState state;
                  SimulatorError error;
                  if (file.load(path, state, error)) return 1;
                  return std::string(error.view()).rfind(path + ": busy: ", 0) == 0 ? 0 : 2;
              }, 10),
              0);
    // Measured in the parent, fork included, so the wait lasted at least its full bound.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    ::close(holder);

    // The timer is gone with the wait: a later, longer run is not cut short.
    StateFile file(300);
    SimulatorState state;
    SimulatorError error;
    ASSERT_TRUE(file.load(path, state, error)) << error.view();
    ::usleep(400'000);
    EXPECT_TRUE(file.save(state, error)) << error.view();
}

// --- what the state file keeps ---

struct ModeCase {
    mode_t state;
    // Derived from the state file's mode: the owner keeps read and write; group and others get
    // read if they may read or write the state file. For example 0602 gives 0604 and 0660 gives
    // 0640.
    mode_t lock;  // readable by whoever may read or write the state file
};

// Prints the state mode in octal without a leading zero, e.g. 660.
void PrintTo(const ModeCase& c, std::ostream* out) { *out << std::oct << c.state; }

class StateFileModeTest : public StateFileTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(StateFileModeTest, TheReplacementKeepsTheModeAndTheLockIsReadableByItsUsers) {
    write_bytes(path, "data=0x12\ninput0=1\ninput1=2\n");
    ASSERT_EQ(::chmod(path.c_str(), GetParam().state), 0);
    // The usual umask, which a new file's mode would lose bits to.
    const mode_t saved_umask = ::umask(022);
    const int answer = load_and_save(path, 0x34);
    ::umask(saved_umask);
    ASSERT_EQ(answer, 0);
    EXPECT_EQ(read_bytes(path), "data=0x34\ninput0=1\ninput1=2\n");
    EXPECT_EQ(status_of(path).st_mode & 07777, GetParam().state);
    EXPECT_EQ(status_of(path + ".lock").st_mode & 07777, GetParam().lock);
}

INSTANTIATE_TEST_SUITE_P(Modes, StateFileModeTest,
                         ::testing::Values(ModeCase{0600, 0600}, ModeCase{0640, 0640}, ModeCase{0660, 0640},
                                           ModeCase{0666, 0644}, ModeCase{0602, 0604}));

TEST_F(StateFileTest, ANewStateFileTakesTheUmask) {
    // 027 clears group write and all access for others; the new file is expected at 0640.
    const mode_t saved_umask = ::umask(027);
    const int answer = load_and_save(path, 0x34);
    ::umask(saved_umask);
    ASSERT_EQ(answer, 0);
    EXPECT_EQ(status_of(path).st_mode & 07777, 0640u);
}

TEST_F(StateFileTest, AReadOnlyStateFileIsRefusedAndLeftAsItIs) {
    const std::string original = "data=0x12\ninput0=1\ninput1=2\n";
    write_bytes(path, original);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    // The inode must not change: a read-only file is neither rewritten nor replaced.
    const ino_t inode = status_of(path).st_ino;
    StateFile file;
    SimulatorState state;
    SimulatorError error;
    // Root may write any file, but the mode still says read-only.
    EXPECT_FALSE(file.load(path, state, error));
    EXPECT_THAT(std::string(error.view()), StartsWith(path + ": read-only"));
    EXPECT_EQ(read_bytes(path), original);
    EXPECT_EQ(status_of(path).st_ino, inode);
    EXPECT_EQ(status_of(path).st_mode & 07777, 0444u);
}

TEST_F(StateFileTest, RootsReplacementKeepsTheOwnerOfAUsersFile) {
    const std::optional<OtherUser> other = nobody();
    if (!other) GTEST_SKIP() << "needs root and a user nobody";
    write_bytes(path, "data=0x12\ninput0=1\ninput1=2\n");
    // The file belongs to nobody before root saves it; the replacement must keep nobody as owner
    // and group and keep 0640.
    ASSERT_EQ(::chown(path.c_str(), other->uid, other->gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(load_and_save(path, 0x34), 0);
    const struct stat after = status_of(path);
    EXPECT_EQ(after.st_uid, other->uid);
    EXPECT_EQ(after.st_gid, other->gid);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(read_bytes(path), "data=0x34\ninput0=1\ninput1=2\n");
}

class StateFileSharedFolderTest : public StateFileTest, public ::testing::WithParamInterface<mode_t> {};

// Root's run creates the lock; then another user, who may write the state file but cannot give
// a replacement its owner, rewrites it in place.
TEST_P(StateFileSharedFolderTest, AnotherUserLocksTheFileAndRewritesItInPlace) {
    const std::optional<OtherUser> other = nobody();
    if (!other) GTEST_SKIP() << "needs root and a user nobody";
    // 0777 or 01777: another user may create files in the folder either way.
    ASSERT_EQ(::chmod(directory.c_str(), GetParam()), 0);
    write_bytes(path, "data=0x12\ninput0=1\ninput1=2\n");
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    // Root's run creates the lock; by the mode table a 0666 state file gives a 0644 lock, which
    // nobody can open to lock.
    ASSERT_EQ(load_and_save(path, 0x34), 0);
    const struct stat before = status_of(path);

    EXPECT_EQ(in_child([&] { return become(*other) ? load_and_save(path, 0x56) : 30; }), 0);
    const struct stat after = status_of(path);
    // The same inode: nobody could not give a replacement root's ownership, so the file was
    // rewritten in place.
    EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place";
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(read_bytes(path), "data=0x56\ninput0=1\ninput1=2\n");
    EXPECT_EQ(names_in(directory), (std::vector<std::string>{"state", "state.lock"}));
}

INSTANTIATE_TEST_SUITE_P(Folders, StateFileSharedFolderTest, ::testing::Values(0777, 01777),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                             // Names the case after the sticky bit.
                             return std::string(info.param & S_ISVTX ? "Sticky" : "Open");
                         });

// Debian's fs.protected_regular = 2: an O_CREAT open of another user's file in a sticky folder
// fails, root's included.
TEST_F(StateFileTest, RootUsesALockFileAnotherUserMadeInAStickyFolder) {
    const std::optional<OtherUser> other = nobody();
    if (!other) GTEST_SKIP() << "needs root and a user nobody";
    // A value starting with '0' means the protection is off, and the case tested here cannot
    // arise.
    if (read_bytes("/proc/sys/fs/protected_regular").rfind('0', 0) == 0) {
        GTEST_SKIP() << "fs.protected_regular is 0 here: any open would do";
    }
    ASSERT_EQ(::chmod(directory.c_str(), 01777), 0);
    // The lock made beforehand and given to nobody with 0644, so root's load must open this
    // existing file instead of creating one.
    write_bytes(path + ".lock", "");
    ASSERT_EQ(::chown((path + ".lock").c_str(), other->uid, other->gid), 0);
    ASSERT_EQ(::chmod((path + ".lock").c_str(), 0644), 0);
    EXPECT_EQ(load_and_save(path, 0x34), 0);
}

// --- temporary files of killed runs ---

TEST_F(StateFileTest, StaleTemporaryFilesOfThisUserAndThisFileAreRemoved) {
    // A child that exits at once and is reaped, giving the pid of a process that no longer runs.
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string dead = std::to_string(ended);
    const std::optional<OtherUser> other = nobody();

    struct Planted {
        std::string name;
        bool removed;
    };
    // Parsed as temporary_process does: for rest "1234-7" the dash is at 4 and the process is
    // 1234. "-x" and "-0.bak" fail its digits-only check, and pid 1 is a process that still runs.
    std::vector<Planted> planted = {
        {"state.tmp-" + dead + "-0", true},
        {"state.tmp-" + dead + "-7", true},
        {"state.tmp-1-0", false},                // a process that still runs
        {"other.tmp-" + dead + "-0", false},     // another state file's
        {"state.tmp-" + dead + "-x", false},     // not a name this program makes
        {"state.tmp-" + dead + "-0.bak", false},
    };
    for (const Planted& p : planted) write_bytes(directory + "/" + p.name, "x");
    // A link bearing a valid temporary name must stay, because only regular files are removed.
    ASSERT_EQ(::symlink("state", (directory + "/state.tmp-" + dead + "-1").c_str()), 0);
    planted.push_back({"state.tmp-" + dead + "-1", false});  // not a regular file
    // A file of another user can be planted only by root.
    if (other) {
        const std::string others = directory + "/state.tmp-" + dead + "-2";
        write_bytes(others, "x");
        ASSERT_EQ(::chown(others.c_str(), other->uid, other->gid), 0);
        planted.push_back({"state.tmp-" + dead + "-2", false});  // another user's
    }

    // The load and save clear stale temporaries along the way, so the listing should show only the
    // lock, the state file and the entries that must stay.
    ASSERT_EQ(load_and_save(path, 0x34), 0);
    std::vector<std::string> expected{"state", "state.lock"};
    for (const Planted& p : planted) {
        if (!p.removed) expected.push_back(p.name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(directory), expected);
}

}  // namespace
}  // namespace voka
