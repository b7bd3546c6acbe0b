/* Identifiers of the page-script names, shared by all instances, in the
 * row order of script_interface.h. The browser gives the same identifier
 * for the same name, so they are fetched once per start, by its first
 * instance. */
#ifndef KEYWARD_CONTROL_IDENTIFIERS_H
#define KEYWARD_CONTROL_IDENTIFIERS_H

#include "control/script_interface.h"
#include "npapi/npapi_abi.h"

extern NPIdentifier gScriptIds[kScriptNameCount];

/* Fetches unless this start has them all; a name the browser refused is
 * asked for again by the next instance. */
void FetchIdentifiers();
/* A new start: the next instance fetches again. */
void ForgetIdentifiers();

/* True when pId names one of the page-script names; a null identifier
 * (not yet fetched, or refused by the browser) never does. */
inline bool IsId(NPIdentifier pId, NPIdentifier pKnown) {
  return pKnown != nullptr && pId == pKnown;
}

#endif
