#include "mapfile/map_files.h"

#include <gtest/gtest.h>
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

#include "temporary_directory.h"

namespace fs2edit {
namespace {

namespace fs = std::filesystem;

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

  void save(const std::string& name, const std::string& bytes) const {
    MapOutputFile file = files.openForReplacing(name);
    file.write(bytes);
    file.commit();
  }

  testing_support::TemporaryDirectory temporary;
  std::string directory{temporary.path()};
  MapFiles files{directory};
};

std::string readAll(MapByteSource& source) {
  std::string bytes;
  for (int byte = source.peek(); byte != MapByteSource::kEnd; byte = source.peek()) {
    bytes.push_back(static_cast<char>(byte));
    source.advance();
  }
  return bytes;
}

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

TEST_F(MapFilesTest, AbandonedSaveLeavesTheOldFileAndRemovesTheTemporaryOne) {
  put("map.dat", "old map");
  {
    MapOutputFile file = files.openForReplacing("map.dat");
    file.write("half of a new m");
    EXPECT_EQ(entries().size(), 2U);  // the temporary file sits beside the map
  }
  EXPECT_EQ(contents("map.dat"), "old map");
  EXPECT_EQ(entries(), std::set<std::string>{"map.dat"});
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
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
    ::_exit(errorOf([&] { save("locked.dat", "new"); }) == EACCES ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save was not refused with EACCES; 2: cannot become nobody";
  EXPECT_EQ(contents("locked.dat"), "old");
  EXPECT_EQ(entries(), std::set<std::string>{"locked.dat"});
}

TEST_F(MapFilesTest, WritePastTheFileSizeLimitFailsWithoutEndingTheProcess) {
  put("map.dat", std::string(510, 'o'));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    const int error = errorOf([&] { save("map.dat", std::string(510, 'n')); });
    ::_exit(error == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(contents("map.dat"), std::string(510, 'o'));
  EXPECT_EQ(entries(), std::set<std::string>{"map.dat"});
}

}  // namespace
}  // namespace fs2edit
