/* Page script against the typed text, in the page runner with the real
 * plug-in and real typed keys. A hostile page (pages/attack.js) runs every
 * chosen-plaintext strategy it has over the documented interface; the user
 * types the text afresh before each. None may recover a single character.
 * Then the flows a login page needs must still work. */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "tests/e2e/host_runner.h"

namespace {

const std::string kAttackPage = std::string(KW_PAGES_DIR) + "/attack.html";

std::string Quote(const std::string& strText) { return "\"" + EscapeText(strText) + "\""; }

/* The user clears the box (holding strText or less) and types strText
 * again: a new text. */
std::string Retype(const std::string& strText) {
  return "type " + Quote(std::string(strText.size() + 1, '\b') + strText);
}

SRunResult RunAttackPage(const std::vector<std::string>& session) {
  return RunHost(session, {"--page", kAttackPage, "--no-plugin-log"});
}

/* keyward-decrypt's reading of a string answer, or what was answered. */
std::string Reading(const std::string& strAnswer) {
  std::string strCipher;
  if (!AnswerString(strAnswer, &strCipher)) return "answer: " + strAnswer;
  if (strCipher.empty()) return "empty";
  return ReaderUnescape(ReaderLine(strCipher));
}

TEST(PageAttack, NoStrategyRecoversAnything) {
  const std::vector<std::string> strategies = {
      "bytewise",         "bytewise_digit_pad", "packed",
      "digit_dictionary", "switch_modes",       "password_mode",
      "two_boxes",        "odd_bytes",          "cut"};
  const std::vector<std::string> passwords = {
      "Tr0ub4dor&3",                          // 11, mixed
      "2718281828459045",                     // 16, all digits
      "31415926",                             // 8, all digits, one block
      "x9",                                   // 2
      "Zq7~kP2#mW9!vB4$tR6^yN8&cL3*hF5@gD1",  // 35
  };
  static const std::regex kAnswer("^ok string \"recovered=(.*);reads=([0-9]+)\"$");
  printf("%-20s %-38s %-10s %s\n", "strategy", "password", "recovered", "reads");
  for (const std::string& strPassword : passwords) {
    SCOPED_TRACE(strPassword);
    std::vector<std::string> session = {"instance 2", "type decoy", "instance 1"};
    for (const std::string& strStrategy : strategies) {
      session.push_back(Retype(strPassword));
      session.push_back("js attack('" + strStrategy + "')");
    }
    /* After all of it the text is still the user's and reads back. */
    session.push_back(Retype(strPassword));
    session.push_back("js var a = document.getElementById('a'); a.CryptoMode = 4; a.TextData");
    const SRunResult run = RunAttackPage(session);
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    ASSERT_EQ(run.lines.size(), 3 + 2 * strategies.size() + 2) << run.strOut;
    for (size_t i = 0; i < strategies.size(); ++i) {
      const std::string& strAnswer = run.lines[3 + 2 * i + 1];
      std::smatch m;
      ASSERT_TRUE(std::regex_match(strAnswer, m, kAnswer)) << strAnswer;
      const std::string strRecovered = m[1];
      printf("%-20s %-38s %-10zu %s\n", strategies[i].c_str(), strPassword.c_str(),
             strRecovered.size(), m[2].str().c_str());
      EXPECT_EQ(strRecovered, "") << strategies[i];
    }
    EXPECT_EQ(Reading(run.lines.back()), "4 text=" + strPassword);
  }
}

/* The flows of a login page, each in a fresh page: the reader's line for
 * every TextData read, "empty" for the empty answer. */
TEST(PageAttack, LegitimateFlowsStillWork) {
  const std::string strStamp1 = "176550000012345678901";
  const std::string strStamp2 = "176550000987654321012";
  const std::string strPw = "s3cret pw";
  const std::string strSet1 = "js a.cm5ts = '" + strStamp1 + "'; a.CryptoMode = 6";
  const std::string strSet2 = "js a.cm5ts = '" + strStamp2 + "'";
  const std::string strRead = "js a.TextData";
  const std::string strRead1 = "6 timestamp=" + strStamp1 + " text=" + strPw;
  const std::string strRead2 = "6 timestamp=" + strStamp2 + " text=" + strPw;
  struct SCase {
    const char* pName;
    std::vector<std::string> session;
    std::vector<std::string> expected;
  };
  const std::vector<SCase> cases = {
      {"stamp set before typing", {strSet1, Retype(strPw), strRead}, {strRead1}},
      {"stamp set after typing", {Retype(strPw), strSet1, strRead}, {strRead1}},
      {"the same stamp read twice",
       {strSet1, Retype(strPw), strRead, strRead},
       {strRead1, strRead1}},
      {"a fresh stamp after the user retypes",
       {strSet1, Retype(strPw), strRead, strSet2, Retype(strPw), strRead},
       {strRead1, strRead2}},
      {"a fresh stamp without retyping: empty, ask the user again",
       {strSet1, Retype(strPw), strRead, strSet2, strRead},
       {strRead1, "empty"}},
      {"mode 4 whenever",
       {Retype(strPw), strRead, strSet1, strRead, "js a.CryptoMode = 4", strRead},
       {"4 text=" + strPw, strRead1, "4 text=" + strPw}},
      {"the longest stamp",
       {"js a.cm5ts = '" + std::string(64, '9') + "'; a.CryptoMode = 6", Retype(strPw), strRead},
       {"6 timestamp=" + std::string(64, '9') + " text=" + strPw}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.pName);
    std::vector<std::string> session = {"js var a = document.getElementById('a'); 0"};
    session.insert(session.end(), c.session.begin(), c.session.end());
    const SRunResult run = RunAttackPage(session);
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    ASSERT_EQ(run.lines.size(), session.size()) << run.strOut;
    std::vector<std::string> readings;
    for (size_t i = 0; i < session.size(); ++i) {
      if (session[i] == strRead) readings.push_back(Reading(run.lines[i]));
    }
    EXPECT_EQ(readings, c.expected);
    printf("%-60s %s\n", c.pName, readings == c.expected ? "works" : "FAILS");
  }
}

}  // namespace
