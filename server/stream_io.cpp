#include "server/stream_io.h"

#include <mbedtls/platform_util.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace keyward {

namespace {

constexpr size_t kChunk = size_t{64} * 1024;

}  // namespace

// ---------------------------------------------------------------- input

CLineInput::CLineInput(int nFd) : mnFd(nFd), mBuffer(kChunk) {}

const char* CLineInput::FindNewline() const {
  // NeedsRead and Next look for the same newline: search once.
  if (mpNewline == nullptr) {
    mpNewline =
        static_cast<const char*>(std::memchr(mBuffer.data() + mnStart, '\n', mnEnd - mnStart));
  }
  return mpNewline;
}

bool CLineInput::NeedsRead() const { return !mbEof && FindNewline() == nullptr; }

bool CLineInput::Next(const char** ppLine, size_t* pnLen) {
  for (;;) {
    const char* pStart = mBuffer.data() + mnStart;
    const char* pNewline = FindNewline();
    if (pNewline != nullptr) {
      *ppLine = pStart;
      *pnLen = static_cast<size_t>(pNewline - pStart);
      mnStart += *pnLen + 1;
      mpNewline = nullptr;
      return true;
    }
    if (mbEof || mbFailed) {
      if (mnStart == mnEnd) return false;
      *ppLine = pStart;  // the last line, without a newline
      *pnLen = mnEnd - mnStart;
      mnStart = mnEnd;
      return true;
    }
    // Keep the partial line, make room behind it (a long line grows the buffer).
    std::memmove(mBuffer.data(), pStart, mnEnd - mnStart);
    mnEnd -= mnStart;
    mnStart = 0;
    if (mBuffer.size() - mnEnd < kChunk / 2) mBuffer.resize(mBuffer.size() * 2);
    const ssize_t nRead = read(mnFd, mBuffer.data() + mnEnd, mBuffer.size() - mnEnd);
    mpNewline = nullptr;
    if (nRead > 0) {
      mnEnd += static_cast<size_t>(nRead);
    } else if (nRead == 0) {
      mbEof = true;
    } else if (errno != EINTR) {
      mbFailed = true;
    }
  }
}

// ---------------------------------------------------------------- output

CAnswerOutput::CAnswerOutput(int nFd) : mnFd(nFd) { Grow(kChunk); }

CAnswerOutput::~CAnswerOutput() {
  Flush();
  mbedtls_platform_zeroize(mpBuffer, mnCapacity);
  delete[] mpBuffer;
}

void CAnswerOutput::Grow(size_t nCapacity) {
  char* pNew = new char[nCapacity];
  if (mnUsed > 0) std::memcpy(pNew, mpBuffer, mnUsed);
  if (mpBuffer != nullptr) mbedtls_platform_zeroize(mpBuffer, mnCapacity);
  delete[] mpBuffer;
  mpBuffer = pNew;
  mnCapacity = nCapacity;
}

char* CAnswerOutput::Reserve(size_t nLen) {
  if (mnCapacity - mnUsed < nLen) {
    Flush();
    if (mnCapacity < nLen) Grow(nLen);
  }
  return mpBuffer + mnUsed;
}

void CAnswerOutput::Append(const char* pData, size_t nLen) {
  std::memcpy(Reserve(nLen), pData, nLen);
  Commit(nLen);
}

bool CAnswerOutput::Flush() {
  size_t nDone = 0;
  while (mnErrno == 0 && nDone < mnUsed) {
    const ssize_t nWritten = write(mnFd, mpBuffer + nDone, mnUsed - nDone);
    if (nWritten >= 0) {
      nDone += static_cast<size_t>(nWritten);
    } else if (errno != EINTR) {
      mnErrno = errno;
    }
  }
  // Only [0, mnUsed) was ever written to since the last wipe.
  mbedtls_platform_zeroize(mpBuffer, mnUsed);
  mnUsed = 0;
  return mnErrno == 0;
}

}  // namespace keyward
