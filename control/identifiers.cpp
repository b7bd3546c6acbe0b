/*
 * Asks the browser for an identifier for each page-script name, storing them in row order, and
 * skips the asking once a pass gets them all.
 */
#include "control/identifiers.h"

#include "control/browser_services.h"

NPIdentifier gScriptIds[kScriptNameCount];

namespace {

// Set only by a pass with no null identifier; ForgetIdentifiers clears it.
bool gbFetched = false;

}  // namespace

void FetchIdentifiers() {
  if (gbFetched) return;
  bool bAll = true;
  for (size_t n = 0; n < kScriptNameCount; ++n) {
    gScriptIds[n] = BrowserGetStringIdentifier(kScriptNames[n].pName);
    if (gScriptIds[n] == nullptr) bAll = false;
  }
  gbFetched = bAll;
}

void ForgetIdentifiers() { gbFetched = false; }
