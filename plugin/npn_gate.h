/* The library's copy of the browser's function table. Written only by
 * NP_Initialize, read only by the NPN_ wrappers. */
#ifndef KEYWARD_PLUGIN_NPN_GATE_H
#define KEYWARD_PLUGIN_NPN_GATE_H

#include "control/browser_services.h"
#include "npapi/npapi_npn.h"

extern NPNetscapeFuncs gBrowserFuncs;

/* The input control's services, as the wrappers of the same entries. */
extern const SBrowserServices gGateServices;

#endif
