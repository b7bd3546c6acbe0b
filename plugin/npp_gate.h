/* Process-level hooks of the instance layer, called by the entry points. */
#ifndef KEYWARD_PLUGIN_NPP_GATE_H
#define KEYWARD_PLUGIN_NPP_GATE_H

#include "npapi/npapi_abi.h"

const char* NPP_GetMIMEDescription();
NPError NPP_Initialize();

#endif
