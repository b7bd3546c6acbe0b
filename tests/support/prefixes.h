/* The mode prefixes, from the one wire-format module. Their texts are
 * pinned once, written out, in the wire-format test, so that the tests do
 * not simply believe the code under test. */
#ifndef KEYWARD_TESTS_PREFIXES_H
#define KEYWARD_TESTS_PREFIXES_H

#include "common/wire_format.h"

constexpr const auto& kPrefix4 = keyward::kPrefixMode4;
constexpr const auto& kPrefix6 = keyward::kPrefixMode6;

#endif
