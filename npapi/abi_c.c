/* Builds the ABI headers as C, so a C plug-in or browser could use them. */
#include "npapi/npapi_abi.h"

int KwNpapiCheckC(void);

int KwNpapiCheckC(void) {
  NPVariant v;
  STRINGN_TO_NPVARIANT("ab", 2, v);
  return NPVARIANT_IS_STRING(v) && (int)sizeof(NPBool) == 1 ? 0 : 1;
}
