#include "mapfile/map_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "sample_grids.h"
#include "temporary_directory.h"

namespace fs2edit {
namespace {

namespace fs = std::filesystem;
using testing_support::ChildAccount;
using testing_support::runInChild;

std::string readAll(MapByteSource& source) {
  std::string bytes;
  for (int byte = source.peek(); byte != MapByteSource::kEnd; byte = source.peek()) {
    bytes.push_back(static_cast<char>(byte));
    source.advance();
  }
  return bytes;
}

class MapFilesTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::string path(const std::string& name) const { return temporary.filePath(name); }
  void put(const std::string& name, const std::string& bytes) const { temporary.put(name, bytes); }
  [[nodiscard]] std::string contents(const std::string& name) const { return temporary.contents(name); }
  [[nodiscard]] std::set<std::string> entries() const { return temporary.entries(); }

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

  // Reads `name` whole, as a load does, when it can be read.
  void see(const std::string& name) {
    try {
      MapInputFile file = files.openForReading(name);
      (void)readAll(file);
      files.remember(name, file.version());
    } catch (const MapFileError&) {  // nothing to see: a save creates the file, or fails
    }
  }

  testing_support::TemporaryDirectory temporary;
  std::string directory{temporary.path()};
  MapFiles files{directory};
};

// The errno of the MapFileError that `action` throws, or 0 when it throws none.
int errorOf(const std::function<void()>& action) {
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
  explicit UmaskSet(mode_t mask) : previous_(::umask(mask)) {}
  UmaskSet(const UmaskSet&) = delete;
  UmaskSet& operator=(const UmaskSet&) = delete;
  ~UmaskSet() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST_F(MapFilesTest, ReadsEveryByteOfALongFileUpToTheEndMark) {
  std::string bytes;
  for (int i = 0; i < 2000; ++i) bytes.push_back(static_cast<char>(i % 26 == 25 ? 0 : 'A' + i % 26));
  put("long.dat", bytes + "\x1A" + "after the mark");
  MapInputFile file = files.openForReading("long.dat");
  EXPECT_EQ(readAll(file), bytes);
  EXPECT_EQ(file.peek(), MapByteSource::kEnd);
  file.close();
}

TEST_F(MapFilesTest, OpeningForReadingFailsForAnythingButARegularMapFile) {
  ASSERT_EQ(::mkdir(path("room.dat").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(path("pipe.dat").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", path("device.dat"));
  fs::create_directory(path("sub"));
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
  put("map.dat", std::string(2000, 'x'));
  save("map.dat", "\"TT\"\r\n");
  EXPECT_EQ(contents("map.dat"), "\"TT\"\r\n");
  save("new.dat", "abc");
  EXPECT_EQ(contents("new.dat"), "abc");
  EXPECT_EQ(entries(), (std::set<std::string>{"map.dat", "new.dat"}));
}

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

TEST_F(MapFilesTest, WritePastTheFileSizeLimitFailsWithoutEndingTheProcess) {
  put("map.dat", std::string(510, 'o'));
  const int error = runInChild([&] {
    const rlimit limit{100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
    return errorOf([&] { save("map.dat", std::string(510, 'n')); });
  });
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(contents("map.dat"), std::string(510, 'o'));
  EXPECT_EQ(entries(), std::set<std::string>{"map.dat"});
}

// ---- which file a save writes, and how ----

struct FileIdentity {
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

TEST_F(MapFilesTest, PlanFollowsEveryLinkAndWritesInPlaceOnlyOverAHardLinkedFile) {
  fs::create_directory(path("game"));
  put("plain.dat", "old");
  put("game/cave.dat", "old");
  put("twice.dat", "old");
  fs::create_hard_link(path("twice.dat"), path("other-name.dat"));
  fs::create_symlink("game/cave.dat", path("link.dat"));
  fs::create_symlink("link.dat", path("chain.dat"));
  fs::create_symlink(path("game/cave.dat"), path("absolute.dat"));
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
    EXPECT_EQ(fs::weakly_canonical(plan.target), fs::weakly_canonical(path(c.target)));
    EXPECT_EQ(plan.method, c.method);
    EXPECT_EQ(plan.existing.has_value(), c.exists);
  }
}

TEST_F(MapFilesTest, PlanRefusesALoopAndEveryTargetThatIsNoRegularFile) {
  fs::create_directory(path("room"));
  put("plain.dat", "old");
  fs::create_symlink("self.dat", path("self.dat"));
  fs::create_symlink("loop-b.dat", path("loop-a.dat"));
  fs::create_symlink("loop-a.dat", path("loop-b.dat"));
  fs::create_symlink("room", path("to-room.dat"));
  fs::create_symlink("room/", path("slash.dat"));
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

TEST_F(MapFilesTest, ReplacedFileKeepsItsOwnerGroupAndMode) {
  if (!testing_support::runningAsRoot()) GTEST_SKIP() << "giving a file to another account needs root";
  const UmaskSet mask(022);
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

// Append-only flag of a directory: entries may be added, none removed or replaced.
class AppendOnlyDirectory {
 public:
  explicit AppendOnlyDirectory(const std::string& path)
      : descriptor_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    int flags = 0;
    if (descriptor_ < 0 || ::ioctl(descriptor_, FS_IOC_GETFLAGS, &flags) != 0) return;
    flags_ = flags;
    flags |= FS_APPEND_FL;
    set_ = ::ioctl(descriptor_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  AppendOnlyDirectory(const AppendOnlyDirectory&) = delete;
  AppendOnlyDirectory& operator=(const AppendOnlyDirectory&) = delete;
  ~AppendOnlyDirectory() {
    if (set_) ::ioctl(descriptor_, FS_IOC_SETFLAGS, &flags_);
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  [[nodiscard]] bool set() const { return set_; }

 private:
  int descriptor_;
  int flags_ = 0;
  bool set_ = false;
};

TEST_F(MapFilesTest, RefusedRenameFallsBackToWritingInPlace) {
  put("cave.dat", std::string(510, 'o'));
  const FileIdentity before = identityOf(path("cave.dat"));
  const AppendOnlyDirectory appendOnly(directory);
  if (!appendOnly.set()) GTEST_SKIP() << "the file system or the account cannot make a directory append-only";
  save("cave.dat", std::string(510, 'n'));
  EXPECT_EQ(contents("cave.dat"), std::string(510, 'n'));
  EXPECT_EQ(identityOf(path("cave.dat")).inode, before.inode);
  // The directory refuses the temporary file's removal as well; it stays behind.
}

TEST_F(MapFilesTest, NameTooLongForATemporaryFileIsWrittenInPlace) {
  const std::string name = std::string(251, 'x') + ".dat";  // 255 bytes: the longest name there is
  put(name, "old");
  const ino_t inode = identityOf(path(name)).inode;
  save(name, "new");
  EXPECT_EQ(contents(name), "new");
  EXPECT_EQ(identityOf(path(name)).inode, inode);
  EXPECT_EQ(entries(), std::set<std::string>{name});
}

// ---- no litter ----

// The id of a process that has ended (and been reaped).
pid_t endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return child;
}

TEST_F(MapFilesTest, SaveRemovesTheTemporaryFilesOfEndedProcessesOnly) {
  const std::string ended = std::to_string(endedProcess());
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
  for (const std::string& name : kept) {
    if (name != "game" && name != "link.dat") put(name, "kept");
  }
  put(".cave.dat." + ended + ".1.tmp", "litter");
  put(".cave.dat." + ended + ".27.tmp", "litter");
  put("game/.linked.dat." + ended + ".4.tmp", "litter");
  put("game/.link.dat." + ended + ".4.tmp", "kept: not the target's name");

  save("cave.dat", "new");
  save("link.dat", "new");

  std::set<std::string> expected = kept;
  expected.insert("cave.dat");
  EXPECT_EQ(entries(), expected);
  // To nobody every process above is another account's: kill() says EPERM.
  ASSERT_EQ(::chmod(directory.c_str(), 0777), 0);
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
  for (int i = 1; i <= 99; ++i) put("noname.dat.save." + std::to_string(i), std::to_string(i));
  const std::set<std::string> before = entries();
  EXPECT_EQ(errorOf([&] { (void)files.writeEmergencyCopy("noname.dat", "map"); }), EEXIST);
  EXPECT_EQ(entries(), before);
  EXPECT_EQ(contents("noname.dat.save"), "0");
  EXPECT_EQ(contents("noname.dat.save.99"), "99");

  ASSERT_EQ(::chmod(directory.c_str(), 0555), 0);
  const int error =
      runInChild([&] { return errorOf([&] { (void)files.writeEmergencyCopy("cave.dat", "map"); }); },
                 ChildAccount::NobodyWhenRoot);
  ASSERT_EQ(::chmod(directory.c_str(), 0700), 0);
  EXPECT_EQ(error, EACCES);
  EXPECT_EQ(entries(), before);
}

TEST_F(MapFilesTest, EmergencyCopyThatCannotBeWrittenWholeIsRemoved) {
  const int error = runInChild([&] {
    const rlimit limit{100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
    return errorOf([&] { (void)files.writeEmergencyCopy("cave.dat", std::string(510, 'n')); });
  });
  EXPECT_EQ(error, EFBIG);
  EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace fs2edit
