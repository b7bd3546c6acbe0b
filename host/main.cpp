/* keyward-host: a one-page browser for the Keyward plug-in, driven by a
 * page-script session on standard input (or a file), or by a person in
 * --interactive mode. See --help. */
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "browser/program_place.h"
#include "host/command_line.h"
#include "host/host_session.h"
#include "host/interactive.h"
#include "host/page_session.h"

namespace {

// The whole text -h and --help print to standard output; ParseOptions returns kExitOk right after
// it, before the display or the plug-in is touched.
constexpr char kHelp[] =
    "Usage: keyward-host [OPTIONS]\n"
    "\n"
    "Loads the Keyward plug-in like a browser, embeds its box(es) into real X\n"
    "windows (XEmbed sockets of 200x30, stacked top left) and runs a page-script\n"
    "session: commands from standard input or --script FILE, one per line, one\n"
    "answer line per command on standard output.\n"
    "\n"
    "Options:\n"
    "  --plugin PATH      plug-in library to load (default: the installed one, in\n"
    "                     ../lib/mozilla/plugins/ beside this program; run inside\n"
    "                     a build tree, the one built there)\n"
    "  --embed [ATTRS]    add one instance; ATTRS = name=value,name=value passed as\n"
    "                     embed attributes. Repeat for more instances. Default: one\n"
    "                     instance without attributes.\n"
    "  --page FILE.html   load a real page instead of --embed: one instance per\n"
    "                     Keyward <embed>/<object>, the page's scripts run; adds\n"
    "                     the commands js and submit (docs/page-script.md)\n"
    "  --script-timeout S (--page) seconds one run of page script may take (a\n"
    "                     <script>, a handler, a js or submit command; default 10,\n"
    "                     decimals allowed); past it the runner prints \"script\n"
    "                     error PAGE...: still running after S s\" and exits with 6\n"
    "  --no-plugin-log    (--page) hide the plug-in's log lines of levels 0-2 (refused\n"
    "                     values, failures), shown as \"plugin: MESSAGE\" by default\n"
    "  --script FILE      read the session from FILE instead of standard input\n"
    "  --interactive      a window for a person: the box(es), a Read button (Enter in\n"
    "                     a box does the same) printing \"TextData\" (mode 4, and mode 6\n"
    "                     with --timestamp) and keyward-decrypt's reading of it\n"
    "  --timestamp TS     time stamp (\"cm5ts\") for the mode-6 read of --interactive\n"
    "  --decrypt PATH     keyward-decrypt for --interactive (default: next to this\n"
    "                     program, as installed, or the one built in its build tree)\n"
    "  --foreign-socket   each box's window is owned by a socket process of its own\n"
    "                     (keyward-socket), as in browsers that run plug-ins out of\n"
    "                     process; the default is a GtkSocket of this process\n"
    "  --display NAME     X display (default: $DISPLAY)\n"
    "  -h, --help         this help\n"
    "  --version          the version\n"
    "\n"
    "Commands (instances are numbered from 1 in --embed order, or in the page's\n"
    "order with --page; commands address the current instance, 1 at start):\n"
    "  set NAME VALUE     page script writes property NAME\n"
    "  get NAME           page script reads property NAME\n"
    "  call NAME [ARGS]   page script calls method NAME\n"
    "  type TEXT          types TEXT as real key presses at the box's cursor, as a\n"
    "                     person would: a box that has the keyboard focus keeps it\n"
    "                     (its text grows); another is first clicked into after its\n"
    "                     text (XTest; Shift where needed; characters missing from\n"
    "                     the keymap go through a spare keycode); \\n is Return, \\t\n"
    "                     Tab, \\b BackSpace\n"
    "  focus [N]          gives the keyboard focus to the box of instance N as the\n"
    "                     Tab key does; the box holds no selection, so a type\n"
    "                     that follows adds to its text (\\b deletes)\n"
    "  instance N         makes instance N current\n"
    "  screenshot FILE    writes a PNG of the current instance's box\n"
    "  destroy [N]        NPP_Destroy of instance N; page script keeps its object,\n"
    "                     so later get/set/call still reach it (the plug-in answers\n"
    "                     false)\n"
    "  reflow [N]         the page re-creates instance N's window, as browsers do\n"
    "                     when an element moves: a new window, NPP_SetWindow with\n"
    "                     it, then the old one destroyed; the box should follow\n"
    "  keep               page script stores one more reference to the current\n"
    "                     instance's object (released at the end)\n"
    "  pump [MS]          runs the event loop for MS milliseconds (default 100)\n"
    "  quit               ends the session (so does the end of input)\n"
    "  js SOURCE          (--page) evaluates the rest of the line in the page:\n"
    "                     ok undefined|null|bool B|number N|string \"S\"|object|\n"
    "                     function, or exception FILE:LINE: ERROR\n"
    "  submit [FORM]      (--page) submits FORM (id, name or number; default the\n"
    "                     first) as the user would: submit handlers run, then\n"
    "                     the post is printed (\"submit METHOD \"ACTION\" N\" and N\n"
    "                     name=value lines, form-urlencoded); false: cancelled\n"
    "  Blank lines and lines starting with # get no answer.\n"
    "\n"
    "Words are separated by blanks. \"...\" makes one word that may hold blanks,\n"
    "with the escapes \\\" \\\\ \\n \\t \\r \\b \\xNN. VALUE and ARGS are typed as page\n"
    "script would write them: true/false -> Bool, null -> Null, an integer that\n"
    "fits 32 bits -> Int32, another number (1.5, 1e3, 5000000000) -> Double, a\n"
    "quoted word or anything else -> String. So a numeric string needs quotes:\n"
    "  set cm5ts \"1700000000\"\n"
    "\n"
    "Answers (one line per command):\n"
    "  ok                      the command was done (set, type, focus, ...)\n"
    "  ok string \"TEXT\"        a string; \" and \\ are escaped with \\, bytes below\n"
    "                          0x20 and 0x7F are \\xNN, other bytes (UTF-8) kept\n"
    "  ok int N | ok double D  a number\n"
    "  ok bool true|false      a boolean\n"
    "  ok void | ok null | ok object\n"
    "                          a value of that type\n"
    "  false                   the plug-in answered false\n"
    "  error MESSAGE           bad command, missing argument, no such instance,\n"
    "                          typing failed, ...; the session goes on\n"
    "\n"
    "Environment:\n"
    "  DISPLAY                 X display (needs XTest for \"type\")\n"
    "  KEYWARD_LOG_FILE        the plug-in's log file (with --page, when unset: a\n"
    "                          private file the runner reads and removes)\n"
    "  KEYWARD_LOG_LEVEL       the plug-in's file threshold 0..5 (default 2)\n"
    "  KEYWARD_COL_LEVEL       the plug-in's standard-output threshold 0..5; this\n"
    "                          program sets it to 0 unless it is set, so that\n"
    "                          standard output holds only answers\n"
    "\n"
    "Exit status: 0 session done; 2 usage error or unreadable --script; 3 no X\n"
    "display; 4 the plug-in cannot be loaded, is not a Keyward plug-in or fails\n"
    "NP_Initialize; 5 an instance or its window cannot be made; 6 (--page) page\n"
    "script ran past --script-timeout, or the script engine failed. Messages go to\n"
    "standard error.\n";

// Everything ParseOptions reads from the command line; the inherited part carries --timestamp and
// --decrypt for RunInteractive, and setup is handed to CHostSession::Start.
struct SOptions : SInteractiveOptions {
  // Plug-in path, one attribute list per instance and the socket choice; strPlugin is filled with
  // DefaultPlugin before any option is read, so a --plugin anywhere overrides it.
  CHostSession::SSetup setup;
  // Empty means the session comes from standard input.
  std::string strScript;
  bool bInteractive = false;
  std::string strPage;
  // Seconds; ParseOptions accepts only 0.01 to 86400, and only the page session uses it.
  double dScriptTimeout = 10;
  // Cleared by --no-plugin-log; passed to the page session as is.
  bool bPluginLog = true;
  bool bPageOnly = false;  // an option that needs --page was given
};

// Every usage message has the shape "PROGRAM: MESSAGE (see --help)" on standard error; the caller
// still has to return kExitUsage.
void UsageError(const std::string& strMessage) {
  std::fprintf(stderr, "%s: %s (see --help)\n", kProgram, strMessage.c_str());
}

/* "a=1,b=2" -> {{a,1},{b,2}}; a pair without '=' gets an empty value. */
bool ParseAttributes(const std::string& strText, CBrowser::Attributes* pAttrs) {
  // The loop runs while nStart <= size, not <, so the piece after the last comma is read even when
  // it is empty: "a=1,b" gives {a,1},{b,""}, while "a=1," ends on an empty pair and fails. Only
  // the first '=' splits, so "a=b=c" gives {a,"b=c"}.
  size_t nStart = 0;
  while (nStart <= strText.size()) {
    size_t nEnd = strText.find(',', nStart);
    if (nEnd == std::string::npos) nEnd = strText.size();
    const std::string strPair = strText.substr(nStart, nEnd - nStart);
    const size_t nEq = strPair.find('=');
    const std::string strName = strPair.substr(0, nEq);
    // An empty pair or one like "=x" has no name; this fails the whole list, and pairs already
    // added stay in pAttrs.
    if (strName.empty()) return false;
    pAttrs->emplace_back(strName, nEq == std::string::npos ? "" : strPair.substr(nEq + 1));
    nStart = nEnd + 1;
  }
  return true;
}

/* Installed from the packages, the plug-in sits where browsers look for it;
 * run inside a build tree, it is the one built there. */
std::string DefaultPlugin() {
  // The file name carries the pointer width, 32 or 64, so the library picked matches the width
  // this program was built for.
  const std::string strLib = std::string("libkeyward") + (sizeof(void*) == 4 ? "32" : "64") + ".so";
  const std::string strInstalled = ProgramDir() + "/../lib/mozilla/plugins/" + strLib;
  const std::string strTree = BuildTreeRoot();
  // The installed path wins when it is readable and also when no build tree is found, so error
  // messages then name the installed place; the build tree's copy is used only when the installed
  // one is unreadable and a tree root exists.
  if (access(strInstalled.c_str(), R_OK) == 0 || strTree.empty()) return strInstalled;
  return strTree + "/plugin/" + strLib;
}

/* Returns -1 to go on, else an exit status. */
int ParseOptions(int nArgc, char** ppArgv, SOptions* pOptions) {
  pOptions->setup.strPlugin = DefaultPlugin();
  for (int i = 1; i < nArgc; ++i) {
    std::string strArg = ppArgv[i];
    std::string strValue;
    bool bInline = false;
    // Only "--name=value" is split; a short option such as "-h=x" keeps its '=' and is then
    // unknown.
    const size_t nEq = strArg.find('=');
    if (strArg.compare(0, 2, "--") == 0 && nEq != std::string::npos) {
      strValue = strArg.substr(nEq + 1);
      strArg = strArg.substr(0, nEq);
      bInline = true;
    }
    // Takes the inline "=value", else consumes the next argument and advances i so the loop skips
    // it; without either it reports a usage error. A next argument that begins with "--" is still
    // taken as the value.
    auto takeValue = [&](std::string* pOut) {
      if (bInline) {
        *pOut = strValue;
        return true;
      }
      if (i + 1 >= nArgc) {
        UsageError(strArg + " needs a value");
        return false;
      }
      *pOut = ppArgv[++i];
      return true;
    };
    if (strArg == "-h" || strArg == "--help") {
      std::fputs(kHelp, stdout);
      return kExitOk;
    } else if (strArg == "--version") {
      std::printf("%s %s\n", kProgram, KEYWARD_HOST_VERSION);
      return kExitOk;
    } else if (strArg == "--plugin") {
      if (!takeValue(&pOptions->setup.strPlugin)) return kExitUsage;
    } else if (strArg == "--page") {
      if (!takeValue(&pOptions->strPage)) return kExitUsage;
    } else if (strArg == "--script-timeout") {
      std::string strSeconds;
      if (!takeValue(&strSeconds)) return kExitUsage;
      char* pEnd = nullptr;
      const double dSeconds = std::strtod(strSeconds.c_str(), &pEnd);
      // An empty string is tested on its own because strtod then leaves pEnd on the terminator;
      // *pEnd catches trailing text such as "5s"; the negated range test also rejects NaN, since
      // every comparison with NaN is false. "1.5" passes, "0.001" and "nan" fail.
      if (strSeconds.empty() || *pEnd != '\0' || !(dSeconds >= 0.01 && dSeconds <= 86400)) {
        UsageError("bad --script-timeout '" + strSeconds + "' (want seconds, 0.01 to 86400)");
        return kExitUsage;
      }
      pOptions->dScriptTimeout = dSeconds;
      // Only noted here; whether --page was given is checked after the loop, so the options may
      // come in any order.
      pOptions->bPageOnly = true;
    } else if (strArg == "--no-plugin-log") {
      pOptions->bPluginLog = false;
      pOptions->bPageOnly = true;
    } else if (strArg == "--script") {
      if (!takeValue(&pOptions->strScript)) return kExitUsage;
    } else if (strArg == "--timestamp") {
      if (!takeValue(&pOptions->strTimestamp)) return kExitUsage;
      pOptions->bHaveTimestamp = true;
    } else if (strArg == "--decrypt") {
      if (!takeValue(&pOptions->strDecrypt)) return kExitUsage;
    } else if (strArg == "--display") {
      std::string strDisplay;
      if (!takeValue(&strDisplay)) return kExitUsage;
      // Overwrites DISPLAY before Run calls EnsureGtk, so --display beats an inherited value.
      setenv("DISPLAY", strDisplay.c_str(), 1);
    } else if (strArg == "--foreign-socket") {
      pOptions->setup.bForeignSocket = true;
    } else if (strArg == "--interactive") {
      pOptions->bInteractive = true;
    } else if (strArg == "--embed") {
      CBrowser::Attributes attrs;
      /* The attribute list is optional: only a next word that is no option. */
      if (!bInline && i + 1 < nArgc && std::string(ppArgv[i + 1]).compare(0, 2, "--") != 0) {
        strValue = ppArgv[++i];
        bInline = true;
      }
      // An empty list, as in "--embed=", gives an instance without attributes instead of an error.
      if (bInline && !strValue.empty() && !ParseAttributes(strValue, &attrs)) {
        UsageError("bad --embed attributes '" + strValue + "' (want name=value,name=value)");
        return kExitUsage;
      }
      // Instances are added in command-line order, which is the numbering the session's commands
      // use.
      pOptions->setup.embeds.push_back(attrs);
    } else {
      UsageError("unknown option '" + strArg + "'");
      return kExitUsage;
    }
  }
  /* A page's boxes share one window of the runner's own. */
  if (!pOptions->strPage.empty() && (!pOptions->setup.embeds.empty() || pOptions->bInteractive ||
                                     pOptions->setup.bForeignSocket)) {
    UsageError("--page excludes --embed, --interactive and --foreign-socket");
    return kExitUsage;
  }
  if (pOptions->strPage.empty() && pOptions->bPageOnly) {
    UsageError("--script-timeout and --no-plugin-log need --page");
    return kExitUsage;
  }
  // The default instance is added only after the --page test, or --page would always clash with an
  // --embed it never got.
  if (pOptions->setup.embeds.empty()) pOptions->setup.embeds.emplace_back();
  // Checked after the default instance is added; neither option touches the instance list, so the
  // order does not matter here.
  if (!pOptions->strScript.empty() && pOptions->bInteractive) {
    UsageError("--script and --interactive exclude each other");
    return kExitUsage;
  }
  // No exit status is negative, so -1 lets Run tell "go on" from "stop with this status".
  return -1;
}

int RunSession(CHostSession& session, std::istream& input) {
  std::string strLine;
  bool bQuit = false;
  while (!bQuit && std::getline(input, strLine)) {
    // Scripts with CRLF line ends give the same commands as ones with plain newlines.
    if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
    // Execute sets bQuit for quit; blank and # lines come back as an empty answer and print
    // nothing.
    const std::string strAnswer = session.Execute(strLine, &bQuit);
    /* Through std::cout, as the plug-in's own console lines, to keep order. */
    if (!strAnswer.empty()) std::cout << strAnswer << '\n' << std::flush;
  }
  // Failed commands only show in their answer lines, so a session that ends by quit or by end of
  // input both exit with kExitOk.
  return kExitOk;
}

int Run(int nArgc, char** ppArgv) {
  SOptions options;
  const int nParsed = ParseOptions(nArgc, ppArgv, &options);
  // Help, version and usage errors all end here, before any file or display is opened.
  if (nParsed >= 0) return nParsed;

  std::ifstream scriptFile;
  if (!options.strScript.empty()) {
    // Opened before the display, so an unreadable --script fails with kExitUsage even where no X
    // server runs.
    scriptFile.open(options.strScript);
    if (!scriptFile) {
      std::fprintf(stderr, "%s: cannot read --script %s\n", kProgram, options.strScript.c_str());
      return kExitUsage;
    }
  }
  /* Standard output carries the answers; the plug-in's console lines stay
   * off unless asked for. */
  setenv("KEYWARD_COL_LEVEL", "0", 0);
  // Any failure of EnsureGtk is reported as a display failure; DISPLAY may be unset, hence the
  // empty string in the message.
  if (!CBrowser::EnsureGtk()) {
    const char* pDisplay = getenv("DISPLAY");
    std::fprintf(stderr, "%s: cannot open X display '%s'\n", kProgram,
                 pDisplay != nullptr ? pDisplay : "");
    return kExitNoDisplay;
  }
  std::string strError;
  if (!options.strPage.empty()) {
    // The page session writes to std::cout, the same stream RunSession writes answers to, so all
    // output stays in one order.
    CPageSession page(std::cout);
    page.SetScriptTimeout(options.dScriptTimeout);
    page.SetPluginLog(options.bPluginLog);
    // Open gives kExitOk or the exit status to end with; in the latter case strError holds the
    // message.
    const int nOpen = page.Open(options.strPage, options.setup.strPlugin, &strError);
    if (nOpen != kExitOk) {
      std::fprintf(stderr, "%s: %s\n", kProgram, strError.c_str());
      return nOpen;
    }
    // ParseOptions refuses --page with --interactive, so a page is always driven by script lines.
    return RunSession(page, options.strScript.empty() ? std::cin : scriptFile);
  }
  CHostSession session;
  const int nStart = session.Start(options.setup, &strError);
  if (nStart != kExitOk) {
    std::fprintf(stderr, "%s: %s\n", kProgram, strError.c_str());
    return nStart;
  }
  // ParseOptions refuses --script with --interactive, so this path never needs scriptFile.
  if (options.bInteractive) return RunInteractive(session, options);
  return RunSession(session, options.strScript.empty() ? std::cin : scriptFile);
}

}  // namespace

int main(int nArgc, char** ppArgv) {
  /* Out of memory is the only exception left; report it instead of aborting. */
  try {
    return Run(nArgc, ppArgv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    // Such a failure ends the program with the usage status.
    return kExitUsage;
  }
}
