/* One time stamp per typed text, digits only; see stamp_guard.h. */
#include "control/stamp_guard.h"

#include <cstring>

#include "common/log.h"

// Nothing is watched or bound at first, and mBound starts zero-filled.
CStampGuard::CStampGuard()
    : mpEntry(nullptr),
      mnPageDepth(0),
      mnEdits(0),
      mbBound(false),
      mnBoundEdits(0),
      mnBoundLen(0),
      mBound() {}

// Disconnecting here keeps the "changed" handler from ever running with a destroyed this as its
// data.
CStampGuard::~CStampGuard() { Unwatch(); }

bool CStampGuard::IsTimeStamp(const char* pStamp, size_t nLen) {
  // The length cap is what keeps Admit's memcpy inside mBound's kMaxStamp bytes.
  if (pStamp == nullptr || nLen == 0 || nLen > kMaxStamp) return false;
  for (size_t i = 0; i < nLen; ++i) {
    // Every byte is tested, so an embedded NUL or a sign makes the stamp fail.
    if (pStamp[i] < '0' || pStamp[i] > '9') return false;
  }
  return true;
}

void CStampGuard::Watch(GtkWidget* pEntry) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // Unwatching first means watching the same entry twice leaves one handler connected, not two.
  Unwatch();
  if (pEntry == nullptr) return;
  mpEntry = pEntry;
  // GObject nulls mpEntry when the entry is finalised, so a later Unwatch does nothing.
  g_object_add_weak_pointer(G_OBJECT(mpEntry), reinterpret_cast<gpointer*>(&mpEntry));
  g_signal_connect(mpEntry, "changed", G_CALLBACK(&CStampGuard::OnChanged), this);
  /* Whatever was bound belonged to another entry's text. */
  ++mnEdits;
}

void CStampGuard::Unwatch() {
  if (mpEntry == nullptr) return;
  /* By function and data: a disposed entry has dropped its handlers. */
  g_signal_handlers_disconnect_by_func(mpEntry, reinterpret_cast<gpointer>(&CStampGuard::OnChanged),
                                       this);
  g_object_remove_weak_pointer(G_OBJECT(mpEntry), reinterpret_cast<gpointer*>(&mpEntry));
  mpEntry = nullptr;
}

void CStampGuard::OnChanged(GtkEditable*, gpointer pData) {
  CStampGuard* pSelf = static_cast<CStampGuard*>(pData);
  // Edits made while a CPageScope lives leave the count unchanged.
  if (pSelf->mnPageDepth == 0) ++pSelf->mnEdits;
}

bool CStampGuard::Admit(const std::string& strStamp) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (!IsTimeStamp(strStamp.data(), strStamp.size())) {
    LOG(LOG_LEVEL_ERROR, "cm5ts is not a time stamp\n");
    return false;
  }
  // A text is bound again when the edit count has moved since the last binding. For example, if it
  // was bound at 3 edits and the user types (count 4), the next Admit binds the new stamp.
  if (!mbBound || mnBoundEdits != mnEdits) {
    mbBound = true;
    mnBoundEdits = mnEdits;
    mnBoundLen = strStamp.size();
    memcpy(mBound, strStamp.data(), mnBoundLen);
    return true;
  }
  // The stamp is admitted only when it matches the bound one byte for byte. A mismatch is refused
  // without binding the new stamp.
  if (strStamp.size() == mnBoundLen && memcmp(mBound, strStamp.data(), mnBoundLen) == 0) {
    return true;
  }
  LOG(LOG_LEVEL_ERROR, "The text was read under another cm5ts, type it again\n");
  return false;
}
