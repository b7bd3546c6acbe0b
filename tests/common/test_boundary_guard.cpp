/* The guard every export, handler and hook runs its body through: whatever
 * is thrown stops there, is named at level 1 under the boundary function,
 * and the caller gets the failure answer. */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "common/boundary.h"
#include "tests/support/log_capture.h"

TEST(BoundaryGuard, EveryKindOfExceptionStopsAndIsNamed) {
  CLogCapture log;
  struct {
    const char* pWhat;
    void (*pThrow)();
    const char* pLine;
  } const kCases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, "No memory\n"},
      {"runtime_error", [] { throw std::runtime_error("broken"); }, "Exception:broken\n"},
      {"not a std::exception", [] { throw 42; }, "Unknown exception\n"},
  };
  for (const auto& c : kCases) {
    log.Clear();
    const int nAnswer = CallAtBoundary("NPP_Thrower", -7, [&] {
      c.pThrow();
      return 0;
    });
    EXPECT_EQ(nAnswer, -7) << c.pWhat;
    EXPECT_TRUE(log.Has("NPP_Thrower", "ERROR:", c.pLine)) << c.pWhat << "\n" << log.Text();
    log.Clear();
    bool bReached = false;
    CallAtBoundary("_Thrower", [&] {
      c.pThrow();
      bReached = true;
    });
    EXPECT_FALSE(bReached);
    EXPECT_TRUE(log.Has("_Thrower", "ERROR:", c.pLine)) << c.pWhat;
  }
}

TEST(BoundaryGuard, AnswersPassThroughUntouched) {
  CLogCapture log;
  EXPECT_EQ(CallAtBoundary("NP_GetValue", 1, [] { return 0; }), 0);
  const char* pText = "Keyward";
  EXPECT_EQ(CallAtBoundary("NP_GetPluginVersion", static_cast<const char*>(nullptr),
                           [&] { return pText; }),
            pText);
  EXPECT_EQ(log.Text().find("ERROR:"), std::string::npos);
}
