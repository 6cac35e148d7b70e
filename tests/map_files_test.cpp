// SPDX-License-Identifier: MIT
#include "mapfile/map_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "child_wait.h"
#include "environment_set.h"
#include "sample_grids.h"
#include "temporary_directory.h"

namespace fs2edit {
namespace {

namespace fs = std::filesystem;
using testing_support::ChildAccount;
using testing_support::runInChild;

// Yields the bytes up to the end mark and leaves the source standing there: peek() does not
// consume, so a further peek() still gives kEnd. The byte is held in an int until it has been
// compared with kEnd. NUL bytes are pushed like others, so the string may contain them.
std::string readAll(MapByteSource& source) {
  std::string bytes;
  for (int byte = source.peek(); byte != MapByteSource::kEnd; byte = source.peek()) {
    bytes.push_back(static_cast<char>(byte));
    source.advance();
  }
  return bytes;
}

// Gives each test its own temporary directory and a MapFiles that works on it. The save() here
// first reads the file and so marks it as seen; a test about versions kept aside calls
// files.save() directly to avoid that.
class MapFilesTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::string path(const std::string& name) const { return temporary.filePath(name); }
  void put(const std::string& name, const std::string& bytes) const { temporary.put(name, bytes); }
  [[nodiscard]] std::string contents(const std::string& name) const { return temporary.contents(name); }
  [[nodiscard]] std::set<std::string> entries() const { return temporary.entries(); }

  // The mask 07777 drops the file type and keeps the permission, set-id and sticky bits. stat()
  // follows links, so the mode is the target's. When stat() fails the test is marked failed and
  // the zeroed struct gives 0.
  [[nodiscard]] mode_t modeOf(const std::string& name) const {
    struct stat status {};
    EXPECT_EQ(::stat(path(name).c_str(), &status), 0);
    return status.st_mode & 07777;
  }

  // Saves as a run that has read the file's version on disk, if there is one,
  // so that nothing is kept aside.
  void save(const std::string& name, const std::string& bytes) {
    see(name);
    (void)files.save(name, bytes);
  }

  // Reads `name` whole, as a load does, when it can be read: its version on
  // disk is then one the run of `into` has seen.
  static void see(MapFiles& into, const std::string& name) {
    try {
      // The version is taken after the whole file has been read and before `file` goes out of
      // scope. When the open fails, nothing is remembered, and the save that follows reports its
      // own error, which is what the tests compare.
      MapInputFile file = into.openForReading(name);
      (void)readAll(file);
      into.remember(name, file.version());
    } catch (const MapFileError&) {  // nothing to see: a save creates the file, or fails
    }
  }
  void see(const std::string& name) { see(files, name); }

  // The order of these three matters: members are initialised from top to bottom, so the directory
  // must exist before its path is copied and before `files` is made from that path. Destruction
  // runs the other way round.
  testing_support::TemporaryDirectory temporary;
  std::string directory{temporary.path()};
  MapFiles files{directory};
};

// The errno of the MapFileError that `action` throws, or 0 when it throws none.
int errorOf(const std::function<void()>& action) {
  // Turns an expected failure into a number that can be compared directly or passed through a
  // child's exit status. Exceptions of other types are not caught here, so they cannot be taken
  // for a success.
  try {
    action();
  } catch (const MapFileError& error) {
    return error.errorNumber;
  }
  return 0;
}

// Sets the umask for the life of the object.
class UmaskSet {
 public:
  // umask() returns the mask it replaces, so this one call both sets the new mask and saves the
  // old one. The mask belongs to the whole process; copying is deleted because a copy would put
  // the old mask back too early.
  explicit UmaskSet(mode_t mask) : previous_(::umask(mask)) {}
  UmaskSet(const UmaskSet&) = delete;
  UmaskSet& operator=(const UmaskSet&) = delete;
  ~UmaskSet() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// Checks that NUL bytes are data, that a file of 2000 bytes comes back complete, and that the 0x1A
// byte ends the map although more bytes follow it.
TEST_F(MapFilesTest, ReadsEveryByteOfALongFileUpToTheEndMark) {
  std::string bytes;
  // The letters A to Y are followed by a NUL: i = 0 gives 'A', i = 24 gives 'Y', i = 25 gives the
  // NUL and i = 26 starts again with 'A'.
  for (int i = 0; i < 2000; ++i) bytes.push_back(static_cast<char>(i % 26 == 25 ? 0 : 'A' + i % 26));
  // The mark is a string literal of its own because a hexadecimal escape takes as many hex digits
  // as follow it: written in one literal, the "af" of "after" would become part of the escape.
  put("long.dat", bytes + "\x1A" + "after the mark");
  MapInputFile file = files.openForReading("long.dat");
  EXPECT_EQ(readAll(file), bytes);
  EXPECT_EQ(file.peek(), MapByteSource::kEnd);
  file.close();
}

TEST_F(MapFilesTest, OpeningForReadingFailsForAnythingButARegularMapFile) {
  ASSERT_EQ(::mkdir(path("room.dat").c_str(), 0755), 0);
  // Opening a FIFO for reading blocks until a writer comes, unless the open is non-blocking. There
  // is no writer here, so code that simply opened the pipe would hang the test instead of giving
  // EINVAL.
  ASSERT_EQ(::mkfifo(path("pipe.dat").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", path("device.dat"));
  fs::create_directory(path("sub"));
  // These three files exist and are readable, yet the cases below expect ENOENT for them. A name
  // with a slash, a bare ".dat" and a hidden name are therefore refused because of the name
  // itself, not because a lookup failed.
  put("sub/inner.dat", "\"T\"\r\n");
  put(".dat", "\"T\"\r\n");
  put(".hidden.dat", "\"T\"\r\n");
  struct Case {
    const char* name;
    int error;
  };
  for (const Case& c : {Case{"missing.dat", ENOENT}, Case{"room.dat", EISDIR}, Case{"pipe.dat", EINVAL},
                        Case{"device.dat", EINVAL}, Case{"sub/inner.dat", ENOENT}, Case{".dat", ENOENT},
                        Case{".hidden.dat", ENOENT}, Case{"", ENOENT}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { (void)files.openForReading(c.name); }), c.error);
  }
}

TEST_F(MapFilesTest, SavedFileHoldsExactlyTheBytesAndNoTemporaryFileRemains) {
  // The old file has 2000 bytes and the new content 6, so any tail left over from the old version
  // would show in the comparison below.
  put("map.dat", std::string(2000, 'x'));
  save("map.dat", "\"TT\"\r\n");
  EXPECT_EQ(contents("map.dat"), "\"TT\"\r\n");
  save("new.dat", "abc");
  EXPECT_EQ(contents("new.dat"), "abc");
  EXPECT_EQ(entries(), (std::set<std::string>{"map.dat", "new.dat"}));
}

// With the mask 027 a new file gets 0666 & ~027 = 0640. The replaced file shows that its mode is
// not put through the mask: 0604 & ~027 would be 0600, but 0604 is expected.
TEST_F(MapFilesTest, NewFileTakesTheUmaskAndAReplacedOneKeepsItsMode) {
  const UmaskSet mask(027);
  save("new.dat", "abc");
  EXPECT_EQ(modeOf("new.dat"), 0640U);

  put("kept.dat", "old");
  ASSERT_EQ(::chmod(path("kept.dat").c_str(), 0604), 0);
  save("kept.dat", "new");
  EXPECT_EQ(modeOf("kept.dat"), 0604U);
  EXPECT_EQ(contents("kept.dat"), "new");
}

TEST_F(MapFilesTest, DirectoryInTheWayFailsTheSave) {
  ASSERT_EQ(::mkdir(path("room.dat").c_str(), 0755), 0);
  // The attempt to read inside save() fails as well and is swallowed there, so the EISDIR seen
  // here comes from MapFiles::save itself.
  EXPECT_EQ(errorOf([&] { save("room.dat", "abc"); }), EISDIR);
  EXPECT_TRUE(fs::is_directory(path("room.dat")));
  EXPECT_EQ(entries(), std::set<std::string>{"room.dat"});
}

TEST_F(MapFilesTest, NameWithoutAMapFileIsNotWritten) {
  for (const char* name : {".dat", "", "sub/inner.dat", "../outside.dat"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorOf([&] { save(name, "abc"); }), ENOENT);
  }
  EXPECT_TRUE(entries().empty());
}

// Replacing a file by rename() needs write permission on the directory, not on the file. The
// directory allows it here, so the save has to respect the file's own mode to end in EACCES. When
// the tests do not run as root, 0444 denies the owner too.
TEST_F(MapFilesTest, MapFileThatMayNotBeWrittenIsNotReplaced) {
  put("locked.dat", "old");
  ASSERT_EQ(::chmod(path("locked.dat").c_str(), 0444), 0);
  // Write permission is not enforced for root, so root tries as nobody, in a
  // child, in a directory anyone may write.
  ASSERT_EQ(::chmod(directory.c_str(), 0777), 0);
  EXPECT_EQ(
      runInChild([&] { return errorOf([&] { save("locked.dat", "new"); }); }, ChildAccount::NobodyWhenRoot),
      EACCES);
  EXPECT_EQ(contents("locked.dat"), "old");
  EXPECT_EQ(entries(), std::set<std::string>{"locked.dat"});
}

// A map directory that may be searched and written but not read: opened for
// search alone (O_PATH on Linux, O_SEARCH), it serves a load and a save as any
// other; where the system has neither, opening it needs read permission too.
TEST_F(MapFilesTest, MapDirectoryThatMayNotBeReadServesWhereItCanBeOpenedForSearchAlone) {
  constexpr int kReadOtherBytes = 200;
  ASSERT_EQ(::chmod(directory.c_str(), 0777), 0);
  fs::create_directory(path("maps"));
  put("maps/cave.dat", "old");
  ASSERT_EQ(::chmod(path("maps/cave.dat").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(path("maps").c_str(), 0333), 0);
  const std::string maps = path("maps");
  // Read permission is not enforced for root, so root tries as nobody.
  const int status = runInChild(
      [&] {
        MapFiles inMaps{maps};
        std::string read;
        const int error = errorOf([&] {
          MapInputFile file = inMaps.openForReading("cave.dat");
          read = readAll(file);
          inMaps.remember("cave.dat", file.version());
          (void)inMaps.save("cave.dat", "new");
        });
        if (error != 0) return error;
        return read == "old" ? 0 : kReadOtherBytes;
      },
      ChildAccount::NobodyWhenRoot);
  ASSERT_EQ(::chmod(path("maps").c_str(), 0755), 0);
#if FS2EDIT_HAVE_O_PATH || FS2EDIT_HAVE_O_SEARCH
  EXPECT_EQ(status, 0);
  EXPECT_EQ(contents("maps/cave.dat"), "new");
#else
  EXPECT_EQ(status, EACCES);
  EXPECT_EQ(contents("maps/cave.dat"), "old");
#endif
}

volatile std::sig_atomic_t fileSizeSignalsTaken = 0;
void takeFileSizeSignal(int /*signal*/) { fileSizeSignalsTaken = fileSizeSignalsTaken + 1; }

// The exit statuses of a child whose save's SIGXFSZ reached the program.
constexpr int kSignalHandled = 200;
constexpr int kSignalPending = 201;

// However the process takes SIGXFSZ (as the system's default, the ending it
// is to the terminal guard, or blocked in a thread that leaves the signals to
// another), a write past the limit fails with EFBIG, and the signal that the
// system sends with that failure reaches none of them.
TEST_F(MapFilesTest, WritePastTheFileSizeLimitFailsWithoutEndingTheProcess) {
  enum class Taken { ByDefault, ByAHandler, Blocked };
  struct Case {
    const char* label;
    Taken taken;
    const char* otherName;  // a hard link, so that the map is written in place; or none
    const char* name;
  };
  const Case cases[] = {
      {"replaced, by default", Taken::ByDefault, nullptr, "map.dat"},
      {"replaced, by a handler", Taken::ByAHandler, nullptr, "map.dat"},
      {"replaced, blocked", Taken::Blocked, nullptr, "map.dat"},
      {"written in place, by a handler", Taken::ByAHandler, "other.dat", "map.dat"},
      {"written in place, blocked", Taken::Blocked, "other.dat", "map.dat"},
      {"created, blocked", Taken::Blocked, nullptr, "new.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& entry : entries()) fs::remove(path(entry));
    put("map.dat", std::string(510, 'o'));
    if (c.otherName != nullptr) fs::create_hard_link(path("map.dat"), path(c.otherName));
    const int status = runInChild([&] {
      sigset_t fileSize;
      sigemptyset(&fileSize);
      sigaddset(&fileSize, SIGXFSZ);
      if (c.taken == Taken::ByAHandler) std::signal(SIGXFSZ, takeFileSizeSignal);
      if (c.taken == Taken::Blocked) ::pthread_sigmask(SIG_BLOCK, &fileSize, nullptr);
      const rlimit limit{100, 100};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
      const int error = errorOf([&] { save(c.name, std::string(510, 'n')); });
      sigset_t pending;
      sigemptyset(&pending);
      ::sigpending(&pending);
      if (sigismember(&pending, SIGXFSZ) == 1) return kSignalPending;
      if (fileSizeSignalsTaken != 0) return kSignalHandled;
      return error;
    });
    EXPECT_EQ(status, EFBIG);
    EXPECT_EQ(contents("map.dat"), std::string(510, 'o'));
    std::set<std::string> expected{"map.dat"};
    if (c.otherName != nullptr) expected.insert(c.otherName);
    EXPECT_EQ(entries(), expected);
  }
}

// ---- which file a save writes, and how ----

pid_t endedProcess();

struct FileIdentity {
  // The inode number tells the two ways of saving apart: a rename puts a different inode under the
  // name, while writing in place keeps the old one.
  ino_t inode;
  uid_t owner;
  gid_t group;
  mode_t mode;
};

FileIdentity identityOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return {status.st_ino, status.st_uid, status.st_gid, status.st_mode & 07777};
}

// A file with a second hard link has to be written in place: a rename would give one name a new
// inode and leave the other name with the old bytes. A symbolic link does not raise the link
// count, so its target is still replaced.
TEST_F(MapFilesTest, PlanFollowsEveryLinkAndWritesInPlaceOnlyOverAHardLinkedFile) {
  fs::create_directory(path("game"));
  put("plain.dat", "old");
  put("game/cave.dat", "old");
  put("twice.dat", "old");
  fs::create_hard_link(path("twice.dat"), path("other-name.dat"));
  fs::create_symlink("game/cave.dat", path("link.dat"));
  fs::create_symlink("link.dat", path("chain.dat"));
  fs::create_symlink(path("game/cave.dat"), path("absolute.dat"));
  // The link text is relative to game, where the link lies. So there-and-back.dat leads to
  // game/back.dat and from there to plain.dat in the top directory; resolved from the top
  // directory, "../plain.dat" would point outside it.
  fs::create_symlink("../plain.dat", path("game/back.dat"));
  fs::create_symlink("game/back.dat", path("there-and-back.dat"));  // relative to each link's own directory
  fs::create_symlink("game/new.dat", path("dangling.dat"));
  fs::create_symlink("twice.dat", path("to-hard-link.dat"));
  struct Case {
    const char* name;
    const char* target;
    SavePlan::Method method;
    bool exists;
  };
  const Case cases[] = {
      {"plain.dat", "plain.dat", SavePlan::Method::Replace, true},
      {"missing.dat", "missing.dat", SavePlan::Method::Replace, false},
      {"link.dat", "game/cave.dat", SavePlan::Method::Replace, true},
      {"chain.dat", "game/cave.dat", SavePlan::Method::Replace, true},
      {"absolute.dat", "game/cave.dat", SavePlan::Method::Replace, true},
      {"there-and-back.dat", "plain.dat", SavePlan::Method::Replace, true},
      {"dangling.dat", "game/new.dat", SavePlan::Method::Replace, false},
      {"twice.dat", "twice.dat", SavePlan::Method::InPlace, true},
      {"to-hard-link.dat", "twice.dat", SavePlan::Method::InPlace, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SavePlan plan = files.planSave(c.name);
    // Comparing canonical forms ignores steps such as "game/.." in the plan's path. The weak form
    // is needed because the targets of missing.dat and dangling.dat do not exist, and canonical()
    // would throw for them.
    EXPECT_EQ(fs::weakly_canonical(plan.target), fs::weakly_canonical(path(c.target)));
    EXPECT_EQ(plan.method, c.method);
    EXPECT_EQ(plan.exists, c.exists);
  }
}

// Each refusal is checked twice, once from the plan and once from a save, which must fail with the
// same number. The last line then proves that none of those saves reached plain.dat through a
// link.
TEST_F(MapFilesTest, PlanRefusesALoopAndEveryTargetThatIsNoRegularFile) {
  fs::create_directory(path("room"));
  put("plain.dat", "old");
  fs::create_symlink("self.dat", path("self.dat"));
  fs::create_symlink("loop-b.dat", path("loop-a.dat"));
  fs::create_symlink("loop-a.dat", path("loop-b.dat"));
  fs::create_symlink("room", path("to-room.dat"));
  fs::create_symlink("room/", path("slash.dat"));
  // A trailing slash demands a directory. The target does not exist, so without this refusal the
  // link would look like an ordinary dangling one, through which a new file may be created.
  fs::create_symlink("nowhere/", path("dangling-slash.dat"));
  fs::create_symlink("/dev/null", path("device.dat"));
  fs::create_symlink("plain.dat/inner.dat", path("through-a-file.dat"));
  // A chain of 41 links, one more than the system follows.
  for (int i = 0; i < 41; ++i) {
    fs::create_symlink(i == 40 ? "plain.dat" : "long" + std::to_string(i + 1) + ".dat",
                       path("long" + std::to_string(i) + ".dat"));
  }
  struct Case {
    const char* name;
    int error;
  };
  for (const Case& c :
       {Case{"self.dat", ELOOP}, Case{"loop-a.dat", ELOOP}, Case{"long0.dat", ELOOP},
        Case{"to-room.dat", EISDIR}, Case{"slash.dat", EISDIR}, Case{"dangling-slash.dat", EISDIR},
        Case{"device.dat", EINVAL}, Case{"through-a-file.dat", ENOTDIR}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { (void)files.planSave(c.name); }), c.error);
    EXPECT_EQ(errorOf([&] { save(c.name, "new"); }), c.error);
  }
  EXPECT_EQ(files.planSave("long1.dat").target, path("plain.dat"));  // 40 links are followed
  EXPECT_EQ(contents("plain.dat"), "old");
}

// A replacement is a new inode made by the saving account, so owner, group and mode have to be
// carried over explicitly. The file belongs to another account here; with the saver's own file a
// forgotten owner would go unnoticed.
TEST_F(MapFilesTest, ReplacedFileKeepsItsOwnerGroupAndMode) {
  if (!testing_support::runningAsRoot()) GTEST_SKIP() << "giving a file to another account needs root";
  const UmaskSet mask(022);
  // 02750 includes the set-group-ID bit, which chown() clears on a group-executable file. That is
  // why the mode is set after the owner in the lines below, and it makes this case sensitive to
  // the same order inside a save.
  for (const mode_t mode : {mode_t{0604}, mode_t{0640}, mode_t{02750}}) {
    SCOPED_TRACE(mode);
    put("shared.dat", "old");
    ASSERT_EQ(::chown(path("shared.dat").c_str(), testing_support::kNobody, testing_support::kNogroup), 0);
    ASSERT_EQ(::chmod(path("shared.dat").c_str(), mode), 0);
    const FileIdentity before = identityOf(path("shared.dat"));
    save("shared.dat", "new");
    const FileIdentity after = identityOf(path("shared.dat"));
    EXPECT_EQ(contents("shared.dat"), "new");
    EXPECT_NE(after.inode, before.inode);  // replaced, not written in place
    EXPECT_EQ(after.owner, testing_support::kNobody);
    EXPECT_EQ(after.group, testing_support::kNogroup);
    EXPECT_EQ(after.mode, mode);
  }
  EXPECT_EQ(entries(), std::set<std::string>{"shared.dat"});
}

// ---- shared directories ----

std::set<std::string> entriesOf(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

TEST(SharedDirectoryRule, TrustsInAStickyDirectoryAnyoneMayWriteOnlyTheRunningAccountAndTheOwner) {
  constexpr std::uint64_t kRunning = 1000;
  constexpr std::uint64_t kOwner = 0;
  constexpr std::uint64_t kOther = 1001;
  struct Case {
    const char* label;
    std::uint64_t owner;
    std::uint64_t directoryOwner;
    std::uint32_t directoryMode;
    bool trusted;
  };
  const Case cases[] = {
      {"another account's, in a sticky directory anyone may write", kOther, kOwner, 01777, false},
      {"the same, the mode with its file type", kOther, kOwner, S_IFDIR | 01777, false},
      {"the same, only others may write there", kOther, kOwner, 01003, false},
      {"another account's, in the running account's own such directory", kOther, kRunning, 01777, false},
      {"the running account's", kRunning, kOwner, 01777, true},
      {"the directory owner's", kOwner, kOwner, 01777, true},
      {"another account's, in a directory anyone may write, not sticky", kOther, kOwner, 0777, true},
      {"another account's, in a sticky directory only its group may write", kOther, kOwner, 01775, true},
      {"another account's, in an ordinary directory", kOther, kOwner, 0755, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(sharedDirectoryTrusts(c.owner, c.directoryOwner, c.directoryMode, kRunning), c.trusted);
  }
}

TEST_F(MapFilesTest, LinkOfAnotherAccountInASharedDirectoryIsNeitherFollowedNorRead) {
  if (!testing_support::runningAsRoot()) GTEST_SKIP() << "giving a link to another account needs root";
  constexpr uid_t kRoot = 0;
  const uid_t nobody = testing_support::kNobody;
  fs::create_directory(path("victim"));
  fs::create_directory(path("shared"));
  struct Case {
    const char* label;
    mode_t mode;
    uid_t directoryOwner;
    uid_t linkOwner;
    bool followed;
  };
  const Case cases[] = {
      {"planted by another account", 01777, 12345, nobody, false},
      {"planted where the running account owns the directory", 01777, kRoot, nobody, false},
      {"made by the directory's owner", 01777, nobody, nobody, true},
      {"made by the running account", 01777, nobody, kRoot, true},
      {"in a directory that is not sticky", 0777, kRoot, nobody, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& entry : fs::directory_iterator(path("victim"))) fs::remove(entry.path());
    fs::remove(path("shared/cave.dat"));
    put("victim/important.txt", "precious");
    ASSERT_EQ(::chown(path("shared").c_str(), c.directoryOwner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(path("shared").c_str(), c.mode), 0);
    fs::create_symlink("../victim/important.txt", path("shared/cave.dat"));
    ASSERT_EQ(::lchown(path("shared/cave.dat").c_str(), c.linkOwner, static_cast<gid_t>(-1)), 0);
    MapFiles shared(path("shared"));

    EXPECT_EQ(errorOf([&] { (void)shared.openForReading("cave.dat"); }), c.followed ? 0 : EACCES);
    EXPECT_EQ(errorOf([&] { (void)shared.planSave("cave.dat"); }), c.followed ? 0 : EACCES);
    EXPECT_EQ(errorOf([&] { (void)shared.save("cave.dat", "new"); }), c.followed ? 0 : EACCES);

    EXPECT_EQ(contents("victim/important.txt"), c.followed ? "new" : "precious");
    EXPECT_EQ(temporary.entries(), (std::set<std::string>{"shared", "victim"}));
    EXPECT_EQ(entriesOf(path("shared")), std::set<std::string>{"cave.dat"});
    EXPECT_TRUE(fs::is_symlink(path("shared/cave.dat")));
  }
}

// A link on the way to the map file counts as much as the last one: the
// directory part of the user's own link, and the map directory itself.
TEST_F(MapFilesTest, DirectoryLinkOfAnotherAccountInASharedDirectoryIsNotFollowedOnTheWay) {
  if (!testing_support::runningAsRoot()) GTEST_SKIP() << "giving a link to another account needs root";
  fs::create_directory(path("victim"));
  put("victim/important.dat", "precious");
  fs::create_directory(path("shared"));
  ASSERT_EQ(::chmod(path("shared").c_str(), 01777), 0);
  fs::create_directory_symlink("../victim", path("shared/game"));
  fs::create_symlink("shared/game/important.dat", path("mine.dat"));  // the running account's own
  fs::create_symlink(path("shared/game/important.dat"), path("absolute.dat"));
  struct Case {
    const char* label;
    uid_t plantedBy;
    bool followed;
  };
  for (const Case& c : {Case{"planted by another account", testing_support::kNobody, false},
                        Case{"made by the running account", 0, true}}) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(::lchown(path("shared/game").c_str(), c.plantedBy, static_cast<gid_t>(-1)), 0);
    for (const char* name : {"mine.dat", "absolute.dat"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(errorOf([&] { (void)files.openForReading(name); }), c.followed ? 0 : EACCES);
      EXPECT_EQ(errorOf([&] { (void)files.planSave(name); }), c.followed ? 0 : EACCES);
    }
    MapFiles through(path("shared/game"));
    EXPECT_EQ(through.directoryError(), c.followed ? 0 : EACCES);
    EXPECT_EQ(errorOf([&] { (void)through.openForReading("important.dat"); }), c.followed ? 0 : EACCES);
    EXPECT_EQ(contents("victim/important.dat"), "precious");
  }
  MapFiles dotted(
      path("shared/./game/../victim/"));  // ".." after a link: from where it leads, as the system takes it
  EXPECT_EQ(dotted.directoryError(), 0);
  EXPECT_EQ(errorOf([&] { (void)dotted.openForReading("important.dat"); }), 0);
}

TEST_F(MapFilesTest, FileOfAnotherAccountInASharedDirectoryIsNotWrittenInPlace) {
  if (!testing_support::runningAsRoot()) GTEST_SKIP() << "giving a file to another account needs root";
  ASSERT_EQ(::chmod(directory.c_str(), 01777), 0);
  struct Case {
    const char* label;
    uid_t owner;
    bool written;
  };
  for (const Case& c :
       {Case{"another account's", testing_support::kNobody, false}, Case{"the running account's", 0, true}}) {
    SCOPED_TRACE(c.label);
    for (const std::string& entry : entries()) fs::remove(path(entry));
    put("cave.dat", "old");
    fs::create_hard_link(path("cave.dat"), path("elsewhere.txt"));  // so written in place
    ASSERT_EQ(::chown(path("cave.dat").c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(errorOf([&] { save("cave.dat", "new"); }), c.written ? 0 : EACCES);
    EXPECT_EQ(contents("elsewhere.txt"), c.written ? "new" : "old");
    EXPECT_EQ(entries(), (std::set<std::string>{"cave.dat", "elsewhere.txt"}));
  }
}

// ---- access lists and extended attributes ----

// The exit status of the program `argv`, run with a deadline; 127 when it
// cannot be run.
int runProgram(std::vector<std::string> argv) {
  return runInChild([&] {
    std::vector<char*> arguments;
    for (std::string& argument : argv) arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    ::execvp(arguments[0], arguments.data());
    return 127;
  });
}

// Who may do what with a file: what getfacl and getfattr show of it, and more
// exactly (the raw values of every extended attribute, the access list
// system.posix_acl_access among them).
struct Access {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  std::map<std::string, std::string> attributes;

  friend bool operator==(const Access&, const Access&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Access& access) {
    out << "owner " << access.owner << ", group " << access.group << ", mode 0" << std::oct << access.mode
        << std::dec;
    for (const auto& [name, value] : access.attributes)
      out << ", " << name << " (" << value.size() << " bytes)";
    return out;
  }
};

Access accessOf(const std::string& path) {
  Access access;
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  access.owner = status.st_uid;
  access.group = status.st_gid;
  access.mode = status.st_mode & 07777;
  std::string names(65536, '\0');
  const ssize_t size = ::listxattr(path.c_str(), names.data(), names.size());
  if (size < 0) return access;
  names.resize(static_cast<std::size_t>(size));
  for (std::size_t start = 0; start < names.size(); start = names.find('\0', start) + 1) {
    const std::string name = names.c_str() + start;
    std::string value(65536, '\0');
    const ssize_t length = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    EXPECT_GE(length, 0) << name;
    value.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    access.attributes[name] = value;
  }
  return access;
}

constexpr const char* kNoAccessLists = "the file system of the temporary directory keeps no access lists";

TEST_F(MapFilesTest, ReplacedFileAndKeptVersionHaveTheAccessListAndAttributesOfTheOldFile) {
  if (FS2EDIT_HAVE_XATTR == 0)
    GTEST_SKIP() << "this build carries no extended attributes (no Linux xattr calls)";
  const UmaskSet mask(0);  // a kept version is then made with the map's own mode
  const std::string fresh = encodeMapFile(testing_support::variedGrid());
  struct Case {
    const char* label;
    const char* name;
    std::function<std::vector<std::vector<std::string>>()> setUp;  // the programs to run
  };
  const std::string directoryPart = path("game");
  const std::string map = path("game/cave.dat");
  const Case cases[] = {
      {"an access list", "game/cave.dat",
       [&] {
         put("game/cave.dat", "old");
         return std::vector<std::vector<std::string>>{{"chmod", "640", map},
                                                      {"setfacl", "-m", "u:12346:rw", map}};
       }},
      {"the access list a directory's default one gave it", "game/cave.dat",
       [&] {
         EXPECT_EQ(runProgram({"setfacl", "-d", "-m", "u:12346:rw,g::r,o::-", directoryPart}), 0);
         put("game/cave.dat", "old");
         return std::vector<std::vector<std::string>>{};
       }},
      {"no access list, in a directory with a default one", "game/cave.dat",
       [&] {
         put("game/cave.dat", "old");
         return std::vector<std::vector<std::string>>{{"chmod", "640", map},
                                                      {"setfacl", "-d", "-m", "u:12346:rw", directoryPart}};
       }},
      {"a user attribute", "game/cave.dat",
       [&] {
         put("game/cave.dat", "old");
         return std::vector<std::vector<std::string>>{
             {"setfattr", "-n", "user.comment", "-v", "a cave", map}};
       }},
  };
  fs::create_symlink("game/cave.dat", path("cave.dat"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(directoryPart);
    fs::create_directory(directoryPart);
    for (const std::vector<std::string>& program : c.setUp()) {
      const int status = runProgram(program);
      if (status == 127) GTEST_SKIP() << program.front() << " is missing (packages acl and attr)";
      if (status != 0) GTEST_SKIP() << kNoAccessLists << " or extended attributes";
    }
    const Access before = accessOf(map);
    const ino_t inode = identityOf(map).inode;

    const std::optional<KeptVersion> kept = files.save("cave.dat", fresh);  // never seen: kept

    EXPECT_EQ(contents(c.name), fresh);
    EXPECT_NE(identityOf(map).inode, inode);  // replaced, not written in place
    EXPECT_EQ(accessOf(map), before);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(accessOf(kept->path), before);
  }
}

TEST_F(MapFilesTest, AttributeThatCannotBeCarriedIsKeptByWritingInPlace) {
  if (FS2EDIT_HAVE_XATTR == 0)
    GTEST_SKIP() << "this build carries no extended attributes (no Linux xattr calls)";
  if (!testing_support::runningAsRoot()) GTEST_SKIP() << "setting a security attribute needs root";
  const std::string map = path("labelled.dat");
  put("labelled.dat", "old");
  ASSERT_EQ(::chown(map.c_str(), testing_support::kNobody, testing_support::kNogroup), 0);
  ASSERT_EQ(::chmod(map.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(directory.c_str(), 0777), 0);
  // Only root may set an attribute of the security namespace, such as a label.
  const std::string label = "a label";
  if (::setxattr(map.c_str(), "security.fs2edit-test", label.data(), label.size(), 0) != 0) {
    GTEST_SKIP() << "the file system keeps no security attributes";
  }
  const Access before = accessOf(map);
  const ino_t inode = identityOf(map).inode;

  EXPECT_EQ(
      runInChild([&] { return errorOf([&] { save("labelled.dat", "new"); }); }, ChildAccount::NobodyWhenRoot),
      0);

  EXPECT_EQ(contents("labelled.dat"), "new");
  EXPECT_EQ(identityOf(map).inode, inode);
  EXPECT_EQ(accessOf(map), before);
  EXPECT_EQ(entries(), std::set<std::string>{"labelled.dat"});

  // A version the run has not seen is kept in a copy that cannot have the
  // label either: only its owner may read it.
  EXPECT_EQ(runInChild([&] { return errorOf([&] { (void)files.save("labelled.dat", "newer"); }); },
                       ChildAccount::NobodyWhenRoot),
            0);
  EXPECT_EQ(contents("labelled.dat"), "newer");
  EXPECT_EQ(contents("labelled.dat.~1~"), "new");
  EXPECT_EQ(modeOf("labelled.dat.~1~"), 0600U);
}

// Append-only flag of a directory: entries may be added, none removed or replaced.
class AppendOnlyDirectory {
 public:
  // Failure is not reported by an exception: if the directory cannot be opened or its flags cannot
  // be read or changed, set_ stays false. Callers must ask set() before they rely on the flag.
  explicit AppendOnlyDirectory(const std::string& path)
      : descriptor_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    int flags = 0;
    if (descriptor_ < 0 || ::ioctl(descriptor_, FS_IOC_GETFLAGS, &flags) != 0) return;
    // The original flags are stored before FS_APPEND_FL is added, so the destructor can restore
    // exactly what was there. The flag is OR-ed in because FS_IOC_SETFLAGS writes the whole set,
    // not a single bit.
    flags_ = flags;
    flags |= FS_APPEND_FL;
    set_ = ::ioctl(descriptor_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  AppendOnlyDirectory(const AppendOnlyDirectory&) = delete;
  AppendOnlyDirectory& operator=(const AppendOnlyDirectory&) = delete;
  ~AppendOnlyDirectory() {
    // The flag has to come off again: while it is set, nothing in the directory can be removed, so
    // the temporary directory could not be cleaned up. It is restored through the descriptor,
    // which is closed afterwards.
    if (set_) ::ioctl(descriptor_, FS_IOC_SETFLAGS, &flags_);
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  [[nodiscard]] bool set() const { return set_; }

 private:
  // Negative when the directory could not be opened; the destructor then closes nothing.
  int descriptor_;
  int flags_ = 0;
  bool set_ = false;
};

TEST_F(MapFilesTest, RefusedRenameFallsBackToWritingInPlace) {
  put("cave.dat", std::string(510, 'o'));
  const FileIdentity before = identityOf(path("cave.dat"));
  // This object is local to the test, so it is destroyed before the fixture, and the directory is
  // writable again when its cleanup starts. The map is put in place first, while entries can still
  // be handled freely.
  const AppendOnlyDirectory appendOnly(directory);
  if (!appendOnly.set()) GTEST_SKIP() << "the file system or the account cannot make a directory append-only";
  save("cave.dat", std::string(510, 'n'));
  EXPECT_EQ(contents("cave.dat"), std::string(510, 'n'));
  // The same inode with new bytes proves the fallback: the rename was refused, and the save went
  // on to write into the existing file.
  EXPECT_EQ(identityOf(path("cave.dat")).inode, before.inode);
  // The directory refuses the temporary file's removal as well; it stays behind.
}

TEST_F(MapFilesTest, MapOfTheLongestNameIsSavedThroughATemporaryFileOfAShorterOne) {
  const std::string longest = std::string(251, 'x') + ".dat";  // 255 bytes: the longest name there is
  const std::string ended = std::to_string(endedProcess());
  const std::string litter = temporaryName(longest, std::stoll(ended), 1);
  ASSERT_LT(litter.size(), 255U);
  put(litter, "litter");
  put(longest, "old");
  const ino_t inode = identityOf(path(longest)).inode;
  save(longest, "new");
  EXPECT_EQ(contents(longest), "new");
  EXPECT_NE(identityOf(path(longest)).inode, inode);  // replaced, not written in place
  EXPECT_EQ(entries(), std::set<std::string>{longest});

  // A new map: there is no file to write in place.
  const std::string fresh = std::string(250, 'y') + ".dat";
  fs::create_directory(path("game"));
  fs::create_symlink("game/" + fresh, path("link.dat"));
  save("link.dat", "abc");
  EXPECT_EQ(contents("game/" + fresh), "abc");
  EXPECT_EQ(temporary.entries(), (std::set<std::string>{"game", "link.dat", longest}));
}

// ---- no litter ----

// The id of a process that has ended (and been reaped).
pid_t endedProcess() {
  // The child has to be reaped as well as ended: a zombie still holds its process id, and kill()
  // would report it as existing. The child leaves through _exit() so that it runs none of the test
  // program's exit handlers.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return child;
}

// Temporary files are named ".<map>.<process id>.<number>.tmp". A save may remove one when the
// name fits its own map exactly and the process is gone; a file of a running process may still be
// in use. The kept set holds one near miss for each part of that rule.
TEST_F(MapFilesTest, SaveRemovesTheTemporaryFilesOfEndedProcessesOnly) {
  const std::string ended = std::to_string(endedProcess());
  // The parent outlives this test, since it is still running as the test's parent, so its id
  // serves as that of a live process other than the saver.
  const std::string parent = std::to_string(::getppid());
  fs::create_directory(path("game"));
  fs::create_symlink("game/linked.dat", path("link.dat"));
  const std::set<std::string> kept = {
      "game",
      "link.dat",
      ".cave.dat." + parent + ".2.tmp",        // a live process of this account
      ".cave.dat.1.3.tmp",                     // init: alive, and maybe another account's
      ".other.dat." + ended + ".1.tmp",        // another map's
      ".cave.dat." + ended + ".x.tmp",         // not the temporary files' pattern
      ".cave.dat." + ended + ".1.tmp.bak",     // nor this
      "cave.dat." + ended + ".1.tmp",          // nor this
      ".cave.dat.-" + ended + ".1.tmp",        // no process id
      ".cave.dat.0.1.tmp",                     // no process id either
      ".cave.dat.99999999999999999999.1.tmp",  // nor this
  };
  // "game" and "link.dat" exist already as a directory and a link; writing to them as plain files
  // would fail or go through the link.
  for (const std::string& name : kept) {
    if (name != "game" && name != "link.dat") put(name, "kept");
  }
  put(".cave.dat." + ended + ".1.tmp", "litter");
  put(".cave.dat." + ended + ".27.tmp", "litter");
  // The save of link.dat lands in game/linked.dat, so its litter is searched for in game and under
  // the name linked.dat. The next file carries the link's name instead and must survive.
  put("game/.linked.dat." + ended + ".4.tmp", "litter");
  put("game/.link.dat." + ended + ".4.tmp", "kept: not the target's name");

  save("cave.dat", "new");
  save("link.dat", "new");

  // The two litter files at the top are missing from this set, since the save of cave.dat removed
  // them. The files in game do not appear in entries() and are checked by path at the end.
  std::set<std::string> expected = kept;
  expected.insert("cave.dat");
  EXPECT_EQ(entries(), expected);
  // To nobody every process above is another account's: kill() says EPERM.
  ASSERT_EQ(::chmod(directory.c_str(), 0777), 0);
  // The file must be writable for nobody, or the save would stop with EACCES before the cleanup
  // rule for foreign processes was exercised. EPERM from kill() means that the process exists, so
  // its files stay.
  ASSERT_EQ(::chmod(path("cave.dat").c_str(), 0666), 0);
  EXPECT_EQ(
      runInChild([&] { return errorOf([&] { save("cave.dat", "newer"); }); }, ChildAccount::NobodyWhenRoot),
      0);
  EXPECT_EQ(contents("cave.dat"), "newer");
  EXPECT_EQ(entries(), expected);
  EXPECT_FALSE(fs::exists(path("game/.linked.dat." + ended + ".4.tmp")));
  EXPECT_TRUE(fs::exists(path("game/.link.dat." + ended + ".4.tmp")));
  EXPECT_EQ(contents("game/linked.dat"), "new");
}

// ---- the emergency copy ----

TEST_F(MapFilesTest, EmergencyCopyTakesTheFirstFreeNameAndOverwritesNothing) {
  const UmaskSet mask(022);
  struct Case {
    const char* label;
    std::vector<std::string> taken;
    const char* written;
  };
  const Case cases[] = {
      {"nothing there", {}, "cave.dat.save"},
      {"a copy there", {".save"}, "cave.dat.save.1"},
      {"three copies there", {".save", ".save.1", ".save.2"}, "cave.dat.save.3"},
      {"a gap", {".save", ".save.2"}, "cave.dat.save.1"},
      {"only a numbered copy", {".save.1"}, "cave.dat.save"},
      {"every name but the last",
       [] {
         std::vector<std::string> taken{".save"};
         for (int i = 1; i <= 98; ++i) taken.push_back(".save." + std::to_string(i));
         return taken;
       }(),
       "cave.dat.save.99"},
  };
  const std::string bytes = encodeMapFile(testing_support::variedGrid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& entry : entries()) fs::remove(path(entry));
    for (const std::string& suffix : c.taken) put("cave.dat" + suffix, "earlier " + suffix);

    EXPECT_EQ(files.writeEmergencyCopy("cave.dat", bytes), c.written);

    EXPECT_EQ(contents(c.written), bytes);
    EXPECT_EQ(modeOf(c.written), 0600U);
    for (const std::string& suffix : c.taken) EXPECT_EQ(contents("cave.dat" + suffix), "earlier " + suffix);
    EXPECT_EQ(entries().size(), c.taken.size() + 1);
  }
}

// A link counts as a taken name even when it dangles. A plain existence check follows links and
// would call cave.dat.save free; creating the file through it would then make game/victim.dat.
TEST_F(MapFilesTest, EmergencyCopyFollowsNoLink) {
  fs::create_directory(path("game"));
  fs::create_symlink("game/victim.dat", path("cave.dat.save"));  // dangling
  put("game/existing.dat", "theirs");
  fs::create_symlink("game/existing.dat", path("cave.dat.save.1"));
  EXPECT_EQ(files.writeEmergencyCopy("cave.dat", "map"), "cave.dat.save.2");
  EXPECT_EQ(contents("cave.dat.save.2"), "map");
  EXPECT_FALSE(fs::exists(path("game/victim.dat")));
  EXPECT_EQ(contents("game/existing.dat"), "theirs");
}

TEST_F(MapFilesTest, EmergencyCopyFailsWhenEveryNameIsTakenOrTheDirectoryCannotBeWritten) {
  put("noname.dat.save", "0");
  // Together with the unnumbered name this takes 100 names, up to ".save.99". The search for a
  // free one is bounded, so it has to end in EEXIST instead of going on to ".save.100".
  for (int i = 1; i <= 99; ++i) put("noname.dat.save." + std::to_string(i), std::to_string(i));
  const std::set<std::string> before = entries();
  EXPECT_EQ(errorOf([&] { (void)files.writeEmergencyCopy("noname.dat", "map"); }), EEXIST);
  EXPECT_EQ(entries(), before);
  EXPECT_EQ(contents("noname.dat.save"), "0");
  EXPECT_EQ(contents("noname.dat.save.99"), "99");

  // This part uses cave.dat, for which no copy exists, so the failure comes from the directory's
  // mode and not from taken names. The mode is put back before the results are looked at, because
  // the directory must be writable again for cleanup.
  ASSERT_EQ(::chmod(directory.c_str(), 0555), 0);
  const int error =
      runInChild([&] { return errorOf([&] { (void)files.writeEmergencyCopy("cave.dat", "map"); }); },
                 ChildAccount::NobodyWhenRoot);
  ASSERT_EQ(::chmod(directory.c_str(), 0700), 0);
  EXPECT_EQ(error, EACCES);
  EXPECT_EQ(entries(), before);
}

// 510 bytes against a limit of 100 make the write fail partway. Neither a visible short copy nor a
// temporary file may stay behind.
TEST_F(MapFilesTest, EmergencyCopyThatCannotBeWrittenWholeIsRemoved) {
  const int error = runInChild([&] {
    const rlimit limit{100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
    return errorOf([&] { (void)files.writeEmergencyCopy("cave.dat", std::string(510, 'n')); });
  });
  EXPECT_EQ(error, EFBIG);
  EXPECT_TRUE(entries().empty());
}

// The temporary file of an emergency copy is named after "cave.dat.save", not "cave.dat", so the
// pattern for ordinary saves does not match it. Both operations have to look for this second
// pattern too.
TEST_F(MapFilesTest, EmergencyCopyAndSaveRemoveTheCopysTemporaryFilesOfEndedProcessesOnly) {
  const std::string ended = std::to_string(endedProcess());
  const std::string live = std::to_string(::getppid());
  const std::string stale = ".cave.dat.save." + ended + ".1.tmp";
  const std::string running = ".cave.dat.save." + live + ".1.tmp";
  const std::string anotherMaps = ".other.dat.save." + ended + ".1.tmp";
  for (const std::string& name : {stale, running, anotherMaps}) put(name, "partial");
  EXPECT_EQ(errorOf([&] { (void)files.openForReading(stale); }), ENOENT);  // no map file, for Load either

  EXPECT_EQ(files.writeEmergencyCopy("cave.dat", "map"), "cave.dat.save");
  EXPECT_EQ(entries(), (std::set<std::string>{"cave.dat.save", running, anotherMaps}));

  // The first cleanup removed this file, so it is made again to show that an ordinary save removes
  // it as well. The finished copy cave.dat.save must survive that save.
  put(stale, "partial");
  save("cave.dat", "map");
  EXPECT_EQ(entries(), (std::set<std::string>{"cave.dat", "cave.dat.save", running, anotherMaps}));
}

// ---- every step of a file operation ----

// The exit status of a child that may not be traced.
constexpr int kCannotTrace = 123;

// How a run under ptrace ended.
struct TracedRun {
  bool traced = false;     // false when this system allows no tracing
  bool killed = false;     // killed at the stop asked for
  bool signalled = false;  // sent another signal at the stop asked for, and run on
  int markerStop = 0;      // the stop of the body's return from getppid(), or 0
  int stops = 0;           // system-call stops so far: every call stops on entry and on exit
  int status = -1;         // the body's exit status, when it ran to its end
};

// The wait status of `child` when it next stops or ends, or none when it
// does neither within the deadline (it is then killed).
std::optional<int> waitForStop(pid_t child) {
  // The steady clock is used because a change of the system time must neither shorten nor stretch
  // the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int status = 0;
    // waitpid() has no timeout, so it is polled with WNOHANG: 0 means no change yet and leads to
    // another round. EINTR is retried too; any other error means that there is nothing left to
    // wait for.
    const pid_t got = ::waitpid(child, &status, WNOHANG);
    if (got == child) return status;
    if (got < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      (void)testing_support::waitForChild(child, std::chrono::seconds(5));
      ADD_FAILURE() << "the traced child neither stopped nor ended in time";
      return std::nullopt;
    }
    // The pause is short because it is paid at nearly every stop, and killing at each stop in turn
    // adds up: a body with 40 stops needs 1 + 2 + ... + 40 = 820 of them for the killed runs
    // alone.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
}

// Forks `body` under tracing, stopped before it runs, with its system-call
// stops told apart from its signals (PTRACE_O_TRACESYSGOOD) and the child
// killed should the test end first. None when this system lets no test trace
// its child, or after a failure the test has been told of.
std::optional<pid_t> startTraced(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return std::nullopt;
  }
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kCannotTrace);
    ::raise(SIGSTOP);
    int status = testing_support::kChildThrew;
    try {
      status = body();
    } catch (...) {  // reported through the exit status
    }
    ::_exit(status);
  }
  const std::optional<int> status = waitForStop(child);
  if (!status) return std::nullopt;
  if (!WIFSTOPPED(*status)) {
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == kCannotTrace) << "the child did not stop";
    return std::nullopt;
  }
  if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    ADD_FAILURE() << "PTRACE_SETOPTIONS: " << std::strerror(errno);
  }
  return child;
}

// Runs the traced `child` on to its next system-call stop (the entry or the
// exit of a call), handing it on the signals of its own it stops for. The
// wait status of that stop, or of the child's end; none after a failure the
// test has been told of (the child is then killed).
std::optional<int> toNextSystemCallStop(pid_t child) {
  long passedOn = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, passedOn) != 0) {
      ADD_FAILURE() << "PTRACE_SYSCALL: " << std::strerror(errno);
      ::kill(child, SIGKILL);
      (void)testing_support::waitForChild(child, std::chrono::seconds(5));
      return std::nullopt;
    }
    const std::optional<int> status = waitForStop(child);
    if (!status || !WIFSTOPPED(*status) || WSTOPSIG(*status) == (SIGTRAP | 0x80)) return status;
    passedOn = WSTOPSIG(*status);  // a signal of the body's own
  }
}

// Runs `body` in a forked child that stops at every system call, and sends it
// `signal` at stop number `stopAt` (from 1), as another process would at that
// moment, unless the body has returned from a call of getppid() (its marker of
// the end of what it tests) by then. SIGKILL ends it there: what the file system holds then is what any
// ending at that moment leaves, a second signal or a crash.
TracedRun runSignalledAtStop(const std::function<int()>& body, int stopAt, int signal) {
  TracedRun run;
  const std::optional<pid_t> traced = startTraced(body);
  if (!traced) return run;
  const pid_t child = *traced;
  run.traced = true;
  for (;;) {
    const std::optional<int> status = toNextSystemCallStop(child);
    if (!status) return run;
    if (WIFEXITED(*status)) {
      run.status = WEXITSTATUS(*status);
      return run;
    }
    if (WIFSIGNALED(*status)) {
      ADD_FAILURE() << "the traced child ended by signal " << WTERMSIG(*status);
      return run;
    }
    __ptrace_syscall_info call{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof call, &call) > 0 &&
        call.op == PTRACE_SYSCALL_INFO_ENTRY && call.entry.nr == SYS_getppid) {
      run.markerStop = run.stops + 2;  // its exit is the next stop
    }
    const bool afterMarker = run.markerStop != 0 && run.stops + 1 > run.markerStop;
    if (++run.stops == stopAt && signal != SIGKILL) {
      if (!afterMarker) ::kill(child, signal);
      run.signalled = !afterMarker;
    } else if (run.stops == stopAt) {
      ::kill(child, SIGKILL);
      (void)testing_support::waitForChild(child, std::chrono::seconds(5));
      run.killed = true;
      return run;
    }
  }
}

// Runs `body` killed at its first system-call stop, then at its second, and
// so on, until a run ends by itself; `setUp` runs before each run and `check`
// after it. The number of runs killed, or -1 when tracing is not possible.
int killAtEveryStop(const std::function<void()>& setUp, const std::function<int()>& body,
                    const std::function<void(const TracedRun&)>& check) {
  constexpr int kMostStops = 2000;
  for (int killAt = 1; killAt <= kMostStops; ++killAt) {
    setUp();
    const TracedRun run = runSignalledAtStop(body, killAt, SIGKILL);
    if (!run.traced) return -1;
    SCOPED_TRACE(run.killed ? "killed at system-call stop " + std::to_string(killAt) : "not killed");
    check(run);
    if (!run.killed) return killAt - 1;
  }
  ADD_FAILURE() << "the body made more than " << kMostStops << " system-call stops";
  return kMostStops;
}

constexpr const char* kNoTracing = "this system lets no test process trace its child (ptrace)";

// Runs `body` in a forked child in which call number `nth` (from 1) of the system call `number` fails
// with `error` without being made, as a disk that fails would have it fail. The body's exit status,
// or -1 when the call cannot be made to fail here (no tracing, or no way to set this machine's
// registers); a failure of the test itself is reported.
int runWithCallFailed(const std::function<int()>& body, long number, int nth, int error) {
#if defined(__x86_64__)
  const std::optional<pid_t> traced = startTraced(body);
  if (!traced) return -1;
  const pid_t child = *traced;
  int seen = 0;
  bool failing = false;  // the call to fail was entered: its exit is the next stop
  for (;;) {
    const std::optional<int> status = toNextSystemCallStop(child);
    if (!status) return -1;
    if (WIFEXITED(*status)) {
      EXPECT_TRUE(seen >= nth) << "the body made only " << seen << " calls of system call " << number;
      return WEXITSTATUS(*status);
    }
    if (WIFSIGNALED(*status)) {
      ADD_FAILURE() << "the traced child ended by signal " << WTERMSIG(*status);
      return -1;
    }
    user_regs_struct registers{};
    if (::ptrace(PTRACE_GETREGS, child, nullptr, &registers) != 0) continue;
    if (failing) {  // the exit of the call skipped: it returns the error
      registers.rax = static_cast<unsigned long long>(-static_cast<long long>(error));
      (void)::ptrace(PTRACE_SETREGS, child, nullptr, &registers);
      failing = false;
      continue;
    }
    __ptrace_syscall_info call{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof call, &call) > 0 &&
        call.op == PTRACE_SYSCALL_INFO_ENTRY && static_cast<long>(call.entry.nr) == number && ++seen == nth) {
      registers.orig_rax = static_cast<unsigned long long>(-1);  // no such call: nothing is done
      (void)::ptrace(PTRACE_SETREGS, child, nullptr, &registers);
      failing = true;
    }
  }
#else
  (void)body, (void)number, (void)nth, (void)error;
  return -1;
#endif
}

// A kill may leave a hidden temporary file, but a file under the visible name must have all its
// bytes. So the copy has to be completed under the hidden name before the visible one appears.
TEST_F(MapFilesTest, EmergencyCopyEndedAtAnyStepIsWholeOrAbsent) {
  const std::string bytes = encodeMapFile(testing_support::variedGrid());
  struct Case {
    const char* label;
    rlim_t sizeLimit;  // RLIM_INFINITY for none
    int error;
  };
  for (const Case& c : {Case{"written", RLIM_INFINITY, 0}, Case{"past the file size limit", 100, EFBIG}}) {
    SCOPED_TRACE(c.label);
    const int killed = killAtEveryStop(
        [&] {
          for (const std::string& entry : entries()) fs::remove(path(entry));
        },
        [&] {
          const rlimit limit{c.sizeLimit, c.sizeLimit};
          if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
          return errorOf([&] { (void)files.writeEmergencyCopy("cave.dat", bytes); });
        },
        [&](const TracedRun& run) {
          for (const std::string& entry : entries()) {
            if (entry.front() == '.') continue;  // the hidden temporary file
            EXPECT_EQ(entry, "cave.dat.save");
            EXPECT_EQ(contents(entry), bytes) << "a visible copy that is not whole";
          }
          // A run that reached its own end has no excuse for leftovers: after success exactly the
          // copy is there, and after EFBIG the directory is empty.
          if (!run.killed) {
            EXPECT_EQ(run.status, c.error);
            EXPECT_EQ(entries(),
                      c.error == 0 ? std::set<std::string>{"cave.dat.save"} : std::set<std::string>{});
          }
        });
    if (killed < 0) GTEST_SKIP() << kNoTracing;
    // A lower bound guards the test itself: if the body had ended after a few stops, the checks
    // above would have passed without covering the steps that matter.
    EXPECT_GE(killed, 8) << "create, write, flush, close, link and unlink, entered and left";
  }
}

// Every state a write in place can be ended in: the new bytes up to some
// point, the old ones after it, and never less of the file than the shorter
// of the two.
bool isOldAndNewMixed(const std::string& bytes, const std::string& old, const std::string& fresh) {
  // This case stands apart because the loop cannot produce it when the new content is shorter:
  // there each candidate still carries a tail of the old bytes, and only the final truncation
  // removes it.
  if (bytes == fresh) return true;
  for (std::size_t written = 0; written <= fresh.size(); ++written) {
    // With old "abcdef" and new "XY", the candidates are "abcdef", "Xbcdef" and "XYcdef". With old
    // "ab" and new "WXYZ", the third step gives "WX" and the fourth "WXY". The condition keeps
    // substr() from being called with a position past the end, which would throw.
    if (bytes == fresh.substr(0, written) + (written < old.size() ? old.substr(written) : "")) return true;
  }
  return false;
}

TEST_F(MapFilesTest, WriteInPlaceEndedAtAnyStepNeverLeavesTheMapShorterThanBoth) {
  const std::string fresh = encodeMapFile(testing_support::variedGrid());
  const std::string walls = encodeMapFile(testing_support::filledGrid(tile::Wall));
  struct Case {
    const char* label;
    std::string old;
  };
  // An encoded row takes 34 bytes: two quotes, 30 cells, CR and LF. One extra row makes the first
  // file longer than a map of 15 rows, so the save has to cut it; the second has 340 bytes, or 10
  // rows, so the save has to extend it.
  const Case cases[] = {{"over a longer file", walls + "\"" + std::string(30, 'T') + "\"\r\n"},
                        {"over a shorter file", walls.substr(0, 340)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int killed = killAtEveryStop(
        [&] {
          for (const std::string& entry : entries()) fs::remove(path(entry));
          put("cave.dat", c.old);
          // The second name forces the in-place method, which a plain file would not get.
          fs::create_hard_link(path("cave.dat"), path("other.dat"));
          // Runs in the parent before the fork, so the child inherits a MapFiles that has seen
          // this version and keeps nothing aside. What the child's save remembers is lost with the
          // child.
          see("cave.dat");
        },
        [&] { return errorOf([&] { (void)files.save("cave.dat", fresh); }); },
        [&](const TracedRun& run) {
          const std::string bytes = contents("cave.dat");
          EXPECT_TRUE(isOldAndNewMixed(bytes, c.old, fresh)) << bytes.size() << " bytes: " << bytes;
          // Both names must show the same bytes even in a half-written state; a difference would
          // mean that the link between them was broken.
          EXPECT_EQ(contents("other.dat"), bytes);
          if (!run.killed) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(bytes, fresh);
          }
        });
    if (killed < 0) GTEST_SKIP() << kNoTracing;
    EXPECT_GE(killed, 8);
  }
}

TEST_F(MapFilesTest, VersionKeptAsideIsWholeOrAbsentAtAnyStepOfTheSave) {
  const std::string old = encodeMapFile(testing_support::filledGrid(tile::Wall));
  const std::string fresh = encodeMapFile(testing_support::variedGrid());
  const int killed = killAtEveryStop(
      [&] {
        for (const std::string& entry : entries()) fs::remove(path(entry));
        put("cave.dat", old);  // never seen by this run
      },
      [&] { return errorOf([&] { (void)files.save("cave.dat", fresh); }); },
      [&](const TracedRun& run) {
        const std::string map = contents("cave.dat");
        // The map has one name here, so it is replaced as a whole: unlike a write in place, no
        // mixture of old and new bytes is allowed at any stop.
        EXPECT_TRUE(map == old || map == fresh) << map;
        for (const std::string& entry : entries()) {
          // Skips the map, checked above, and hidden temporary files, which a kill may leave.
          // Whatever else is visible has to be the complete old version under its first number.
          if (entry.front() == '.' || entry == "cave.dat") continue;
          EXPECT_EQ(entry, "cave.dat.~1~");
          EXPECT_EQ(contents(entry), old) << "a visible kept version that is not whole";
        }
        if (!run.killed) {
          EXPECT_EQ(run.status, 0);
          EXPECT_EQ(map, fresh);
          EXPECT_EQ(entries(), (std::set<std::string>{"cave.dat", "cave.dat.~1~"}));
        }
      });
  if (killed < 0) GTEST_SKIP() << kNoTracing;
  EXPECT_GE(killed, 8);
}

// A flush that fails fails the save, at whatever step it comes, and leaves a whole map behind: the old
// one until the new bytes are flushed under the map's name (so the replacement is flushed before it is
// renamed over the map, and a write in place is undone), the new one once a write in place has cut
// the old tail off.
TEST_F(MapFilesTest, FailedFlushFailsTheSaveAndLeavesAWholeMap) {
  const std::string fresh = encodeMapFile(testing_support::variedGrid());
  const std::string walls = encodeMapFile(testing_support::filledGrid(tile::Wall));
  const std::string longer = walls + "\"" + std::string(30, 'T') + "\"\r\n";
  struct Case {
    const char* label;
    std::string old;
    bool hardLinked;  // so written in place
    int failedFlush;  // the number of the fsync call that fails
    bool leavesFresh;
  };
  const Case cases[] = {
      {"replaced: the flush before the rename", walls, false, 1, false},
      {"in place over a shorter file: the flush of the new bytes", walls.substr(0, 340), true, 1, false},
      {"in place over a longer file: the flush before the cut", longer, true, 1, false},
      {"in place over a longer file: the flush after the cut", longer, true, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& entry : entries()) fs::remove(path(entry));
    put("cave.dat", c.old);
    std::set<std::string> expected{"cave.dat"};
    if (c.hardLinked) {
      fs::create_hard_link(path("cave.dat"), path("other.dat"));
      expected.insert("other.dat");
    }
    see("cave.dat");

    const int status = runWithCallFailed(
        [&] { return errorOf([&] { (void)files.save("cave.dat", fresh); }); }, SYS_fsync, c.failedFlush, EIO);

    if (status < 0) GTEST_SKIP() << kNoTracing << ", or a traced call cannot be made to fail on this machine";
    EXPECT_EQ(status, EIO) << "the failed flush is the save's failure";
    EXPECT_EQ(contents("cave.dat"), c.leavesFresh ? fresh : c.old);
    if (c.hardLinked) {
      EXPECT_EQ(contents("other.dat"), contents("cave.dat"));
    }
    EXPECT_EQ(entries(), expected) << "no temporary file is left";
  }
}

// A SIGXFSZ that another process sends while a save runs reaches the program
// at whatever step of the save it comes. The body marks the end of the save
// with a call of getppid(); what the process does after it (a sanitizer's
// checks on the way out, say) is not the save's.
TEST_F(MapFilesTest, FileSizeSignalSentDuringASaveReachesTheProgram) {
  const std::string fresh = encodeMapFile(testing_support::variedGrid());
  struct Case {
    const char* label;
    const char* otherName;  // a hard link, so that the map is written in place; or none
  };
  for (const Case& c : {Case{"replaced", nullptr}, Case{"written in place", "other.dat"}}) {
    SCOPED_TRACE(c.label);
    const auto setUp = [&] {
      for (const std::string& entry : entries()) fs::remove(path(entry));
      put("cave.dat", "old");
      if (c.otherName != nullptr) fs::create_hard_link(path("cave.dat"), path(c.otherName));
      see("cave.dat");
    };
    const auto body = [&] {
      std::signal(SIGXFSZ, takeFileSizeSignal);
      const int error = errorOf([&] { (void)files.save("cave.dat", fresh); });
      (void)::getppid();
      if (error != 0) return error;
      return fileSizeSignalsTaken == 1 ? 0 : 1;
    };
    setUp();
    const TracedRun whole = runSignalledAtStop(body, 0, SIGXFSZ);
    if (!whole.traced) GTEST_SKIP() << kNoTracing;
    ASSERT_EQ(whole.status, 1) << "a save that no signal reached";
    ASSERT_GE(whole.markerStop, 16) << "create, write, flush, rename and close, entered and left";
    for (int stopAt = 1;; ++stopAt) {
      SCOPED_TRACE("signalled at system-call stop " + std::to_string(stopAt));
      setUp();
      const TracedRun run = runSignalledAtStop(body, stopAt, SIGXFSZ);
      if (!run.signalled) break;  // past the marker
      ASSERT_EQ(run.status, 0) << "the signal was lost, or the save failed";
      EXPECT_EQ(contents("cave.dat"), fresh);
    }
  }
}

// ---- a version on disk that this run has not seen ----

std::string readPath(const std::string& path) {
  // Reads raw bytes, so white space and CR LF survive. A file that cannot be opened gives an empty
  // string and no error.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `bytes` over the file itself, as an editor that writes in place does.
void rewriteInPlace(const std::string& path, const std::string& bytes) {
  // Truncating keeps the inode, so hard links still lead to the changed file; this is the
  // difference from replaceFile() below. The stream is closed on return, so a time stamp set
  // afterwards is not overwritten by a late flush.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// Puts a new file with `bytes` in the place of `path`, as git or a script does.
void replaceFile(const std::string& path, const std::string& bytes) {
  // The new file is written in the same directory because rename() works only within one file
  // system. The path then leads to another inode.
  rewriteInPlace(path + ".new", bytes);
  ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0) << path;
}

timespec modifiedAt(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mtim;
}

class KeptVersionTest : public MapFilesTest {
 protected:
  // Three different maps: the version first on disk, one written by somebody else, and the one
  // being saved. The case with the same size and time stamp needs `old` and `other` to be equally
  // long.
  const std::string old = encodeMapFile(testing_support::filledGrid(tile::Wall));
  const std::string other = encodeMapFile(testing_support::filledGrid(tile::Tree));
  const std::string fresh = encodeMapFile(testing_support::variedGrid());
};

TEST_F(KeptVersionTest, SaveKeepsAVersionItHasNotSeenAndNothingElse) {
  const std::string large = std::string(MapFileVersion::kBytesKept + 10, ' ') + old;
  const std::string map = path("cave.dat");
  struct Case {
    const char* label;
    std::function<void(MapFiles&)> before;  // on the files of a run that has seen nothing yet
    std::optional<std::string> kept;
    bool changedSinceSeen;
  };
  const Case cases[] = {
      {"NoFileYet", [](MapFiles&) {}, std::nullopt, false},
      {"NeverSeen", [&](MapFiles&) { put("cave.dat", old); }, old, false},
      {"NeverSeenButHoldingTheBytesSaved", [&](MapFiles&) { put("cave.dat", fresh); }, std::nullopt, false},
      {"SeenAndUnchanged",
       [&](MapFiles& run) {
         put("cave.dat", old);
         see(run, "cave.dat");
       },
       std::nullopt, false},
      {"SeenThenRewrittenInPlace",
       [&](MapFiles& run) {
         put("cave.dat", old);
         see(run, "cave.dat");
         rewriteInPlace(map, other);
       },
       other, true},
      {"SeenThenRewrittenWithTheSameSizeAndTimeStamp",
       [&](MapFiles& run) {
         put("cave.dat", old);
         see(run, "cave.dat");
         const timespec times[2] = {{0, UTIME_OMIT}, modifiedAt(map)};
         rewriteInPlace(map, other);
         ASSERT_EQ(::utimensat(AT_FDCWD, map.c_str(), times, 0), 0);
       },
       other, true},
      {"SeenThenReplaced",
       [&](MapFiles& run) {
         put("cave.dat", old);
         see(run, "cave.dat");
         replaceFile(map, other);
       },
       other, true},
      {"SeenThenRewrittenWithTheBytesSaved",
       [&](MapFiles& run) {
         put("cave.dat", old);
         see(run, "cave.dat");
         rewriteInPlace(map, fresh);
       },
       std::nullopt, false},
      {"SeenThenRewrittenAndBack",
       [&](MapFiles& run) {
         put("cave.dat", old);
         see(run, "cave.dat");
         rewriteInPlace(map, other);
         replaceFile(map, old);
       },
       std::nullopt, false},
      {"SavedAndUnchanged", [&](MapFiles& run) { (void)run.save("cave.dat", old); }, std::nullopt, false},
      {"SavedThenRewritten",
       [&](MapFiles& run) {
         (void)run.save("cave.dat", old);
         rewriteInPlace(map, other);
       },
       other, true},
      {"LargeFileSeenAndUnchanged",
       [&](MapFiles& run) {
         put("cave.dat", large);
         see(run, "cave.dat");
       },
       std::nullopt, false},
      {"LargeFileSeenThenRewritten",
       [&](MapFiles& run) {
         put("cave.dat", large);
         see(run, "cave.dat");
         rewriteInPlace(map, large + " ");
       },
       large + " ", true},
      {"LargeFileSeenThenRewrittenWithTheSameSizeAndTimeStamp",
       [&](MapFiles& run) {
         put("cave.dat", large);
         see(run, "cave.dat");
         const timespec times[2] = {{0, UTIME_OMIT}, modifiedAt(map)};
         rewriteInPlace(map, other + large.substr(other.size()));
         ASSERT_EQ(::utimensat(AT_FDCWD, map.c_str(), times, 0), 0);
       },
       other + large.substr(other.size()), true},
      {"LargeFileSavedAndUnchanged", [&](MapFiles& run) { (void)run.save("cave.dat", large); }, std::nullopt,
       false},
      {"LargeFileSavedOverAnotherAndUnchanged",
       [&](MapFiles& run) {
         put("cave.dat", old);
         see(run, "cave.dat");
         (void)run.save("cave.dat", large);
       },
       std::nullopt, false},
      {"HardLinkedMapNeverSeen",  // written in place, so kept as a copy, not as a second link
       [&](MapFiles&) {
         put("cave.dat", old);
         fs::create_hard_link(map, path("other.dat"));
       },
       old, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& entry : entries()) fs::remove(path(entry));
    MapFiles run(directory);
    c.before(run);
    std::set<std::string> expected = entries();
    expected.insert("cave.dat");

    const std::optional<KeptVersion> kept = run.save("cave.dat", fresh);

    EXPECT_EQ(contents("cave.dat"), fresh);
    ASSERT_EQ(kept.has_value(), c.kept.has_value());
    if (kept) {
      expected.insert("cave.dat.~1~");
      EXPECT_EQ(kept->path, path("cave.dat.~1~"));
      EXPECT_EQ(contents("cave.dat.~1~"), *c.kept);
      EXPECT_EQ(kept->changedSinceSeen, c.changedSinceSeen);
    }
    EXPECT_EQ(entries(), expected);
    if (fs::exists(path("other.dat"))) {
      EXPECT_EQ(contents("other.dat"), fresh);
    }
  }
}

// Up to kBytesKept bytes the run remembers a file's bytes, beyond it only its stamp: a file put back
// with the very bytes the run knew is no unseen version up to the boundary, and is one past it, where
// the new file's stamp is all the run can compare.
TEST_F(KeptVersionTest, FilePutBackWithTheSameBytesIsUnseenOnlyPastTheBytesKept) {
  const std::string map = path("cave.dat");
  struct Case {
    std::size_t size;
    bool kept;
  };
  const Case cases[] = {
      {MapFileVersion::kBytesKept - 1, false},
      {MapFileVersion::kBytesKept, false},
      {MapFileVersion::kBytesKept + 1, true},
  };
  // How the run came to know the file: read to its end, opened and left unread (its bytes then read
  // for the version alone), or saved.
  enum class Known { Read, Opened, Saved };
  const std::pair<Known, const char*> ways[] = {
      {Known::Read, "read"}, {Known::Opened, "opened, not read"}, {Known::Saved, "saved"}};
  for (const Case& c : cases) {
    const std::string known = std::string(c.size - old.size(), ' ') + old;
    for (const auto& [way, label] : ways) {
      SCOPED_TRACE(std::to_string(c.size) + " bytes, " + label + " by the run");
      for (const std::string& entry : entries()) fs::remove(path(entry));
      MapFiles run(directory);
      if (way == Known::Saved) {
        ASSERT_FALSE(run.save("cave.dat", known).has_value());
      } else {
        put("cave.dat", known);
        MapInputFile file = run.openForReading("cave.dat");
        if (way == Known::Read) (void)readAll(file);
        run.remember("cave.dat", file.version());
      }
      replaceFile(map, known);

      const std::optional<KeptVersion> kept = run.save("cave.dat", fresh);

      EXPECT_EQ(contents("cave.dat"), fresh);
      ASSERT_EQ(kept.has_value(), c.kept);
      if (kept) {
        EXPECT_EQ(contents("cave.dat.~1~"), known);
        EXPECT_TRUE(kept->changedSinceSeen);
      } else {
        EXPECT_FALSE(fs::exists(path("cave.dat.~1~")));
      }
    }
  }
}

// Numbers 1 and 2 are files and 3 is a dangling link, which counts as taken, so the version goes
// to 4. It has the map's own mode 0640, not the 0600 of an emergency copy nor the 0644 that the
// umask would give a new file.
TEST_F(KeptVersionTest, KeptVersionTakesTheFirstFreeNumberAndOverwritesNothing) {
  const UmaskSet mask(022);
  put("cave.dat", old);
  ASSERT_EQ(::chmod(path("cave.dat").c_str(), 0640), 0);
  put("cave.dat.~1~", "first");
  put("cave.dat.~2~", "second");
  fs::create_directory(path("game"));
  fs::create_symlink("game/victim.dat", path("cave.dat.~3~"));  // dangling

  // Calls MapFiles directly: the fixture's save() would read the map first, and a version that has
  // been seen is not kept.
  const std::optional<KeptVersion> kept = files.save("cave.dat", fresh);

  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->path, path("cave.dat.~4~"));
  EXPECT_EQ(contents("cave.dat.~4~"), old);
  EXPECT_EQ(modeOf("cave.dat.~4~"), 0640U);
  EXPECT_EQ(contents("cave.dat.~1~"), "first");
  EXPECT_EQ(contents("cave.dat.~2~"), "second");
  EXPECT_FALSE(fs::exists(path("game/victim.dat")));
}

TEST_F(KeptVersionTest, VersionIsKeptBesideTheFileTheLinksLeadTo) {
  fs::create_directory(path("game"));
  put("game/cave.dat", old);
  fs::create_symlink("game/cave.dat", path("cave.dat"));
  const std::optional<KeptVersion> kept = files.save("cave.dat", fresh);
  ASSERT_TRUE(kept.has_value());
  // The copy lies in game with the target, not beside the link in the map directory, and the link
  // itself stays a link.
  EXPECT_EQ(kept->path, path("game/cave.dat.~1~"));
  EXPECT_EQ(contents("game/cave.dat.~1~"), old);
  EXPECT_EQ(contents("game/cave.dat"), fresh);
  EXPECT_TRUE(fs::is_symlink(path("cave.dat")));
}

// The path a user is told is the one they would type from where they are.
TEST_F(KeptVersionTest, KeptPathIsRelativeToTheCurrentDirectoryAsTheMapDirectoryIs) {
  fs::create_directory(path("maps"));
  put("cave.dat", old);
  put("maps/cave.dat", old);
  // The current directory belongs to the whole process, so it is changed in a child. The distinct
  // statuses tell which step failed, since assertions that fail in a child are not recorded in the
  // parent.
  const int status = runInChild([&] {
    if (::chdir(directory.c_str()) != 0) return 1;
    // For "." the expected path is the bare name, without "./" in front; for "maps" the directory
    // stays in front of it.
    MapFiles here(".");
    MapFiles maps("maps");
    const std::optional<KeptVersion> inHere = here.save("cave.dat", fresh);
    const std::optional<KeptVersion> inMaps = maps.save("cave.dat", fresh);
    if (!inHere || inHere->path != "cave.dat.~1~") return 2;
    if (!inMaps || inMaps->path != "maps/cave.dat.~1~") return 3;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(contents("cave.dat.~1~"), old);
  EXPECT_EQ(contents("maps/cave.dat.~1~"), old);
}

// The old version has to be secured before the map is touched. If that fails, the whole save
// fails, even though this map could have been written in place.
TEST_F(KeptVersionTest, SaveThatCannotKeepTheVersionFailsAndLeavesIt) {
  put("cave.dat", old);
  ASSERT_EQ(::chmod(path("cave.dat").c_str(), 0666), 0);
  // A directory the saving account may not write: the map would be written in
  // place, but the kept version has nowhere to go.
  ASSERT_EQ(::chmod(directory.c_str(), 0555), 0);
  const int error = runInChild([&] { return errorOf([&] { (void)files.save("cave.dat", fresh); }); },
                               ChildAccount::NobodyWhenRoot);
  // Restored before the assertions, so the directory can be cleaned up whatever they find.
  ASSERT_EQ(::chmod(directory.c_str(), 0700), 0);
  EXPECT_EQ(error, EACCES);
  EXPECT_EQ(contents("cave.dat"), old);
  EXPECT_EQ(entries(), std::set<std::string>{"cave.dat"});
}

// Bytes of `path` at `offset`.
std::string bytesAt(const std::string& path, off_t offset, std::size_t count) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string bytes(count, '\0');
  const ssize_t got = descriptor < 0 ? -1 : ::pread(descriptor, bytes.data(), count, offset);
  if (descriptor >= 0) ::close(descriptor);
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

// The room a file takes on disk, in bytes, and its length.
std::pair<long long, long long> allocatedAndLength(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return {static_cast<long long>(status.st_blocks) * 512, static_cast<long long>(status.st_size)};
}

TEST_F(KeptVersionTest, KeptVersionOfASparseFileKeepsItsHoles) {
  constexpr off_t kLength = off_t{1} << 30;
  constexpr long long kMostRoom = 1LL << 20;
  const std::string map = path("cave.dat");
  const std::pair<off_t, std::string> pieces[] = {
      {0, old}, {kLength / 2 + 3, "a piece in the middle"}, {kLength - 4, "end."}};
  {
    const int descriptor = ::open(map.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(descriptor, 0);
    for (const auto& [offset, bytes] : pieces) {
      ASSERT_EQ(::pwrite(descriptor, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    }
    ASSERT_EQ(::close(descriptor), 0);
  }
  if (allocatedAndLength(map).first > kMostRoom) GTEST_SKIP() << "the file system keeps no holes";

  const std::optional<KeptVersion> kept = files.save("cave.dat", fresh);  // never seen

  ASSERT_TRUE(kept.has_value());
  const std::string copy = path("cave.dat.~1~");
  EXPECT_EQ(kept->path, copy);
  const auto [room, length] = allocatedAndLength(copy);
  EXPECT_EQ(length, kLength);
  EXPECT_LE(room, kMostRoom);
  for (const auto& [offset, bytes] : pieces) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(bytesAt(copy, offset, bytes.size()), bytes);
    EXPECT_EQ(bytesAt(copy, offset + static_cast<off_t>(bytes.size()), 4),
              offset == kLength - 4 ? "" : std::string(4, '\0'));
  }
  EXPECT_EQ(contents("cave.dat"), fresh);
}

// ---- holes ----

// Bytes this process has read so far through read(2) and its kin.
std::optional<unsigned long long> bytesReadSoFar() {
  // /proc/self/io holds lines such as "rchar: 1234", which the loop reads as pairs of word and
  // number. rchar counts what read calls returned, cached or not, so a hole that is read in full
  // shows up there.
  std::ifstream io("/proc/self/io");
  std::string key;
  unsigned long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return std::nullopt;
}

// The grid that 15 items of `source` make over an empty grid, or none when the
// file ends before them.
std::optional<MapGrid> gridOf(MapByteSource& source) {
  // The rows are decoded in order onto an empty grid. A source that ends early gives no grid, not
  // a partial one, so two inputs that both end too soon compare equal.
  MapGrid grid;
  try {
    for (int row = 1; row <= kMapRows; ++row) decodeMapRow(grid, row, readMapItem(source));
  } catch (const MapFileEnd&) {
    return std::nullopt;
  }
  return grid;
}

std::optional<MapGrid> gridOf(std::string_view bytes) {
  MemoryByteSource source(bytes, 7);
  return gridOf(source);
}

// Each file has a hole of 8 GiB and is expected to load like the same bytes with a single NUL in
// its place. The count of bytes read then shows that the hole was skipped and not read through.
TEST_F(MapFilesTest, HolesOfASparseFileAreSkippedAndReadAsTheNulBytesTheyHold) {
  // The cast comes before the shift because 8 << 30 does not fit in an int.
  constexpr off_t kHole = off_t{8} << 30;
  const std::string rows = encodeMapFile(testing_support::variedGrid());
  struct Case {
    const char* label;
    std::string before;  // the bytes before the hole
    std::string after;   // the bytes after it
  };
  // The quoted-row case cuts after a quote and 11 cells. In the block case the padding is
  // kBlockSize - 6 and the short item has 6 bytes, so the line feed is the last byte of the first
  // block. 34 * 14 bytes are 14 of the 15 rows, so that load runs out of items.
  const Case cases[] = {
      {"HoleBeforeTheMap", "", rows},
      {"HoleInsideAQuotedRow", rows.substr(0, 12), rows.substr(12)},
      // A NUL byte there ends the line feed's hold on the carriage return: a
      // hole must count as one, however it is skipped.
      {"HoleBetweenALineFeedAndACarriageReturn", "\"TTT\"\n", "\r\n" + rows},
      {"HoleRightAfterABlockEndingInALineFeed", std::string(MapInputFile::kBlockSize - 6, ' ') + "\"TTT\"\n",
       "\r\n" + rows},
      {"RowsThenAHoleToTheEnd", rows.substr(0, 34 * 14), ""},
      {"NothingButAHole", "", ""},
  };
  // Proves that the cases about line feed and carriage return can fail at all: if a NUL there made
  // no difference to the grid, skipping a hole without a trace would go unnoticed.
  ASSERT_NE(gridOf("\"TTT\"\n" + std::string(1, '\0') + "\r\n" + rows), gridOf("\"TTT\"\n\r\n" + rows));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    {
      const int file = ::open(path("sparse.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(file, 0);
      const off_t end = static_cast<off_t>(c.before.size()) + kHole;
      ASSERT_EQ(::pwrite(file, c.before.data(), c.before.size(), 0), static_cast<ssize_t>(c.before.size()));
      ASSERT_EQ(::pwrite(file, c.after.data(), c.after.size(), end), static_cast<ssize_t>(c.after.size()));
      // Writing zero bytes does not extend a file. When nothing follows the hole, this call alone
      // gives the file its length.
      ASSERT_EQ(::ftruncate(file, end + static_cast<off_t>(c.after.size())), 0);
      // Searches for data from a point past the bytes before the hole. A file system that keeps no
      // record of holes reports that same point as data, which fails the test below.
      const off_t data =
          ::lseek(file, static_cast<off_t>(c.before.size() + MapInputFile::kBlockSize), SEEK_DATA);
      // With nothing after the hole, ENXIO says that no data follows. Otherwise the data begins at
      // the start of the block holding `end`, which may lie up to 4095 bytes before it; hence the
      // margin of 4096.
      const bool holesShown = c.after.empty() ? data < 0 && errno == ENXIO : data >= end - 4096;
      ::close(file);
      if (!holesShown) GTEST_SKIP() << "the file system of " << directory << " does not tell where holes are";
    }
    const auto readBefore = bytesReadSoFar();
    MapInputFile file = files.openForReading("sparse.dat");
    const std::optional<MapGrid> loaded = gridOf(file);
    file.close();
    const auto readAfter = bytesReadSoFar();

    EXPECT_EQ(loaded, gridOf(c.before + std::string(1, '\0') + c.after));
    ASSERT_TRUE(readBefore && readAfter) << "no /proc/self/io";
    // The allowance of 1 MiB covers the map, its block reads and the reading of /proc/self/io
    // itself, and is still tiny beside 8 GiB.
    EXPECT_LT(*readAfter - *readBefore, 1U << 20) << "the hole was read";
  }
}

// ---- the directory ----

TEST_F(MapFilesTest, DirectoryOfAnyPathLengthWorksAndKeepsWorkingWhenRenamed) {
  // Nested directories, each made relative to the last, for a path of 4,080 bytes.
  constexpr std::size_t kPathLength = 4080;
  // Linux accepts paths of up to 4096 bytes with the ending NUL. 4080 bytes for the directory
  // leave too little for a temporary file's name, so building full paths would fail with
  // ENAMETOOLONG.
  std::string deep = directory;
  {
    int parent = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    while (deep.size() < kPathLength) {
      // The 1 taken off is for the slash added below, so the last step lands exactly on the
      // target: at 4000 bytes the name gets 79, and 4000 + 1 + 79 = 4080.
      const std::string name(std::min<std::size_t>(200, kPathLength - deep.size() - 1), 'd');
      ASSERT_EQ(::mkdirat(parent, name.c_str(), 0700), 0);
      const int child = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      ::close(parent);
      ASSERT_GE(child, 0);
      // The child becomes the next parent after the old descriptor was closed, so one descriptor
      // is open at a time however deep the nesting goes.
      parent = child;
      deep += "/" + name;
    }
    ::close(parent);
  }
  ASSERT_EQ(deep.size(), kPathLength);
  const std::string bytes = encodeMapFile(testing_support::variedGrid());
  MapFiles far(deep);
  EXPECT_NO_THROW((void)far.save("cave.dat", bytes));
  EXPECT_EQ(errorOf([&] { EXPECT_EQ(far.writeEmergencyCopy("cave.dat", bytes), "cave.dat.save"); }), 0);
  MapInputFile file = far.openForReading("cave.dat");
  EXPECT_EQ(readAll(file), bytes);
  file.close();

  // Moved while the run goes on: its files follow the directory.
  ASSERT_EQ(::rename(deep.c_str(), path("moved").c_str()), 0);
  // The old path no longer exists, so this works only if MapFiles holds on to the directory itself
  // and not to its name.
  EXPECT_NO_THROW((void)far.save("cave.dat", encodeMapFile(MapGrid{})));
  // The first copy moved along with the directory and still takes ".save", so this one becomes
  // ".save.1".
  EXPECT_EQ(errorOf([&] { EXPECT_EQ(far.writeEmergencyCopy("cave.dat", bytes), "cave.dat.save.1"); }), 0);
  EXPECT_EQ(contents("moved/cave.dat"), encodeMapFile(MapGrid{}));
  EXPECT_EQ(contents("moved/cave.dat.save"), bytes);
  EXPECT_EQ(contents("moved/cave.dat.save.1"), bytes);
}

// ---- no room left ----

constexpr int kNoSmallFileSystem = 124;

// Runs `body` in a child with a file system of 64 KiB mounted on
// `mountPoint`, in a mount namespace of its own (and a user namespace, when
// the tests do not run as root) that ends with the child. The body's status,
// or kNoSmallFileSystem when no such mount can be made here.
int runOnASmallFileSystem(const std::string& mountPoint, const std::function<int()>& body) {
  return runInChild([&] {
    // Read before unshare(): in a new user namespace without a mapping, the process would see the
    // overflow ids and not its own.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // Mounting needs privilege. Root only has to separate its mounts; another account gains the
    // right by entering a new user namespace along with the mount namespace.
    if (::unshare(testing_support::runningAsRoot() ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return kNoSmallFileSystem;
    }
    if (!testing_support::runningAsRoot()) {
      // An unprivileged process may write gid_map only after setgroups has been denied, so this
      // line comes first. Each stream is a temporary that is flushed and closed at the end of its
      // statement. A map line reads inner id, outer id, count, for example "1000 1000 1".
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << uid << ' ' << uid << " 1";
      std::ofstream("/proc/self/gid_map") << gid << ' ' << gid << " 1";
    }
    // Mounts may be shared between namespaces. Making the whole tree private first keeps the tmpfs
    // from appearing outside the child.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0) {
      return kNoSmallFileSystem;
    }
    return body();
  });
}

// Fills the file system of `directory` to the last byte.
bool fill(const std::string& directory) {
  const int file = ::open((directory + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (file < 0) return false;
  const std::string block(4096, 'f');
  // Writes 4096 bytes at a time until a write fails; a short write still counts as progress, and
  // the next one then fails.
  while (::write(file, block.data(), block.size()) > 0) {
  }
  // errno has to be read before close(), which may change it. A failure for another reason than
  // lack of room does not count as full.
  const bool full = errno == ENOSPC;
  ::close(file);
  return full;
}

// Covers the three places where a save needs room: growing a file in place, writing the
// replacement, and keeping an unseen version aside. The map must read as before each time, so no
// old byte may be lost before the shortage shows.
TEST_F(MapFilesTest, SaveWithNoRoomLeftFailsAndLeavesEveryFileAsItWas) {
  const std::string small = path("small");
  fs::create_directory(small);
  const std::string old = encodeMapFile(testing_support::filledGrid(tile::Wall));
  const std::string fresh = encodeMapFile(testing_support::variedGrid());
  struct Case {
    const char* label;
    bool hardLinked;
    bool seen;
    std::string bytes;
  };
  const Case cases[] = {
      // More than the room left; writing in place over the old bytes needs none for them.
      {"WriteInPlaceLargerThanTheRoomLeft", true, true, std::string(32 * 1024, 'n') + fresh},
      {"Replacement", false, true, fresh},
      {"VersionToKeepAside", false, false, fresh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Checks inside the child return numbers because failed assertions there would not reach the
    // parent; the message at the end explains them.
    const int status = runOnASmallFileSystem(small, [&] {
      rewriteInPlace(small + "/cave.dat", old);
      if (c.hardLinked) fs::create_hard_link(small + "/cave.dat", small + "/other.dat");
      MapFiles onSmall(small);
      if (c.seen) {
        MapInputFile file = onSmall.openForReading("cave.dat");
        (void)readAll(file);
        onSmall.remember("cave.dat", file.version());
      }
      std::set<std::string> before;
      for (const auto& entry : fs::directory_iterator(small)) before.insert(entry.path().filename());
      // The filler is added by name, since it is created after this snapshot. Any other new entry,
      // such as a temporary file, makes the two sets differ.
      before.insert("filler");
      // Filling comes last: the map, its second name and the read that marks it as seen have to be
      // in place before the room runs out.
      if (!fill(small)) return 10;
      if (errorOf([&] { (void)onSmall.save("cave.dat", c.bytes); }) != ENOSPC) return 11;
      if (readPath(small + "/cave.dat") != old) return 12;
      if (c.hardLinked && readPath(small + "/other.dat") != old) return 13;
      std::set<std::string> after;
      for (const auto& entry : fs::directory_iterator(small)) after.insert(entry.path().filename());
      return after == before ? 0 : 14;
    });
    if (status == kNoSmallFileSystem) GTEST_SKIP() << "no file system of 64 KiB can be mounted here";
    EXPECT_EQ(status, 0) << "10: not filled, 11: no ENOSPC, 12: the map changed, 13: its other name "
                            "changed, 14: a file was left";
  }
}

TEST_F(MapFilesTest, EmergencyCopyWithNoRoomLeftLeavesNothing) {
  const std::string small = path("small");
  fs::create_directory(small);
  const int status = runOnASmallFileSystem(small, [&] {
    MapFiles onSmall(small);
    if (!fill(small)) return 10;
    // The name can still be created on a full tmpfs while the data finds no room, so an empty or
    // short file may exist for a moment. The comparison below demands that nothing but the filler
    // is left.
    if (errorOf([&] { (void)onSmall.writeEmergencyCopy("cave.dat", std::string(8192, 'n')); }) != ENOSPC) {
      return 11;
    }
    std::set<std::string> after;
    for (const auto& entry : fs::directory_iterator(small)) after.insert(entry.path().filename());
    return after == std::set<std::string>{"filler"} ? 0 : 12;
  });
  if (status == kNoSmallFileSystem) GTEST_SKIP() << "no file system of 64 KiB can be mounted here";
  EXPECT_EQ(status, 0) << "10: not filled, 11: no ENOSPC, 12: a file was left";
}

// ---- the emergency copy in the user's state directory ----

// A home of its own for the test, and XDG_STATE_HOME unset, so that nothing
// reaches the real home.
class EmergencyCopyElsewhereTest : public MapFilesTest {
 protected:
  // Every name of cave.dat's emergency copy taken in `where`.
  static void takeEveryCopyName(const std::string& where) {
    for (int i = 0; i <= 99; ++i) {
      std::ofstream(where + "/cave.dat.save" + (i == 0 ? "" : "." + std::to_string(i))) << i;
    }
  }
  [[nodiscard]] static mode_t modeAt(const std::string& where) {
    struct stat status {};
    EXPECT_EQ(::stat(where.c_str(), &status), 0) << where;
    return status.st_mode & 07777;
  }
  [[nodiscard]] static std::string readPath(const std::string& where) {
    std::ifstream in(where, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The names below `where`, as relative paths.
  [[nodiscard]] static std::set<std::string> tree(const std::string& where) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(where)) {
      names.insert(fs::relative(entry.path(), where).string());
    }
    return names;
  }
  [[nodiscard]] std::string everyNameTakenHere() const {
    return "every name is taken for an emergency copy of " + path("cave.dat") + ": File exists";
  }

  testing_support::TemporaryDirectory home;
  testing_support::EnvironmentSet environment{{"HOME", home.path()}, {"XDG_STATE_HOME", std::nullopt}};
  const std::string bytes = encodeMapFile(testing_support::variedGrid());
};

TEST_F(EmergencyCopyElsewhereTest, GoesWhereTheEnvironmentSaysWhenEveryNameBesideTheMapIsTaken) {
  const UmaskSet mask(022);
  struct Case {
    const char* label;
    // XDG_STATE_HOME and HOME: "@" stands for the full path of the case's home, "~" for a
    // relative path to it from the current directory (so that a faulty run makes nothing outside it).
    std::optional<std::string> stateHome;
    std::optional<std::string> userHome;
    const char* madeBelowHome;  // the directories made, the last the copy's; none: no fallback
    std::vector<const char*> made;
  };
  const Case cases[] = {
      {"HomeOnly",
       std::nullopt,
       "@",
       ".local/state/fs2edit",
       {".local", ".local/state", ".local/state/fs2edit"}},
      {"FullStateHome", "@/xdg/state", "@", "xdg/state/fs2edit", {"xdg", "xdg/state", "xdg/state/fs2edit"}},
      {"FullStateHomeWithoutHome",
       "@/xdg/state/",
       std::nullopt,
       "xdg/state/fs2edit",
       {"xdg", "xdg/state", "xdg/state/fs2edit"}},
      {"RelativeStateHomeIsIgnored",
       "~/xdg/state",
       "@",
       ".local/state/fs2edit",
       {".local", ".local/state", ".local/state/fs2edit"}},
      {"EmptyStateHomeIsIgnored",
       "",
       "@",
       ".local/state/fs2edit",
       {".local", ".local/state", ".local/state/fs2edit"}},
      {"NeitherSet", std::nullopt, std::nullopt, nullptr, {}},
      {"RelativeHome", std::nullopt, "~", nullptr, {}},
      {"EmptyHome", std::nullopt, "", nullptr, {}},
      {"BothRelative", "~/xdg/state", "~", nullptr, {}},
  };
  takeEveryCopyName(directory);
  const std::set<std::string> besideTheMap = entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const testing_support::TemporaryDirectory caseHome;
    const auto inHome = [&](const std::optional<std::string>& value) -> std::optional<std::string> {
      if (!value || value->empty()) return value;
      const std::string full = caseHome.path() + value->substr(1);
      return value->front() == '@' ? full : fs::relative(full, fs::current_path()).string();
    };
    const testing_support::EnvironmentSet set{{"XDG_STATE_HOME", inHome(c.stateHome)},
                                              {"HOME", inHome(c.userHome)}};
    if (c.madeBelowHome == nullptr) {
      try {
        (void)keepEmergencyCopy(files, "cave.dat", bytes);
        ADD_FAILURE() << "a copy was kept";
      } catch (const MapFileError& failure) {
        EXPECT_EQ(failure.errorNumber, EEXIST);
        EXPECT_EQ(std::string(failure.what()),
                  everyNameTakenHere() +
                      "; no state directory to keep it in: neither XDG_STATE_HOME nor HOME is a full path");
      }
      EXPECT_TRUE(tree(caseHome.path()).empty()) << "a relative path is ignored";
    } else {
      const std::string state = caseHome.path() + "/" + c.madeBelowHome;
      const EmergencyCopy copy = keepEmergencyCopy(files, "cave.dat", bytes);
      EXPECT_EQ(copy.shown, state + "/cave.dat.save");
      EXPECT_EQ(copy.whyNotBeside, everyNameTakenHere());
      EXPECT_EQ(readPath(state + "/cave.dat.save"), bytes);
      EXPECT_EQ(modeAt(state + "/cave.dat.save"), 0600U);
      std::set<std::string> expected(c.made.begin(), c.made.end());
      expected.insert(std::string(c.madeBelowHome) + "/cave.dat.save");
      EXPECT_EQ(tree(caseHome.path()), expected);
      for (const char* made : c.made) EXPECT_EQ(modeAt(caseHome.path() + "/" + made), 0700U) << made;
    }
    EXPECT_EQ(entries(), besideTheMap);
  }
}

TEST_F(EmergencyCopyElsewhereTest,
       StateDirectoryThatExistsIsLeftAsItIsAndItsCopiesTooOnlyMissingOnesAreMade) {
  const UmaskSet mask(022);
  takeEveryCopyName(directory);
  fs::create_directory(home.filePath(".local"));
  ASSERT_EQ(::chmod(home.filePath(".local").c_str(), 0755), 0);

  EXPECT_EQ(keepEmergencyCopy(files, "cave.dat", bytes).shown,
            home.filePath(".local/state/fs2edit/cave.dat.save"));
  EXPECT_EQ(modeAt(home.filePath(".local")), 0755U) << "an existing parent keeps its mode";
  EXPECT_EQ(modeAt(home.filePath(".local/state")), 0700U);
  EXPECT_EQ(modeAt(home.filePath(".local/state/fs2edit")), 0700U);

  ASSERT_EQ(::chmod(home.filePath(".local/state/fs2edit").c_str(), 0750), 0);
  const std::string stale = ".cave.dat.save." + std::to_string(endedProcess()) + ".1.tmp";
  home.put(".local/state/fs2edit/" + stale, "partial");
  EXPECT_EQ(keepEmergencyCopy(files, "cave.dat", "second").shown,
            home.filePath(".local/state/fs2edit/cave.dat.save.1"));
  EXPECT_EQ(modeAt(home.filePath(".local/state/fs2edit")), 0750U);
  EXPECT_EQ(tree(home.filePath(".local/state/fs2edit")),
            (std::set<std::string>{"cave.dat.save", "cave.dat.save.1"}))
      << "a temporary file of an ended process is removed there too";
  EXPECT_EQ(home.contents(".local/state/fs2edit/cave.dat.save"), bytes);
  EXPECT_EQ(home.contents(".local/state/fs2edit/cave.dat.save.1"), "second");
}

TEST_F(EmergencyCopyElsewhereTest, ElsewhereFailingTooKeepsNothingAndGivesBothReasons) {
  takeEveryCopyName(directory);
  struct Case {
    const char* label;
    std::function<void()> prepare;
    std::string elsewhere;  // the second reason
  };
  const std::string state = home.filePath(".local/state/fs2edit");
  const Case cases[] = {
      {"EveryNameTakenThereToo",
       [&] {
         fs::create_directories(state);
         takeEveryCopyName(state);
       },
       "every name is taken for an emergency copy of cave.dat in " + state + ": File exists"},
      {"AFileInTheWay", [&] { home.put(".local", "a file"); },
       "cannot create the directory " + home.filePath(".local") + ": Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(home.filePath(".local"));
    c.prepare();
    const std::set<std::string> before = tree(home.path());
    try {
      (void)keepEmergencyCopy(files, "cave.dat", bytes);
      ADD_FAILURE() << "a copy was kept";
    } catch (const MapFileError& failure) {
      EXPECT_EQ(failure.errorNumber, EEXIST);
      EXPECT_EQ(std::string(failure.what()), everyNameTakenHere() + "; " + c.elsewhere);
    }
    EXPECT_EQ(tree(home.path()), before) << "nothing made, nothing left";
  }
  EXPECT_EQ(home.contents(".local"), "a file");
}

TEST_F(EmergencyCopyElsewhereTest, DirectoryThatMayNotBeWrittenSendsTheCopyToTheStateDirectory) {
  // nobody must reach the home, and may write it.
  ASSERT_EQ(::chmod(home.path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(directory.c_str(), 0555), 0);
  const std::string state = home.filePath(".local/state/fs2edit");
  const int status = runInChild(
      [&] {
        const EmergencyCopy copy = keepEmergencyCopy(files, "cave.dat", bytes);
        if (copy.shown != state + "/cave.dat.save") return 1;
        return copy.whyNotBeside == "cannot create " + path("cave.dat.save") + ": Permission denied" ? 0 : 2;
      },
      ChildAccount::NobodyWhenRoot);
  ASSERT_EQ(::chmod(directory.c_str(), 0700), 0);
  EXPECT_EQ(status, 0) << "1: not in the state directory, 2: another reason";
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(readPath(state + "/cave.dat.save"), bytes);
  EXPECT_EQ(modeAt(state + "/cave.dat.save"), 0600U);
  EXPECT_EQ(tree(home.path()), (std::set<std::string>{".local", ".local/state", ".local/state/fs2edit",
                                                      ".local/state/fs2edit/cave.dat.save"}));
  if (testing_support::runningAsRoot()) {
    struct stat copy {};
    ASSERT_EQ(::stat((state + "/cave.dat.save").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_uid, testing_support::kNobody);
  }
}

// Where the system can tell the path of an open directory (Linux's /proc).
bool systemTellsPathsOfOpenDirectories() {
  return FS2EDIT_HAVE_PROC_FILES && ::access("/proc/self/fd", R_OK) == 0;
}

TEST_F(EmergencyCopyElsewhereTest, CopyIsNamedWhereItReallyIsAfterTheMapsDirectoryMovedOrWasRemoved) {
  struct Case {
    const char* label;
    bool moved;     // maps renamed to maps2
    bool replaced;  // a new directory made at the old path
    bool removed;   // maps removed
  };
  const Case cases[] = {
      {"WhereItWasGiven", false, false, false},
      {"Moved", true, false, false},
      {"MovedAndAnotherMadeAtItsPath", true, true, false},
      {"Removed", false, false, true},
  };
  const std::string moved = " (the map's directory was moved there since the start)";
  const std::string lost = "cave.dat.save in the map's directory, which was moved or removed since the start";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(path("maps"));
    fs::remove_all(path("maps2"));
    fs::remove_all(home.filePath(".local"));
    fs::create_directory(path("maps"));
    const MapFiles inMaps(path("maps"));
    if (c.moved) fs::rename(path("maps"), path("maps2"));
    if (c.replaced) fs::create_directory(path("maps"));
    if (c.removed) fs::remove(path("maps"));

    const EmergencyCopy copy = keepEmergencyCopy(inMaps, "cave.dat", bytes);

    if (c.removed) {
      const std::string state = home.filePath(".local/state/fs2edit");
      EXPECT_EQ(copy.shown, state + "/cave.dat.save");
      EXPECT_EQ(copy.whyNotBeside, "cannot create " + lost + ": No such file or directory");
      EXPECT_EQ(readPath(state + "/cave.dat.save"), bytes);
      continue;
    }
    const std::string really = c.moved ? "maps2" : "maps";
    EXPECT_EQ(readPath(path(really + "/cave.dat.save")), bytes);
    EXPECT_TRUE(copy.whyNotBeside.empty());
    EXPECT_FALSE(fs::exists(home.filePath(".local")));
    if (!c.moved) {
      EXPECT_EQ(copy.shown, path("maps/cave.dat.save"));
    } else if (systemTellsPathsOfOpenDirectories()) {
      EXPECT_EQ(copy.shown, fs::canonical(path("maps2")).string() + "/cave.dat.save" + moved);
    } else {
      EXPECT_EQ(copy.shown, lost);
    }
    EXPECT_EQ(inMaps.shownPath("cave.dat.save"), copy.shown);
  }
}

TEST_F(EmergencyCopyElsewhereTest, CurrentDirectoryMovedIsStillTheCurrentDirectory) {
  fs::create_directory(path("maps"));
  const int status = runInChild([&] {
    if (::chdir(path("maps").c_str()) != 0) return 1;
    const MapFiles here(".");
    fs::rename(path("maps"), path("maps2"));
    return keepEmergencyCopy(here, "cave.dat", bytes).shown == "cave.dat.save" ? 0 : 2;
  });
  EXPECT_EQ(status, 0) << "1: no chdir, 2: named otherwise";
  EXPECT_EQ(contents("maps2/cave.dat.save"), bytes);
}

TEST_F(EmergencyCopyElsewhereTest, NameThatNamesNoMapFileIsRefusedEverywhere) {
  takeEveryCopyName(directory);
  for (const char* name : {"../cave.dat", "", ".hidden.dat"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorOf([&] { (void)keepEmergencyCopy(files, name, bytes); }), ENOENT);
  }
  EXPECT_TRUE(tree(home.path()).empty());
}

}  // namespace
}  // namespace fs2edit
