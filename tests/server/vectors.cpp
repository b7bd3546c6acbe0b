/*
 * Reads tab-separated test vectors from a text file into CVector records, turning the time stamp
 * and text columns from hex into raw bytes. Callers then look a vector up by name with a linear
 * scan.
 */
#include "tests/server/vectors.h"

#include <fstream>
#include <sstream>

std::string BytesFromHex(const std::string& strHex) {
  std::string strOut;
  if (strHex == "-") return strOut;
  // The loop stops at an odd trailing digit, so "abc" gives the one byte 0xab and drops "c".
  for (size_t i = 0; i + 1 < strHex.size(); i += 2) {
    strOut.push_back(static_cast<char>(std::stoi(strHex.substr(i, 2), nullptr, 16)));
  }
  return strOut;
}

std::string LoadVectors(const std::string& strPath, std::vector<CVector>* pVectors) {
  std::ifstream file(strPath);
  if (!file) return "cannot open " + strPath;
  std::string strLine;
  size_t nLine = 0;
  while (std::getline(file, strLine)) {
    ++nLine;
    if (strLine.empty() || strLine[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream stream(strLine);
    std::string strField;
    while (std::getline(stream, strField, '\t')) fields.push_back(strField);
    // A line ending in a tab yields no empty last field, so it fails here.
    if (fields.size() != 5) return strPath + ":" + std::to_string(nLine) + ": not 5 fields";
    CVector vector;
    vector.mName = fields[0];
    vector.mInput = fields[1];
    vector.mExpect = fields[2];
    vector.mTimeStamp = BytesFromHex(fields[3]);
    vector.mText = BytesFromHex(fields[4]);
    pVectors->push_back(vector);
  }
  // pVectors is appended to and never cleared, so earlier contents count here. An error part-way
  // keeps the records read so far.
  if (pVectors->empty()) return strPath + ": no vectors";
  return "";
}

const CVector* FindVector(const std::vector<CVector>& vectors, const std::string& strName) {
  for (const CVector& vector : vectors) {
    // With duplicate names the first wins. The pointer lasts only until the vector reallocates.
    if (vector.mName == strName) return &vector;
  }
  return nullptr;
}
