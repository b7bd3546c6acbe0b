/* The page runner's bridge from page script to a box's scriptable object:
 * property reads and writes and method calls go to the object's class
 * hooks through the browser, with the browser's value conversions. */
#ifndef KEYWARD_HOST_PAGE_NPOBJECT_H
#define KEYWARD_HOST_PAGE_NPOBJECT_H

#include <duktape.h>

#include <cstddef>
#include <functional>
#include <string>

#include "browser/browser.h"

struct SPageBridge {
  CBrowser* pBrowser = nullptr;
  /* Page script's object of box N (from 1); null when there is none. */
  std::function<NPObject*(size_t)> object;
};

/* Script value -> NPVariant as browsers convert: undefined -> Void, null ->
 * Null, booleans -> Bool, integral numbers in int32 range (not -0) ->
 * Int32, other numbers -> Double, strings -> String (a browser allocation:
 * release with CBrowser::ReleaseVariant). Objects are refused (false). */
bool ScriptToVariant(duk_context* pCtx, duk_idx_t nIndex, NPVariant* pValue);

/* NPVariant -> script value, pushed. False (nothing pushed) for objects. */
bool PushVariant(duk_context* pCtx, const NPVariant& value);

/* Puts npHasProperty, npHasMethod, npGet, npSet and npInvoke on the object
 * at the top of the stack. pBridge must outlive the heap. */
void PutBridgeNatives(duk_context* pCtx, SPageBridge* pBridge);

#endif
