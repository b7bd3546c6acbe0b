/* keyward-decrypt's plain text goes back to the heap wiped: a canary is
 * encrypted under the built-in keys, read, formatted as the output line
 * and dropped while every released block is searched for it. */
#include <gtest/gtest.h>
#include <mbedtls/des.h>

#include <cstdio>
#include <string>

#include "server/reader.h"
#include "tests/support/plugin_cipher.h"
#include "tests/support/freed_canary.h"

namespace {

const char kCanary[] = "Qz8#Lm2!Vr5&Tx9?Hk4@";

}  // namespace

TEST(ReaderWipe, NoFreedBlockHoldsThePlainText) {
  if (!FreedCanaryHooksActive()) GTEST_SKIP() << "release hooks need glibc's own allocator";
  keyward::CReaderKeys keys;
  ASSERT_EQ(keys.LoadBuiltIn(), "");
  const std::string strCanary = kCanary;
  struct {
    const char* pName;
    std::string mPlain;
    int nMode;
    bool bOk;
  } const kCases[] = {
      {"mode 4", strCanary, 4, true},
      {"mode 4 long", strCanary + strCanary, 4, true},
      {"mode 4 with escapes", strCanary + "\t\\" + strCanary, 4, true},
      {"mode 6", "1700000000123password" + strCanary, 6, true},
      {"mode 6 short time stamp", "1password" + strCanary, 6, true},
      {"mode 6 without separator", strCanary, 6, false},
      {"mode 4 not UTF-8", strCanary + "\xFF", 4, false},
      {"mode 4 bad padding", strCanary + std::string(1, '\0') + "x", 4, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pName);
    const std::string strInput =
        Encrypt(keys.GetBundle(c.nMode),
                c.nMode == 4 ? keyward::kPrefixMode4 : keyward::kPrefixMode6, c.mPlain);
    CFreedCanaryScan scan(kCanary);
    bool bOk = false;
    {
      keyward::CReadResult result = keyward::ReadEncrypted(keys, strInput);
      bOk = result.mbOk;
      /* As keyward-decrypt prints it. */
      std::string strLine = keyward::FormatResult(result);
      keyward::WipeString(&strLine);
    }
    scan.Stop();
    EXPECT_EQ(bOk, c.bOk);
    printf("[ canary ] %-28s %s\n", c.pName, scan.Report().c_str());
    EXPECT_EQ(scan.Holding(), 0) << scan.Report();
    EXPECT_GT(scan.Released(), 0);
  }
}
