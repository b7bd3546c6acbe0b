/* Other X clients for the tests of the box's ways out: xclip processes that
 * own or read a selection, as the user's other programs do, and a drop
 * target on an X connection of its own. While they wait for an answer,
 * this process's GTK loop runs: the box may be the one to answer. */
#ifndef KEYWARD_TESTS_SEAL_X_CLIENTS_H
#define KEYWARD_TESTS_SEAL_X_CLIENTS_H

#include <X11/Xlib.h>
#include <sys/types.h>

#include <string>

/* xclip holding a selection ("primary", "clipboard") with the user's own
 * text until another client takes it (xclip then exits). */
class CSelectionOwner {
 public:
  CSelectionOwner() = default;
  ~CSelectionOwner();
  CSelectionOwner(const CSelectionOwner&) = delete;
  CSelectionOwner& operator=(const CSelectionOwner&) = delete;

  /* False when xclip did not take the selection within seconds. */
  bool Start(const char* pSelection, const std::string& strText);
  /* Still running and still the owner. */
  bool Holds();
  void Stop();

 private:
  pid_t mPid = -1;
  std::string mSelection;
  Window mOwner = 0;
};

/* What another client gets from the selection as UTF-8 text; false when
 * nobody owns it or the owner gives no text. */
bool ReadSelection(const char* pSelection, std::string* pText);

/* A window that takes drops (XdndAware), of a client of its own. */
class CDropTarget {
 public:
  CDropTarget() = default;
  ~CDropTarget();
  CDropTarget(const CDropTarget&) = delete;
  CDropTarget& operator=(const CDropTarget&) = delete;

  bool Create(int nX, int nY, int nWidth, int nHeight);
  /* While a drag hovers over the window: what a drop would carry; false
   * when no drag offers anything. */
  bool ReadDragData(std::string* pText);

 private:
  Display* mpDisplay = nullptr;
  Window mWindow = 0;
};

#endif
