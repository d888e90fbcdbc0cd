// The single-instance lock and the "show yourself" request between two starts.
#include "platform/LP_Instance.h"
#include "platform/LP_Messages.h"

#include <gtest/gtest.h>

#include "support/LM_TempDir.h"

#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Starts several instance objects on one private temporary folder and checks who gets the lock,
// how a refused start reaches the holder, and what a dead holder leaves behind. A request to show
// arrives as a window message in the holder's queue, which is why the queue is tested here as
// well. That queue is shared by the whole process, so tests clear it before they rely on its
// contents.
class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        chmod(Dir.c_str(), 0700);   // a lock folder must be private, as a run-time folder is
        PlatClearMessages();
    }
    // Waits (bounded) for the next queued message.
    bool NextMessage(TPlatMsg& M) {
        // Up to 100 waits of 50 ms, about five seconds; the queue is looked at again after each
        // wait, since a wait may end with nothing to fetch.
        for (int I = 0; I < 100; ++I) {
            if (PlatPeekMessage(M)) return true;
            PlatWaitMessage(50);
        }
        return false;
    }
    TTempDir Temp{"lm_inst"};
    // Initialised from Temp, so it must stay declared after it.
    const fs::path Dir = Temp.Folder();
};

TEST_F(InstanceTest, SecondStartIsRefusedAndAsksTheFirstToShow) {
    TPlatInstance First("Kelmora", Dir.string());
    ASSERT_TRUE(First.Acquire());
    // Both objects live in one process, so the lock must also conflict there; a POSIX fcntl record
    // lock would let the second one through.
    TPlatInstance Second("Kelmora", Dir.string());
    EXPECT_FALSE(Second.Acquire());
    EXPECT_TRUE(Second.AskHolderToShow());
    TPlatMsg M;
    ASSERT_TRUE(NextMessage(M));
    EXPECT_EQ(M.Msg, WM_SYSCOMMAND);
    EXPECT_EQ(M.WParam, SC_RESTORE);
    EXPECT_EQ(First.RequestsReceived(), 1);
}

TEST_F(InstanceTest, OtherNamesDoNotCollide) {
    TPlatInstance A("Kelmora", Dir.string());
    TPlatInstance B("OtherGame", Dir.string());
    EXPECT_TRUE(A.Acquire());
    EXPECT_TRUE(B.Acquire());
}

TEST_F(InstanceTest, LockIsFreedWhenTheHolderEnds) {
    {
        // The inner scope ends the holder through its destructor, the orderly counterpart of the
        // crash test below.
        TPlatInstance First("Kelmora", Dir.string());
        ASSERT_TRUE(First.Acquire());
    }
    TPlatInstance Next("Kelmora", Dir.string());
    EXPECT_TRUE(Next.Acquire());
}

TEST_F(InstanceTest, CrashedHolderNeverBlocksTheNextStart) {
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        // Takes the lock and dies without any clean-up: lock file and socket file stay behind.
        auto* Leaked = new TPlatInstance("Kelmora", Dir.string());
        // _exit skips destructors, so the child neither frees the lock in an orderly way nor
        // deletes the temporary folder the parent still uses. The exit code tells the parent
        // whether the lock was taken.
        _exit(Leaked->Acquire() ? 0 : 1);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    // Confirms that a stale socket really is in the way of the next start.
    EXPECT_TRUE(fs::exists(Dir / "Kelmora.sock"));
    TPlatInstance Next("Kelmora", Dir.string());
    EXPECT_TRUE(Next.Acquire());
    TPlatInstance Second("Kelmora", Dir.string());
    EXPECT_FALSE(Second.Acquire());
    EXPECT_TRUE(Second.AskHolderToShow()) << "the new holder listens on a fresh socket";
}

TEST_F(InstanceTest, FolderOpenToOthersSkipsTheCheck) {
    chmod(Dir.c_str(), 0777);
    TPlatInstance First("Kelmora", Dir.string());
    TPlatInstance Second("Kelmora", Dir.string());
    EXPECT_TRUE(First.Acquire());
    // Here a true result means only that the start may go on, not that a lock is held.
    EXPECT_TRUE(Second.Acquire()) << "no lock or socket is made where another user could reach them";
    EXPECT_FALSE(fs::exists(Dir / "Kelmora.sock"));
}

TEST(MessageQueueTest, PostsArriveInOrderFromAnyThread) {
    PlatClearMessages();
    std::thread T([] {
        for (uintptr_t I = 0; I < 100; ++I) PlatPostMessage(WM_USER, I);
    });
    // Joining first means that all 100 posts are queued before the first peek, so none of the
    // peeks needs to wait.
    T.join();
    TPlatMsg M;
    for (uintptr_t I = 0; I < 100; ++I) {
        ASSERT_TRUE(PlatPeekMessage(M));
        EXPECT_EQ(M.WParam, I);
    }
    EXPECT_FALSE(PlatPeekMessage(M));
}

TEST(MessageQueueTest, WaitEndsWhenAnotherThreadPosts) {
    PlatClearMessages();
    std::thread T([] { PlatPostMessage(WM_TIMER); });
    // Would block for a minute if the post did not wake it.
    PlatWaitMessage(60000);
    T.join();
    TPlatMsg M;
    ASSERT_TRUE(PlatPeekMessage(M));
    EXPECT_EQ(M.Msg, WM_TIMER);
}

}  // namespace
