/* The encode script check shared by the build step and keyward-decrypt:
 * each malformed form of the key material is refused with a message that
 * names group and piece; the shipped script passes. */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/key_script.h"

namespace {

/* The shape of lua/encode with other numbers; PIECE markers are replaced
 * by the cases below. */
const char kTemplate[] =
    "keys = {\n"
    "  key1 = 'plain',\n"
    "  key4 = {\n"
    "    key4_1 = { K41 },\n"
    "    key4_2 = { K42 },\n"
    "    key4_3 = { K43 },\n"
    "  },\n"
    "  key6 = {\n"
    "    key6_1 = { K61 },\n"
    "    key6_2 = { K62 },\n"
    "    key6_3 = { K63 },\n"
    "  },\n"
    "}\n"
    "function encode(sign, m_timeStamp, sSource) return '' end\n";
// Eight integers in 0..255, the shape that every key piece must have to pass.
const char kEight[] = "1, 2, 3, 4, 5, 6, 7, 8";

// Replaces only the first match; if strFrom is not found, the text is returned unchanged.
std::string Replace(std::string strText, const std::string& strFrom, const std::string& strTo) {
  const size_t nPos = strText.find(strFrom);
  if (nPos != std::string::npos) strText.replace(nPos, strFrom.size(), strTo);
  return strText;
}

/* kTemplate with one marker given strPiece, the others eight numbers. */
std::string Script(const std::string& strMarker, const std::string& strPiece) {
  // The chosen marker is replaced first, so the loop below fills only the remaining ones. An empty
  // marker matches at position 0 and inserts an empty piece, leaving the template unchanged.
  std::string strOut = Replace(kTemplate, strMarker, strPiece);
  for (const char* pMarker : {"K41", "K42", "K43", "K61", "K62", "K63"}) {
    strOut = Replace(strOut, pMarker, kEight);
  }
  return strOut;
}

// Loads the script under the chunk name "=t", which is why error messages begin with "t:15:". When
// a script is refused, both key buffers must come back all zero.
std::string Check(const std::string& strScript) {
  uint8_t key4[kKeyScriptBundleSize];
  uint8_t key6[kKeyScriptBundleSize];
  std::string strError = LoadKeyScript(strScript.data(), strScript.size(), "=t", false, key4, key6);
  if (!strError.empty()) {
    for (size_t i = 0; i < kKeyScriptBundleSize; ++i) {
      EXPECT_EQ(key4[i] | key6[i], 0) << "a refused script left key bytes";
    }
  }
  return strError;
}

std::string ReadAll(const std::string& strPath) {
  std::ifstream in(strPath);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(KeyScript, MalformedKeyMaterialIsRefused) {
  struct {
    std::string mScript;
    std::string mError;
  } const kCases[] = {
      {Script("K42", "1, 2, '3', 4, 5, 6, 7, 8"), "script: keys.key4.key4_2[3] is not a number"},
      {Script("K42", "1, 2, '3x', 4, 5, 6, 7, 8"), "script: keys.key4.key4_2[3] is not a number"},
      {Script("K63", "1, 2, 3, 4, 4.7, 6, 7, 8"), "script: keys.key6.key6_3[5] is not an integer"},
      {Script("K61", "1, 2, 3, 4, 5, 6, 7, 0/0"), "script: keys.key6.key6_1[8] is not an integer"},
      {Script("K61", "1, 2, 3, 4, 5, 6, 7, 1/0"), "script: keys.key6.key6_1[8] is not an integer"},
      {Script("K41", "1, 2, 3, 4, 5, 6, 7"), "script: keys.key4.key4_1 does not hold 8 numbers"},
      {Script("K41", "1, 2, 3, 4, 5, 6, 7, 8, 9"),
       "script: keys.key4.key4_1 does not hold 8 numbers"},
      {Script("K62", "1, 2, 3, 4, 5, 6, 7, 8, extra = 9"),
       "script: keys.key6.key6_2 does not hold 8 numbers"},
      {Script("K62", "1, 2, nil, 4, 5, 6, 7, 8"),
       "script: keys.key6.key6_2 does not hold 8 numbers"},
      {Script("K43", "1, 2, 3, 4, 5, 6, 7, 256"), "script: keys.key4.key4_3[8] is not in 0..255"},
      {Script("K43", "-1, 2, 3, 4, 5, 6, 7, 8"), "script: keys.key4.key4_3[1] is not in 0..255"},
      {Replace(Script("", ""), "key6_2 = { 1, 2, 3, 4, 5, 6, 7, 8 }", "key6_7 = {}"),
       "script has no keys.key6.key6_2"},
      {Replace(Script("", ""), "key4_3 = { 1, 2, 3, 4, 5, 6, 7, 8 }", "key4_3 = 'abc'"),
       "script has no keys.key4.key4_3"},
      {Replace(Script("", ""), "key6 = {", "key9 = {"), "script has no keys.key6"},
      {Replace(Script("", ""), "keys = {", "kes = {"), "script has no keys table"},
      {Replace(Script("", ""), "function encode(", "function encod("),
       "script has no function encode"},
      {Script("", "") + "encode = 5\n", "script has no function encode"},
      {Script("", "") + "x = encode4()\n",
       "script: t:15: encode4 is not available while reading keys"},
      {Script("", "") + "os.exit(1)\n", "script: t:15: attempt to index global 'os' (a nil value)"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Check(c.mScript), c.mError) << c.mScript;
  }
  // The template with every piece filled in passes with an empty message.
  EXPECT_EQ(Check(Script("", "")), "");
}

TEST(KeyScript, ShippedScriptPasses) {
  uint8_t key4[kKeyScriptBundleSize];
  uint8_t key6[kKeyScriptBundleSize];
  ASSERT_EQ(LoadKeyScript(KW_SHIPPED_SCRIPT, 0, KW_SHIPPED_SCRIPT, true, key4, key6), "");
  /* Pieces _3, _2, _1 of key4 as K1|K2|K3. */
  const uint8_t kKey4[kKeyScriptBundleSize] = {26,  209, 9,   30,  161, 177, 22,  48,
                                               160, 25,  209, 131, 14,  139, 135, 14,
                                               70,  35,  29,  8,   49,  251, 49,  240};
  // The 24 bytes read for key4 must equal this table exactly.
  EXPECT_EQ(std::string(key4, key4 + 24), std::string(kKey4, kKey4 + 24));
}

/* The build step's own tool: the check fails it with group and piece. */
TEST(KeyScript, ChunkToolRefusesABadScript) {
  // The process id in the directory name keeps concurrent test runs from sharing files.
  const std::string strDir = "/tmp/kwkeyscript." + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p " + strDir).c_str()), 0);
  const std::string strScript = strDir + "/encode";
  std::ofstream(strScript) << Script("K63", "1, 2, 3, 4, 4.7, 6, 7, 8");
  // The tool's stderr is redirected to a file so that its exact message can be compared.
  const std::string strRun =
      std::string(KW_LUACHUNK) + " " + strScript + " " + strDir + "/chunk.cpp 2>" + strDir + "/err";
  int nStatus = system(strRun.c_str());
  ASSERT_TRUE(WIFEXITED(nStatus));
  EXPECT_EQ(WEXITSTATUS(nStatus), 1);
  EXPECT_EQ(ReadAll(strDir + "/err"),
            "luachunk: " + strScript + ": script: keys.key6.key6_3[5] is not an integer\n");
  // A refused script must exit with status 1 and write no chunk file at all.
  EXPECT_NE(access((strDir + "/chunk.cpp").c_str(), F_OK), 0) << "a chunk was written";

  // --check on the shipped script must exit with status 0.
  nStatus = system((std::string(KW_LUACHUNK) + " --check " + KW_SHIPPED_SCRIPT).c_str());
  EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
  ASSERT_EQ(system(("rm -rf " + strDir).c_str()), 0);
}
