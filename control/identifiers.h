/* Identifiers of the page-script names, shared by all instances; fetched
 * by every CPlugin constructor from the browser. */
#ifndef KEYWARD_CONTROL_IDENTIFIERS_H
#define KEYWARD_CONTROL_IDENTIFIERS_H

#include "npapi/npapi_abi.h"

extern NPIdentifier gPasswordModeId;
extern NPIdentifier gSecurityModeId;
extern NPIdentifier gCryptoModeId;
extern NPIdentifier gMaxLengthId;
extern NPIdentifier gCm5tsId;
extern NPIdentifier gCm5pkId;
extern NPIdentifier gTextDataId;
extern NPIdentifier gUsePId;
extern NPIdentifier gCi1Id;
extern NPIdentifier gCi2Id;
extern NPIdentifier gCi3Id;
extern NPIdentifier gEchoTestId;
extern NPIdentifier gKeywardVersionId;

void FetchIdentifiers();

/* True when pId names one of the page-script names; a null identifier
 * (not yet fetched, or refused by the browser) never does. */
inline bool IsId(NPIdentifier pId, NPIdentifier pKnown) {
  return pKnown != nullptr && pId == pKnown;
}

#endif
