/* The text handed to page script and read back by servers: a mode prefix,
 * then upper-case hex. Mode 6 encrypts time stamp, separator and text; the
 * machine identifier is XOR-scrambled under a fixed key. The plug-in, the
 * reader and the tests all take these from here. */
#ifndef KEYWARD_COMMON_WIRE_FORMAT_H
#define KEYWARD_COMMON_WIRE_FORMAT_H

#include <cstddef>
#include <string>

namespace keyward {

constexpr const char kPrefixMode4[] = "3DES_2_000000000000000000000000000000_";
constexpr const char kPrefixMode6[] = "Encode_6_00000000000000000000000000000_";
constexpr const char kPrefixMachineId[] = "XOR_1_000000000000000000000000000000_";
/* Between the time stamp and the typed text in mode 6. */
constexpr const char kSeparator[] = "password";
/* The XOR key of the machine identifier; the plug-in keeps it natively, so a
 * script's keys.key3 does not change it. */
constexpr const char kMachineIdKey[] = "Vorta=KIPE5RW2T_Kipe";
constexpr size_t kMachineIdSize = 12;

/* The two upper-case hex digits of a byte, at pOut[0] and pOut[1]. */
inline void HexDigits(unsigned char cByte, char* pOut) {
  static const char kDigits[] = "0123456789ABCDEF";
  pOut[0] = kDigits[cByte >> 4];
  pOut[1] = kDigits[cByte & 0x0F];
}

inline void AppendHexByte(std::string* pOut, unsigned char cByte) {
  char szDigits[2];
  HexDigits(cByte, szDigits);
  pOut->append(szDigits, 2);
}

/* 0..15 for a hex digit of either case, -1 otherwise. */
inline int HexValue(char cDigit) {
  if (cDigit >= '0' && cDigit <= '9') return cDigit - '0';
  if (cDigit >= 'A' && cDigit <= 'F') return cDigit - 'A' + 10;
  if (cDigit >= 'a' && cDigit <= 'f') return cDigit - 'a' + 10;
  return -1;
}

}  // namespace keyward

#endif
