// Message boxes: the JSON log lines and the terminal form.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/msgbox.h"
#include "support/paths.h"

namespace xbr::platform {
namespace {

// Covers both forms of a message box: a JSON line appended to the file that XBR_MSGBOX_LOG names,
// and a plain line on the terminal when the variable is not set. The log tests set the variable
// before each test and clear it afterwards. The terminal test shows its boxes in a forked child,
// since it replaces the standard streams and the locale variables, and compares what arrives
// through two pipes.
class MessageLog : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = xbr::test::make_temp_dir("msgbox");
    log = dir + "/boxes.jsonl";
    setenv("XBR_MSGBOX_LOG", log.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XBR_MSGBOX_LOG");
    std::filesystem::remove_all(dir);
  }
  std::string dir, log;
};

TEST_F(MessageLog, OneEscapedUtf8LinePerBox) {
  struct Case {
    const char* title;
    const char* text;
    u32 flags;
    const char* line;
  };
  const Case cases[] = {
      {"QOUT", "Programa con el driver DBFNTX instalado.", MB_OK,
       R"({"title": "QOUT", "text": "Programa con el driver DBFNTX instalado.", "flags": 0})"},
      {"Error", "Error no recuperable", MB_ICONHAND | MB_SYSTEMMODAL,
       R"({"title": "Error", "text": "Error no recuperable", "flags": 4112})"},
      // Windows-1252 bytes become UTF-8: "Creación", the euro sign, "año".
      {"QOUT", "Creaci\xF3n \x80 a\xF1o", MB_OK,
       "{\"title\": \"QOUT\", \"text\": \"Creaci\xC3\xB3n \xE2\x82\xAC a\xC3\xB1o\", \"flags\": 0}"},
      {"QOUT", "say \"hi\" \\ now", MB_OK,
       R"({"title": "QOUT", "text": "say \"hi\" \\ now", "flags": 0})"},
      {"QOUT", "\r\n\tx\x01\x1F", MB_OK,
       R"({"title": "QOUT", "text": "\r\n\tx\u0001\u001f", "flags": 0})"},
      {"T\xEDtulo", "", MB_OK, "{\"title\": \"T\xC3\xADtulo\", \"text\": \"\", \"flags\": 0}"},
  };
  std::string want;
  for (const Case& c : cases) {
    EXPECT_EQ(MessageBoxA(nullptr, c.text, c.title, c.flags), IDOK);
    want += std::string(c.line) + "\n";
  }
  // Appended box by box, in order, nothing shown.
  EXPECT_EQ(xbr::test::read_file(log), want);
}

TEST_F(MessageLog, AppendsToWhatTheFileHolds) {
  xbr::test::write_file(log, "earlier\n");
  MessageBoxA(nullptr, " ", "QOUT", MB_OK);
  EXPECT_EQ(xbr::test::read_file(log),
            "earlier\n{\"title\": \"QOUT\", \"text\": \" \", \"flags\": 0}\n");
}

struct Terminal {
  std::string out, err;
};

// Shows boxes in a child with the given locale and no log, capturing both streams.
Terminal show_in_child(const char* lang) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    unsetenv("XBR_MSGBOX_LOG");
    // LC_ALL and LC_CTYPE outrank LANG, so both must go for lang to decide.
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    setenv("LANG", lang, 1);
    MessageBoxA(nullptr, "A\xF1o", "QOUT", MB_OK);
    MessageBoxA(nullptr, "Fallo", "Error", MB_ICONHAND | MB_SYSTEMMODAL);
    // 0x30 contains the bit of the hand, 0x10, so the icon has to be compared as a whole; testing
    // that bit alone would send this box to the error stream.
    MessageBoxA(nullptr, "Aviso", "Nota", 0x30);  // the exclamation icon is not the hand
    _exit(0);
  }
  // The reads below end only when no write end is left open, the parent's included.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Waiting before reading works because these few short lines fit in the pipes; a child that
  // filled one would block, and the parent with it.
  waitpid(pid, nullptr, 0);
  Terminal t;
  char buf[256];
  ssize_t n;
  while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) t.out.append(buf, static_cast<size_t>(n));
  while ((n = read(err_pipe[0], buf, sizeof buf)) > 0) t.err.append(buf, static_cast<size_t>(n));
  close(out_pipe[0]);
  close(err_pipe[0]);
  return t;
}

TEST(MessageTerminal, ConvertsOnlyForAUtf8Locale) {
  Terminal utf8 = show_in_child("es_ES.UTF-8");
  EXPECT_EQ(utf8.out, "[QOUT] A\xC3\xB1o\n[Nota] Aviso\n");
  EXPECT_EQ(utf8.err, "[Error] Fallo\n");
  Terminal latin = show_in_child("es_ES.ISO-8859-1");
  // Without a UTF-8 locale the byte F1 goes out as it is, not as C3 B1.
  EXPECT_EQ(latin.out, "[QOUT] A\xF1o\n[Nota] Aviso\n");
  EXPECT_EQ(latin.err, "[Error] Fallo\n");
}

}  // namespace
}  // namespace xbr::platform
