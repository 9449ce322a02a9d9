// The player's temporary folder (process-wide, first caller wins, private to this user, never
// following a planted link or using another user's folder) and the copyfile / movefile helpers.
// One process per binary: the folder is process-wide state.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "player/AdvancedAudioPlayer.h"
#include "player/PlayerFiles.h"
#include "support/TestData.h"
#include "support/Requirements.h"

using namespace Fulgor;

namespace {

// Uses lstat, so a symbolic link counts as existing even when its target is gone, and the answer
// is about the link, not the target. Any lstat failure reads as absent.
bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. A path that
// cannot be read gives 0, which fails a comparison with 0700 or 0600.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Replaces existing content. A failed ASSERT returns from this helper only, so the calling test
// carries on without the file.
void touch(const std::string& path, const std::string& text = "x") {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

}  // namespace

TEST(TempFolder, FirstCallerWinsAndTheFolderIsPrivate) {
    const std::string base = fulgortest::makeTempDir("tempfolder");
    const std::string folder = base + "/FulgorAAP";
    // The folder already exists with a wider mode, so the 0700 checked below has to come from
    // setTempFolder tightening it.
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    touch(folder + "/old-download");
    ASSERT_EQ(0, mkdir((folder + "/keep").c_str(), 0755));  // not a regular file: stays

    AdvancedAudioPlayer::setTempFolder((base + "///").c_str());
    ASSERT_NE(AdvancedAudioPlayer::getTempFolderPath(), nullptr);
    EXPECT_EQ(std::string(AdvancedAudioPlayer::getTempFolderPath()), base + "/FulgorAAP/");
    EXPECT_FALSE(exists(folder + "/old-download"));
    EXPECT_TRUE(exists(folder + "/keep"));
    EXPECT_EQ(modeOf(folder), 0700u);

    // A second folder changes nothing.
    const std::string other = fulgortest::makeTempDir("tempfolder-other");
    AdvancedAudioPlayer::setTempFolder(other.c_str());
    EXPECT_EQ(std::string(AdvancedAudioPlayer::getTempFolderPath()), base + "/FulgorAAP/");
    EXPECT_FALSE(exists(other + "/FulgorAAP"));

    // Null empties and forgets it; then another folder can be set, created private.
    ASSERT_EQ(0, rmdir((folder + "/keep").c_str()));
    // A regular file, which the null call must delete before the folder can go. The subfolder was
    // removed by hand first, because emptying leaves subfolders and a folder with entries cannot
    // be removed.
    touch(folder + "/segment");
    AdvancedAudioPlayer::setTempFolder(nullptr);
    EXPECT_EQ(AdvancedAudioPlayer::getTempFolderPath(), nullptr);
    EXPECT_FALSE(exists(folder));
    AdvancedAudioPlayer::setTempFolder(other.c_str());
    ASSERT_NE(AdvancedAudioPlayer::getTempFolderPath(), nullptr);
    EXPECT_EQ(std::string(AdvancedAudioPlayer::getTempFolderPath()), other + "/FulgorAAP/");
    EXPECT_EQ(modeOf(other + "/FulgorAAP"), 0700u);
    AdvancedAudioPlayer::setTempFolder(nullptr);
    EXPECT_EQ(AdvancedAudioPlayer::getTempFolderPath(), nullptr);
}

TEST(TempFolder, APlantedLinkIsNeverFollowed) {
    const std::string base = fulgortest::makeTempDir("tempfolder-link");
    const std::string victim = fulgortest::makeTempDir("tempfolder-victim");
    touch(victim + "/precious");
    // The link sits exactly where the player would put its own folder, so accepting it would mean
    // emptying the victim folder.
    ASSERT_EQ(0, symlink(victim.c_str(), (base + "/FulgorAAP").c_str()));
    AdvancedAudioPlayer::setTempFolder(base.c_str());
    EXPECT_EQ(AdvancedAudioPlayer::getTempFolderPath(), nullptr);
    EXPECT_TRUE(exists(victim + "/precious"));
    struct stat info {};
    // stat would follow the link and report the victim folder; lstat shows that the link itself is
    // still there.
    ASSERT_EQ(0, lstat((base + "/FulgorAAP").c_str(), &info));
    EXPECT_TRUE(S_ISLNK(info.st_mode));

    // A link planted inside a folder of ours is removed as a link, its target kept.
    const std::string own = fulgortest::makeTempDir("tempfolder-own");
    ASSERT_EQ(0, mkdir((own + "/FulgorAAP").c_str(), 0700));
    ASSERT_EQ(0, symlink((victim + "/precious").c_str(), (own + "/FulgorAAP/link").c_str()));
    AdvancedAudioPlayer::setTempFolder(own.c_str());
    ASSERT_NE(AdvancedAudioPlayer::getTempFolderPath(), nullptr);
    EXPECT_TRUE(exists(victim + "/precious"));
    EXPECT_TRUE(exists(own + "/FulgorAAP/link"));  // not a regular file: left alone
    ASSERT_EQ(0, unlink((own + "/FulgorAAP/link").c_str()));
    AdvancedAudioPlayer::setTempFolder(nullptr);
}

TEST(TempFolder, AnotherUsersFolderIsRefused) {
    // Giving a folder to another user takes root. Root also passes ordinary permission checks, so
    // the refusal below cannot come from a mere access error.
    if (geteuid() != 0) FULGOR_SKIP_FOR_MACHINE(fulgortest::MachineLimit::NotRoot);
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) FULGOR_SKIP_FOR_MACHINE(fulgortest::MachineLimit::NoUnprivilegedUser);
    const std::string base = fulgortest::makeTempDir("tempfolder-foreign");
    const std::string folder = base + "/FulgorAAP";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0777));
    touch(folder + "/theirs");
    ASSERT_EQ(0, chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid));
    AdvancedAudioPlayer::setTempFolder(base.c_str());
    EXPECT_EQ(AdvancedAudioPlayer::getTempFolderPath(), nullptr);
    // The file surviving shows that ownership is judged before anything is emptied.
    EXPECT_TRUE(exists(folder + "/theirs"));
}

TEST(PlayerFiles, CopyAndMove) {
    const std::string dir = fulgortest::makeTempDir("playerfiles");
    const std::string text(100000, 'q');
    touch(dir + "/a", text);
    ASSERT_TRUE(copyfile((dir + "/a").c_str(), (dir + "/b").c_str()));
    EXPECT_EQ(fulgortest::readFile(dir + "/b"), text);
    // The source was created by fopen with the process's default mode, so 0600 is the copy's own
    // mode.
    EXPECT_EQ(modeOf(dir + "/b"), 0600u);
    EXPECT_FALSE(copyfile((dir + "/missing").c_str(), (dir + "/c").c_str()));
    EXPECT_FALSE(exists(dir + "/c"));
    EXPECT_FALSE(copyfile((dir + "/a").c_str(), (dir + "/no/such/dir").c_str()));
    EXPECT_FALSE(copyfile(nullptr, (dir + "/c").c_str()));
    if (exists("/dev/full")) {
        // The device opens normally but writes to it fail for lack of space, which reaches the
        // write error path instead of the open one.
        EXPECT_FALSE(copyfile((dir + "/a").c_str(), "/dev/full"));  // a failed write
    }

    movefile((dir + "/b").c_str(), (dir + "/moved").c_str());
    EXPECT_FALSE(exists(dir + "/b"));
    EXPECT_EQ(fulgortest::readFile(dir + "/moved"), text);
    movefile(nullptr, (dir + "/x").c_str());
    // With no destination the source must stay, as the next check shows.
    movefile((dir + "/moved").c_str(), nullptr);
    EXPECT_TRUE(exists(dir + "/moved"));

    // Across file systems: a copy at the destination, the source left in place.
    if (exists("/dev/shm")) {
        // This relies on the test folder being on another file system, where a plain rename cannot
        // work. The process id keeps parallel runs apart.
        const std::string shm = "/dev/shm/fulgor-movefile-" + std::to_string(getpid());
        movefile((dir + "/moved").c_str(), shm.c_str());
        EXPECT_TRUE(exists(dir + "/moved"));
        EXPECT_EQ(fulgortest::readFile(shm), text);
        // The copy lies outside the test's own folder, so it is removed here.
        unlink(shm.c_str());
    }
}
