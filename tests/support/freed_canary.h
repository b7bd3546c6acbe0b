/* Finds copies of a secret in memory that goes back to the heap unwiped.
 * Linking freed_canary.cpp into a test program replaces free, realloc and
 * operator delete for the whole process (the plug-in's code, Lua, GTK and
 * the C++ library alike); while a CFreedCanaryScan lives, every block
 * released is searched for any 8 consecutive bytes of the canary. */
#ifndef KEYWARD_TESTS_FREED_CANARY_H
#define KEYWARD_TESTS_FREED_CANARY_H

#include <cstddef>
#include <string>

/* False in builds whose allocator is not glibc's own (AddressSanitizer):
 * the hooks are left out there and the tests skip. */
bool FreedCanaryHooksActive();

/* Whether nSize bytes at pBlock hold any 8 consecutive bytes of pCanary. */
bool HoldsCanary(const void* pBlock, size_t nSize, const char* pCanary);

class CFreedCanaryScan {
 public:
  explicit CFreedCanaryScan(const char* pCanary);
  ~CFreedCanaryScan();
  CFreedCanaryScan(const CFreedCanaryScan&) = delete;
  CFreedCanaryScan& operator=(const CFreedCanaryScan&) = delete;

  /* Stops scanning; counts stay readable. */
  void Stop();
  /* Blocks released while scanning that held the canary, and all blocks. */
  int Holding() const;
  int Released() const;
  /* "N of M blocks (delete a, free b, realloc c)". */
  std::string Report() const;
};

#endif
