/* NPP handlers: the link between the browser's instance handle and the
 * instance's CPlugin. The handler table holds the guarded forms at the end
 * of this file; the bodies carry the same names, so their log lines name
 * the handler. */
#include "plugin/npp_gate.h"

#include <new>

#include "common/boundary.h"
#include "common/log.h"
#include "control/plugin.h"

namespace {

// The NPAPI MIME format is type, then extensions, then description, separated by colons. The empty
// middle part means no file extensions.
const char kMimeDescription[] = "application/keyward::Keyward";

// This does not check instance for null. Every caller checks it first.
CPlugin* PluginOf(NPP instance) { return static_cast<CPlugin*>(instance->pdata); }

}  // namespace

const char* NPP_GetMIMEDescription() {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  return kMimeDescription;
}

NPError NPP_Initialize() {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  return NPERR_NO_ERROR;
}

namespace handler {

/* Embed attributes and saved data are not read: every embedding starts
 * alike and page script configures it afterwards. */
NPError NPP_New(NPMIMEType, NPP instance, uint16_t, int16_t, char*[], char*[], NPSavedData*) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (instance == nullptr) {
    LOG(LOG_LEVEL_ERROR, "Instance is NULL\n");
    return NPERR_INVALID_INSTANCE_ERROR;
  }
  // nothrow makes a failed allocation give nullptr instead of throwing, which becomes
  // NPERR_OUT_OF_MEMORY_ERROR.
  CPlugin* pPlugin = new (std::nothrow) CPlugin(instance);
  if (pPlugin == nullptr) {
    LOG(LOG_LEVEL_ERROR, "Failed to new CPlugin\n");
    return NPERR_OUT_OF_MEMORY_ERROR;
  }
  // From here pdata owns the CPlugin until NPP_Destroy, or a failed first init in NPP_SetWindow,
  // deletes it.
  instance->pdata = pPlugin;
  return NPERR_NO_ERROR;
}

NPError NPP_Destroy(NPP instance, NPSavedData**) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (instance == nullptr) {
    LOG(LOG_LEVEL_ERROR, "Instance is NULL\n");
    return NPERR_INVALID_INSTANCE_ERROR;
  }
  CPlugin* pPlugin = PluginOf(instance);
  // An instance whose CPlugin was already deleted by a failed init reaches this point, and it is
  // not an error.
  if (pPlugin == nullptr) {
    LOG(LOG_LEVEL_WARNING, "Instance->data is NULL, Plugin hasn't been stored\n");
    return NPERR_NO_ERROR;
  }
  // shut runs before delete; the pointer is then cleared so nothing reaches the freed object
  // through pdata.
  pPlugin->shut();
  delete pPlugin;
  instance->pdata = nullptr;
  return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP instance, NPWindow* window) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (instance == nullptr) {
    LOG(LOG_LEVEL_ERROR, "instance is empty\n");
    return NPERR_INVALID_INSTANCE_ERROR;
  }
  if (window == nullptr) {
    LOG(LOG_LEVEL_ERROR, "pNPWindow is NULL\n");
    return NPERR_GENERIC_ERROR;
  }
  CPlugin* pPlugin = PluginOf(instance);
  if (pPlugin == nullptr) {
    LOG(LOG_LEVEL_ERROR, "pPlugin is empty\n");
    return NPERR_GENERIC_ERROR;
  }
  NPError nResult = NPERR_NO_ERROR;
  // Only the first call with a real window handle initializes. A null window before that leaves
  // the plugin waiting for a later call.
  if (!pPlugin->isInitialized()) {
    // A failed init frees the plugin and clears pdata. Later calls on this instance then get the
    // no-plugin answers, and NPP_Destroy returns NPERR_NO_ERROR.
    if (window->window != nullptr && !pPlugin->init(window)) {
      pPlugin->shut();
      delete pPlugin;
      instance->pdata = nullptr;
      LOG(LOG_LEVEL_ERROR, "CPlugin init failed\n");
      return NPERR_MODULE_LOAD_FAILED_ERROR;
    }
  } else if (window->window != nullptr && pPlugin->FollowWindow(window) != 0) {
    /* The box stays where it was; a later window may take it. */
    LOG(LOG_LEVEL_ERROR, "The box cannot follow its window\n");
    // The error is reported but the plugin is kept.
    nResult = NPERR_GENERIC_ERROR;
  }
  // This is read again because init above may have changed it.
  const bool bInitialized = pPlugin->isInitialized();
  if (window->window == nullptr) {
    if (bInitialized) {
      LOG(LOG_LEVEL_WARNING, "Windows goes way\n");
    } else {
      LOG(LOG_LEVEL_INFO, "Windows disappear\n");
    }
  } else if (bInitialized) {
    LOG(LOG_LEVEL_DEBUG, "Windows resize or create\n");
  } else {
    LOG(LOG_LEVEL_TRACE, "Leave\n");
  }
  return nResult;
}

NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (instance == nullptr) {
    LOG(LOG_LEVEL_ERROR, "Instance is NULL\n");
    return NPERR_INVALID_INSTANCE_ERROR;
  }
  CPlugin* pPlugin = PluginOf(instance);
  if (pPlugin == nullptr) {
    LOG(LOG_LEVEL_ERROR, "CPlugin is NULL\n");
    return NPERR_GENERIC_ERROR;
  }
  NPError nResult = NPERR_NO_ERROR;
  switch (variable) {
    case NPPVpluginNeedsXEmbed:
      LOG(LOG_LEVEL_DEBUG, "NPP Vplugin Needs XEmbed\n");
      *static_cast<NPBool*>(value) = true;
      break;
    case NPPVpluginScriptableNPObject:
      LOG(LOG_LEVEL_DEBUG, "Get scriptable object\n");
      *static_cast<NPObject**>(value) = pPlugin->GetScriptableObject();
      break;
    default:
      LOG(LOG_LEVEL_INFO, "Unknow type\n");
      // Variables not answered here get NPERR_GENERIC_ERROR.
      nResult = NPERR_GENERIC_ERROR;
      break;
  }
  LOG(LOG_LEVEL_TRACE, "Leave\n");
  return nResult;
}

NPError NPP_NewStream(NPP instance, NPMIMEType, NPStream*, NPBool, uint16_t*) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (instance == nullptr) {
    LOG(LOG_LEVEL_ERROR, "Instance is NULL\n");
    return NPERR_INVALID_INSTANCE_ERROR;
  }
  // The stream is accepted, and the stream type is left as the browser set it.
  return NPERR_NO_ERROR;
}

NPError NPP_DestroyStream(NPP instance, NPStream*, NPReason) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (instance == nullptr) {
    LOG(LOG_LEVEL_ERROR, "Instance is NULL\n");
    return NPERR_INVALID_INSTANCE_ERROR;
  }
  return NPERR_NO_ERROR;
}

int32_t NPP_WriteReady(NPP instance, NPStream*) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (instance == nullptr) {
    LOG(LOG_LEVEL_ERROR, "Instance is NULL\n");
    return NPERR_INVALID_INSTANCE_ERROR;
  }
  // 0x0FFFFFFF is 268435455 bytes, so the browser is never told to hold data back.
  return 0x0FFFFFFF;
}

/* Every byte offered is taken and dropped. */
int32_t NPP_Write(NPP instance, NPStream*, int32_t, int32_t len, void*) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (instance == nullptr) {
    LOG(LOG_LEVEL_ERROR, "Instance is NULL\n");
    return NPERR_INVALID_INSTANCE_ERROR;
  }
  // Returning len says every byte was consumed: 4096 offered, 4096 taken.
  return len;
}

void NPP_StreamAsFile(NPP instance, NPStream*, const char*) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  // Null instances are only logged, since a void handler has nothing to return.
  if (instance == nullptr) LOG(LOG_LEVEL_WARNING, "Instance is NULL\n");
}

void NPP_Print(NPP instance, NPPrint*) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (instance == nullptr) LOG(LOG_LEVEL_WARNING, "Instance is NULL\n");
}

void NPP_URLNotify(NPP instance, const char*, NPReason, void*) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  if (instance == nullptr) LOG(LOG_LEVEL_WARNING, "Instance is NULL\n");
}

}  // namespace handler

/* What the browser calls. "No memory" answers where the handler has one,
 * a generic error otherwise; a negative count ends a stream. */

NPError NPP_New(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc, char* argn[],
                char* argv[], NPSavedData* saved) {
  // NPP_New passes NPERR_OUT_OF_MEMORY_ERROR as its fallback, matching the handler's own failure
  // answer.
  return CallAtBoundary("NPP_New", static_cast<NPError>(NPERR_OUT_OF_MEMORY_ERROR), [&] {
    return handler::NPP_New(pluginType, instance, mode, argc, argn, argv, saved);
  });
}

NPError NPP_Destroy(NPP instance, NPSavedData** save) {
  return CallAtBoundary("NPP_Destroy", static_cast<NPError>(NPERR_GENERIC_ERROR),
                        [&] { return handler::NPP_Destroy(instance, save); });
}

NPError NPP_SetWindow(NPP instance, NPWindow* window) {
  return CallAtBoundary("NPP_SetWindow", static_cast<NPError>(NPERR_GENERIC_ERROR),
                        [&] { return handler::NPP_SetWindow(instance, window); });
}

NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value) {
  return CallAtBoundary("NPP_GetValue", static_cast<NPError>(NPERR_GENERIC_ERROR),
                        [&] { return handler::NPP_GetValue(instance, variable, value); });
}

NPError NPP_NewStream(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable,
                      uint16_t* stype) {
  return CallAtBoundary("NPP_NewStream", static_cast<NPError>(NPERR_GENERIC_ERROR), [&] {
    return handler::NPP_NewStream(instance, type, stream, seekable, stype);
  });
}

NPError NPP_DestroyStream(NPP instance, NPStream* stream, NPReason reason) {
  return CallAtBoundary("NPP_DestroyStream", static_cast<NPError>(NPERR_GENERIC_ERROR),
                        [&] { return handler::NPP_DestroyStream(instance, stream, reason); });
}

int32_t NPP_WriteReady(NPP instance, NPStream* stream) {
  // The stream counts pass -1 as the fallback, which ends the stream.
  return CallAtBoundary("NPP_WriteReady", static_cast<int32_t>(-1),
                        [&] { return handler::NPP_WriteReady(instance, stream); });
}

int32_t NPP_Write(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer) {
  return CallAtBoundary("NPP_Write", static_cast<int32_t>(-1),
                        [&] { return handler::NPP_Write(instance, stream, offset, len, buffer); });
}

void NPP_StreamAsFile(NPP instance, NPStream* stream, const char* fname) {
  // The void handlers use the CallAtBoundary form that takes no fallback value.
  CallAtBoundary("NPP_StreamAsFile", [&] { handler::NPP_StreamAsFile(instance, stream, fname); });
}

void NPP_Print(NPP instance, NPPrint* platformPrint) {
  CallAtBoundary("NPP_Print", [&] { handler::NPP_Print(instance, platformPrint); });
}

void NPP_URLNotify(NPP instance, const char* url, NPReason reason, void* notifyData) {
  CallAtBoundary("NPP_URLNotify",
                 [&] { handler::NPP_URLNotify(instance, url, reason, notifyData); });
}
