/* Release hooks for CFreedCanaryScan. free and realloc go to glibc's
 * __libc_ entries; realloc always moves, so a block it gives up is seen. */
#include "tests/support/freed_canary.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KW_CANARY_HOOKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KW_CANARY_HOOKS 0
#endif
#endif
#ifndef KW_CANARY_HOOKS
#define KW_CANARY_HOOKS 1
#endif

namespace {

// These index gnHolding and kHookNames; kHooks is their count.
enum { kDelete, kFree, kRealloc, kHooks };
const char* const kHookNames[kHooks] = {"delete", "free", "realloc"};
// A canary shorter than this is searched for whole.
const size_t kWindow = 8;

// The release store in the constructor pairs with the acquire load in Inspect, so once armed the
// hooks see the new gpCanary and zeroed counts.
std::atomic<bool> gbArmed{false};
const char* gpCanary = "";
std::atomic<int> gnReleased{0};
std::atomic<int> gnHolding[kHooks];

#if KW_CANARY_HOOKS
void Inspect(void* pBlock, int nHook) {
  if (pBlock == nullptr || !gbArmed.load(std::memory_order_acquire)) return;
  gnReleased.fetch_add(1);
  // malloc_usable_size covers the block's slack past the requested size too, so leftovers there
  // are caught.
  if (HoldsCanary(pBlock, malloc_usable_size(pBlock), gpCanary)) gnHolding[nHook].fetch_add(1);
}
#endif

}  // namespace

bool HoldsCanary(const void* pBlock, size_t nSize, const char* pCanary) {
  const size_t nLen = strlen(pCanary);
  const size_t nWindow = nLen < kWindow ? nLen : kWindow;
  // A 20-byte canary with an 8-byte window tries starts 0 through 12, which is 13 searches.
  for (size_t nStart = 0; nStart + nWindow <= nLen; ++nStart) {
    if (memmem(pBlock, nSize, pCanary + nStart, nWindow) != nullptr) return true;
  }
  return false;
}

#if KW_CANARY_HOOKS
extern "C" {
void __libc_free(void* pBlock);
void* __libc_malloc(size_t nSize);

void free(void* pBlock) noexcept {
  Inspect(pBlock, kFree);
  __libc_free(pBlock);
}

void* realloc(void* pBlock, size_t nSize) noexcept {
  // Growing from null releases nothing, so nothing is inspected.
  if (pBlock == nullptr) return __libc_malloc(nSize);
  if (nSize == 0) {
    Inspect(pBlock, kRealloc);
    __libc_free(pBlock);
    return nullptr;
  }
  // This always allocates fresh, even when shrinking, so the old block passes through Inspect. The
  // copy takes the smaller of its usable size and nSize.
  void* pNew = __libc_malloc(nSize);
  // On failure the old block stays allocated and uninspected, as realloc requires.
  if (pNew == nullptr) return nullptr;
  const size_t nOld = malloc_usable_size(pBlock);
  memcpy(pNew, pBlock, nOld < nSize ? nOld : nSize);
  Inspect(pBlock, kRealloc);
  __libc_free(pBlock);
  return pNew;
}
}

void operator delete(void* pBlock) noexcept {
  Inspect(pBlock, kDelete);
  __libc_free(pBlock);
}

// The sized form ignores the size and scans like the plain one.
void operator delete(void* pBlock, size_t) noexcept {
  Inspect(pBlock, kDelete);
  __libc_free(pBlock);
}
#endif

bool FreedCanaryHooksActive() { return KW_CANARY_HOOKS != 0; }

// The state is global, so a second scan resets the counts of any scan still alive.
CFreedCanaryScan::CFreedCanaryScan(const char* pCanary) {
  gpCanary = pCanary;
  gnReleased = 0;
  for (auto& n : gnHolding) n = 0;
  gbArmed.store(true, std::memory_order_release);
}

CFreedCanaryScan::~CFreedCanaryScan() { Stop(); }

void CFreedCanaryScan::Stop() { gbArmed.store(false, std::memory_order_release); }

int CFreedCanaryScan::Holding() const {
  int nSum = 0;
  for (const auto& n : gnHolding) nSum += n.load();
  return nSum;
}

int CFreedCanaryScan::Released() const { return gnReleased.load(); }

// For example, "1 of 40 blocks (delete 0, free 1, realloc 0)".
std::string CFreedCanaryScan::Report() const {
  std::string strOut =
      std::to_string(Holding()) + " of " + std::to_string(Released()) + " blocks (";
  for (int i = 0; i < kHooks; ++i) {
    strOut += std::string(i ? ", " : "") + kHookNames[i] + " " + std::to_string(gnHolding[i]);
  }
  return strOut + ")";
}
