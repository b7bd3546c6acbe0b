/* The known ciphertexts of vectors.txt (made by make_vectors.sh with the
 * OpenSSL command line). */
#ifndef KEYWARD_TESTS_SERVER_VECTORS_H
#define KEYWARD_TESTS_SERVER_VECTORS_H

#include <string>
#include <vector>

struct CVector {
  std::string mName;
  std::string mInput;
  std::string mExpect;     // "ok", an exact fault, or "fail" for any fault
  std::string mTimeStamp;  // bytes; empty when none
  std::string mText;       // bytes
};

/* Returns "" on success, otherwise what is wrong with the file. */
std::string LoadVectors(const std::string& strPath, std::vector<CVector>* pVectors);

/* "-" and "" give "". */
std::string BytesFromHex(const std::string& strHex);

const CVector* FindVector(const std::vector<CVector>& vectors, const std::string& strName);

#endif  // KEYWARD_TESTS_SERVER_VECTORS_H
