/* Reads a fuzz input from the front as a plain byte stream, so seeds can be
 * written by hand (see fuzz/README.md). Past the end every read gives zero
 * bytes: a short input is a valid, smaller program. */
#ifndef KEYWARD_FUZZ_FUZZ_INPUT_H
#define KEYWARD_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

class CFuzzInput {
 public:
  CFuzzInput(const uint8_t* pData, size_t nSize) : mpData(pData), mnSize(nSize) {}

  bool Empty() const { return mnPos >= mnSize; }
  size_t Remaining() const { return Empty() ? 0 : mnSize - mnPos; }

  uint8_t Byte() { return Empty() ? 0 : mpData[mnPos++]; }
  /* Little-endian, so hand-written seeds read naturally in a hex dump. */
  uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
  uint64_t U64() { return U32() | (static_cast<uint64_t>(U32()) << 32); }
  double RawDouble() {
    const uint64_t nBits = U64();
    double dValue;
    memcpy(&dValue, &nBits, sizeof(dValue));
    return dValue;
  }
  /* Up to nLen bytes, fewer when the input runs out. */
  std::string Bytes(size_t nLen) {
    const size_t nTake = nLen < Remaining() ? nLen : Remaining();
    std::string strOut(reinterpret_cast<const char*>(mpData + mnPos), nTake);
    mnPos += nTake;
    return strOut;
  }
  /* A length-prefixed string: U16 length, cut to nMax. */
  std::string String(size_t nMax) { return Bytes(U16() % (nMax + 1)); }
  std::string Rest() { return Bytes(Remaining()); }

 private:
  const uint8_t* mpData;
  size_t mnSize;
  size_t mnPos = 0;
};

/* A finding: say what broke, then abort so libFuzzer keeps the input. */
#define FUZZ_CHECK(cond, what)                                                                   \
  do {                                                                                           \
    if (!(cond)) {                                                                               \
      fprintf(stderr, "fuzz check failed at %s:%d: %s (%s)\n", __FILE__, __LINE__, what, #cond); \
      abort();                                                                                   \
    }                                                                                            \
  } while (0)

#endif
