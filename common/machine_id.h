/* Machine identifier: the hardware address of the last network interface
 * that is up, not promiscuous and readable, as 12 upper-case hex digits. */
#ifndef KEYWARD_COMMON_MACHINE_ID_H
#define KEYWARD_COMMON_MACHINE_ID_H

#include <string>

extern const char kDefaultMachineId[];  // "DB8257272223"

/* The system calls getRealMac makes; tests give their own. */
struct CNetIfOps {
  int (*pSocket)(int nDomain, int nType, int nProtocol);
  int (*pIoctl)(int nFd, unsigned long nRequest, void* pArg);
  int (*pClose)(int nFd);
};

extern const CNetIfOps kSystemNetIfOps;

std::string getRealMac();
std::string getRealMac(const CNetIfOps& ops);

#endif
