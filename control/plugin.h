/* CPlugin: the object behind one embedded element. It owns the input box
 * (a GtkPlug holding a GtkEntry) placed into the browser's X window, the
 * page's settings, the instance's Lua state and one reference to the
 * instance's scriptable object. */
#ifndef KEYWARD_CONTROL_PLUGIN_H
#define KEYWARD_CONTROL_PLUGIN_H

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

#include "control/stamp_guard.h"
#include "npapi/npapi_abi.h"

struct lua_State;

class CPlugin {
 public:
  explicit CPlugin(NPP pNPInstance);
  ~CPlugin();
  CPlugin(const CPlugin&) = delete;
  CPlugin& operator=(const CPlugin&) = delete;

  bool init(NPWindow* pNPWindow);
  void shut();
  bool isInitialized();

  int32_t InitGdkWindow(NPWindow* pNPWindow);
  void DestroyGdkWindow();
  /* A window record after init: the box moves into a window other than
   * its own (by id: browsers reuse the record), the same window only
   * resizes it. 0, or 1 with the box left where it was. */
  int32_t FollowWindow(NPWindow* pNPWindow);
  const char* GetRawText();
  /* Bring the live entry in line with a setting page script changed; no-ops
   * once the widgets are gone. */
  void ApplyPasswordMode();
  void ApplyMaxLength();

  int32_t InitLua();
  void DestroyLua();

  /* Page-script interface (see scriptable.h for the object side). */
  NPObject* GetScriptableObject();
  bool SetProperty(NPIdentifier name, const NPVariant* pValue);
  bool GetProperty(NPIdentifier name, NPVariant* pResult);
  bool Invoke(NPIdentifier name, const NPVariant* pArgs, uint32_t nArgCount, NPVariant* pResult);

  /* Encrypted-text road. */
  std::string GetEncryptText();
  std::string EncryptWrap(const std::string& strText);
  bool GenerateStrWithTime(const std::string& strText, std::string& strOut);

  /* Read-only views for tests and the host. */
  GtkWidget* Entry() const { return mpEntry; }
  GtkWidget* PlugWindow() const { return mpPlugWin; }
  lua_State* Lua() const { return mpLua; }
  const CStampGuard& StampGuard() const { return mStampGuard; }

 private:
  /* The widgets can die before NPP_Destroy (the browser tore its window
   * down); these keep our pointers honest and the typed text alive. */
  static void OnPlugDestroy(GtkWidget* pWidget, gpointer pData);
  static gboolean OnPlugDelete(GtkWidget* pWidget, GdkEvent* pEvent, gpointer pData);
  static gboolean OnPlugWindowGone(GtkWidget* pWidget, GdkEvent* pEvent, gpointer pData);
  GtkWidget* NewPlug();
  static unsigned long XidOf(const NPWindow* pNPWindow);
  /* Sizes pPlug to the record's window, the same way for each window. */
  static void SizeTo(GtkWidget* pPlug, const NPWindow* pNPWindow);
  /* Sizes and shows pPlug inside the record's window; 0, or the X error
   * that kept it out. */
  int PlaceInto(GtkWidget* pPlug, NPWindow* pNPWindow);
  /* 0, or the X error that kept the plug out of nParent. */
  int EmbedPlug(GtkWidget* pPlug, unsigned long nParent);
  /* Destroys a plug wherever it is, leaving nothing of it behind. */
  static void EndPlug(GtkWidget* pPlug);
  int32_t MoveBox(NPWindow* pNPWindow);

  bool SetStringSetting(const NPVariant* pValue, size_t nMax, const char* pName,
                        const char* pNoMemory, std::string& strTarget);

  /* Page-script handlers, one per row of script_interface.h, reached only
   * through kScriptHandlers (same order). They log as the operation page
   * script called. */
  struct SScriptHandlers;
  static const SScriptHandlers kScriptHandlers[];
  bool GetPasswordModeValue(NPVariant* pResult);
  bool SetPasswordModeValue(const NPVariant* pValue);
  bool GetSecurityModeValue(NPVariant* pResult);
  bool SetSecurityModeValue(const NPVariant* pValue);
  bool GetCryptoModeValue(NPVariant* pResult);
  bool SetCryptoModeValue(const NPVariant* pValue);
  bool GetMaxLengthValue(NPVariant* pResult);
  bool SetMaxLengthValue(const NPVariant* pValue);
  bool GetTimeStampsValue(NPVariant* pResult);
  bool SetTimeStampsValue(const NPVariant* pValue);
  bool GetTimeKeyValue(NPVariant* pResult);
  bool SetTimeKeyValue(const NPVariant* pValue);
  bool GetTextDataValue(NPVariant* pResult);
  bool SetTextDataValue(const NPVariant* pValue);
  bool GetUsePValue(NPVariant* pResult);
  bool SetUsePValue(const NPVariant* pValue);
  bool InvokeCi1(const NPVariant* pArgs, uint32_t nArgCount, NPVariant* pResult);
  bool InvokeCi2(const NPVariant* pArgs, uint32_t nArgCount, NPVariant* pResult);
  bool InvokeCi3(const NPVariant* pArgs, uint32_t nArgCount, NPVariant* pResult);
  bool InvokeEchoTest(const NPVariant* pArgs, uint32_t nArgCount, NPVariant* pResult);
  bool InvokeKeywardVersion(const NPVariant* pArgs, uint32_t nArgCount, NPVariant* pResult);

  NPP mInstance;
  NPWindow* mpNPWindow;
  /* The window id the box lives in (the record may have a new one now). */
  unsigned long mBoxWindow;
  NPObject* mpScriptableObject;
  GtkWidget* mpPlugWin;
  GtkWidget* mpEntry;
  bool mInitialized;
  int32_t mScriptableRefs;
  bool mPasswordMode;
  bool mSecurityMode;
  int32_t mCryptoMode;
  int32_t mMaxLength;
  std::string mTimeStamps;
  std::string mTimeKey;
  bool mUseP;
  lua_State* mpLua;
  CStampGuard mStampGuard;
};

#endif
