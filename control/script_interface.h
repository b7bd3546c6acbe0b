/* The page-script interface: one row per name, and nothing else to edit
 * when a name comes or goes besides the handlers the row names.
 *
 * A property row gives the name, the line HasProperty logs for it and
 * CPlugin's getter and setter; a method row the name, HasMethod's line and
 * CPlugin's invoker. Identifiers are fetched, names checked and calls
 * dispatched in row order, all from this list. It holds no code of its
 * own, so tests read the names without linking the control. */
#ifndef KEYWARD_CONTROL_SCRIPT_INTERFACE_H
#define KEYWARD_CONTROL_SCRIPT_INTERFACE_H

#include <cstddef>

#define KEYWARD_SCRIPT_INTERFACE(PROPERTY, METHOD)                                             \
  PROPERTY("PasswordMode", "Check PasswordMode\n", GetPasswordModeValue, SetPasswordModeValue) \
  PROPERTY("SecurityMode", "Check SecurityMode\n", GetSecurityModeValue, SetSecurityModeValue) \
  PROPERTY("CryptoMode", "Check CryptMode\n", GetCryptoModeValue, SetCryptoModeValue)          \
  PROPERTY("MaxLength", "Check MaxLength\n", GetMaxLengthValue, SetMaxLengthValue)             \
  PROPERTY("cm5ts", "Check cm5ts\n", GetTimeStampsValue, SetTimeStampsValue)                   \
  PROPERTY("cm5pk", "Check cm5pk\n", GetTimeKeyValue, SetTimeKeyValue)                         \
  PROPERTY("TextData", "Check TextData\n", GetTextDataValue, SetTextDataValue)                 \
  PROPERTY("UseP", "Check UseP\n", GetUsePValue, SetUsePValue)                                 \
  METHOD("ci1", "Check Cil\n", InvokeCi1)                                                      \
  METHOD("ci2", "Check Ci2\n", InvokeCi2)                                                      \
  METHOD("ci3", "Check Ci3\n", InvokeCi3)                                                      \
  METHOD("EchoTest", "Check Echo Test\n", InvokeEchoTest)                                      \
  METHOD("keywardVersion", "Check Keyward version\n", InvokeKeywardVersion)

enum class EScriptKind { kProperty, kMethod };

struct SScriptName {
  const char* pName;
  EScriptKind eKind;
  const char* pCheckLine;
};

#define KEYWARD_SCRIPT_PROPERTY_NAME(pName, pCheckLine, ...) \
  {pName, EScriptKind::kProperty, pCheckLine},
#define KEYWARD_SCRIPT_METHOD_NAME(pName, pCheckLine, ...) \
  {pName, EScriptKind::kMethod, pCheckLine},

/* The rows without their handlers, same order. */
inline constexpr SScriptName kScriptNames[] = {
    KEYWARD_SCRIPT_INTERFACE(KEYWARD_SCRIPT_PROPERTY_NAME, KEYWARD_SCRIPT_METHOD_NAME)};

#undef KEYWARD_SCRIPT_PROPERTY_NAME
#undef KEYWARD_SCRIPT_METHOD_NAME

inline constexpr size_t kScriptNameCount = sizeof(kScriptNames) / sizeof(kScriptNames[0]);

#endif
