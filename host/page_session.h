/* keyward-host --page: a real HTML page in one window titled with the
 * page's title, one plug-in instance per Keyward element, the page's
 * scripts in a JavaScript engine, and the session language with js and
 * submit on top. */
#ifndef KEYWARD_HOST_PAGE_SESSION_H
#define KEYWARD_HOST_PAGE_SESSION_H

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/host_session.h"
#include "host/page_document.h"
#include "host/page_plugin_log.h"
#include "host/page_watchdog.h"

class CPageScript;

class CPageSession : public CHostSession {
 public:
  /* Page output and answers go to out, in order. */
  explicit CPageSession(std::ostream& out);
  ~CPageSession() override;

  /* Before Open: the longest any one run of page script may take (the
   * runner stops with kExitScriptStopped after it; 0: no limit), and
   * whether the plug-in's log lines of levels 0-2 show as page output. */
  void SetScriptTimeout(double dSeconds) { mdScriptTimeout = dSeconds; }
  void SetPluginLog(bool bShow) { mbPluginLog = bShow; }

  /* Parses the page, makes its instances and window, runs its scripts.
   * kExitOk, or an exit status with a reason. GTK must be up. */
  int Open(const std::string& strPage, const std::string& strPlugin, std::string* pError);

  std::string Execute(const std::string& strLine, bool* pQuit) override;
  GtkWidget* Toplevel(size_t nIndex) override;
  GtkWidget* Socket(size_t nIndex) override;

  const SPage& Page() const { return mPage; }
  /* The embed attributes instance nIndex was made with (argn/argv). */
  const CBrowser::Attributes& EmbedAttributes(size_t nIndex) const { return mEmbeds[nIndex - 1]; }

 protected:
  bool AttachWindow(size_t nIndex, NPP pInstance, const SSetup& setup,
                    std::string* pError) override;
  bool Reflow(size_t nIndex, std::string* pError) override;

 private:
  struct SBoxWindow;

  void Output(const std::string& strLine);
  void DrainPluginLog();
  std::string ExecuteCommand(const std::string& strLine, bool* pQuit);

  std::ostream& mOut;
  SPage mPage;
  std::vector<CBrowser::Attributes> mEmbeds;
  GtkWidget* mpWindow = nullptr;
  GtkWidget* mpLayout = nullptr;
  std::vector<std::unique_ptr<SBoxWindow>> mBoxWindows;
  std::unique_ptr<CScriptWatchdog> mpWatchdog;
  std::unique_ptr<CPageScript> mpScript;
  double mdScriptTimeout = 10;
  bool mbPluginLog = true;
  CPluginLogReader mPluginLog;
};

#endif
