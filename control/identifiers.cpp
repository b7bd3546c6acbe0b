#include "control/identifiers.h"

#include "npapi/npapi_npn.h"

NPIdentifier gPasswordModeId;
NPIdentifier gSecurityModeId;
NPIdentifier gCryptoModeId;
NPIdentifier gMaxLengthId;
NPIdentifier gCm5tsId;
NPIdentifier gCm5pkId;
NPIdentifier gTextDataId;
NPIdentifier gUsePId;
NPIdentifier gCi1Id;
NPIdentifier gCi2Id;
NPIdentifier gCi3Id;
NPIdentifier gEchoTestId;
NPIdentifier gKeywardVersionId;

void FetchIdentifiers() {
  gPasswordModeId = NPN_GetStringIdentifier("PasswordMode");
  gSecurityModeId = NPN_GetStringIdentifier("SecurityMode");
  gCryptoModeId = NPN_GetStringIdentifier("CryptoMode");
  gMaxLengthId = NPN_GetStringIdentifier("MaxLength");
  gCm5tsId = NPN_GetStringIdentifier("cm5ts");
  gCm5pkId = NPN_GetStringIdentifier("cm5pk");
  gTextDataId = NPN_GetStringIdentifier("TextData");
  gUsePId = NPN_GetStringIdentifier("UseP");
  gCi1Id = NPN_GetStringIdentifier("ci1");
  gCi2Id = NPN_GetStringIdentifier("ci2");
  gCi3Id = NPN_GetStringIdentifier("ci3");
  gEchoTestId = NPN_GetStringIdentifier("EchoTest");
  gKeywardVersionId = NPN_GetStringIdentifier("keywardVersion");
}
