/* The page window and the page's share of the session language. */
#include "host/page_session.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>

#include "browser/socket_window.h"
#include "host/command_line.h"
#include "host/page_script.h"

namespace {

// The single MIME type handed to LoadPage in its type list.
const char kMime[] = "application/keyward";
// Pixels used both for the spacing between rows and for the layout's border.
const int kGap = 10;

/* "120", "120px" -> 120; anything else -> the default. */
uint32_t Pixels(const std::string& strValue, uint32_t nDefault) {
  char* pEnd = nullptr;
  const long nValue = std::strtol(strValue.c_str(), &pEnd, 10);
  if (pEnd == strValue.c_str() || nValue < 1 || nValue > 4000) return nDefault;
  const std::string strRest(pEnd);
  return strRest.empty() || strRest == "px" ? static_cast<uint32_t>(nValue) : nDefault;
}

/* Keeps the socket when the plug goes away (NPP_Destroy); GTK would
 * destroy it otherwise. */
gboolean OnPlugRemoved(GtkSocket*, gpointer) { return TRUE; }

}  // namespace

/* The plug-in may keep pointers into the record until it is destroyed. */
struct CPageSession::SBoxWindow {
  // The plug-in keeps pointers to window and wsInfo, so each record is allocated on its own and
  // held through unique_ptr, which keeps its address fixed when mBoxWindows grows.
  GtkWidget* pSocket = nullptr;
  NPWindow window = NPWindow();
  NPSetWindowCallbackStruct wsInfo = NPSetWindowCallbackStruct();
};

CPageSession::CPageSession(std::ostream& out) : mOut(out) {}

CPageSession::~CPageSession() {
  // The script heap goes first so references it holds are released while the instances are still
  // open.
  mpScript.reset();
  /* The plugs live in our sockets: instances go before the window. */
  Close();
  if (mpWindow != nullptr) gtk_widget_destroy(mpWindow);
}

/* The plug-in's lines so far come first: they belong to what ran before. */
void CPageSession::Output(const std::string& strLine) {
  DrainPluginLog();
  mOut << strLine << '\n' << std::flush;
}

int CPageSession::Open(const std::string& strPage, const std::string& strPlugin,
                       std::string* pError) {
  // Page warnings are written out before any instance starts.
  if (!LoadPage(strPage, {kMime}, &mPage, pError)) return kExitUsage;
  for (const std::string& strWarning : mPage.warnings) Output("warning " + strWarning);
  SSetup setup;
  setup.strPlugin = strPlugin;
  // Each box's embed attributes are its element attributes followed by its params. The list is
  // kept in box order and read back 1-based through EmbedAttributes.
  for (size_t nElement : mPage.boxes) {
    const SPageElement& element = mPage.elements[nElement];
    CBrowser::Attributes attrs = element.attrs;
    attrs.insert(attrs.end(), element.params.begin(), element.params.end());
    setup.embeds.push_back(attrs);
  }
  mEmbeds = setup.embeds;

  mpWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const std::string strTitle = mPage.strTitle.empty() ? strPage : mPage.strTitle;
  gtk_window_set_title(GTK_WINDOW(mpWindow), strTitle.c_str());
  mpLayout = gtk_vbox_new(FALSE, kGap);
  gtk_container_set_border_width(GTK_CONTAINER(mpLayout), kGap);
  gtk_container_add(GTK_CONTAINER(mpWindow), mpLayout);
  gtk_window_move(GTK_WINDOW(mpWindow), 20, 20);
  gtk_widget_show_all(mpWindow);

  // The plug-in log reader is prepared before the instances start and told once Start has
  // returned, whatever Start's result.
  if (mbPluginLog) mPluginLog.Prepare();
  const int nStart = Start(setup, pError);
  if (mbPluginLog) mPluginLog.Started();
  if (nStart != kExitOk) return nStart;
  /* Shown before the boxes came (their sockets need a realized window):
   * grow to hold them. */
  GtkRequisition size;
  gtk_widget_size_request(mpWindow, &size);
  // The window is kept to at least 200 by 30 pixels.
  gtk_window_resize(GTK_WINDOW(mpWindow), std::max(size.width, 200), std::max(size.height, 30));

  CPageScript::SHost host;
  host.bridge.pBrowser = &Browser();
  host.bridge.object = [this](size_t nIndex) {
    // Script may ask for any index; outside 1 to Count() it gets nullptr.
    return nIndex >= 1 && nIndex <= Count() ? Object(nIndex) : nullptr;
  };
  host.output = [this](const std::string& strLine) { Output(strLine); };
  host.title = [this](const std::string& strTitle) {
    gtk_window_set_title(GTK_WINDOW(mpWindow), strTitle.c_str());
  };
  // A timeout of zero or less leaves the watchdog null, and CPageScript accepts a null watchdog.
  if (mdScriptTimeout > 0) mpWatchdog.reset(new CScriptWatchdog(mdScriptTimeout));
  mpScript.reset(new CPageScript(host, mpWatchdog.get()));
  if (!mpScript->Init(mPage, pError)) return kExitNoInstance;
  mpScript->RunScripts(mPage);
  Settle();
  // Drains the plug-in log so lines written during loading are not held back until the first
  // command.
  DrainPluginLog();
  return kExitOk;
}

bool CPageSession::AttachWindow(size_t nIndex, NPP pInstance, const SSetup&, std::string* pError) {
  // nIndex is 1-based in box order, and the size defaults to 200 by 30.
  const SPageElement& element = mPage.elements[mPage.boxes[nIndex - 1]];
  const uint32_t nWidth = Pixels(PageAttribute(element, "width"), 200);
  const uint32_t nHeight = Pixels(PageAttribute(element, "height"), 30);
  /* Asked before any window exists, as browsers do. */
  const NPPluginFuncs& funcs = Browser().PluginFuncs();
  NPBool bNeeds = 0;
  if (funcs.getvalue == nullptr ||
      funcs.getvalue(pInstance, NPPVpluginNeedsXEmbed, &bNeeds) != NPERR_NO_ERROR || !bNeeds) {
    *pError = "the plug-in does not ask for XEmbed";
    return false;
  }
  // Owned by unique_ptr so the record is freed on the early returns that happen before it is moved
  // into mBoxWindows.
  std::unique_ptr<SBoxWindow> pBox(new SBoxWindow());
  pBox->pSocket = gtk_socket_new();
  gtk_widget_set_size_request(pBox->pSocket, static_cast<gint>(nWidth), static_cast<gint>(nHeight));
  g_signal_connect(pBox->pSocket, "plug-removed", G_CALLBACK(OnPlugRemoved), nullptr);
  GtkWidget* pRow = gtk_hbox_new(FALSE, 0);
  gtk_box_pack_start(GTK_BOX(pRow), pBox->pSocket, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(mpLayout), pRow, FALSE, FALSE, 0);
  gtk_widget_show_all(pRow);
  // The socket has to be realized before it has an X window id to hand over.
  gtk_widget_realize(pBox->pSocket);
  NPWindow& window = pBox->window;
  /* NPAPI carries the X window id in the pointer field. */
  const uintptr_t nXid = gtk_socket_get_id(GTK_SOCKET(pBox->pSocket));
  window.window = reinterpret_cast<void*>(nXid);  // NOLINT(performance-no-int-to-ptr)
  window.width = nWidth;
  window.height = nHeight;
  // The clip rectangle spans the whole box from the zeroed origin.
  window.clipRect.bottom = static_cast<uint16_t>(nHeight);
  window.clipRect.right = static_cast<uint16_t>(nWidth);
  if (!FillSocketCallbackStruct(pBox->pSocket, &pBox->wsInfo)) {
    *pError = "the box's socket has no X window";
    return false;
  }
  window.ws_info = &pBox->wsInfo;
  window.type = NPWindowTypeWindow;
  // Stored before SetWindowRaw so the pointers given to the plug-in stay valid; on failure the
  // record stays in the list.
  mBoxWindows.push_back(std::move(pBox));
  const NPError nErr = Browser().SetWindowRaw(pInstance, &mBoxWindows.back()->window);
  if (nErr != NPERR_NO_ERROR) {
    *pError = "no window (setwindow error " + std::to_string(nErr) + ")";
    return false;
  }
  return true;
}

bool CPageSession::Reflow(size_t nIndex, std::string* pError) {
  /* The element's new socket takes the old one's place in its row; the
   * same record goes over with the new id. */
  SBoxWindow& box = *mBoxWindows[nIndex - 1];
  // The record, and with it the addresses the plug-in holds, stays the same; only its socket, its
  // X id and wsInfo change.
  GtkWidget* pOld = box.pSocket;
  GtkWidget* pSocket = gtk_socket_new();
  gtk_widget_set_size_request(pSocket, static_cast<gint>(box.window.width),
                              static_cast<gint>(box.window.height));
  g_signal_connect(pSocket, "plug-removed", G_CALLBACK(OnPlugRemoved), nullptr);
  gtk_box_pack_start(GTK_BOX(gtk_widget_get_parent(pOld)), pSocket, FALSE, FALSE, 0);
  gtk_widget_show(pSocket);
  gtk_widget_realize(pSocket);
  if (!FillSocketCallbackStruct(pSocket, &box.wsInfo)) {
    // On failure only the new socket is destroyed, so the old one stays in place.
    gtk_widget_destroy(pSocket);
    *pError = "the box's new socket has no X window";
    return false;
  }
  const uintptr_t nXid = gtk_socket_get_id(GTK_SOCKET(pSocket));
  box.window.window = reinterpret_cast<void*>(nXid);  // NOLINT(performance-no-int-to-ptr)
  box.pSocket = pSocket;
  const NPError nErr = Browser().SetWindowRaw(Instance(nIndex), &box.window);
  // The old socket is destroyed only after the instance has been handed the new window, whatever
  // the answer.
  gtk_widget_destroy(pOld);
  if (nErr != NPERR_NO_ERROR) {
    *pError = "setwindow with the new window answered " + std::to_string(nErr);
    return false;
  }
  return true;
}

GtkWidget* CPageSession::Toplevel(size_t nIndex) {
  // Every box shares the one page window.
  return nIndex >= 1 && nIndex <= mBoxWindows.size() ? mpWindow : nullptr;
}

GtkWidget* CPageSession::Socket(size_t nIndex) {
  return nIndex >= 1 && nIndex <= mBoxWindows.size() ? mBoxWindows[nIndex - 1]->pSocket : nullptr;
}

void CPageSession::DrainPluginLog() {
  if (!mbPluginLog) return;
  mPluginLog.Drain([this](const std::string& strPlugin) { mOut << strPlugin << '\n'; });
  mOut << std::flush;
}

std::string CPageSession::Execute(const std::string& strLine, bool* pQuit) {
  std::string strAnswer = ExecuteCommand(strLine, pQuit);
  DrainPluginLog();
  return strAnswer;
}

std::string CPageSession::ExecuteCommand(const std::string& strLine, bool* pQuit) {
  /* js takes the rest of the line as it stands: it is script, not words. */
  const size_t nStart = strLine.find_first_not_of(" \t");
  // "js" counts as a command only when whitespace or the end of the line follows, so "json" is
  // left to the other commands. For example, "  js 1+2" evaluates "1+2".
  if (nStart != std::string::npos && strLine.compare(nStart, 2, "js") == 0 &&
      (strLine.size() == nStart + 2 || strLine[nStart + 2] == ' ' || strLine[nStart + 2] == '\t')) {
    const size_t nSource = strLine.find_first_not_of(" \t", nStart + 2);
    if (nSource == std::string::npos) return "error missing argument; usage: js SOURCE";
    std::string strAnswer = mpScript->Eval(strLine.substr(nSource));
    Settle();
    return strAnswer;
  }
  std::vector<SWord> words;
  std::string strError;
  if (!SplitWords(strLine, &words, &strError)) return "error " + strError;
  // A quoted "submit" is not the command and falls through to the base session.
  if (!words.empty() && !words[0].bQuoted && words[0].strText == "submit") {
    if (words.size() > 2) return "error too many arguments; usage: submit [FORM]";
    std::string strAnswer =
        mpScript->Submit(words.size() == 2 ? words[1].strText : std::string(), words.size() == 2);
    Settle();
    return strAnswer;
  }
  static const char* const kBoxCommands[] = {"set",        "get",     "call",   "type", "focus",
                                             "screenshot", "destroy", "reflow", "keep"};
  // With no boxes, box commands get a page-specific error before the base session sees them.
  if (Count() == 0 && !words.empty() && !words[0].bQuoted) {
    for (const char* pCommand : kBoxCommands) {
      if (words[0].strText == pCommand) return "error the page has no Keyward box";
    }
  }
  // The base session is given the original line, not the split words.
  return CHostSession::Execute(strLine, pQuit);
}
