/* keyward-host's interactive mode: the session's boxes for a person. */
#ifndef KEYWARD_HOST_INTERACTIVE_H
#define KEYWARD_HOST_INTERACTIVE_H

#include <string>

#include "host/host_session.h"

constexpr char kProgram[] = "keyward-host";

struct SInteractiveOptions {
  std::string strTimestamp;
  bool bHaveTimestamp = false;
  std::string strDecrypt;
};

/* Runs until the control window or a box window is closed; kExitOk. */
int RunInteractive(CHostSession& session, const SInteractiveOptions& options);

#endif
