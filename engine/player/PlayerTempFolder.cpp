// The player's process-wide temporary folder, where progressive downloads and HLS segments are
// written.
//
// IMPLEMENTATION NOTES
// The path "<folder>/FulgorAAP/" is published once by compare-and-swap of
// FulgorCommonData.tempFolderPath from null (first caller wins) and read with an atomic load.
// The folder is private: it is created with mode 0700, and an existing "FulgorAAP" is used
// only when it is a real directory (not a symbolic link) owned by this user; otherwise the path
// is withdrawn again, so downloads fail cleanly instead of writing where someone else decides.
// Emptying opens the folder without following a link, removes only the regular files in it
// (unlinkat, never following a link) and then the folder itself when nothing else remains.
// A forgotten path text is kept (another thread may still hold it) in a list that lives as long
// as the process.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/CommonData.h"
#include "player/AdvancedAudioPlayer.h"

namespace Fulgor {

namespace {

constexpr char folderName[] = "/FulgorAAP/";
constexpr mode_t privateFolderMode = 0700;

void keepForgottenPath(char* path) {
    static std::mutex lock;
    static auto* forgotten = new std::vector<char*>();  // never destroyed: texts may still be read
    std::lock_guard<std::mutex> guard(lock);
    forgotten->push_back(path);
}

// The folder path without its trailing "/", for calls that must not follow a link there.
std::string withoutTrailingSlash(const char* path) {
    std::string text(path);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Opens the folder itself (never what a link points to), when it is a directory of this user.
int openOwnFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void removeRegularFiles(int folderFd) {
    const int listFd = dup(folderFd);
    if (listFd < 0) return;
    DIR* listing = fdopendir(listFd);
    if (listing == nullptr) {
        ::close(listFd);
        return;
    }
    while (dirent* entry = readdir(listing)) {
        struct stat info {};
        if (fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(info.st_mode)) unlinkat(folderFd, entry->d_name, 0);
    }
    closedir(listing);
}

// Removes the regular files of the folder and the folder itself (which fails, unreported, when
// other entries remain). A link or a folder of another user is left untouched.
void emptyFolder(const char* path) {
    const std::string folder = withoutTrailingSlash(path);
    const int fd = openOwnFolder(folder);
    if (fd < 0) return;
    removeRegularFiles(fd);
    ::close(fd);
    rmdir(folder.c_str());
}

// Creates the folder private to this user, or accepts an existing one of this user (made
// private). False when the folder cannot be used safely.
bool createPrivateFolder(const char* path) {
    const std::string folder = withoutTrailingSlash(path);
    if (mkdir(folder.c_str(), privateFolderMode) != 0 && errno != EEXIST) return false;
    const int fd = openOwnFolder(folder);
    if (fd < 0) return false;
    const bool ok = fchmod(fd, privateFolderMode) == 0;
    ::close(fd);
    return ok;
}

char* folderPathFor(const char* folder) {
    size_t length = std::strlen(folder);
    while (length > 1 && folder[length - 1] == '/') length--;
    const size_t bytes = length + sizeof(folderName);
    auto* path = static_cast<char*>(std::malloc(bytes));
    if (path == nullptr) std::abort();
    std::memcpy(path, folder, length);
    std::memcpy(path + length, folderName, sizeof(folderName));
    return path;
}

}  // namespace

void AdvancedAudioPlayer::setTempFolder(const char* folder) {
    std::atomic<char*>& current = FulgorCommonData.tempFolderPath;
    if (folder == nullptr) {
        char* path = current.load(std::memory_order_acquire);
        if (path == nullptr) return;
        emptyFolder(path);
        if (current.compare_exchange_strong(path, nullptr, std::memory_order_acq_rel)) keepForgottenPath(path);
        return;
    }
    if (current.load(std::memory_order_acquire) != nullptr) return;
    char* path = folderPathFor(folder);
    char* expected = nullptr;
    if (!current.compare_exchange_strong(expected, path, std::memory_order_acq_rel)) {
        std::free(path);
        return;
    }
    emptyFolder(path);
    if (!createPrivateFolder(path)) {
        expected = path;
        if (current.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) keepForgottenPath(path);
    }
}

const char* AdvancedAudioPlayer::getTempFolderPath() { return tempFolderPath(); }

}  // namespace Fulgor
