/* CStampGuard: keeps mode 6 from being a chosen-plaintext oracle. Mode 6
 * encrypts cm5ts + "password" + the typed text block by block (ECB) under
 * one key, and page script picks cm5ts. So cm5ts may hold digits only (a
 * chosen block can never hold the letters of "password" or any other
 * text), and one text answers under one time stamp: the first mode-6 read
 * of a text binds its stamp, and a read under any other stamp answers
 * nothing until the user edits the box. Edits made while page script is
 * being served (a MaxLength cut) are the page's own and bind nothing anew.
 * No copy of the text is kept: the entry's "changed" signal counts edits. */
#ifndef KEYWARD_CONTROL_STAMP_GUARD_H
#define KEYWARD_CONTROL_STAMP_GUARD_H

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <string>

class CStampGuard {
 public:
  static constexpr size_t kMaxStamp = 64;

  CStampGuard();
  ~CStampGuard();
  CStampGuard(const CStampGuard&) = delete;
  CStampGuard& operator=(const CStampGuard&) = delete;

  /* 1 to kMaxStamp ASCII digits, all nLen bytes of it (a NUL is refused). */
  static bool IsTimeStamp(const char* pStamp, size_t nLen);

  /* Count the user's edits of this entry (the same entry wherever it is
   * placed); a new entry replaces the old one. */
  void Watch(GtkWidget* pEntry);
  void Unwatch();

  /* May the current text be encrypted in mode 6 under strStamp? The first
   * read of a text binds its stamp. */
  bool Admit(const std::string& strStamp);

  /* While one lives, edits of the text are page script's (see above). */
  class CPageScope {
   public:
    explicit CPageScope(CStampGuard& guard) : mGuard(guard) { ++mGuard.mnPageDepth; }
    ~CPageScope() { --mGuard.mnPageDepth; }
    CPageScope(const CPageScope&) = delete;
    CPageScope& operator=(const CPageScope&) = delete;

   private:
    CStampGuard& mGuard;
  };

  /* The user's edits so far; for tests. */
  uint64_t Edits() const { return mnEdits; }

 private:
  static void OnChanged(GtkEditable* pEditable, gpointer pData);

  GtkWidget* mpEntry;  // weak: cleared when the entry is finalised
  int mnPageDepth;
  uint64_t mnEdits;
  bool mbBound;
  uint64_t mnBoundEdits;
  size_t mnBoundLen;
  char mBound[kMaxStamp];
};

#endif
