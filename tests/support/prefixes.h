/* The mode prefixes as pages and servers know them, written out here so
 * that tests do not take them from the code under test. */
#ifndef KEYWARD_TESTS_PREFIXES_H
#define KEYWARD_TESTS_PREFIXES_H

const char kPrefix4[] = "3DES_2_000000000000000000000000000000_";
const char kPrefix6[] = "Encode_6_00000000000000000000000000000_";

#endif
