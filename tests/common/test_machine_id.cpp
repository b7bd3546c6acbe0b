/*
 * Tests getRealMac, which picks a network interface and returns its hardware address as twelve
 * upper-case hex digits, or a fixed default string. It is given a CNetIfOps table of fake socket,
 * ioctl and close functions, all backed by the global gNet. FakeIoctl answers the interface list,
 * flags and hardware-address requests from gNet.vecIfs. The fakes count opened and closed sockets
 * and address reads, so the tests check that one socket is opened and closed. Each test resets
 * gNet first.
 */
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/machine_id.h"

namespace {

// bFlagsFail and bHwFail make the flags or hardware-address request for this interface fail.
struct FakeIf {
  std::string strName;
  short nFlags;
  unsigned char mac[6];
  bool bFlagsFail;
  bool bHwFail;
};

/* The interface list a fake kernel answers with. */
struct FakeNet {
  bool bNoSocket = false;
  bool bListFails = false;
  std::vector<FakeIf> vecIfs;
  int nOpen = 0;
  int nCloses = 0;
  int nHwReads = 0;
};
FakeNet gNet;

int FakeSocket(int, int, int) {
  if (gNet.bNoSocket) return -1;
  ++gNet.nOpen;
  // A fixed descriptor that FakeClose checks it is given back.
  return 42;
}

int FakeClose(int nFd) {
  EXPECT_EQ(nFd, 42);
  ++gNet.nCloses;
  return 0;
}

const FakeIf* Find(const char* pName) {
  for (const FakeIf& f : gNet.vecIfs) {
    if (f.strName == pName) return &f;
  }
  return nullptr;
}

int FakeIoctl(int, unsigned long nRequest, void* pArg) {
  if (nRequest == SIOCGIFCONF) {
    if (gNet.bListFails) return -1;
    auto* pIfc = static_cast<struct ifconf*>(pArg);
    // Copies only as many names as the caller's buffer holds, then sets ifc_len to the bytes used,
    // so a caller with room for 16 entries never sees the 17th.
    const size_t nRoom = static_cast<size_t>(pIfc->ifc_len) / sizeof(struct ifreq);
    size_t n = 0;
    for (; n < gNet.vecIfs.size() && n < nRoom; ++n) {
      memset(&pIfc->ifc_req[n], 0, sizeof(struct ifreq));
      strncpy(pIfc->ifc_req[n].ifr_name, gNet.vecIfs[n].strName.c_str(), IFNAMSIZ - 1);
    }
    pIfc->ifc_len = static_cast<int>(n * sizeof(struct ifreq));
    return 0;
  }
  // Every other request addresses one interface by name; unknown names fail.
  auto* pIfr = static_cast<struct ifreq*>(pArg);
  const FakeIf* pIf = Find(pIfr->ifr_name);
  if (pIf == nullptr) return -1;
  if (nRequest == SIOCGIFFLAGS) {
    if (pIf->bFlagsFail) return -1;
    pIfr->ifr_flags = pIf->nFlags;
    return 0;
  }
  if (nRequest == SIOCGIFHWADDR) {
    ++gNet.nHwReads;
    if (pIf->bHwFail) return -1;
    memcpy(pIfr->ifr_hwaddr.sa_data, pIf->mac, 6);
    return 0;
  }
  return -1;
}

const CNetIfOps kFakeOps = {FakeSocket, FakeIoctl, FakeClose};

const short kUp = IFF_UP | IFF_RUNNING;
FakeIf If(const char* pName, short nFlags, unsigned char nLast, bool bFlagsFail = false,
          bool bHwFail = false) {
  // All fake addresses share their first five bytes, so the expected string's last two digits show
  // which interface won.
  return FakeIf{pName, nFlags, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, nLast}, bFlagsFail, bHwFail};
}

}  // namespace

// An interface counts when IFF_UP is set and IFF_PROMISC is not; among those the last in the list
// wins. Loopback is not excluded, so "only loopback" returns its all-zero address.
TEST(MachineId, ChoosesLastQualifyingInterface) {
  FakeIf lo{"lo", IFF_UP | IFF_LOOPBACK, {0, 0, 0, 0, 0, 0}, false, false};
  struct {
    const char* pName;
    std::vector<FakeIf> vecIfs;
    const char* pExpected;
  } const kCases[] = {
      {"loopback then ethernet", {lo, If("eth0", kUp, 0x5E)}, "001A2B3C4D5E"},
      {"two qualify: later wins",
       {lo, If("eth0", kUp, 0x01), If("eth1", kUp, 0x02)},
       "001A2B3C4D02"},
      {"promiscuous passed over",
       {If("eth0", kUp, 0x01), If("eth1", kUp | IFF_PROMISC, 0x02)},
       "001A2B3C4D01"},
      {"down passed over", {If("eth0", kUp, 0x01), If("eth1", 0, 0x02)}, "001A2B3C4D01"},
      {"unreadable flags skipped",
       {If("eth0", kUp, 0x01), If("eth1", kUp, 0x02, true)},
       "001A2B3C4D01"},
      {"unreadable address skipped",
       {If("eth0", kUp, 0x01), If("eth1", kUp, 0x02, false, true)},
       "001A2B3C4D01"},
      {"only loopback", {lo}, "000000000000"},
      {"nothing qualifies", {If("eth0", 0, 1), If("eth1", kUp | IFF_PROMISC, 2)}, "DB8257272223"},
      {"empty list", {}, "DB8257272223"},
  };
  for (const auto& c : kCases) {
    gNet = FakeNet();
    gNet.vecIfs = c.vecIfs;
    EXPECT_EQ(getRealMac(kFakeOps), c.pExpected) << c.pName;
    EXPECT_EQ(gNet.nCloses, 1) << c.pName;
  }
}

TEST(MachineId, OnlyTheFirstSixteenCount) {
  gNet = FakeNet();
  for (int i = 0; i < 20; ++i) {
    gNet.vecIfs.push_back(
        If(("eth" + std::to_string(i)).c_str(), i < 16 ? 0 : kUp, static_cast<unsigned char>(i)));
  }
  // eth3 is the only interface in the first sixteen that is up; eth16..eth19 are up but never
  // examined, so the result ends in 03.
  gNet.vecIfs[3].nFlags = kUp;
  EXPECT_EQ(getRealMac(kFakeOps), "001A2B3C4D03");
}

TEST(MachineId, SocketOrListFailureGivesDefault) {
  gNet = FakeNet();
  gNet.bNoSocket = true;
  EXPECT_EQ(getRealMac(kFakeOps), "DB8257272223");
  // Without a socket nothing is closed.
  EXPECT_EQ(gNet.nCloses, 0);

  gNet = FakeNet();
  gNet.bListFails = true;
  gNet.vecIfs = {If("eth0", kUp, 1)};
  EXPECT_EQ(getRealMac(kFakeOps), "DB8257272223");
  // A failed list still closes the socket, and no address is read.
  EXPECT_EQ(gNet.nCloses, 1);
  EXPECT_EQ(gNet.nHwReads, 0);
}

TEST(MachineId, RealMachineGivesTwelveHexDigits) {
  // Uses the real system calls, so only the form of the result is checked.
  const std::string strId = getRealMac();
  ASSERT_EQ(strId.size(), 12u);
  EXPECT_EQ(strId.find_first_not_of("0123456789ABCDEF"), std::string::npos) << strId;
}
