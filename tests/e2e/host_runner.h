/* Runs keyward-host and keyward-decrypt as child processes for the
 * end-to-end tests, each host on a private X server of its own, so that
 * typing and screenshots cannot meet windows of tests running alongside. */
#ifndef KEYWARD_TESTS_E2E_HOST_RUNNER_H
#define KEYWARD_TESTS_E2E_HOST_RUNNER_H

#include <string>
#include <utility>
#include <vector>

struct SRunResult {
  int nExit = -1;  // exit status, or 128 + signal
  std::string strOut;
  std::string strErr;
  std::vector<std::string> lines;  // strOut split at newlines
};

typedef std::vector<std::pair<std::string, std::string>> EnvList;

/* argv[0] is the program; strInput goes to its standard input. */
SRunResult RunProgram(const std::vector<std::string>& args, const std::string& strInput,
                      const EnvList& env = {}, int nTimeoutSec = 120);

/* A private Xvfb for the test program; its display name, or "" (then the
 * inherited DISPLAY is used). Stopped at exit. */
const std::string& PrivateDisplay();

/* keyward-host with the built plug-in and the session lines; DISPLAY is
 * the private one. Extra args go after --plugin. */
SRunResult RunHost(const std::vector<std::string>& session,
                   const std::vector<std::string>& extra = {}, const EnvList& env = {},
                   bool bValgrind = false);

/* The text of an `ok string "..."` answer with escapes undone; false for
 * any other answer. */
bool AnswerString(const std::string& strAnswer, std::string* pText);

/* keyward-decrypt's line for one input. */
std::string ReaderLine(const std::string& strInput);

/* Undoes the reader's escapes (\\ and \xNN). */
std::string ReaderUnescape(const std::string& strText);

#endif
