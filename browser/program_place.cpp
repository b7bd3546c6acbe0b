/*
 * Finds the running program's directory through /proc/self/exe, then climbs from it to a readable
 * CMakeCache.txt to tell a build-tree program from an installed one.
 */
#include "browser/program_place.h"

#include <limits.h>
#include <unistd.h>

namespace {

// A test program sits two levels below the tree's root (tests/browser/).
constexpr int kMaxLevels = 3;

}  // namespace

std::string ProgramDir() {
  char szSelf[PATH_MAX] = {0};
  const ssize_t nLen = readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1);
  if (nLen <= 0) return "";
  std::string strPath(szSelf, static_cast<size_t>(nLen));
  return strPath.substr(0, strPath.rfind('/'));
}

std::string BuildTreeRoot() {
  std::string strDir = ProgramDir();
  // Three directories are tried: for a program in <root>/tests/browser they are that directory,
  // <root>/tests, then <root>.
  for (int nLevel = 0; nLevel < kMaxLevels && !strDir.empty(); ++nLevel) {
    if (access((strDir + "/CMakeCache.txt").c_str(), R_OK) == 0) return strDir;
    strDir = strDir.substr(0, strDir.rfind('/'));
  }
  return "";
}
