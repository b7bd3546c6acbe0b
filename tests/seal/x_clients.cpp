/* xclip and a drop target of our own. */
#include "tests/seal/x_clients.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

const char kXclip[] = "/usr/bin/xclip";

Display* GtkDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

void PumpOnce() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::string TempFile(const std::string& strContent) {
  char szPath[] = "/tmp/kwseal_XXXXXX";
  const int nFd = mkstemp(szPath);
  if (nFd < 0) return std::string();
  if (!strContent.empty() && write(nFd, strContent.data(), strContent.size()) < 0) {
    close(nFd);
    return std::string();
  }
  close(nFd);
  return szPath;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& strIn,
            const std::string& strOut) {
  const pid_t nPid = fork();
  if (nPid != 0) return nPid;
  const int nIn = open(strIn.empty() ? "/dev/null" : strIn.c_str(), O_RDONLY);
  const int nOut = open(strOut.empty() ? "/dev/null" : strOut.c_str(), O_WRONLY);
  const int nNull = open("/dev/null", O_WRONLY);
  dup2(nIn, 0);
  dup2(nOut, 1);
  dup2(nNull, 2);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& strArg : args) argv.push_back(const_cast<char*>(strArg.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

Window OwnerOf(const char* pSelection) {
  Display* pDisplay = GtkDisplay();
  const std::string strName = std::string(pSelection) == "primary" ? "PRIMARY" : "CLIPBOARD";
  return XGetSelectionOwner(pDisplay, XInternAtom(pDisplay, strName.c_str(), False));
}

}  // namespace

CSelectionOwner::~CSelectionOwner() { Stop(); }

bool CSelectionOwner::Start(const char* pSelection, const std::string& strText) {
  Stop();
  mSelection = pSelection;
  const std::string strIn = TempFile(strText);
  mPid = Spawn({kXclip, "-quiet", "-i", "-selection", pSelection}, strIn, "");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string strRead;
  bool bOk = false;
  while (std::chrono::steady_clock::now() < deadline && !bOk) {
    PumpOnce();
    bOk = ReadSelection(pSelection, &strRead) && strRead == strText;
  }
  unlink(strIn.c_str());
  mOwner = bOk ? OwnerOf(pSelection) : 0;
  return bOk;
}

bool CSelectionOwner::Holds() {
  if (mPid <= 0 || waitpid(mPid, nullptr, WNOHANG) != 0) return false;
  return mOwner != 0 && OwnerOf(mSelection.c_str()) == mOwner;
}

void CSelectionOwner::Stop() {
  if (mPid <= 0) return;
  kill(mPid, SIGTERM);
  waitpid(mPid, nullptr, 0);
  mPid = -1;
}

bool ReadSelection(const char* pSelection, std::string* pText) {
  pText->clear();
  const std::string strOut = TempFile("");
  const pid_t nPid =
      Spawn({kXclip, "-o", "-selection", pSelection, "-t", "UTF8_STRING"}, "", strOut);
  int nStatus = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (waitpid(nPid, &nStatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(nPid, SIGKILL);
      waitpid(nPid, &nStatus, 0);
      break;
    }
    PumpOnce();
  }
  std::ifstream in(strOut, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  *pText = ss.str();
  unlink(strOut.c_str());
  return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

CDropTarget::~CDropTarget() {
  if (mpDisplay != nullptr) XCloseDisplay(mpDisplay);
}

bool CDropTarget::Create(int nX, int nY, int nWidth, int nHeight) {
  mpDisplay = XOpenDisplay(nullptr);
  if (mpDisplay == nullptr) return false;
  const int nScreen = DefaultScreen(mpDisplay);
  XSetWindowAttributes attrs;
  attrs.override_redirect = True;
  mWindow = XCreateWindow(mpDisplay, RootWindow(mpDisplay, nScreen), nX, nY,
                          static_cast<unsigned>(nWidth), static_cast<unsigned>(nHeight), 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);
  const Atom nVersion = 5;
  XChangeProperty(mpDisplay, mWindow, XInternAtom(mpDisplay, "XdndAware", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&nVersion), 1);
  XMapRaised(mpDisplay, mWindow);
  XSync(mpDisplay, False);
  return true;
}

bool CDropTarget::ReadDragData(std::string* pText) {
  pText->clear();
  const Atom nSelection = XInternAtom(mpDisplay, "XdndSelection", False);
  if (XGetSelectionOwner(mpDisplay, nSelection) == 0) return false;
  const Atom nProperty = XInternAtom(mpDisplay, "KEYWARD_DROP", False);
  XConvertSelection(mpDisplay, nSelection, XInternAtom(mpDisplay, "UTF8_STRING", False), nProperty,
                    mWindow, CurrentTime);
  XFlush(mpDisplay);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    PumpOnce();
    XEvent event;
    if (!XCheckTypedWindowEvent(mpDisplay, mWindow, SelectionNotify, &event)) continue;
    if (event.xselection.property == 0) return false;
    Atom nType = 0;
    int nFormat = 0;
    unsigned long nItems = 0, nAfter = 0;
    unsigned char* pData = nullptr;
    XGetWindowProperty(mpDisplay, mWindow, nProperty, 0, 65536, True, AnyPropertyType, &nType,
                       &nFormat, &nItems, &nAfter, &pData);
    if (pData != nullptr) {
      pText->assign(reinterpret_cast<char*>(pData), nItems);
      XFree(pData);
    }
    return true;
  }
  return false;
}
