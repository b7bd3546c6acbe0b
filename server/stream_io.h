/* keyward-decrypt's standard input and output without stdio: input lines
 * straight out of a read buffer, answers into one buffer of our own that is
 * wiped as soon as it is written, so no answer waits in a library's buffer
 * while the program waits for the next request. */
#ifndef KEYWARD_SERVER_STREAM_IO_H
#define KEYWARD_SERVER_STREAM_IO_H

#include <cstddef>
#include <vector>

namespace keyward {

class CLineInput {
 public:
  explicit CLineInput(int nFd);
  /* The next line without its "\n" (the last one may lack it); false at the
   * end of input or on a read error (then Failed()). */
  bool Next(const char** ppLine, size_t* pnLen);
  /* True when Next has no whole line left and would read: a peer may be
   * waiting for the answers so far. */
  bool NeedsRead() const;
  bool Failed() const { return mbFailed; }

 private:
  const char* FindNewline() const;

  int mnFd;
  std::vector<char> mBuffer;
  mutable const char* mpNewline = nullptr;  // in [mnStart, mnEnd), or not searched yet
  size_t mnStart = 0;
  size_t mnEnd = 0;
  bool mbEof = false;
  bool mbFailed = false;
};

class CAnswerOutput {
 public:
  explicit CAnswerOutput(int nFd);
  ~CAnswerOutput();
  CAnswerOutput(const CAnswerOutput&) = delete;
  CAnswerOutput& operator=(const CAnswerOutput&) = delete;

  /* Room for nLen bytes at the end, to be filled and then Commit()ted. */
  char* Reserve(size_t nLen);
  void Commit(size_t nLen) { mnUsed += nLen; }
  void Append(const char* pData, size_t nLen);
  /* Writes everything buffered and wipes it; false once a write failed
   * (errno is kept in Error()). */
  bool Flush();
  int Error() const { return mnErrno; }

 private:
  void Grow(size_t nCapacity);

  int mnFd;
  char* mpBuffer = nullptr;
  size_t mnCapacity = 0;
  size_t mnUsed = 0;
  int mnErrno = 0;
};

}  // namespace keyward

#endif  // KEYWARD_SERVER_STREAM_IO_H
