// plindo_test.cpp - the program run in-process on a scripted console: command
// line, prompt, help screen, refusals and the safety of the files.
#include "plindo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "breaks.h"
#include "cp437.h"
#include "decode.h"
#include "scratch.h"
#include "script_terminal.h"
#include "text_classes.h"

namespace plindo {
namespace {

using platform::ScriptTerminal;
using testing::Scratch;
using testing::slurp;

// These constants are the raw bytes sent to the console, CR LF once and then bare line feeds, so a
// match also pins that mix of line ends. CREDIT_START stops right after the program's name and
// leaves the rest of the credit line open.
const std::string CREDIT_START = "\r\n\n\n\nplindo ";
const std::string PROMPT = "\r\n\n==> ";
const std::string RETRY = "\r\n\nNeue Eingabe oder Abbruch mit CTRL-C !!!";
const std::string WORKING = "\r\n\n\n\n Es wird bearbeitet!";

std::string cp437(std::string_view utf8) {
  return platform::utf8_to_cp437(utf8);
}

// Outcome - one run of the program on a scripted console.
struct Outcome {
  int status = -1;
  std::string out;  // everything written to the console (error lines included), code page 437
  // Tells the help screen, the prompt and the refusal of too many arguments, which clear the
  // screen, from a plain conversion, which leaves it alone.
  bool cleared = false;
  std::string screen;  // the screen's rows, right-trimmed, one per line
};

// Hooks that run() copies into the program object before it starts. Tests that pass none convert
// real files with both functions empty.
struct Options {
  std::optional<std::string> path;
  // Called with the input's descriptor once for each pass over the input, so a hook that counts
  // its calls can make a chosen pass fail.
  std::function<std::unique_ptr<ByteSource>(int)> source;
  std::function<std::unique_ptr<ByteSink>(int)> sink;
  uint64_t threads_from = THREADS_FROM;  // 0: every input converted and written on threads
};

Options with_path(std::string path) {
  Options o;
  o.path = std::move(path);
  return o;
}

// Runs the program once in this process and gathers what it left on the console. An exception such
// as platform::Break passes straight through, and then there is no Outcome to look at, only the
// files.
Outcome run(std::vector<std::string> args, std::string keys = "", Options o = {}) {
  auto term = std::make_unique<ScriptTerminal>(keys);
  // The reference has to be taken before the move. Afterwards the console owns the terminal, and t
  // stays valid because con lives to the end of this function.
  ScriptTerminal& t = *term;
  platform::Console con(std::move(term));
  Outcome r;
  {
    // The inner block destroys the program object before the output is read below, so nothing can
    // be written after the capture.
    Plindo p(con);
    p.path_env = o.path;
    p.make_source = o.source;
    p.make_sink = o.sink;
    p.threads_from = o.threads_from;
    r.status = p.run(args);
  }
  r.out = t.output();
  r.cleared = con.screen().cleared_once();
  // Rows are counted from 1, so the last one is ROWS itself.
  for (int row = 1; row <= platform::Screen::ROWS; ++row) {
    std::string text = con.screen().row_text(row);
    // For "ab  " the last non-blank is at index 1 and the erase starts at 2. A blank row gives
    // npos, and npos + 1 wraps to 0, which empties the string as wanted.
    text.erase(text.find_last_not_of(' ') + 1);
    r.screen += text + "\n";
  }
  return r;
}

// The output ends with the credit line.
void expect_credit_at_end(const std::string& out) {
  // The last match is taken, and the first CR LF behind it must be the one that starts the final
  // four bytes, which proves that the credit is a single line. The substr cannot underflow, as a
  // match is longer than four bytes. A failed ASSERT leaves only this helper; the calling test
  // goes on.
  size_t at = out.rfind(CREDIT_START);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 4), "\r\n\n\n");
  EXPECT_EQ(out.find("\r\n", at + CREDIT_START.size()), out.size() - 4) << "one line";
}

// Each test gets its own Scratch directory and works in it, so file names can be relative and
// entries() shows just what that test made. The current directory belongs to the whole process, so
// these tests must not run side by side in threads.
class PlindoTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(chdir(s.dir().c_str()), 0); }
  Scratch s;
};

TEST_F(PlindoTest, HelpScreen) {
  for (const char* arg : {"?", "-h", "--help"}) {
    SCOPED_TRACE(arg);
    Outcome r = run({arg});
    EXPECT_EQ(r.status, EXIT_DONE);
    EXPECT_TRUE(r.cleared);
    // The help text names the program several times, but never followed by " 1", so this finds
    // nothing but a credit line with its version.
    EXPECT_EQ(r.out.find("plindo 1"), std::string::npos) << "no credit line";
    // rfind with position 0 can match only at the very start, so comparing it with 0 means "starts
    // with". The tests below use this form throughout.
    EXPECT_EQ(r.out.rfind("\r\n\r\nWANDLUNG VON TEXTDATEIEN MIT ARGUMENT!", 0), 0u);
    EXPECT_NE(
        r.out.find(cp437("\r\nEs ensteht in beiden F\u00e4llen die geplindote Textdatei ==> readme.kvo")),
        std::string::npos);
    const std::string last =
        cp437("\r\nEs ensteht in beiden F\u00e4llen die geplindote Textdatei ==> readme.kvo");
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last) << "the last text ends the screen";
    // The examples line up: "==>" in column 28, the notes below in column 32.
    // "plindo ?" shows its screen as it always was; the options name "plindo -h"
    // there, as a bare "?" is a pattern to the shell.
    const std::string row13 = std::string(arg) == "?" ? "plindo ? " : "plindo -h";
    // Both spellings of row13 are nine characters long, so the same 18 blanks follow either: 9 +
    // 18 = 27 columns, and "==>" stands in column 28.
    EXPECT_NE(r.screen.find("\n" + row13 + "                  ==> Diesen Text darstellen.\n"),
              std::string::npos);
    EXPECT_NE(r.screen.find("\nplindo C:\\TEXT\\readme.txt  ==> Die Datei \"readme.txt\" bearbeiten.\n"
                            "                               Diese Textdatei steht unter dem Path:\n"),
              std::string::npos)
        << r.screen;
    EXPECT_EQ(s.entries(), "");
  }
}

// The help screen byte for byte: the screen below cannot tell "\n" from "\r\n"
// at the end of a text that the next one starts with "\r\n".
TEST_F(PlindoTest, HelpScreenBytes) {
  Outcome r = run({"?"});
  EXPECT_EQ(r.out, cp437("\r\n\r\nWANDLUNG VON TEXTDATEIEN MIT ARGUMENT!"
                         "\r\n=========================================="
                         "\r\nDie Eingabe ist die Gleiche, wie bei dem \"plindo.exe\" File. Es m\u00fcssen"
                         "\r\nnur die Eingaben durch Leerzeichen (Space) getrennt sein."
                         "\r\n-------------------------------------------------------------------------------"
                         "\r\nEingabe: plindo [dir\\][oder filename]\r\n"
                         "\r\n[dir\\] [oder filename] Befinden Sie sich im aktuellen Verzeichnis, wo auch"
                         "\r\n                       \"plindo.exe\" steht, brauchen Sie nur den Namen der"
                         "\r\n                       Textdatei eingeben. Befindet sich die zu bearbeitende"
                         "\r\n                       Datei nicht im aktuellen Verzeichnis m\u00fcssen Sie den"
                         "\r\n                       ganzen Path angeben.\r\n"
                         "\r\nHier sind einige Beispiele:"
                         "\r\nplindo ?                   ==> Diesen Text darstellen."
                         "\r\nplindo readme.txt          ==> Den Text der Datei \"readme.txt\" bearbeiten."
                         "\r\n                               Diese Textdatei steht im aktuellen Verzeichnis."
                         "\r\nplindo C:\\TEXT\\readme.txt  ==> Die Datei \"readme.txt\" bearbeiten."
                         "\r\n                               Diese Textdatei steht unter dem Path:"
                         "\r\n                               C:\\TEXT\\readme.txt ."
                         "\r\nEs ensteht in beiden F\u00e4llen die geplindote Textdatei ==> readme.kvo"));
}

// Compares the rows as a reader sees them, trimmed on the right and with umlauts as code page 437
// bytes. The two empty lines at the end of the expected text are the screen rows below the last
// text, so a help text grown by one line fails here too.
TEST_F(PlindoTest, HelpScreenLayout) {
  Outcome r = run({"?"});
  const char* want =
      "\n"
      "\n"
      "WANDLUNG VON TEXTDATEIEN MIT ARGUMENT!\n"
      "==========================================\n"
      "Die Eingabe ist die Gleiche, wie bei dem \"plindo.exe\" File. Es m\x81ssen\n"
      "nur die Eingaben durch Leerzeichen (Space) getrennt sein.\n"
      "-------------------------------------------------------------------------------\n"
      "Eingabe: plindo [dir\\][oder filename]\n"
      "\n"
      "[dir\\] [oder filename] Befinden Sie sich im aktuellen Verzeichnis, wo auch\n"
      "                       \"plindo.exe\" steht, brauchen Sie nur den Namen der\n"
      "                       Textdatei eingeben. Befindet sich die zu bearbeitende\n"
      "                       Datei nicht im aktuellen Verzeichnis m\x81ssen Sie den\n"
      "                       ganzen Path angeben.\n"
      "\n"
      "Hier sind einige Beispiele:\n"
      "plindo ?                   ==> Diesen Text darstellen.\n"
      "plindo readme.txt          ==> Den Text der Datei \"readme.txt\" bearbeiten.\n"
      "                               Diese Textdatei steht im aktuellen Verzeichnis.\n"
      "plindo C:\\TEXT\\readme.txt  ==> Die Datei \"readme.txt\" bearbeiten.\n"
      "                               Diese Textdatei steht unter dem Path:\n"
      "                               C:\\TEXT\\readme.txt .\n"
      "Es ensteht in beiden F\x84llen die geplindote Textdatei ==> readme.kvo\n"
      "\n"
      "\n";
  EXPECT_EQ(r.screen, want);
}

// Help counts only as the sole argument: "?" or "-h" with company is refused like two file names.
// The input a.txt exists, so the listing with no a.kvo shows that the refusal comes before any
// conversion.
TEST_F(PlindoTest, TooManyArguments) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"a.txt", "b.txt"}, {"?", "x"}, {"-h", "a", "b"}}) {
    s.put("a.txt", "a");
    Outcome r = run(args);
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_TRUE(r.cleared);
    EXPECT_EQ(r.out.rfind("\r\n\n\n Zu viele Argumente!!!" + CREDIT_START, 0), 0u) << r.out;
    expect_credit_at_end(r.out);
    EXPECT_EQ(s.entries(), "a.txt\n");
  }
}

TEST_F(PlindoTest, ConvertsFromTheCommandLine) {
  s.put("readme.txt", "Hallo Welt!\r\nWort-\r\nende\r\n");
  Outcome r = run({"readme.txt"});
  EXPECT_EQ(r.status, EXIT_DONE);
  EXPECT_FALSE(r.cleared) << "the screen is not cleared";
  EXPECT_EQ(r.out.rfind("\r\n" + WORKING + CREDIT_START, 0), 0u) << r.out;
  expect_credit_at_end(r.out);
  // Letters become small, "!" becomes "." and a blank goes before the line end. The hyphen that
  // ends "Wort-" is dropped, and that line gets no blank, because the word goes on in the next
  // one.
  EXPECT_EQ(slurp(s.path("readme.kvo")), "hallo welt. \r\nwort\r\nende \r\n");
  EXPECT_EQ(slurp(s.path("readme.txt")), "Hallo Welt!\r\nWort-\r\nende\r\n");
  // The full listing also catches a temporary file left behind, which a look at the two known
  // names would miss.
  EXPECT_EQ(s.entries(), "readme.kvo\nreadme.txt\n");
}

// Only the last suffix of the last path component is replaced. So archiv.tar.gz loses just ".gz",
// the leading dot of .profile starts no suffix, "name." does not end up with two dots, and the dot
// in the directory sub.d is left alone.
TEST_F(PlindoTest, OutputNameBesideTheInput) {
  struct Case {
    const char* input;
    const char* output;
  } cases[] = {
      {"sub/readme", "sub/readme.kvo"}, {"sub/archiv.tar.gz", "sub/archiv.tar.kvo"},
      {".profile", ".profile.kvo"},     {"name.", "name.kvo"},
      {"sub.d/text", "sub.d/text.kvo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    s.put(c.input, "x");
    EXPECT_EQ(run({c.input}).status, EXIT_DONE);
    EXPECT_EQ(slurp(s.path(c.output)), "x");
    // The same input by its absolute path, this time with the output of the first run already
    // there.
    Outcome abs = run({s.path(c.input)});
    EXPECT_EQ(abs.status, EXIT_DONE);
  }
}

TEST_F(PlindoTest, ConvertsUtf8AsCodePage437) {
  // The first three bytes are the UTF-8 byte order mark. It must neither reach the output nor keep
  // the text from being taken as UTF-8.
  s.put("gruss.txt", "\xEF\xBB\xBFGr\u00fc\u00dfe aus K\u00f6ln\n");
  // The same words in code page 437. The literal is split after \xE1 because a hex escape takes
  // every hex digit that follows, and the "e" of the word would become part of it.
  s.put("dos.txt",
        "Gr\x81\xE1"
        "e aus K\x94ln\n");
  EXPECT_EQ(run({"gruss.txt"}).status, EXIT_DONE);
  EXPECT_EQ(run({"dos.txt"}).status, EXIT_DONE);
  EXPECT_EQ(slurp(s.path("gruss.kvo")), "gruesse aus koeln \n");
  EXPECT_EQ(slurp(s.path("dos.kvo")), "gruesse aus koeln \n");
}

TEST_F(PlindoTest, MissingFileFromTheCommandLine) {
  // ab.txt would match both patterns, so the errors show that the program takes "*" and "?" as
  // plain characters and expands nothing. "sub/" names a directory that does not exist.
  for (const char* name : {"missing.txt", "*.txt", "a?.txt", "sub/"}) {
    SCOPED_TRACE(name);
    s.put("ab.txt", "x");
    Outcome r = run({name});
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(
        r.out.rfind("\r\nError: " + std::string(name) + ": No such file or directory\r\n" + CREDIT_START, 0),
        0u)
        << r.out;
    EXPECT_EQ(s.entries(), "ab.txt\n");
  }
}

TEST_F(PlindoTest, PromptAsksAgainUntilAFileOpens) {
  s.put("da.txt", "Ost-West\n");
  // Two names that cannot be opened, then a good one, each ended by the CR of the Enter key. The
  // expected transcript shows the order: the explanation once, then for each bad name the echo,
  // the error, the retry line and a new prompt.
  Outcome r = run({}, "fehlt.txt\r*.txt\rda.txt\r");
  EXPECT_EQ(r.status, EXIT_DONE);
  EXPECT_TRUE(r.cleared);
  std::string expl = cp437(
      "\r\n\n\nLaufwerk, Path und Datei, des zu bearbeitenden Files wie \u00fcblich eingeben!"
      "\r\nBackslash nicht vergessen!      (Beispiel: C:\\text\\read.txt )"
      "\r\noder"
      "\r\nDas zu bearbeitende File befindet sich in dem aktuellen Verzeichnis."
      "\r\nDann brauchen sie nur den Namen des Files angeben und nicht"
      "\r\ndas Verzeichnis und Laufwerk."
      "\r\n(Beispiel: C:\\DOS\\read.txt nur read.txt eingeben.)\r\n"
      "\r\nACHTUNG: Nutzen Sie auch die Argumenteneingabe, mit \"plindo ?\" usw. ."
      "\r\n         Dies geht leichter!");
  auto missing = [](const std::string& name) {
    return "\r\nError: " + name + ": No such file or directory\r\n" + RETRY;
  };
  // The typed names are echoed, and Enter echoes as CR LF.
  std::string want = expl + PROMPT + "fehlt.txt\r\n" + missing("fehlt.txt") + PROMPT + "*.txt\r\n" +
                     missing("*.txt") + PROMPT + "da.txt\r\n" + "\r\n" + WORKING;
  // Only as many bytes as expected are compared; what follows them is the credit line, checked
  // next.
  EXPECT_EQ(r.out.substr(0, want.size()), want);
  expect_credit_at_end(r.out);
  // A hyphen inside a line becomes "=", unlike the one at a line end, which vanishes.
  EXPECT_EQ(slurp(s.path("da.kvo")), "ost=west \n");
}

TEST_F(PlindoTest, EndOfInputAtThePromptEndsWithTheCreditLine) {
  // The keys run out at once, after a name that does not open, and after a name of blanks only.
  // Each must end the prompt loop with a failure; a loop that took end of input for an empty name
  // would never return.
  for (const char* keys : {"", "fehlt.txt\r", "  \r"}) {
    Outcome r = run({}, keys);
    EXPECT_EQ(r.status, EXIT_FAILED);
    expect_credit_at_end(r.out);
    EXPECT_EQ(s.entries(), "");
  }
}

// The keys arrive in code page 437 while the name on disk is UTF-8, so the typed name has to be
// converted before the file is opened, and the output's name must come out in UTF-8 as well.
TEST_F(PlindoTest, TypedNameWithUmlautsFindsItsFile) {
  s.put("gr\u00fc\u00dfe.txt", "x");
  Outcome r = run({},
                  "gr\x81\xE1"
                  "e.txt\r");
  EXPECT_EQ(r.status, EXIT_DONE);
  EXPECT_EQ(slurp(s.path("gr\u00fc\u00dfe.kvo")), "x");
}

TEST_F(PlindoTest, FoundOnThePathAndWrittenThere) {
  s.put("bin/texte.txt", "Im Pfad\n");
  s.put("bin/sub/tief.txt", "x");
  // The directory "leer" was never made, and the two colons leave an empty entry. Neither may stop
  // the search before it gets to bin.
  const std::string path = s.path("leer") + "::" + s.path("bin");
  Outcome r = run({"texte.txt"}, "", with_path(path));
  EXPECT_EQ(r.status, EXIT_DONE);
  EXPECT_EQ(slurp(s.path("bin/texte.kvo")), "im pfad \n");
  EXPECT_EQ(s.entries(), "bin\n") << "nothing written in the current directory";

  // A name with a directory in it is looked for only where it says.
  Outcome nested = run({"sub/tief.txt"}, "", with_path(s.path("bin")));
  EXPECT_EQ(nested.status, EXIT_FAILED);
  // slurp() gives "<missing>" for a file that is not there, which keeps it apart from an empty
  // one.
  EXPECT_EQ(slurp(s.path("bin/sub/tief.kvo")), "<missing>");
}

// The suffix is matched in either case. The two names are two files here, as the listing of both
// shows, so the test needs a file system that tells case apart.
TEST_F(PlindoTest, InputAlreadyKvoIsRefused) {
  s.put("alt.kvo", "Schon fertig\n");
  s.put("ALT.KVO", "Schon fertig\n");
  for (const char* name : {"alt.kvo", "ALT.KVO"}) {
    Outcome r = run({name});
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.out.rfind("\r\n\r\n\n\n Die Datei ist schon geplindot (.kvo) und wird nicht bearbeitet!!!" +
                              CREDIT_START,
                          0),
              0u)
        << r.out;
  }
  EXPECT_EQ(slurp(s.path("alt.kvo")), "Schon fertig\n");
  EXPECT_EQ(s.entries(), "ALT.KVO\nalt.kvo\n");

  // At the prompt the name is asked for again.
  s.put("neu.txt", "x");
  Outcome r = run({}, "alt.kvo\rneu.txt\r");
  EXPECT_EQ(r.status, EXIT_DONE);
  // From the command line this refusal ends the run; at the prompt it leads to the retry line and
  // another question.
  EXPECT_NE(r.out.find(" wird nicht bearbeitet!!!" + RETRY + PROMPT), std::string::npos);
  EXPECT_EQ(slurp(s.path("alt.kvo")), "Schon fertig\n");
}

// Three ways for input and output to be one file under different names: a hard link, an output
// that is a symbolic link to the input, and an input that is a symbolic link to the output.
// Comparing names would miss them all, and writing would destroy the text being read.
TEST_F(PlindoTest, OutputThatIsTheInputItselfIsRefused) {
  s.put("hart.txt", "Hart\n");
  ASSERT_EQ(link(s.path("hart.txt").c_str(), s.path("hart.kvo").c_str()), 0);
  s.put("weich.txt", "Weich\n");
  ASSERT_EQ(symlink("weich.txt", s.path("weich.kvo").c_str()), 0);
  // This link dangles until echt.kvo is written in the next line; symlink() does not need its
  // target to exist.
  ASSERT_EQ(symlink("echt.kvo", s.path("echt.txt").c_str()), 0);
  s.put("echt.kvo", "Echt\n");
  for (const char* name : {"hart.txt", "weich.txt", "echt.txt"}) {
    SCOPED_TRACE(name);
    Outcome r = run({name});
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_NE(r.out.find(cp437("Die Ausgabedatei w\u00e4re die Eingabedatei selbst")), std::string::npos)
        << r.out;
    expect_credit_at_end(r.out);
  }
  EXPECT_EQ(slurp(s.path("hart.txt")), "Hart\n");
  EXPECT_EQ(slurp(s.path("weich.txt")), "Weich\n");
  EXPECT_EQ(slurp(s.path("echt.kvo")), "Echt\n");
  EXPECT_EQ(s.entries(), "echt.kvo\necht.txt\nhart.kvo\nhart.txt\nweich.kvo\nweich.txt\n");
}

TEST_F(PlindoTest, OnlyRegularFilesAreConverted) {
  ASSERT_EQ(mkdir(s.path("ordner").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(s.path("rohr").c_str(), 0644), 0);
  struct Case {
    const char* name;
    const char* error;
  } cases[] = {
      {"ordner", "Error: ordner: Is a directory"},
      {"rohr", "Error: rohr: Not a regular file"},            // a FIFO without writer: must not wait for one
      {"/dev/zero", "Error: /dev/zero: Not a regular file"},  // would never end
      {".", "Error: .: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file's type has to be settled before any reading. If it were not, an open that waits or
    // a read without end would hang the test here rather than fail it.
    Outcome r = run({c.name});
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.out.rfind("\r\n" + std::string(c.error) + "\r\n" + CREDIT_START, 0), 0u) << r.out;
  }
  EXPECT_EQ(s.entries(), "ordner\nrohr\n");
  // At the prompt, a directory is asked about again like a missing file.
  s.put("ok.txt", "x");
  Outcome r = run({}, "ordner\rok.txt\r");
  EXPECT_EQ(r.status, EXIT_DONE);
  EXPECT_NE(r.out.find("Error: ordner: Is a directory\r\n" + RETRY), std::string::npos);
}

TEST_F(PlindoTest, UnreadableInputGivesTheErrorLine) {
  // Permission bits do not hold root back, so the open would succeed and the expected error would
  // never come.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  s.put("geheim.txt", "x");
  ASSERT_EQ(chmod(s.path("geheim.txt").c_str(), 0), 0);
  Outcome r = run({"geheim.txt"});
  EXPECT_EQ(r.status, EXIT_FAILED);
  EXPECT_EQ(r.out.rfind("\r\nError: geheim.txt: Permission denied\r\n" + CREDIT_START, 0), 0u) << r.out;
}

TEST_F(PlindoTest, ExistingLongerOutputIsReplacedKeepingItsMode) {
  s.put("text.txt", "Kurz\n");
  // Far longer than the new text, so old bytes left behind the new ones would show. The mode 0604
  // set below is one that a usual umask would not produce, so finding it again proves that it was
  // carried over.
  s.put("text.kvo", std::string(10000, 'x'));
  ASSERT_EQ(chmod(s.path("text.kvo").c_str(), 0604), 0);
  EXPECT_EQ(run({"text.txt"}).status, EXIT_DONE);
  EXPECT_EQ(slurp(s.path("text.kvo")), "kurz \n");
  EXPECT_EQ(testing::mode_of(s.path("text.kvo")), 0604);
  EXPECT_EQ(s.entries(), "text.kvo\ntext.txt\n");
}

TEST_F(PlindoTest, NewOutputGetsTheUmaskPermissions) {
  s.put("neu.txt", "x");
  // The umask belongs to the whole process. It is put back before anything is checked, so a failed
  // check cannot leave it changed for later tests. The expected mode is 0666 without the bits of
  // 027, which is 0640.
  mode_t old = umask(027);
  int status = run({"neu.txt"}).status;
  umask(old);
  EXPECT_EQ(status, EXIT_DONE);
  EXPECT_EQ(testing::mode_of(s.path("neu.kvo")), 0640);
}

TEST_F(PlindoTest, OutputThatCannotBeCreated) {
  s.put("text.txt", "x");
  // A directory already holds the output's name, so no file can take its place.
  ASSERT_EQ(mkdir(s.path("text.kvo").c_str(), 0755), 0);
  Outcome r = run({"text.txt"});
  EXPECT_EQ(r.status, EXIT_FAILED);
  EXPECT_EQ(r.out.rfind("\r\nError: text.kvo: Is a directory\r\n" + CREDIT_START, 0), 0u) << r.out;

  // A base name that fits while the output's name is one too long.
  std::string longest(NAME_MAX - 2, 'l');
  s.put(longest + ".t", "x");
  Outcome too_long = run({longest + ".t"});
  EXPECT_EQ(too_long.status, EXIT_FAILED);
  EXPECT_EQ(too_long.out.rfind("\r\nError: " + longest + ".kvo: File name too long\r\n" + CREDIT_START, 0),
            0u)
      << too_long.out;

  // Longer than any path the system accepts, so here the input itself fails, and the message must
  // still carry the whole name.
  const std::string overlong(PATH_MAX + 10, 'n');
  Outcome input_too_long = run({overlong});
  EXPECT_EQ(input_too_long.out.rfind("\r\nError: " + overlong + ": File name too long\r\n" + CREDIT_START, 0),
            0u);
}

// A sink that takes so many bytes, then fails as a full disk does.
class FullDisk : public ByteSink {
 public:
  FullDisk(int fd, size_t room) : ByteSink(7), m_fd(fd), m_room(room) {}

 protected:
  // Returns 0 or an errno value. With 20 bytes of room, a call with 15 writes them all and leaves
  // 5; a following call with 7 writes 5 and returns ENOSPC. Part of the data does reach the file,
  // so the caller has a half-written output to clean up.
  int drain(std::span<const uint8_t> bytes) override {
    size_t k = std::min(bytes.size(), m_room);
    // With no room left the write is skipped altogether. A short write on the real file counts as
    // EIO, so that a true disk problem is not mistaken for the staged one.
    if (k && ::write(m_fd, bytes.data(), k) != ssize_t(k)) return EIO;
    m_room -= k;
    return k < bytes.size() ? ENOSPC : 0;
  }

 private:
  // Borrowed: nothing in this class closes it. The same goes for the descriptor in BadSector.
  int m_fd;
  size_t m_room;
};

// A source that fails after some bytes, as a bad sector does.
class BadSector : public ByteSource {
 public:
  BadSector(int fd, size_t good) : m_fd(fd), m_good(good) {}

 protected:
  // An empty span ends the input, and only the error set beforehand tells a failure from a normal
  // end. With 10 good bytes and a buffer of 5, two full chunks come first and the third call
  // fails.
  std::span<const uint8_t> next_chunk() override {
    if (m_good == 0) {
      set_error(EIO);
      return {};
    }
    ssize_t k = ::read(m_fd, m_buf, std::min(sizeof m_buf, m_good));
    if (k <= 0) return {};
    m_good -= size_t(k);
    return {m_buf, size_t(k)};
  }

 private:
  int m_fd;
  size_t m_good;
  // The returned span points into this buffer, so a chunk is valid only until the next call.
  uint8_t m_buf[5];
};

TEST_F(PlindoTest, WriteFailureLeavesTheOldOutputAndNoTemporaryFile) {
  std::string text;
  for (int k = 0; k < 100; ++k) text += "Zeile " + std::to_string(k) + "\n";
  s.put("text.txt", text);
  s.put("text.kvo", "alte Ausgabe\n");
  Options o;
  // Makes a new FullDisk on each call, so the second run below starts with its full 20 bytes of
  // room again.
  o.sink = [](int fd) { return std::make_unique<FullDisk>(fd, 20); };
  Outcome r = run({"text.txt"}, "", o);
  EXPECT_EQ(r.status, EXIT_FAILED);
  EXPECT_EQ(r.out.rfind("\r\n" + WORKING + "Error: text.kvo: No space left on device\r\n" + CREDIT_START, 0),
            0u)
      << r.out;
  // The old text survives only if the new one is written elsewhere and takes its name after
  // everything has been written.
  EXPECT_EQ(slurp(s.path("text.kvo")), "alte Ausgabe\n");
  EXPECT_EQ(s.entries(), "text.kvo\ntext.txt\n");

  // With no output before, none is there afterwards.
  ASSERT_EQ(unlink(s.path("text.kvo").c_str()), 0);
  EXPECT_EQ(run({"text.txt"}, "", o).status, EXIT_FAILED);
  EXPECT_EQ(s.entries(), "text.txt\n");
}

TEST_F(PlindoTest, ReadFailureLeavesNoOutput) {
  // In the conversion that decodes UTF-8, and in the second one that a code
  // page 437 text needs.
  struct Case {
    const char* text;
    int failing_pass;
  } cases[] = {
      {"Hallo Welt, ein langer Text\n", 1},
      {"Gr\x81\xE1"
       "e aus K\x94ln, ein langer Text\n",
       2},
  };
  // The plain text is read once. In the other, byte 81 cannot start a UTF-8 character, so the
  // first pass gives up and a second one reads the file from its start; that is the pass that
  // fails. Both cases run below and above the thread threshold.
  for (const Case& c : cases)
    for (uint64_t threads_from : {THREADS_FROM, uint64_t(0)}) {
      SCOPED_TRACE(::testing::Message() << "pass " << c.failing_pass << (threads_from ? "" : ", on threads"));
      s.put("text.txt", c.text);
      int calls = 0;
      Options o;
      o.threads_from = threads_from;
      o.source = [&](int fd) -> std::unique_ptr<ByteSource> {
        if (++calls == c.failing_pass) return std::make_unique<BadSector>(fd, 10);
        return std::make_unique<FdSource>(fd);
      };
      Outcome r = run({"text.txt"}, "", o);
      // The count shows that the planned pass was reached and that no other was tried after the
      // failure.
      EXPECT_EQ(calls, c.failing_pass);
      EXPECT_EQ(r.status, EXIT_FAILED);
      EXPECT_EQ(r.out.rfind("\r\n" + WORKING + "Error: text.txt: Input/output error\r\n" + CREDIT_START, 0),
                0u)
          << r.out;
      EXPECT_EQ(s.entries(), "text.txt\n");
    }
}

// A code page 437 text whose first umlaut comes late, after much has been
// written: the second conversion replaces all of it. A UTF-8 text cut off in
// its last character is no UTF-8 text.
TEST_F(PlindoTest, LateProofThatTheInputIsNoUtf8) {
  std::string head;
  // 20000 lines make 288,890 bytes of pure ASCII, which is valid in both encodings, so nothing
  // decides the question before the last line.
  for (int k = 0; k < 20000; ++k) head += "Zeile " + std::to_string(k) + " -\r\n";
  s.put("spaet.txt", head + "M\x81ller\r\n");
  s.put("cut.txt", head +
                       "\xC3\xBC"
                       "ber \xC3");
  for (uint64_t threads_from : {THREADS_FROM, uint64_t(0)}) {
    SCOPED_TRACE(threads_from ? "one thread" : "on threads");
    Options o;
    o.threads_from = threads_from;
    EXPECT_EQ(run({"spaet.txt"}, "", o).status, EXIT_DONE);
    EXPECT_EQ(run({"cut.txt"}, "", o).status, EXIT_DONE);
    // The expected text comes from the raw bytes, without decode_utf8(). For cut.txt this means
    // that even the complete pair C3 BC before the broken end is read as two code page 437
    // characters.
    EXPECT_EQ(slurp(s.path("spaet.kvo")), convert(head + "M\x81ller\r\n"));
    EXPECT_EQ(slurp(s.path("cut.kvo")), convert(head + "\xC3\xBC"
                                                       "ber \xC3"));
    EXPECT_EQ(s.entries(), "cut.kvo\ncut.txt\nspaet.kvo\nspaet.txt\n");
  }
}

// Inputs large enough for the threads give the same output as on one thread,
// for every kind of text: a UTF-8 one decoded, a code page 437 one converted
// again from its start.
TEST_F(PlindoTest, LargeInputsConvertAsOnOneThread) {
  for (const auto& c : testing::TEXT_CLASSES) {
    SCOPED_TRACE(c.name);
    // 3 << 20 is 3 MiB.
    const std::string text = testing::make_text(c.cls, 3 << 20);
    s.put("gross.txt", text);
    EXPECT_EQ(run({"gross.txt"}).status, EXIT_DONE);  // above THREADS_FROM, as a user runs it
    // convert() takes code page 437, so a UTF-8 text has to be decoded before it can serve as the
    // expected result.
    const std::string expected =
        c.cls == testing::TextClass::UTF8 ? convert(decode_utf8(text)) : convert(text);
    EXPECT_EQ(slurp(s.path("gross.kvo")), expected);
    EXPECT_EQ(s.entries(), "gross.kvo\ngross.txt\n");
  }
}

// A break (Ctrl-C) in the middle of a conversion: the program unwinds, and
// neither a temporary file nor a half output is left; an old output stays.
TEST_F(PlindoTest, BreakDuringTheConversionLeavesNothingHalfDone) {
  class Interrupted : public ByteSource {
   protected:
    std::span<const uint8_t> next_chunk() override {
      // The first call hands out six bytes and the second throws, so the break comes when the
      // conversion has begun but cannot have finished.
      if (m_sent) throw platform::Break(2);
      m_sent = true;
      return {reinterpret_cast<const uint8_t*>("Hallo "), 6};
    }

   private:
    bool m_sent = false;
  };
  s.put("text.txt", "Hallo Welt\n");
  s.put("text.kvo", "alte Ausgabe\n");
  for (uint64_t threads_from : {THREADS_FROM, uint64_t(0)}) {
    SCOPED_TRACE(threads_from ? "one thread" : "on threads");
    Options o;
    o.threads_from = threads_from;
    o.source = [](int) { return std::make_unique<Interrupted>(); };
    // No Outcome comes back from a run that throws, so the files are the only evidence. An
    // exception lost on a worker thread would fail this line.
    EXPECT_THROW(run({"text.txt"}, "", o), platform::Break);
    EXPECT_EQ(slurp(s.path("text.kvo")), "alte Ausgabe\n");
    EXPECT_EQ(s.entries(), "text.kvo\ntext.txt\n");
  }
}

// plindo --beacon FILE writes NAME.cfg beside the .kvo: "TX=", the converted
// text, "*" and a line end, as the beacon reads it; a text the beacon could not
// take gets no such file and the status 1.
TEST_F(PlindoTest, BeaconTextBesideTheOutput) {
  auto rep = [](const std::string& t, int k) {
    std::string r;
    while (k-- > 0) r += t;
    return r;
  };
  // The two long cases set the limit: 1 + 98 = 99 bytes pass, one more is refused. In the last
  // case the "*" after the broken word gets into the converted text, where it would end the beacon
  // text too early.
  struct Case {
    const char* name;
    std::string in;
    int status;
    std::string cfg;  // "<missing>" when none is written
    const char* says;
  } cases[] = {
      {"a short text", "CQ de DL0ABC - Test!\r\n", EXIT_DONE, "TX=cq de dl0abc = test. \r\n*\r\n",
       "Bakentext: "},
      {"99 bytes", "b" + rep("ab", 49), EXIT_DONE, "TX=b" + rep("ab", 49) + "*\r\n", "Bakentext: "},
      {"100 bytes", "b" + rep("ab", 49) + "c", EXIT_FAILED, "<missing>", "zu lang"},
      {"an end mark copied behind a broken word", "Wort-\n*ende", EXIT_FAILED, "<missing>", "Endezeichen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.put("bake.txt", c.in);
    Outcome r = run({"--beacon", "bake.txt"});
    EXPECT_EQ(r.status, c.status);
    // Checked for the refused texts too: they fail with status 1, yet their .kvo is still written.
    EXPECT_EQ(slurp(s.path("bake.kvo")), convert(c.in)) << "the .kvo as without --beacon";
    EXPECT_EQ(slurp(s.path("bake.cfg")), c.cfg);
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    expect_credit_at_end(r.out);
    // Both outputs go before the next case, or a refused text would find the .cfg of an earlier
    // one. The second unlink is not checked, as a refused text has no .cfg to remove.
    ASSERT_EQ(unlink(s.path("bake.kvo").c_str()), 0);
    unlink(s.path("bake.cfg").c_str());
  }
  // An input that is the beacon file itself is refused, and kept as it was.
  s.put("trabinex.cfg", "TX=CQ*\r\n");
  Outcome same = run({"--beacon", "trabinex.cfg"});
  EXPECT_EQ(same.status, EXIT_FAILED);
  EXPECT_NE(same.out.find("Die Bakendatei w\x84re die Eingabedatei selbst"), std::string::npos) << same.out;
  EXPECT_EQ(slurp(s.path("trabinex.cfg")), "TX=CQ*\r\n");
  EXPECT_EQ(s.entries(), "bake.txt\ntrabinex.cfg\n") << "no .kvo either";
  // Anything else with a second argument stays too many.
  EXPECT_NE(run({"bake.txt", "--beacon"}).out.find("Zu viele Argumente"), std::string::npos);
}

}  // namespace
}  // namespace plindo
