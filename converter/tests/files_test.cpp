// files_test.cpp - name splitting, the search for the input, and the output's
// temporary file.
#include "files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "scratch.h"

namespace plindo {
namespace {

using testing::Scratch;
using testing::slurp;

// Checks, on real files in scratch directories, how a path is taken apart and put together, how an
// input is found, and how an output replaces its predecessor. An OutputFile goes through open(),
// writes to fd() and commit(); destroyed before the commit, it leaves the old output as it was.
// The search tests set the working directory and the permission tests the umask, both of which
// belong to the whole process.
TEST(Files, SplitAndMergeOnTheLastSlashAndDot) {
  struct Case {
    const char* path;
    const char* dir;
    const char* file;
    const char* ext;
  } cases[] = {
      {"readme.txt", "", "readme", ".txt"},
      {"readme", "", "readme", ""},
      {"/home/dl1abc/texte/readme.txt", "/home/dl1abc/texte/", "readme", ".txt"},
      {"archiv.tar.gz", "", "archiv.tar", ".gz"},
      {"texte.d/readme", "texte.d/", "readme", ""},
      {".profile", "", ".profile", ""},
      {"dir/.profile.txt", "dir/", ".profile", ".txt"},
      {"name.", "", "name", "."},
      {"dir/", "dir/", "", ""},
      {"..", "", "..", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PathParts p = fnsplit(c.path);
    EXPECT_EQ(p.dir, c.dir);
    EXPECT_EQ(p.file, c.file);
    EXPECT_EQ(p.ext, c.ext);
    // Nothing may be lost in splitting: "name." has to give the extension "." and not "", or the
    // merged path would lack its dot.
    EXPECT_EQ(fnmerge(p), c.path);
  }
}

TEST(Files, SearchAsGivenThenAlongThePath) {
  Scratch s;
  s.put("cwd/here.txt", "x");
  // The wanted name is only the beginning of this one, so p1 must be passed over.
  s.put("p1/only_in_p2.txt.not", "x");
  s.put("p2/only_in_p2.txt", "x");
  s.put("p1/both.txt", "1");
  s.put("p2/both.txt", "2");
  s.put("p2/sub/nested.txt", "x");
  // Only p2 ends in a slash; the results below show one slash after either directory.
  const std::string list = s.path("p1") + ":" + s.path("p2") + "/";
  ASSERT_EQ(chdir(s.path("cwd").c_str()), 0);

  EXPECT_EQ(searchpath("here.txt", list), "here.txt");
  EXPECT_EQ(searchpath("only_in_p2.txt", list), s.path("p2") + "/only_in_p2.txt");
  EXPECT_EQ(searchpath("both.txt", list), s.path("p1") + "/both.txt") << "PATH order";
  EXPECT_EQ(searchpath(s.path("p2/both.txt"), list), s.path("p2/both.txt"));

  struct Miss {
    const char* name;
    int err;
  } misses[] = {
      {"sub/nested.txt", ENOENT},  // has a "/": not looked for along the PATH
      {"missing.txt", ENOENT},
      {"*.txt", ENOENT},
      {"here.tx?", ENOENT},
      {"", ENOENT},
      {"p2/", ENOENT},  // no base name
  };
  for (const Miss& m : misses) {
    SCOPED_TRACE(m.name);
    // Cleared first, so that the value checked comes from this call and not from an earlier miss.
    errno = 0;
    EXPECT_EQ(searchpath(m.name, list), "");
    EXPECT_EQ(errno, m.err);
  }
  EXPECT_EQ(searchpath("here.txt", std::nullopt), "here.txt");
  EXPECT_EQ(searchpath("only_in_p2.txt", std::nullopt), "") << "no PATH, no search";

  errno = 0;
  // 300 characters exceed the 255 Linux allows for one name. The case below has a slash and
  // exceeds the limit for a whole path instead.
  EXPECT_EQ(searchpath(std::string(300, 'n'), list), "");
  EXPECT_EQ(errno, ENAMETOOLONG);
  errno = 0;
  EXPECT_EQ(searchpath("d/" + std::string(PATH_MAX, 'n'), list), "");
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(Files, EmptyPathEntryIsTheCurrentDirectory) {
  Scratch s;
  s.put("elsewhere/x.txt", "x");
  ASSERT_EQ(chdir(s.dir().c_str()), 0);
  s.put("y.txt", "y");
  // The list starts with two empty entries; x.txt is not in the current directory, so the search
  // has to go on past both to the third.
  EXPECT_EQ(searchpath("x.txt", "::" + s.path("elsewhere")), s.path("elsewhere") + "/x.txt");
  EXPECT_EQ(searchpath("y.txt", s.path("elsewhere") + ":"), "y.txt");
}

TEST(Files, OutputAppearsOnlyAtCommit) {
  Scratch s;
  // The old text is longer than the new, so writing over it in place would leave a tail that the
  // comparison after the commit shows.
  const std::string out = s.put("a.kvo", "old contents, longer than the new");
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  {
    OutputFile f;
    ASSERT_EQ(f.open(out), 0);
    ASSERT_EQ(write(f.fd(), "new", 3), 3);
    EXPECT_EQ(slurp(out), "old contents, longer than the new");
    // A temporary file beside the output is on the same file system, which rename() needs to
    // replace a file in one step.
    EXPECT_EQ(fnsplit(f.temp_path()).dir, s.dir() + "/");
    EXPECT_EQ(f.commit(), 0);
  }
  EXPECT_EQ(slurp(out), "new");
  EXPECT_EQ(testing::mode_of(out), 0640) << "an existing output keeps its mode";
  EXPECT_EQ(s.entries(), "a.kvo\n");

  {
    // Leaving this block runs the destructor without a commit, which has to remove the temporary
    // file and keep "new".
    OutputFile f;
    ASSERT_EQ(f.open(out), 0);
    ASSERT_EQ(write(f.fd(), "lost", 4), 4);
  }  // never committed
  EXPECT_EQ(slurp(out), "new");
  EXPECT_EQ(s.entries(), "a.kvo\n") << "no temporary file left";
}

// Room set aside for a large output (where the file system takes it) that
// the output does not fill is given back at commit: the file holds the blocks
// its bytes need, not those of the room; and the room holds nothing a reader
// sees before the commit, nor after it.
TEST(Files, RoomSetAsideThatTheOutputLeavesIsGivenBack) {
  Scratch s;
  const std::string out = s.path("big.kvo");
  OutputFile f;
  ASSERT_EQ(f.open(out), 0);
  // 64 MiB, far more than the 100000 bytes written below. Where the file system refuses the room,
  // the checks hold all the same.
  reserve_room(f.fd(), 64u << 20);
  struct stat st {};
  ASSERT_EQ(fstat(f.fd(), &st), 0);
  EXPECT_EQ(st.st_size, 0) << "the room does not make the file longer";
  const std::string text(100000, 'e');
  ASSERT_EQ(write(f.fd(), text.data(), text.size()), ssize_t(text.size()));
  ASSERT_EQ(f.commit(), 0);
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(slurp(out), text);
  // st_blocks counts units of 512 bytes. With 4096-byte blocks the text takes 25 of them, 102400
  // bytes, within the limit of 104096; the room kept would be 67108864.
  EXPECT_LE(st.st_blocks * 512, st.st_size + st.st_blksize) << "the room's blocks are given back";
}

TEST(Files, NewOutputGetsTheUmaskPermissions) {
  Scratch s;
  for (mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
    // The umask stays changed until after the commit, so it covers both the creation of the file
    // and its final mode. For 077 the result is 0666 & ~077 = 0600.
    mode_t old = umask(mask);
    std::string name = "n";
    name += std::to_string(mask);
    std::string out = s.path(name + ".kvo");
    OutputFile f;
    ASSERT_EQ(f.open(out), 0);
    ASSERT_EQ(f.commit(), 0);
    umask(old);
    EXPECT_EQ(testing::mode_of(out), int(0666 & ~mask));
  }
}

TEST(Files, TheTemporaryOutputIsNoMoreReadableThanTheFileItReplaces) {
  // While the conversion runs, the converted text sits in the temporary file:
  // it must not be open to users the existing output is closed to.
  Scratch s;
  // A fixed umask makes the temporary file's expected mode the same wherever the test runs.
  const mode_t old_mask = umask(022);
  for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0604), mode_t(0660), mode_t(0666)}) {
    SCOPED_TRACE(mode);
    std::string name = "m";
    name += std::to_string(mode);
    const std::string out = s.path(name + ".kvo");
    s.put(name + ".kvo", "alt\n");
    ASSERT_EQ(chmod(out.c_str(), mode), 0);
    OutputFile f;
    ASSERT_EQ(f.open(out), 0);
    struct stat st {};
    ASSERT_EQ(fstat(f.fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~mode, 0u) << "the temporary file allows what the old one does not";
    // For 0660 the temporary file has 0660 & ~022 = 0640; the group's write permission comes back
    // only with the commit, as the last check of the loop shows.
    EXPECT_EQ(testing::mode_of(f.temp_path()), int(mode & ~mode_t(022)));
    ASSERT_EQ(f.commit(), 0);
    EXPECT_EQ(testing::mode_of(out), int(mode)) << "the output keeps the mode exactly";
  }
  umask(old_mask);
}

TEST(Files, OutputThroughASymbolicLinkReplacesItsTarget) {
  Scratch s;
  const std::string target = s.put("real/t.kvo", "old");
  ASSERT_EQ(symlink(target.c_str(), s.path("t.kvo").c_str()), 0);
  OutputFile f;
  ASSERT_EQ(f.open(s.path("t.kvo")), 0);
  ASSERT_EQ(write(f.fd(), "new", 3), 3);
  ASSERT_EQ(f.commit(), 0);
  EXPECT_EQ(slurp(target), "new");
  struct stat st {};
  // lstat() looks at the link itself, where stat() would follow it. A rename onto the link's own
  // name would have put a regular file here.
  ASSERT_EQ(lstat(s.path("t.kvo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(Files, OutputNamesThatCannotTakeTheOutput) {
  Scratch s;
  ASSERT_EQ(mkdir(s.path("d.kvo").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(s.path("f.kvo").c_str(), 0644), 0);
  // One object serves all five attempts, so a failed open() has to leave it ready for the next.
  OutputFile f;
  EXPECT_EQ(f.open(s.path("d.kvo")), EISDIR);
  EXPECT_EQ(f.open(s.path("f.kvo")), OutputFile::NOT_REGULAR);
  EXPECT_EQ(f.open(s.path("no/such/dir/x.kvo")), ENOENT);
  EXPECT_EQ(f.open(s.path(std::string(NAME_MAX + 1, 'x'))), ENAMETOOLONG);
  EXPECT_EQ(f.open("/dev/null"), OutputFile::NOT_REGULAR);
  // Only the directory and the FIFO made above remain: no failed open() leaves a temporary file.
  EXPECT_EQ(s.entries(), "d.kvo\nf.kvo\n");
}

}  // namespace
}  // namespace plindo
