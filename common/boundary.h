/* The C boundary: every call the browser makes into the library (exports,
 * NPP handlers, NPClass hooks) comes through here. A C++ exception must not
 * unwind into the browser's C frames, which would end the browser process;
 * it ends here, leaves a level-1 line under the boundary function's name
 * and the caller gets that function's failure answer. */
#ifndef KEYWARD_COMMON_BOUNDARY_H
#define KEYWARD_COMMON_BOUNDARY_H

#include <exception>
#include <new>

#include "common/log.h"

/* Called from a catch block: names what was caught. */
inline void LogBoundaryException(const char* pFunc) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    LOG_AS(pFunc, LOG_LEVEL_ERROR, "No memory\n");
  } catch (const std::exception& e) {
    LOG_AS(pFunc, LOG_LEVEL_ERROR, "Exception:%s\n", e.what());
  } catch (...) {
    LOG_AS(pFunc, LOG_LEVEL_ERROR, "Unknown exception\n");
  }
}

/* fnCall's answer, or failResult when it raised. */
template <typename R, typename F>
R CallAtBoundary(const char* pFunc, R failResult, F&& fnCall) noexcept {
  try {
    return fnCall();
  } catch (...) {
    LogBoundaryException(pFunc);
  }
  return failResult;
}

/* For calls without an answer. */
template <typename F>
void CallAtBoundary(const char* pFunc, F&& fnCall) noexcept {
  try {
    fnCall();
  } catch (...) {
    LogBoundaryException(pFunc);
  }
}

#endif
