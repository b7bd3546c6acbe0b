/* Machine identifier from the interface list of an IPv4 datagram socket. */
#include "common/machine_id.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/log.h"

// Returned when the socket or SIOCGIFCONF fails, or when no interface qualifies.
const char kDefaultMachineId[] = "DB8257272223";

namespace {

// Interfaces beyond the first 16 listed are never examined.
const int kMaxInterfaces = 16;

// Gives ioctl's variadic form the fixed three-argument type that CNetIfOps holds.
int SystemIoctl(int nFd, unsigned long nRequest, void* pArg) { return ioctl(nFd, nRequest, pArg); }

}  // namespace

const CNetIfOps kSystemNetIfOps = {socket, SystemIoctl, close};

std::string getRealMac() { return getRealMac(kSystemNetIfOps); }

std::string getRealMac(const CNetIfOps& ops) {
  LOG(LOG_LEVEL_TRACE, "Enter\n");
  std::string strResult = kDefaultMachineId;
  const int nFd = ops.pSocket(AF_INET, SOCK_DGRAM, 0);
  if (nFd < 0) return strResult;

  struct ifreq ifrs[kMaxInterfaces];
  memset(ifrs, 0, sizeof(ifrs));
  struct ifconf ifc;
  memset(&ifc, 0, sizeof(ifc));
  ifc.ifc_len = sizeof(ifrs);
  ifc.ifc_req = ifrs;
  if (ops.pIoctl(nFd, SIOCGIFCONF, &ifc) != 0) {
    ops.pClose(nFd);
    return strResult;
  }

  // The kernel rewrites ifc_len to the number of bytes it filled, so dividing gives the count of
  // entries.
  int nCount = ifc.ifc_len / static_cast<int>(sizeof(struct ifreq));
  if (nCount > kMaxInterfaces) nCount = kMaxInterfaces;
  // Walks backwards and stops at the first match, so the last qualifying interface in the list
  // wins.
  for (int i = nCount - 1; i >= 0; --i) {
    // The flag and address ioctls write into this copy, which leaves the list entry untouched.
    struct ifreq ifr = ifrs[i];
    if (ops.pIoctl(nFd, SIOCGIFFLAGS, &ifr) != 0) continue;
    if ((ifr.ifr_flags & IFF_PROMISC) != 0) continue;
    if ((ifr.ifr_flags & IFF_UP) == 0) continue;
    if (ops.pIoctl(nFd, SIOCGIFHWADDR, &ifr) != 0) continue;
    const unsigned char* pMac = reinterpret_cast<const unsigned char*>(ifr.ifr_hwaddr.sa_data);
    char szMac[13] = {0};
    // Six bytes give 12 hex digits plus the terminator, which fills szMac[13] exactly.
    snprintf(szMac, sizeof(szMac), "%02X%02X%02X%02X%02X%02X", pMac[0], pMac[1], pMac[2], pMac[3],
             pMac[4], pMac[5]);
    strResult = szMac;
    break;
  }
  // Once the socket exists, every path closes it.
  ops.pClose(nFd);
  return strResult;
}
